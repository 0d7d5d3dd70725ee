// The render step with a test renderer that writes a real short MP4 with ffmpeg: the file name,
// the thumbnail's time, the options taken from the export profile and the encoder cache, the
// pruning of old renders (which deletes only files inside the production's "renders" folder),
// render kinds that cannot name a file, and the status a render job leaves.
#include <regex>
#include <set>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "json/json.hpp"
#include "media/media.hpp"
#include "pipeline_fixture.hpp"
#include "styles/styles.hpp"
#include "support/media_maker.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;
using test_support::PipelineTest;

// What the test renderer was asked.
struct RenderCall {
    RenderOptions options;
    bool burn_ai_label = false;
    fs::path segment_dir;
    fs::path output;
};

// The grey level (0 black, 255 white) of a JPEG, averaged to one pixel.
int brightness(const fs::path& jpeg, const fs::path& work) {
    auto raw = work / "pixel.gray";
    auto ran = ffmpeg::run_ffmpeg_capture(
        qb::test::system_ffmpeg(), {},
        {"-y", "-i", jpeg.string(), "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().display());
    auto bytes = base::read_file(raw);
    EXPECT_TRUE(bytes && bytes->size() == 1);
    return bytes && bytes->size() == 1 ? static_cast<unsigned char>((*bytes)[0]) : -1;
}

class RenderStepTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // As the system check leaves it on a machine without hardware encoders; the probe itself
        // has a test of its own below.
        state->hw_encoders.store({});
        media::set_asset_scope_allow([this](const fs::path& file) -> Status {
            std::lock_guard lock(mutex);
            allowed.push_back(file);
            return {};
        });
        update_neighbours([this](Neighbours& n) {
            n.render_timeline = [this](const fs::path& ffmpeg, const timeline::Timeline&, const RenderOptions& options,
                                       bool burn, const fs::path& segments, const fs::path& output,
                                       const RenderCallbacks& callbacks) -> Result<RenderResult> {
                {
                    std::lock_guard lock(mutex);
                    render_calls.push_back(RenderCall{options, burn, segments, output});
                }
                if (renderer_error) return fail(*renderer_error);
                callbacks.progress(0.5, "Scene 1/1 \u2013 test");
                // Black, with a white picture from `white_from` to `white_to`: the thumbnail's
                // time shows in its brightness.
                auto box = fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,{},{})'",
                                       white_from, white_to);
                TRY(ffmpeg::run_ffmpeg_capture(
                    ffmpeg, {},
                    {"-y", "-f", "lavfi", "-i", fmt::format("color=c=black:s=160x90:r=25:d={}", file_sec), "-vf", box,
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", output.string()}));
                return RenderResult{output, {"s01-cold-open"}, {"s02-city"}, options.encoder, reported_sec};
            };
        });
    }
    void TearDown() override {
        media::set_asset_scope_allow({});
        PipelineTest::TearDown();
    }

    // A production with the test timeline, every stage done unless `edit` says otherwise.
    production::Production make_renderable(const std::function<void(production::Production&)>& edit = {}) {
        auto text = base::read_file(fs::path(qb::test::fixtures_dir) / "timeline" / "production_timeline.json");
        EXPECT_TRUE(text);
        auto timeline = timeline::parse_timeline(text ? *text : "");
        EXPECT_TRUE(timeline) << (timeline ? "" : timeline.error().text());
        return make_production([&](production::Production& p) {
            if (timeline) p.timeline = *timeline;
            for (auto& s : p.stages) s.status = "done";
            if (edit) edit(p);
        });
    }

    std::unique_ptr<StageRun> run_for(const production::Production& p) { return run_of(p, "render"); }

    fs::path renders_dir(const std::string& id) { return dir.path() / "productions" / id / "renders"; }

    std::vector<RenderCall> calls_made() {
        std::lock_guard lock(mutex);
        return render_calls;
    }

    double file_sec = 2.0;
    double reported_sec = 2.0;
    double white_from = 0.5;
    double white_to = 0.96;
    std::optional<AppError> renderer_error;
    std::vector<RenderCall> render_calls;
    std::vector<fs::path> allowed;
};

TEST_F(RenderStepTest, APreviewJobRendersARealVideoWithItsThumbnailAndRecordsIt) {
    start_workers();
    auto p = make_renderable([](production::Production& p) { p.settings.ai_label = true; });
    auto job = production::render_production(*state, p.id, "preview", "preview");
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed") << this->job(job->id).error.value_or("");

    auto after = stored(p.id);
    EXPECT_EQ(after.status, "ready");
    ASSERT_EQ(after.renders.size(), 1u);
    const auto& render = after.renders[0];
    EXPECT_EQ(render.kind, "preview");
    EXPECT_EQ(render.profile_id, "preview");
    EXPECT_TRUE(base::is_uuid(render.id));
    fs::path video(render.path);
    EXPECT_EQ(video.parent_path(), renders_dir(p.id));
    EXPECT_TRUE(std::regex_match(video.filename().string(), std::regex("preview-[0-9a-f]{8}\\.mp4")));
    EXPECT_EQ(video.filename().string(), "preview-" + render.id.substr(0, 8) + ".mp4");
    EXPECT_EQ(render.duration_sec, 2.0);
    EXPECT_EQ(render.encoder, "libx264");
    EXPECT_EQ(render.scenes_rendered, std::vector<std::string>{"s01-cold-open"});
    EXPECT_EQ(render.scenes_cached, std::vector<std::string>{"s02-city"});

    auto probe = ffmpeg::probe_media_file(qb::test::system_ffprobe(), video);
    ASSERT_TRUE(probe) << probe.error().display();
    ASSERT_TRUE(probe->duration_sec);
    EXPECT_NEAR(*probe->duration_sec, 2.0, 0.1);
    auto thumbnail = fs::path(video).replace_extension("jpg");
    ASSERT_TRUE(fs::is_regular_file(thumbnail));
    EXPECT_GT(brightness(thumbnail, dir.path()), 200) << "the frame at 0.6 s is the white one";
    EXPECT_EQ(allowed, (std::vector<fs::path>{video, thumbnail}));

    auto calls = calls_made();
    ASSERT_EQ(calls.size(), 1u);
    const auto& options = calls[0].options;
    EXPECT_EQ(options.encoder, "libx264");
    EXPECT_EQ(options.video_kbps, 2500u);
    EXPECT_EQ(options.audio_kbps, 128u);
    EXPECT_EQ(options.loudness_lufs, -14.0);
    EXPECT_EQ(options.scale, 0.5);
    EXPECT_TRUE(options.preview);
    EXPECT_TRUE(calls[0].burn_ai_label);
    EXPECT_EQ(calls[0].segment_dir, dir.path() / "productions" / p.id / "segments");

    auto result = jobs::get_job_result(*state, job->id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(), json::parse(*qb::json::write_compact(render)).dump());
    auto progress = progress_of(job->id);
    EXPECT_NE(std::find(progress.begin(), progress.end(), "0.50 Scene 1/1 \u2013 test"), progress.end());
}

TEST_F(RenderStepTest, ARenderJobOnAProductionWithPendingResearchEndsDraft) {
    start_workers();
    auto p = make_renderable([](production::Production& p) { p.stages[0].status = "pending"; });
    auto job = production::render_production(*state, p.id, "final", "shorts");
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed");
    EXPECT_EQ(stored(p.id).status, "draft");
    EXPECT_EQ(stored(p.id).renders.size(), 1u);
}

TEST_F(RenderStepTest, ARenderJobOnAProductionWithoutStagesEndsReady) {
    start_workers();
    auto p = make_renderable([](production::Production& p) { p.stages.clear(); });
    auto job = production::render_production(*state, p.id, "preview", "preview");
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed");
    EXPECT_EQ(stored(p.id).status, "ready");
}

TEST_F(RenderStepTest, TheFourthPreviewPrunesTheOldestWithItsFilesAndKeepsTheFinals) {
    auto p = make_renderable();
    auto run = run_for(p);
    auto final = render_production_video(run->ctx, "final", "shorts", 0, 1);
    ASSERT_TRUE(final) << final.error().display();
    std::vector<production::RenderInfo> previews;
    for (int i = 0; i < 4; ++i) {
        auto preview = render_production_video(run->ctx, "preview", "preview", 0, 1);
        ASSERT_TRUE(preview) << preview.error().display();
        previews.push_back(*preview);
    }
    auto after = stored(p.id);
    std::vector<std::string> ids;
    for (const auto& r : after.renders) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{final->id, previews[1].id, previews[2].id, previews[3].id}));
    EXPECT_FALSE(fs::exists(previews[0].path));
    EXPECT_FALSE(fs::exists(fs::path(previews[0].path).replace_extension("jpg")));
    for (const auto& kept : {*final, previews[1], previews[2], previews[3]}) {
        EXPECT_TRUE(fs::is_regular_file(kept.path)) << kept.path;
        EXPECT_TRUE(fs::is_regular_file(fs::path(kept.path).replace_extension("jpg"))) << kept.path;
    }
    std::set<std::string> names;
    for (const auto& r : after.renders) names.insert(fs::path(r.path).filename().string());
    EXPECT_EQ(names.size(), 4u) << "every render has a file name of its own";
}

