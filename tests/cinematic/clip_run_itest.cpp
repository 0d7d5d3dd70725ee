// The clip run of a film production against the cloud stand-in: six tiny film stills, the choice
// of the first scene, the hero and the last within a budget of 0.4 USD, the vision check, the
// clips generated, finished and recorded; then the runs that reuse them (from the cache, finished
// again from the raw clip, through the key of one second less), the stills put back when clips
// are switched off, and a balance failure that stops the run.
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cinematic/clip_vision.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "cost/cost.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "imagegen/clip_finish.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/reuse_rules.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::cinematic::clip_run_itests {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 6> still_colours = {"red", "green", "blue", "yellow", "purple", "orange"};

// The width and height in a JPEG's frame header, or (0, 0).
std::pair<int, int> jpeg_size(const std::string& jpeg) {
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        auto at = [&](std::size_t k) { return static_cast<unsigned char>(jpeg[k]); };
        if (at(i) == 0xFF && (at(i + 1) == 0xC0 || at(i + 1) == 0xC2))
            return {at(i + 7) * 256 + at(i + 8), at(i + 5) * 256 + at(i + 6)};
    }
    return {0, 0};
}

class ClipRun : public test::StandinSuite {
protected:
    static void SetUpTestSuite() {
        StandinSuite::SetUpTestSuite();
        if (!global_app_state()) {
            static test::TempDir dir;
            static auto made = test::make_test_state(dir.path());
            publish_global_app_state(made.state);
        }
        stills_ = std::make_unique<test::TempDir>();
        for (auto colour : still_colours)
            ASSERT_TRUE(test::make_still(stills_->path(), fmt::format("{}.png", colour), colour));
    }
    static void TearDownTestSuite() {
        stills_.reset();
        StandinSuite::TearDownTestSuite();
    }

    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(global_app_state());
        data_dir = global_app_state()->data_dir;
        // The stand-in draws the clips itself, which on a busy machine takes seconds.
        clock.set_real_share(0.01);
        session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), clock.clock());
        ASSERT_TRUE(cloud::cloud_auth_start(*session, "clips@example.com"));
        auto code = standin->latest_code("clips@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
        cloud::install_cloud_session(session);

        production.id = fmt::format("clip-run-{}", ++counter_);
        production.storyboard.emplace();
        auto images = production::production_dir(data_dir, production.id) / "images";
        std::filesystem::create_directories(images);
        // Six film stills of 3 s; the fourth is 3.3 s, so its clip is slowed down. The third has the
        // highest intensity but lies before the window of the hero; the fourth is the hero.
        const double intensity[] = {0.3, 0.1, 1.0, 0.9, 0.5, 0.2};
        for (std::size_t i = 0; i < still_colours.size(); ++i) {
            production::StoryScene scene;
            scene.id = fmt::format("s{}", i);
            scene.narration = fmt::format("The lamp of room {} burns through the night.", i);
            scene.visual = "A lamp on a table";
            scene.duration_sec = i == 3 ? 3.3 : 3.0;
            scene.intensity = intensity[i];
            scene.asset_kind = "image";
            scene.cine = production::CineShot{};
            scene.cine->source = "aiImage";
            scene.cine->shot = fmt::format("A {} lamp on a wooden table, smoke in the air", still_colours[i]);
            scene.cine->move = "push-in";
            auto path = images / fmt::format("{}.png", still_colours[i]);
            std::filesystem::copy_file(stills_->path() / path.filename(), path);
            production::SceneAsset still;
            still.candidate.id = fmt::format("generated:{}", i);
            still.candidate.provider = "generated";
            still.candidate.kind = "image";
            still.candidate.title = scene.cine->shot;
            still.path = path.string();
            still.reason = "AI film still";
            scene.asset = still;
            production.storyboard->scenes.push_back(scene);
        }
        settings.ai_video_max_usd = 0.4;
        cloud::set_cloud_scope(cloud::CloudCallScope{"job-clips", "balanced", production.id});
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    void TearDown() override {
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(production::production_dir(data_dir, production.id), ec);
    }

    imagegen::ClipRunSummary run() {
        lines.clear();
        ClipRunTools tools;
        tools.ffmpeg = test::system_ffmpeg();
        tools.ffprobe = test::system_ffprobe();
        // The clip workers log from their own threads.
        tools.log = [this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        };
        tools.cancelled = [] { return false; };
        return produce_ai_video_clips(data_dir, settings, production, tools);
    }
    std::filesystem::path clips_dir() const { return imagegen::production_clips_dir(data_dir, production.id); }
    const production::StoryScene& scene(std::size_t i) const { return production.storyboard->scenes.at(i); }
    std::size_t video_requests() {
        auto log = standin->requests("/v1/ai/video");
        EXPECT_TRUE(log);
        return log ? log->size() : 0;
    }
    bool logged(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    static inline std::unique_ptr<test::TempDir> stills_;
    static inline int counter_ = 0;
    std::filesystem::path data_dir;
    std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
    production::Production production;
    settings::AppSettings settings;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(ClipRun, ChoosesWithinTheBudgetGeneratesAndReuses) {
    auto first = run();
    EXPECT_EQ(first.new_clips, 3u);
    EXPECT_EQ(first.failed_clips, 0u);
    // The first scene, the hero (s3, not the more intense s2 outside the window) and the last.
    for (std::size_t i : {0u, 3u, 5u}) {
        EXPECT_EQ(scene(i).asset_kind, "video") << i;
        ASSERT_TRUE(scene(i).asset);
        EXPECT_TRUE(imagegen::is_generated_video_asset(*scene(i).asset)) << i;
        EXPECT_EQ(scene(i).asset->candidate.title, "AI animation of a film frame");
        EXPECT_TRUE(scene(i).asset->reason.starts_with("AI clip from a film frame (minimax-h3-max-turbo, 768P, 3 s"))
            << scene(i).asset->reason;
    }
    for (std::size_t i : {1u, 2u, 4u}) EXPECT_EQ(scene(i).asset_kind, "image") << i;
    EXPECT_EQ(video_requests(), 3u);

    // The vision check saw every chosen still once, 384 pixels wide, each after its line and brief.
    auto llm = standin->requests("/v1/ai/llm");
    ASSERT_TRUE(llm);
    ASSERT_EQ(llm->size(), 1u);
    auto body = Json::parse((*llm)[0]["body"].get<std::string>());
    EXPECT_EQ(body["purpose"], "review");
    EXPECT_EQ(body["maxTokens"], 2500);
    ASSERT_EQ(body["parts"].size(), 7u);
    EXPECT_EQ(body["parts"][1]["text"],
              "[s0] Line: \"The lamp of room 0 burns through the night.\" Brief: A red lamp on a wooden table, smoke "
              "in the air");
    auto url = body["parts"][2]["url"].get<std::string>();
    ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
    auto jpeg = base::base64_decode(url.substr(std::string_view("data:image/jpeg;base64,").size()));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg_size(*jpeg), (std::pair<int, int>{384, 216}));
    EXPECT_TRUE(logged("AI video: vision check of 3 stills \u2013 motion from what is really in the picture (3 ok)"));
    auto seen = imagegen::load_seen_cache(clips_dir());
    EXPECT_EQ(seen.size(), 3u);

    // The index and the clips folder.
    auto index = imagegen::load_clip_index(clips_dir());
    EXPECT_EQ(index.version, 2u);
    ASSERT_EQ(index.clips.size(), 3u);
    double usd = 0;
    for (const auto& entry : index.clips) {
        usd += entry.usd;
        EXPECT_TRUE(std::filesystem::is_regular_file(clips_dir() / (entry.key + ".src.mp4")));
        EXPECT_TRUE(std::filesystem::is_regular_file(clips_dir() / (entry.key + ".mp4")));
        EXPECT_NE(entry.prompt.find("Action: the main figure slowly turns toward the lamp and takes one step closer"),
                  std::string::npos)
            << entry.prompt;
        EXPECT_NE(entry.prompt.find(". Secondary: the smoke drifts slowly in place. Camera: slow, steady push-in"),
                  std::string::npos)
            << entry.prompt;
    }
    EXPECT_NEAR(usd, 0.36, 1e-9);
    EXPECT_NEAR(first.usd_spent, usd, 1e-9);
    // The usage lines the cost module reads add up to the clips' cost.
    double logged_usd = 0;
    for (const auto& line : lines)
        if (auto usage = cost::parse_usage_line(line)) logged_usd += usage->usd;
    EXPECT_NEAR(logged_usd, usd, 1e-9);

    // The hero's clip: slowed from 3 s to its 3.3 s, portrait at 24 fps (1080×1920, or the test
    // suite's draft size), no sound.
    const auto& hero = index.clips[1];
    EXPECT_EQ(hero.scene_id, "s3");
    EXPECT_NEAR(hero.stretch, 3.3 / hero.src_duration_sec, 0.006);
    EXPECT_GT(hero.stretch, 1.05);
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), hero.path);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->width, static_cast<std::uint32_t>(imagegen::clip_finish_format().width));
    EXPECT_EQ(probe->height, static_cast<std::uint32_t>(imagegen::clip_finish_format().height));
    ASSERT_TRUE(probe->fps);
    EXPECT_NEAR(*probe->fps, 24.0, 0.01);
    EXPECT_FALSE(probe->audio_codec);
    ASSERT_TRUE(probe->duration_sec);
    EXPECT_NEAR(*probe->duration_sec, hero.src_duration_sec * hero.stretch, 0.15);

    // Again: every clip from the index, nothing sent.
    ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    auto again = run();
    EXPECT_EQ(again.cached_clips, 3u);
    EXPECT_EQ(again.new_clips, 0u);
    EXPECT_EQ(lines, (std::vector<std::string>{"AI video: clips from cache (free): 3"}));
    EXPECT_EQ(video_requests(), 0u);
    EXPECT_EQ(standin->requests("/v1/ai/llm")->size(), 0u);

    // A deleted finished clip is finished again from its raw clip.
    std::filesystem::remove(index.clips[0].path);
    auto refinished = run();
    EXPECT_EQ(refinished.cached_clips, 3u);
    EXPECT_TRUE(std::filesystem::is_regular_file(index.clips[0].path));
    EXPECT_EQ(video_requests(), 0u);

    // The first scene one second longer asks for a 4 s clip; the 3 s one is used through the key of
    // one second less and slowed down to the most the model allows.
    production.storyboard->scenes[0].duration_sec = 4.0;
    auto longer = run();
    EXPECT_EQ(longer.cached_clips, 3u);
    EXPECT_EQ(video_requests(), 0u);
    auto after = imagegen::load_clip_index(clips_dir());
    ASSERT_EQ(after.clips.size(), 3u);
    EXPECT_EQ(after.clips[0].key, index.clips[0].key);
    EXPECT_DOUBLE_EQ(after.clips[0].stretch, 1.15);
    EXPECT_TRUE(scene(0).asset->reason.ends_with(", slowed 1.15\u00d7)")) << scene(0).asset->reason;

    // Clips switched off: every still comes back.
    settings.ai_video_clips = false;
    auto off = run();
    EXPECT_EQ(off.reverted_scenes, 3u);
    EXPECT_TRUE(logged("AI video: scenes reverted to the film frame: 3"));
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(scene(i).asset_kind, "image") << i;
        EXPECT_EQ(scene(i).asset->candidate.provider, "generated");
        EXPECT_EQ(scene(i).asset->candidate.kind, "image");
        EXPECT_EQ(std::filesystem::path(scene(i).asset->path).filename(), fmt::format("{}.png", still_colours[i]));
    }
}

