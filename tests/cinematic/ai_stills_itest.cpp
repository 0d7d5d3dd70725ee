// AI stills against the cloud stand-in: the chosen scenes get their pictures as copies in the
// production's images folder, the scenes' assets and the index; the workers are three at most
// and their credits reach the job; an account out of credit stops the run before the portraits,
// which the next run after a top-up makes.
#include "cinematic/ai_stills.hpp"

#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "imagegen/cloud_pictures_fixture.hpp"
#include "support/media_maker.hpp"

namespace qb::cinematic {
namespace {

using imagegen::fixtures::CloudPicturesTest;
using Json = nlohmann::json;

class AiStills : public CloudPicturesTest {
protected:
    void SetUp() override {
        CloudPicturesTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        context.data_dir = temp.path();
        context.ffmpeg = qb::test::system_ffmpeg();
        context.ffprobe = qb::test::system_ffprobe();
        context.settings.ai_images = true;
        context.settings.ai_images_max = 6;
        // Lines may come from several worker threads at once, hence the lock. The thread that
        // reports a finished picture is noted here, which is how the tests learn the number of
        // workers.
        context.log = [this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
            if (line.starts_with("AI image done in ")) workers.insert(std::this_thread::get_id());
        };
        // No photo search leaves the machine: people get no photo unless a test finds one.
        context.find_portrait = [](std::string_view, std::optional<std::int32_t>, const imagegen::ImageLog&) {
            return std::optional<production::AssetCandidate>();
        };
        production.id = "p-stills";
        production.title = "The telegraph";
        production.storyboard.emplace();
        // Scenes 1 and 4 want a picture; the nine others are empty.
        for (int i = 0; i < 11; ++i) {
            production::StoryScene s;
            s.id = fmt::format("Scene {} Wire", i);
            // The lengths run 2, 3, 4, 5 and repeat, so scenes 3 and 7 have 5 s and scenes 2, 6
            // and 10 have 4 s. The choice of the longest scenes below depends on this pattern.
            s.duration_sec = 2.0 + i % 4;
            // Scene 2 alone names a person, which gives the portrait step exactly one candidate.
            s.narration =
                i == 2 ? "The letters of Ada Lovelace lay on the desk." : fmt::format("Line {} of the wire.", i);
            s.visual = fmt::format("A telegraph office, detail {}", i);
            s.asset_kind = i == 1 || i == 4 ? "illustration" : "video";
            production.storyboard->scenes.push_back(std::move(s));
        }
    }

    // Returns the first line with this prefix, or lines.size() when there is none. A result below
    // lines.size() therefore means the line was logged, and two results can be compared for their
    // order.
    std::size_t line_index(std::string_view prefix) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].starts_with(prefix)) return i;
        return lines.size();
    }

    // The total price of the jobs the stand-in charged.
    std::int64_t standin_charges() {
        auto reply = standin->control("GET", "/_standin/jobs");
        EXPECT_TRUE(reply);
        std::int64_t sum = 0;
        if (reply)
            for (const auto& job : (*reply)["jobs"]) sum += job.value("price", std::int64_t{0});
        return sum;
    }

    imagegen::AiImagesContext context;
    production::Production production;
    std::mutex lines_mutex;
    // A set keeps each thread once, however many pictures it made.
    std::set<std::thread::id> workers;
};