TEST_F(RenderStepTest, PruningNeverDeletesAStoredPathOutsideTheRendersFolder) {
    // Three old previews whose records point elsewhere: a file beside the production, a path
    // that climbs out of "renders", and a link inside "renders" that leads out.
    auto outside = dir.path() / "mine";
    fs::create_directories(outside);
    for (auto name : {"a.mp4", "a.jpg", "b.mp4", "b.jpg", "c.mp4", "c.jpg"})
        ASSERT_TRUE(base::write_file_atomic(outside / name, "x"));
    auto p = make_renderable();
    auto renders = renders_dir(p.id);
    fs::create_directories(renders);
    fs::create_symlink(outside / "c.mp4", renders / "preview-link.mp4");
    p.renders = {
        {"1", "preview", (outside / "a.mp4").string(), "preview", 2, "2025-01-31T09:00:00.000Z", {}, {}, "libx264"},
        {"2",
         "preview",
         (renders / ".." / ".." / ".." / "mine" / "b.mp4").string(),
         "preview",
         2,
         "2025-01-31T09:01:00.000Z",
         {},
         {},
         "libx264"},
        {"3",
         "preview",
         (renders / "preview-link.mp4").string(),
         "preview",
         2,
         "2025-01-31T09:02:00.000Z",
         {},
         {},
         "libx264"},
    };
    store(p);
    auto run = run_for(stored(p.id));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(render_production_video(run->ctx, "preview", "preview", 0, 1));

    auto after = stored(p.id);
    EXPECT_EQ(after.renders.size(), 3u);
    for (const auto& r : after.renders) EXPECT_TRUE(base::is_uuid(r.id)) << "the three planted records left the list";
    for (auto name : {"a.mp4", "a.jpg", "b.mp4", "b.jpg", "c.mp4", "c.jpg"})
        EXPECT_TRUE(fs::is_regular_file(outside / name)) << name << " is not the production's to delete";
    EXPECT_TRUE(fs::is_symlink(renders / "preview-link.mp4")) << "a link is not a regular file";
}

