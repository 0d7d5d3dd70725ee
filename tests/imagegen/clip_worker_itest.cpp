// The clip worker on both routes: fal's queue (a fake behind the service's own names, a tiny real
// clip) with the portrait crop, the probe and the finishing pass, the stop flag and the unreadable
// clip; and ORVANTE Cloud through the stand-in, with the job's credits handed back once.
#include "imagegen/clip_worker.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cloud_pictures_fixture.hpp"
#include "imagegen/clip_finish.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::imagegen {
namespace {

using nlohmann::json;
using qb::test::FakeReply;
using qb::test::FakeService;
using std::chrono::milliseconds;

// Builds the job that both routes use. The key is also the file stem: the raw clip goes to
// key.src.mp4 inside dir, and the tests look for key.mp4 and key.src.mp4.part beside it. Changing
// the key here means changing those literal names too.
ClipJob worker_job(const std::filesystem::path& dir, const std::filesystem::path& still, VideoModelKind kind) {
    ClipJob job;
    job.entry.key = "00112233445566778899aabbccddeeff";
    job.entry.scene_id = "s2";
    job.entry.prompt = "slow push-in, the lamp flickers";
    // Two seconds is below the cloud route's minimum, so the cloud test sees 3 sent while the
    // price and the usage line keep the requested 2.
    job.entry.seconds = 2;
    job.entry.seed = 9;
    job.entry.src_path = (dir / "00112233445566778899aabbccddeeff.src.mp4").string();
    job.still = still;
    job.model = video_model_record(kind, 1);
    job.scene_index = 4;
    job.target_seconds = 0;
    return job;
}

class ClipWorkerFal : public ::testing::Test {
protected:
    void SetUp() override {
        context.ffmpeg = qb::test::system_ffmpeg();
        context.ffprobe = qb::test::system_ffprobe();
        context.fal.base_url = queue.url("");
        context.fal.poll_interval = milliseconds(3'000);
        // Polling is timed by the test clock, so the 3 s interval set above costs no real waiting.
        context.fal.clock = std::make_shared<cloud::CloudClock>(clock.clock());
        context.log = [this](std::string line) { lines.push_back(std::move(line)); };
        auto made = qb::test::make_still(temp.path(), "still.png", "orange");
        ASSERT_TRUE(made);
        still = *made;
    }
    // Plays fal's queue protocol: the POST names a status and a response address, the status is
    // COMPLETED at the first poll, and the response points to the clip on the second host. Both
    // models' endpoints are registered, so a test picks the model through its job alone.
    void accept(FakeReply clip) {
        json reply{{"status_url", queue.url("/r/status")}, {"response_url", queue.url("/r")}};
        for (auto kind : {VideoModelKind::minimax, VideoModelKind::seedance})
            queue.on("POST", "/" + std::string(video_model_endpoint(kind)), FakeReply::json(reply.dump()));
        queue.on("GET", "/r/status", FakeReply::json(R"({"status":"COMPLETED"})"));
        queue.on("GET", "/r", FakeReply::json(json{{"video", {{"url", files.url("/c.mp4")}}}}.dump()));
        files.on("GET", "/c.mp4", std::move(clip));
    }
    // Passes the context, stop flag and credit counter by address, so successive workers in one
    // test share them and the fixture must outlive each call. With no cloud scope and a key, the
    // job takes the fal route.
    ClipWorkerInput input(ClipJob job) {
        return ClipWorkerInput{std::move(job), &context, std::nullopt, "fal-key", &stop, &credits};
    }

    qb::test::CleanHttpSeam seam;
    cloud::test::TestClock clock;
    FakeService queue{{.tls = true, .hosts = {"queue.fal.run"}}};
    FakeService files{{.tls = true, .hosts = {"v3.fal.media"}}};
    qb::test::TempDir temp;
    std::filesystem::path still;
    ClipPipelineContext context;
    std::vector<std::string> lines;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> credits{0};
};

TEST_F(ClipWorkerFal, CropsGeneratesProbesAndFinishes) {
    qb::test::VideoSpec spec;
    spec.duration_sec = 1.6;
    spec.width = 72;
    spec.height = 128;
    spec.fps = 12;
    spec.with_audio = false;
    auto clip = qb::test::make_video(temp.path(), "made.mp4", spec);
    ASSERT_TRUE(clip);
    auto bytes = base::read_file(*clip);
    ASSERT_TRUE(bytes);
    accept(FakeReply::bytes(*bytes));

    auto [scene, result] = clip_worker_thread(input(worker_job(temp.path(), still, VideoModelKind::minimax)));
    EXPECT_EQ(scene, 4u);
    ASSERT_TRUE(result) << result.error().message;
    // The 32×18 still went out as its centred 9:16 area, a JPEG.
    auto sent = json::parse(queue.requests().at(0).body)["image_url"].get<std::string>();
    // Base64 of the JPEG start bytes FF D8 FF is /9j/, so this prefix checks the format of the
    // data itself and not just the declared type.
    EXPECT_TRUE(sent.starts_with("data:image/jpeg;base64,/9j/")) << sent.substr(0, 40);
    // At 12 frames per second 1.6 s is 19.2 frames, so the file can only hold a whole number near
    // it; the margin of 0.15 s is a little under two frames.
    EXPECT_NEAR(result->src_duration_sec, 1.6, 0.15);
    EXPECT_EQ(result->src_width, 72u);
    EXPECT_EQ(result->width, static_cast<std::uint32_t>(clip_finish_format().width));
    EXPECT_EQ(result->height, static_cast<std::uint32_t>(clip_finish_format().height));
    // The price follows the 2 requested seconds, not the 1.6 measured.
    EXPECT_DOUBLE_EQ(result->usd, clip_price_usd(video_model_record(VideoModelKind::minimax, 1), 2));
    EXPECT_FALSE(result->created_at.empty());
    EXPECT_TRUE(std::filesystem::exists(result->src_path));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "00112233445566778899aabbccddeeff.mp4"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "00112233445566778899aabbccddeeff.src.mp4.part"));
    // A failed finishing pass would log a line of its own, as the cloud test shows, so a single
    // line means the pass succeeded.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("AI video done in ")) << lines[0];
    EXPECT_NE(lines[0].find(" minimax-h3-max-turbo "), std::string::npos) << lines[0];
    EXPECT_FALSE(stop.load());
}