TEST_F(AiStills, SixChosenScenesGetTheirStills) {
    // The returned credits are dropped on purpose: what this thread had gathered before must not
    // enter the comparison with the charges below.
    cloud::take_thread_credits();
    auto summary = produce_ai_images(context, production, "studio", std::nullopt);
    EXPECT_EQ(summary.new_images, 6u);
    EXPECT_EQ(summary.cached_images, 0u);
    EXPECT_FALSE(summary.note);
    EXPECT_EQ(image_jobs().size(), 6u);
    EXPECT_LE(workers.size(), 3u);
    // At least one worker must show up, or the upper bound would also hold if the log line had
    // changed and nothing had been noted.
    EXPECT_GE(workers.size(), 1u);
    // The credits are read on the test's own thread, so the sum matches only if those spent by the
    // workers were handed over to it.
    EXPECT_EQ(cloud::take_thread_credits(), standin_charges());

    const auto& scenes = production.storyboard->scenes;
    std::vector<std::size_t> pictured;
    // The name comes from the scene id in lower case with hyphens, plus eight hex digits: "Scene 3
    // Wire" becomes scene-3-wire- and the digits.
    const std::regex copy_name(R"(scene-\d+-wire-[0-9a-f]{8}\.jpg)");
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        if (!scenes[i].asset) continue;
        pictured.push_back(i);
        const auto& asset = *scenes[i].asset;
        EXPECT_EQ(asset.candidate.provider, "generated");
        EXPECT_EQ(asset.candidate.license, "AI generated");
        EXPECT_EQ(asset.match_score, 85);
        EXPECT_EQ(asset.match_by, "ai-image");
        // The kind is rewritten for every pictured scene, whether it began as an illustration or
        // as a video.
        EXPECT_EQ(scenes[i].asset_kind, "image");
        auto path = std::filesystem::path(asset.path);
        EXPECT_EQ(path.parent_path(), imagegen::production_images_dir(temp.path(), production.id));
        EXPECT_TRUE(std::regex_match(path.filename().string(), copy_name)) << path;
        EXPECT_TRUE(imagegen::is_plain_file(path));
        // The reason tells the two ways of being chosen apart: scenes 1 and 4 asked for a picture,
        // the others merely had no shot.
        EXPECT_EQ(asset.reason, i == 1 || i == 4 ? "AI image \u2013 the director wanted this scene illustrated"
                                                 : "AI image \u2013 no shot reached a 75 % match");
    }
    // Both illustrations, scene 0 and the three longest of the others (3 and 7 of 5 s, then 2,
    // the first of 4 s).
    EXPECT_EQ(pictured, (std::vector<std::size_t>{0, 1, 2, 3, 4, 7}));

    auto index = imagegen::load_image_index(temp.path(), production.id);
    EXPECT_EQ(index.version, 1u);
    EXPECT_TRUE(std::regex_match(index.updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(index.method, "llm");
    EXPECT_EQ(index.lang, "studio");
    std::size_t stills = 0;
    // Each match adds one. Other kinds are left out because people are kept in the same index.
    for (const auto& image : index.images) stills += image.kind == "aiImage";
    EXPECT_EQ(stills, 6u);
    // Every request carries the plan's prompt, the look and the fixed sentences.
    for (const auto& job : image_jobs()) {
        auto prompt = job["prompt"].get<std::string>();
        EXPECT_NE(prompt.find(" Style: photorealistic cinematic film still"), std::string::npos) << prompt;
        EXPECT_TRUE(prompt.ends_with("no fantasy AI-art look.")) << prompt;
    }
    // front() and back() need at least one line, so this check has to end the test when there is
    // none.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "AI images (ORVANTE Cloud): scenes to illustrate: 6 (limit 6), visual language studio");
    EXPECT_TRUE(lines.back().starts_with("AI images: 6 new, 0 cached, 0 people, estimate \u2248 $")) << lines.back();
    EXPECT_LT(line_index("Portrait Ada Lovelace: no freely licensed photo found"), lines.size());

    // A second run finds no room left and pays nothing.
    lines.clear();
    // The six stills of the first run already fill the limit of 6, so the job count must stay
    // where it was.
    auto again = produce_ai_images(context, production, "studio", std::nullopt);
    EXPECT_EQ(again.new_images + again.cached_images, 0u);
    EXPECT_EQ(image_jobs().size(), 6u);
}

TEST_F(AiStills, OutOfCreditStopsBeforeThePortraitsWhichComeAfterATopUp) {
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 Json{{"path", "/v1/ai/image"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "Not enough credit"}}));
    int searched = 0;
    // Replaces the fixture's empty search and counts its calls, so the test can tell whether the
    // portrait step was reached. No author is filled in, which shows up later in the credit text.
    context.find_portrait = [&](std::string_view name, std::optional<std::int32_t>, const imagegen::ImageLog&) {
        ++searched;
        production::AssetCandidate photo;
        photo.id = "commons:ada";
        photo.provider = "commons";
        photo.kind = "image";
        photo.license = "CC BY 4.0";
        photo.source_page = "https://commons.example/ada";
        EXPECT_EQ(name, "Ada Lovelace");
        return std::optional(photo);
    };
    auto made = qb::test::make_still(temp.path(), "ada.jpg");
    ASSERT_TRUE(made) << made.error().display();
    const auto photo_file = *made;
    // The photo's cut-out lies in the cache already: it is used without a cloud call, at no cost.
    auto digest = base::sha256_file_hex(photo_file);
    ASSERT_TRUE(digest);
    const auto cache_dir = imagegen::imagegen_cache_dir(temp.path());
    std::filesystem::create_directories(cache_dir);
    // The key must be built from the same parts, in the same order, as the key the portrait step
    // looks up. It includes the photo's digest, so the photo has to exist before this line.
    auto cutout_made =
        qb::test::make_still(cache_dir, imagegen::image_cache_key({"cutout-v1", "quillbay", *digest}) + ".png");
    ASSERT_TRUE(cutout_made) << cutout_made.error().display();
    // Hands back the local file whatever candidate and folders are passed, so its digest is the
    // one used in the cache key above.
    context.download_portrait = [&](const production::AssetCandidate&, const std::filesystem::path&,
                                    const std::filesystem::path&) -> Result<std::filesystem::path> {
        return photo_file;
    };

    auto poor = produce_ai_images(context, production, "studio", std::nullopt);
    ASSERT_TRUE(poor.note);
    EXPECT_TRUE(poor.note->starts_with("The image provider account is out of credit (")) << *poor.note;
    EXPECT_EQ(poor.people, 0u);
    // The search was not called even once, so the run ended before the portrait step and did not
    // merely fail in it.
    EXPECT_EQ(searched, 0);
    EXPECT_LT(poor.new_images, 6u);
    auto stopped = line_index("AI images stopped: The image provider account is out of credit (");
    // The colon in the prefix matters: the opening line goes on with a bracket and the stop line
    // with "stopped", so this finds the closing summary.
    auto closing = line_index("AI images: ");
    EXPECT_LT(stopped, lines.size());
    EXPECT_LT(stopped, closing);
    std::size_t failures = 0;
    for (const auto& line : lines) failures += line.find(": AI image failed \u2013 ") != std::string::npos;
    // One failure line is expected although several scenes were waiting: the run stops and does
    // not report the same refusal for each scene.
    EXPECT_EQ(failures, 1u);

    // The account has credit again: the scenes still empty get their stills, and the person the
    // plan names gets a picture although the index was saved before.
    ASSERT_TRUE(standin->control("DELETE", "/_standin/inject"));
    auto after = produce_ai_images(context, production, "studio", std::nullopt);
    EXPECT_FALSE(after.note);
    EXPECT_EQ(after.people, 1u);
    EXPECT_EQ(searched, 1);
    // Both runs together fill the six places exactly, whether the second one drew a still or took
    // it from the cache.
    EXPECT_EQ(poor.new_images + after.new_images + after.cached_images, 6u);
    auto index = imagegen::load_image_index(temp.path(), production.id);
    auto person = std::find_if(index.images.begin(), index.images.end(),
                               [](const imagegen::AiImage& image) { return image.subject == "Ada Lovelace"; });
    // The iterator is read below, so a person who is not in the index must end the test here.
    ASSERT_NE(person, index.images.end());
    EXPECT_EQ(person->id, "person-ada-lovelace");
    EXPECT_EQ(person->kind, "cutout");
    EXPECT_TRUE(person->transparent);
    EXPECT_EQ(person->model, "cutout");
    // The cut-out came from the cache, so the entry costs nothing.
    EXPECT_DOUBLE_EQ(person->usd, 0.0);
    EXPECT_EQ(std::filesystem::path(person->path).filename(), "person-ada-lovelace-cutout.png");
    // The text falls back to "unknown author" because the photo found above names none.
    EXPECT_EQ(person->credit, "Ada Lovelace \u2013 unknown author (CC BY 4.0, https://commons.example/ada)");
    EXPECT_EQ(person->scene_ids, std::vector<std::string>{"Scene 2 Wire"});
}

TEST_F(AiStills, TurnedOffOrSignedOut) {
    context.settings.ai_images = false;
    auto off = produce_ai_images(context, production, "studio", std::nullopt);
    EXPECT_EQ(off.note, "AI images turned off in Settings");
    // Switched off means silent: only the note is returned. The signed-out case below logs a line
    // as well.
    EXPECT_TRUE(lines.empty());

    context.settings.ai_images = true;
    // The setting is on again, so the note can now come only from the session that is gone.
    cloud::install_cloud_session(nullptr);
    auto out = produce_ai_images(context, production, "studio", std::nullopt);
    EXPECT_EQ(out.note, "AI images not available (not signed in to ORVANTE Cloud)");
    EXPECT_EQ(lines, std::vector<std::string>{"AI images: not signed in to ORVANTE Cloud (developer mode: OpenAI / fal "
                                              "key missing). Scenes without a suitable shot stay as motion graphics."});
}

}  // namespace
}  // namespace qb::cinematic