TEST_F(ClipRun, ABalanceFailureSkipsTheNextBatch) {
    // A budget for all six; a limit of five makes five jobs, four in the first batch.
    settings.ai_video_max_usd = 1.0;
    settings.quality_profile = settings::QualityProfile{};
    settings.quality_profile->max_ai_clips = 5;
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 Json{{"path", "/v1/ai/video"},
                                      {"method", "POST"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "Not enough credits."},
                                      {"count", 4}}));
    auto summary = run();
    EXPECT_EQ(summary.failed_clips, 5u);
    EXPECT_EQ(summary.new_clips, 0u);
    EXPECT_LE(video_requests(), 4u);
    auto fifth = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("AI video for scene ") && line.ends_with(" skipped after a previous error");
    });
    EXPECT_NE(fifth, lines.end());
    auto plan = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.starts_with("AI video: animating "); });
    ASSERT_NE(plan, lines.end());
    EXPECT_TRUE(plan->starts_with(
        "AI video: animating 5 film frames (minimax-h3-max-turbo, 2\u00d7 768P + 3\u00d7 768P, 15 s generated"))
        << *plan;
    EXPECT_EQ(lines.back(), "AI video: 0 new clips (\u2248 $0.000), 0 cached, 5 failed");
    for (const auto& s : production.storyboard->scenes) EXPECT_EQ(s.asset_kind, "image");
    // The index is written even when every job failed.
    EXPECT_EQ(imagegen::load_clip_index(clips_dir()).version, 2u);
}

}  // namespace
}  // namespace qb::cinematic::clip_run_itests
