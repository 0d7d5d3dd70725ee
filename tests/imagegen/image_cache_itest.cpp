// Pictures through generate_image: the cloud stand-in (sizes, aspect, reuse, the 1000-byte
// rule, the usage line, a refusal, three threads at once) and the OpenAI and fal fakes behind
// their own host names (the transparent retry with the small model, background removal).
#include "imagegen/generation.hpp"

#include <barrier>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cost/cost.hpp"
#include "imagegen/cloud_pictures_fixture.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"

namespace qb::imagegen {
namespace {

using fixtures::CloudPicturesTest;
using nlohmann::json;

// The quality is fixed at low, which is why the expected keys and usage lines below contain that
// word. The model keeps its default; a test that needs a certain one sets it afterwards.
ImageRequest cache_request(std::string prompt, std::uint32_t width, std::uint32_t height, bool transparent = false) {
    ImageRequest request;
    request.prompt = std::move(prompt);
    request.quality = "low";
    request.width = width;
    request.height = height;
    request.transparent = transparent;
    return request;
}

std::uintmax_t cache_file_size(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // On an error file_size returns the largest uintmax_t, which would pass the checks for more
    // than 1000 bytes. Returning 0 makes a missing file fail them.
    return ec ? 0 : size;
}

class CloudImageCache : public CloudPicturesTest {
protected:
    GenResult<GeneratedImage> generate(const ImageRequest& request) {
        // The key is empty because the cloud provider works from the signed-in session. The log
        // lines are collected so that tests can check the usage line, or its absence.
        return generate_image(ImageProviderKind::cloud, "", request, cache_dir,
                              [this](std::string_view line) { lines.emplace_back(line); });
    }
    // Built from the temporary directory of the base fixture, which is constructed before this
    // member.
    std::filesystem::path cache_dir = imagegen_cache_dir(temp.path());
};

TEST_F(CloudImageCache, APortraitFrameIsCachedAndReused) {
    auto first = generate(cache_request("a lighthouse at dusk", 1080, 1920));
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->provider, "quillbay");
    EXPECT_EQ(first->model, "cloud");
    // The picture is reported as 1024×1536, not the 1080×1920 asked for, and that size goes into
    // the cache key. The job sent to the cloud carries the requested ratio instead, 9:16.
    EXPECT_EQ(first->width, 1024u);
    EXPECT_EQ(first->height, 1536u);
    EXPECT_DOUBLE_EQ(first->usd, 0.005);
    EXPECT_FALSE(first->cached);
    EXPECT_EQ(first->path.parent_path(), cache_dir);
    // The file name is the key made of provider, model, quality, size, background and prompt, in
    // that order. Changing a field or the order would make existing cached pictures unreachable.
    EXPECT_EQ(first->path.filename().string(),
              image_cache_key({"quillbay", "cloud", "low", "1024x1536", "opaque", "a lighthouse at dusk"}) + ".jpg");
    EXPECT_GT(cache_file_size(first->path), 1000u);
    EXPECT_FALSE(std::filesystem::exists(first->path.string() + ".part"));
    auto jobs = image_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["aspect"], "9:16");
    EXPECT_EQ(jobs[0]["background"], "opaque");
    EXPECT_EQ(jobs[0]["prompt"], "a lighthouse at dusk");
    EXPECT_FALSE(jobs[0].contains("inputImage"));

    // The usage line is one the job's cost measurement counts.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("AI image done in ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with("≈ $0.005, cloud low 1024×1536)")) << lines.back();
    auto usage = cost::parse_usage_line(lines.back());
    ASSERT_TRUE(usage);
    EXPECT_DOUBLE_EQ(usage->usd, 0.005);

    // Cleared so that the empty check below speaks of the second call alone. A hit costs 0 and
    // writes no usage line, so the cost measurement does not count the same picture twice.
    lines.clear();
    auto again = generate(cache_request("a lighthouse at dusk", 1080, 1920));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->cached);
    EXPECT_DOUBLE_EQ(again->usd, 0.0);
    EXPECT_EQ(again->path, first->path);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(image_jobs().size(), 1u);
}