TEST_F(RenderStepTest, TheEncoderComesFromTheCacheForFinalsAndIsAlwaysLibx264ForPreviews) {
    auto p = make_renderable();
    auto run = run_for(p);
    state->hw_encoders.store({"hevc_nvenc", "h264_qsv", "h264_amf"});
    ASSERT_TRUE(render_production_video(run->ctx, "final", "cinema", 0, 1));
    state->hw_encoders.store({"h264_nvenc"});
    ASSERT_TRUE(render_production_video(run->ctx, "preview", "preview", 0, 1));
    state->hw_encoders.store({});
    auto plain = render_production_video(run->ctx, "final", "reels", 0, 1);
    ASSERT_TRUE(plain);

    auto calls = calls_made();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].options.encoder, "h264_qsv");
    EXPECT_EQ(calls[0].options.video_kbps, 10000u) << "an unknown profile renders with the first one, tiktok";
    EXPECT_EQ(calls[0].options.audio_kbps, 192u);
    EXPECT_EQ(calls[0].options.scale, 1.0);
    EXPECT_FALSE(calls[0].options.preview);
    EXPECT_EQ(stored(p.id).renders[0].profile_id, "cinema");
    EXPECT_EQ(calls[1].options.encoder, "libx264");
    EXPECT_EQ(calls[2].options.encoder, "libx264");
    EXPECT_EQ(calls[2].options.video_kbps, 8000u);
    EXPECT_EQ(plain->encoder, "libx264");
}

TEST_F(RenderStepTest, AnEmptyEncoderCacheIsFilledByTheFirstFinalRender) {
    auto p = make_renderable();
    auto run = run_for(p);
    state->hw_encoders.clear();
    ASSERT_TRUE(render_production_video(run->ctx, "preview", "preview", 0, 1));
    EXPECT_FALSE(state->hw_encoders.get()) << "a preview does not probe";
    ASSERT_TRUE(render_production_video(run->ctx, "final", "tiktok", 0, 1));
    auto cached = state->hw_encoders.get();
    ASSERT_TRUE(cached);
    EXPECT_EQ(calls_made().back().options.encoder, choose_video_encoder(*cached));
}

TEST_F(RenderStepTest, ALongVideoTakesItsThumbnailAtFiveSeconds) {
    file_sec = 6;
    reported_sec = 60;
    white_from = 4.9;
    white_to = 5.5;
    auto p = make_renderable();
    auto run = run_for(p);
    auto render = render_production_video(run->ctx, "final", "tiktok", 0, 1);
    ASSERT_TRUE(render) << render.error().display();
    EXPECT_GT(brightness(fs::path(render->path).replace_extension("jpg"), dir.path()), 200);
}