TEST_F(ClipWorkerFal, UnreadableClipsAreDeletedAndBalanceStopsTheRun) {
    accept(FakeReply::bytes(std::string(4000, 'x')));
    auto job = worker_job(temp.path(), still, VideoModelKind::seedance);
    auto [scene, result] = clip_worker_thread(input(job));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (GenError{GenErrorKind::Other, "fal returned an unreadable clip"}));
    EXPECT_FALSE(std::filesystem::exists(job.entry.src_path));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "00112233445566778899aabbccddeeff.src.mp4.part"));
    EXPECT_FALSE(stop.load());  // not a reason to stop the others

    // Seedance sends the still byte for byte.
    auto original = base::read_file(still);
    ASSERT_TRUE(original);
    EXPECT_EQ(json::parse(queue.requests().at(0).body)["image_url"], still_data_url(*original));

    // Replaces the accepting answer for this endpoint. A 402 becomes a Balance error, which,
    // unlike the unreadable clip, raises the shared stop flag.
    queue.on("POST", "/" + std::string(video_model_endpoint(VideoModelKind::minimax)),
             FakeReply::json(R"({"detail":"exhausted balance"})", 402));
    auto [_, broke] = clip_worker_thread(input(worker_job(temp.path(), still, VideoModelKind::minimax)));
    ASSERT_FALSE(broke);
    EXPECT_EQ(broke.error().kind, GenErrorKind::Balance);
    const auto said = clip_provider_error_text(broke.error());
    EXPECT_TRUE(said.starts_with("The video provider account is out of credit (")) << said;
    EXPECT_EQ(said.find("image"), std::string::npos) << said;
    EXPECT_TRUE(stop.load());
    // With the flag still raised the next worker must return before it contacts the service, so
    // the request count taken here stays the same.
    auto sent = queue.requests().size();
    auto [__, skipped] = clip_worker_thread(input(worker_job(temp.path(), still, VideoModelKind::minimax)));
    EXPECT_EQ(skipped.error(), (GenError{GenErrorKind::Other, "skipped after a previous error"}));
    EXPECT_EQ(queue.requests().size(), sent);
}

class ClipWorkerCloud : public fixtures::CloudPicturesTest {};

TEST_F(ClipWorkerCloud, TheStandinsClipWithTheRawFallBackAndTheCreditsHandedBack) {
    ClipPipelineContext context;
    context.signed_in = true;
    // No ffmpeg: seedance needs no crop, and the finishing pass falls back to the raw clip.
    context.ffmpeg = temp.path() / "no-ffmpeg";
    context.ffprobe = qb::test::system_ffprobe();
    context.log = [this](std::string line) { lines.push_back(std::move(line)); };
    auto made = qb::test::make_still(temp.path(), "still.png", "navy");
    ASSERT_TRUE(made);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> credits{0};
    cloud::set_cloud_scope(std::nullopt);  // the worker installs the job's own
    auto job = worker_job(temp.path(), *made, VideoModelKind::seedance);
    // On a thread of its own, as in a run: its credit counter starts at 0.
    std::optional<std::pair<std::uint64_t, GenResult<ClipEntry>>> ran;
    // The join comes before any result, log line or counter is read, so the test thread needs no
    // lock for them.
    std::thread([&] { ran = clip_worker_thread(ClipWorkerInput{job, &context, scope, "", &stop, &credits}); }).join();
    ASSERT_TRUE(ran);
    auto& result = ran->second;
    ASSERT_TRUE(result) << result.error().message;
    auto log = standin->requests("/v1/ai/video");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 1u);
    auto body = json::parse((*log)[0]["body"].get<std::string>());
    EXPECT_EQ(body["durationSec"], 3);
    EXPECT_EQ(body["quality"], "balanced");
    // Equal paths are the mark of the fallback: no finished file exists, so the entry points to
    // the raw clip and carries its size and length, with a stretch of 1.
    EXPECT_EQ(result->path, result->src_path);
    EXPECT_NEAR(result->duration_sec, 3.0, 0.1);
    EXPECT_EQ(result->width, 288u);
    EXPECT_DOUBLE_EQ(result->stretch, 1.0);
    // The worker adds what the job was charged to the shared counter; a second hand-back would
    // give 24.
    EXPECT_EQ(credits.load(), 12u);
    EXPECT_FALSE(cloud::current_cloud_scope());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "AI video: finishing the clip of scene s2 failed – the raw clip is used"),
        lines.end());
    EXPECT_TRUE(lines.back().starts_with("AI video done in ")) << lines.back();
    // The two blanks after the provider name come from an empty resolution text. 2s is the
    // requested length and 3.0s the measured one.
    EXPECT_NE(lines.back().find("ORVANTE Cloud  2s 288×512 → 3.0s 288×512)"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace qb::imagegen