TEST_F(CloudImageCache, SmallFilesAreRegeneratedLargerOnesKept) {
    auto request = cache_request("a square of sea", 700, 700);
    auto made = generate(request);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_DOUBLE_EQ(made->usd, 0.006);
    EXPECT_EQ(image_jobs().back()["aspect"], "1:1");

    // Exactly 1000 bytes is still too small: a cached file must be larger than that to be used, so
    // the picture is made again and a second job appears.
    std::filesystem::resize_file(made->path, 1000);
    auto redone = generate(request);
    ASSERT_TRUE(redone) << redone.error().display();
    EXPECT_FALSE(redone->cached);
    EXPECT_GT(cache_file_size(redone->path), 1000u);
    EXPECT_EQ(image_jobs().size(), 2u);

    // One byte more and the file is kept. The size decides here, not whether the changed file is
    // still a whole picture, and the job count stays at 2.
    std::filesystem::resize_file(made->path, 1001);
    auto kept = generate(request);
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_TRUE(kept->cached);
    EXPECT_EQ(cache_file_size(kept->path), 1001u);
    EXPECT_EQ(image_jobs().size(), 2u);
}

TEST_F(CloudImageCache, TransparentAndOpaqueAreTwoPictures) {
    auto opaque = generate(cache_request("a red kite", 1920, 1080));
    auto clear = generate(cache_request("a red kite", 1920, 1080, true));
    ASSERT_TRUE(opaque && clear);
    EXPECT_EQ(opaque->path.extension(), ".jpg");
    EXPECT_EQ(clear->path.extension(), ".png");
    // The stem is the cache key, so this shows that the background is part of the key. A different
    // ending alone would not prove it.
    EXPECT_NE(opaque->path.stem(), clear->path.stem());
    EXPECT_TRUE(clear->transparent);
    auto jobs = image_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["aspect"], "16:9");
    EXPECT_EQ(jobs[1]["background"], "transparent");
}

TEST_F(CloudImageCache, MissingCreditIsTheBalanceText) {
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/image"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "Not enough credit"}}));
    auto poor = generate(cache_request("a costly picture", 1080, 1920));
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error().kind, GenErrorKind::Balance);
    EXPECT_TRUE(stops_batch(poor.error()));
    // Start and end are compared separately, because the reason between the brackets comes from
    // the service.
    EXPECT_TRUE(image_provider_error_text(poor.error()).starts_with("The image provider account is out of credit ("))
        << image_provider_error_text(poor.error());
    EXPECT_TRUE(
        image_provider_error_text(poor.error()).ends_with("). Top up – until then videos are made without AI images."));
    // A refusal must not leave a picture that a later call would take for a hit. The iterator
    // throws if the directory is missing, so the check also relies on the cache directory existing
    // after the failure.
    for (const auto& entry : std::filesystem::directory_iterator(cache_dir))
        EXPECT_NE(entry.path().extension(), ".jpg") << entry.path();
}