TEST_F(RenderStepTest, AKindThatCannotNameAFileIsRefusedBeforeAnythingIsWritten) {
    auto p = make_renderable();
    auto run = run_for(p);
    for (std::string kind : {"../escape", "final/x", "", "pre view", "vorschau\u00e9", "a.b"}) {
        auto render = render_production_video(run->ctx, kind, "preview", 0, 1);
        ASSERT_FALSE(render) << kind;
        EXPECT_EQ(render.error().kind(), ErrorKind::Invalid);
        EXPECT_TRUE(render.error().display().starts_with("Unknown render kind")) << render.error().display();
    }
    EXPECT_TRUE(calls_made().empty());
    EXPECT_FALSE(fs::exists(renders_dir(p.id)));
    EXPECT_FALSE(fs::exists(dir.path() / "productions" / p.id / "escape-"));

    // A hand-made job with such a kind fails the same way through the queue.
    start_workers();
    auto job = make_job("render", json{{"id", p.id}, {"kind", "../../escape"}, {"profileId", "preview"}});
    EXPECT_EQ(wait_finished(job), "failed");
    EXPECT_TRUE(this->job(job).error->starts_with("Unknown render kind"));
    EXPECT_TRUE(stored(p.id).renders.empty());
}

TEST_F(RenderStepTest, ErrorsOfTheRenderLeaveTheRendersAsTheyWere) {
    auto no_timeline = make_production();
    auto run = run_for(no_timeline);
    auto missing = render_production_video(run->ctx, "preview", "preview", 0, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Timeline is missing \u2013 the edit has to run first.");

    auto p = make_renderable();
    auto run2 = run_for(p);
    renderer_error = AppError::cancelled();
    auto cancelled = render_production_video(run2->ctx, "final", "tiktok", 0, 1);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    renderer_error = AppError::tool("ffmpeg: Conversion failed!");
    auto failed = render_production_video(run2->ctx, "final", "tiktok", 0, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "ffmpeg: Conversion failed!");
    EXPECT_TRUE(run2->ctx.production.renders.empty());
    EXPECT_TRUE(stored(p.id).renders.empty());

    update_neighbours([](Neighbours& n) { n.render_timeline = {}; });
    auto unavailable = render_production_video(run2->ctx, "final", "tiktok", 0, 1);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().display(), "Rendering is not available in this build yet.");
}

TEST(RenderOptions, TakenFromTheExportProfile) {
    auto options = render_options_from_profile(json{{"videoKbps", 6000.5}}, "libx264", false);
    EXPECT_EQ(options.video_kbps, std::nullopt);
    EXPECT_EQ(options.audio_kbps, 192u);
    EXPECT_EQ(options.loudness_lufs, -14.0);
    EXPECT_EQ(options.scale, 1.0);
    options =
        render_options_from_profile(json{{"videoKbps", -5}, {"audioKbps", 96}, {"loudnessLufs", -16.5}}, "x", true);
    EXPECT_EQ(options.video_kbps, std::nullopt);
    EXPECT_EQ(options.audio_kbps, 96u);
    EXPECT_EQ(options.loudness_lufs, -16.5);
    EXPECT_EQ(options.scale, 0.5);
    EXPECT_TRUE(options.preview);
    options =
        render_options_from_profile(json{{"videoKbps", 6000}, {"audioKbps", "128"}, {"loudnessLufs", -12}}, "x", false);
    EXPECT_EQ(options.video_kbps, 6000u);
    EXPECT_EQ(options.audio_kbps, 192u);
    EXPECT_EQ(options.loudness_lufs, -12.0);

    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("preview"), 1080, 1920), 0.5);
    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("preview"), 1920, 1080), 0.5);
    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("tiktok"), 1080, 1920), 1.0);
    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("tiktok"), 1920, 1080), 1.0);
    EXPECT_EQ(profile_frame_scale(json{{"width", 1080}, {"height", 1920}}, 720, 1280), 1.0);
    EXPECT_EQ(profile_frame_scale(json{{"width", -540}, {"height", 960}}, 1080, 1920), 1.0);
    EXPECT_EQ(profile_frame_scale(json::object(), 1080, 1920), 1.0);

    auto list = json::array({{{"id", "a"}, {"videoKbps", 1}}, {{"id", "b"}, {"videoKbps", 2}}});
    EXPECT_EQ(choose_export_profile(list, "b")["videoKbps"], 2);
    EXPECT_EQ(choose_export_profile(list, "B")["videoKbps"], 1);
    EXPECT_TRUE(choose_export_profile(json::array(), "a").is_null());

    EXPECT_EQ(choose_video_encoder({"hevc_nvenc", "h264_amf", "h264_qsv"}), "h264_qsv");
    EXPECT_EQ(choose_video_encoder({"hevc_qsv"}), "libx264");
    EXPECT_TRUE(is_safe_render_kind("final"));
    EXPECT_TRUE(is_safe_render_kind("export-2_B"));
    EXPECT_FALSE(is_safe_render_kind("."));
    EXPECT_FALSE(is_safe_render_kind("a\\b"));
}

}  // namespace
}  // namespace qb::pipeline