TEST_F(CloudImageCache, ThreeThreadsAskingForOnePictureMakeItOnce) {
    // Each slot starts as a failure, so a thread that never stored its result would fail the check
    // below. Each thread writes its own slot and the results are read after the joins, so no lock
    // is needed.
    std::vector<GenResult<GeneratedImage>> results(3, gen_fail(GenErrorKind::Other, "not run"));
    // Holds the threads until all three have arrived, so that their calls overlap instead of
    // running one after another.
    std::barrier start(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        // The index is copied because the loop goes on changing it while the threads run. The
        // other captures are references, which stay valid since the threads are joined in this
        // function.
        threads.emplace_back([&, i] {
            // Set in each thread before the barrier, so that no call starts without the scope, and
            // cleared again before the thread ends.
            cloud::set_cloud_scope(scope);
            start.arrive_and_wait();
            // No log function is passed: the fixture's vector of lines has no lock, and three
            // threads appending to it would be a data race.
            results[i] = generate_image(ImageProviderKind::cloud, "", cache_request("one shared picture", 1080, 1920),
                                        cache_dir, {});
            cloud::set_cloud_scope(std::nullopt);
        });
    }
    // All joins come before the first ASSERT, which returns from the function on failure;
    // destroying a thread that is still joinable would terminate the program.
    for (auto& t : threads) t.join();
    int made = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->path, results[0]->path);
        if (!result->cached) ++made;
    }
    // One thread makes the picture and the other two get it as cached, all with the same path.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(image_jobs().size(), 1u);
    EXPECT_GT(cache_file_size(results[0]->path), 1000u);
}

TEST_F(CloudImageCache, TheCloudProviderNeedsASignedInUser) {
    auto provider = cloud_image_provider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->kind, ImageProviderKind::cloud);
    EXPECT_TRUE(provider->key.empty());
    // Replaces the session by one with an empty credential store, which is how the test signs the
    // user out.
    cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
        std::make_shared<qb::test::MemoryCredentialStore>(), standin->base_url()));
    EXPECT_FALSE(cloud_image_provider());
    auto refused = generate(cache_request("signed out", 1080, 1920));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (GenError{GenErrorKind::Access, "not signed in to ORVANTE Cloud"}));
    EXPECT_TRUE(image_jobs().empty());
}

// A picture of more than 1000 bytes, so that the cache keeps it.
std::string cache_fake_picture(char fill) {
    std::string bytes(4008, fill);
    // Replaces eight bytes by eight, so the length stays 4008. The fill character tells one fake
    // picture from another when the saved file is compared.
    bytes.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
    return bytes;
}

// The providers used here take a key and need no cloud session, so this fixture has its own cache
// directory and log instead of the cloud one's.
class ProviderImageCache : public ::testing::Test {
protected:
    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock fake_clock;
    qb::test::TempDir temp;
    std::filesystem::path cache_dir = imagegen_cache_dir(temp.path());
    std::vector<std::string> lines;
    ImageLog log = [this](std::string_view line) { lines.emplace_back(line); };
};

TEST_F(ProviderImageCache, OpenAiRetriesATransparentRefusalWithTheSmallModel) {
    qb::test::FakeService api{{.tls = true, .hosts = {"api.openai.com"}}};
    auto refusal = json{{"error", {{"message", "background: transparent is not supported by gpt-image-1"}}}}.dump();
    // The first request gets the refusal and the second gets a picture, so success is possible
    // only if the client asks again.
    api.script("POST", "/v1/images/generations",
               {qb::test::FakeReply::json(refusal, 400),
                qb::test::FakeReply::json(
                    json{{"data", {{{"b64_json", base::base64_encode(cache_fake_picture('a'))}}}}}.dump())});
    auto request = cache_request("a paper crane", 1024, 1024, true);
    request.model = "gpt-image-1";
    auto made = generate_image(ImageProviderKind::openai, "sk-test-0123456789", request, cache_dir, log);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->provider, "openai");
    EXPECT_EQ(made->model, "gpt-image-1-mini");
    EXPECT_DOUBLE_EQ(made->usd, 0.005);
    EXPECT_EQ(*base::read_file(made->path), cache_fake_picture('a'));
    auto sent = api.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0].body)["model"], "gpt-image-1");
    EXPECT_EQ(json::parse(sent[1].body)["model"], "gpt-image-1-mini");
    // The change of model follows at once, without a waiting time before the second request.
    EXPECT_TRUE(fake_clock.sleeps().empty());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "AI images: gpt-image-1 does not support transparent backgrounds (background: transparent is not "
              "supported by gpt-image-1) – trying gpt-image-1-mini");
    EXPECT_TRUE(lines[1].ends_with("≈ $0.005, gpt-image-1-mini low 1024×1024)")) << lines[1];
    // The key of the picture stays that of the model asked for, so the same request finds it.
    EXPECT_EQ(made->path.stem().string(),
              image_cache_key({"openai", "gpt-image-1", "low", "1024x1024", "alpha", "a paper crane"}));
    // Although the small model made the picture, asking for gpt-image-1 again is a hit. Under the
    // small model's key, each such request would repeat the refusal and pay for a new picture.
    auto again = generate_image(ImageProviderKind::openai, "sk-test-0123456789", request, cache_dir, log);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->cached);
    EXPECT_EQ(api.requests().size(), 2u);
}

TEST_F(ProviderImageCache, TheSmallModelIsNotRetriedNorAnOpaqueRefusal) {
    qb::test::FakeService api{{.tls = true, .hosts = {"api.openai.com"}}};
    // The same refusal answers every request, so a retry would show up as an additional one in the
    // count below.
    api.on("POST", "/v1/images/generations",
           qb::test::FakeReply::json(json{{"error", {{"message", "unsupported background"}}}}.dump(), 400));
    auto small = cache_request("a paper crane", 1024, 1024, true);
    small.model = "gpt-image-1-mini";
    auto refused = generate_image(ImageProviderKind::openai, "sk-test-0123456789", small, cache_dir, log);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (GenError{GenErrorKind::Invalid, "unsupported background"}));
    // The refusal's text is the same, and this model does have a smaller one to fall back to, but
    // no transparency was asked for, so it is final.
    auto opaque = cache_request("a paper crane", 1024, 1024, false);
    opaque.model = "gpt-image-1";
    EXPECT_FALSE(generate_image(ImageProviderKind::openai, "sk-test-0123456789", opaque, cache_dir, log));
    // One request for each of the two calls. The empty log also shows that neither a retry notice
    // nor a usage line was written.
    EXPECT_EQ(api.requests().size(), 2u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(ProviderImageCache, FalRemovesTheBackgroundOfATransparentPicture) {
    qb::test::FakeService fal{{.tls = true, .hosts = {"fal.run"}}};
    // The pictures travel inside the replies as data URLs, so no second fake is needed to serve
    // them as files.
    auto inline_url = [](const std::string& bytes) { return "data:image/png;base64," + base::base64_encode(bytes); };
    fal.on("POST", "/fal-ai/flux/schnell",
           qb::test::FakeReply::json(json{{"images", {{{"url", inline_url(cache_fake_picture('j'))}}}}}.dump()));
    // The first service replies with an array of images, the second with a single image object,
    // hence one pair of braces fewer here. The fills j and c mark the picture before and after the
    // removal.
    fal.on("POST", "/fal-ai/birefnet/v2",
           qb::test::FakeReply::json(json{{"image", {{"url", inline_url(cache_fake_picture('c'))}}}}.dump()));
    // 1000×1001 is taller than wide by one pixel, which is enough for the portrait size of
    // 752×1328.
    auto made = generate_image(ImageProviderKind::fal, "fal-key-0123456789", cache_request("a kite", 1000, 1001, true),
                               cache_dir, log);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->provider, "fal");
    EXPECT_EQ(made->model, "fal-ai/flux/schnell");
    EXPECT_EQ(made->width, 752u);
    EXPECT_EQ(made->height, 1328u);
    EXPECT_DOUBLE_EQ(made->usd, 0.005);
    // The saved file holds the output of the second service, not the picture first generated.
    EXPECT_EQ(*base::read_file(made->path), cache_fake_picture('c'));
    EXPECT_EQ(json::parse(fal.requests().back().body)["model"], "General Use (Light)");
    // Two requests were made, but there is one usage line, naming the picture model and a single
    // amount.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("≈ $0.005, fal-ai/flux/schnell low 752×1328)")) << lines[0];
}

}  // namespace
}  // namespace qb::imagegen
