// The render step on the real renderer with a small timeline of colour scenes: the file name,
// the thumbnail's time, the options taken from the export profile and the encoder cache, the
// pruning of old renders (which deletes only files inside the production's "renders" folder),
// render kinds that cannot name a file, the renderer's failures and the status a render job
// leaves.
#include <regex>
#include <set>
#include <thread>

#include "base/base.hpp"
#include "colour_timeline.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "json/json.hpp"
#include "media/media.hpp"
#include "pipeline_fixture.hpp"
#include "render/render.hpp"
#include "settings/settings.hpp"
#include "styles/styles.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;
using test_support::PipelineTest;

// The grey level (0 black, 255 white) of a JPEG, averaged to one pixel.
int brightness(const fs::path& jpeg, const fs::path& work) {
    // One grey pixel as raw video is exactly one byte with no header, so any other file size means
    // that the conversion failed.
    auto raw = work / "pixel.gray";
    auto ran = ffmpeg::run_ffmpeg_capture(
        qb::test::system_ffmpeg(), {},
        {"-y", "-i", jpeg.string(), "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().display());
    auto bytes = base::read_file(raw);
    EXPECT_TRUE(bytes && bytes->size() == 1);
    // Where char is signed, a plain conversion would turn white (255) into -1, the value that
    // stands for failure here. The cast keeps the result within 0 to 255.
    return bytes && bytes->size() == 1 ? static_cast<unsigned char>((*bytes)[0]) : -1;
}

// The grey level of the top-left corner where the AI label is drawn, in the last black scene.
int label_corner_brightness(const fs::path& video, const fs::path& work) {
    // The last black scene runs from 0.6 s to 1.0 s, so 0.9 s falls well inside it. The crop is
    // given in fractions of the frame and so fits a video of any size: on a 180x320 preview it
    // takes about 50x24 pixels, starting near x 9, y 21. Averaged to one pixel, white letters
    // there lift the grey level above that of the bare scene.
    auto still = work / "corner.jpg";
    auto ran = ffmpeg::run_ffmpeg_capture(qb::test::system_ffmpeg(), {},
                                          {"-y", "-ss", "0.9", "-i", video.string(), "-frames:v", "1", "-vf",
                                           "crop=iw*0.28:ih*0.075:iw*0.05:ih*0.065", still.string()});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().display());
    return brightness(still, work);
}

// Adds to the harness a fixed encoder cache, a record of the files opened to the asset scope and a
// one-second timeline. The tests render in one of two ways: they call render_production_video on a
// StageRun, in the test's own thread and without workers, or they start the workers and queue a
// job, which also covers the job's status, result and progress.
class RenderStepTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // A failed ASSERT inside the base SetUp returns only from the function it stands in.
        // Without this check the next line could use a state that was never made.
        if (HasFatalFailure()) return;
        // As the system check leaves it on a machine without hardware encoders; the probe itself
        // has a test of its own below.
        state->hw_encoders.store({});
        // The hook may be called from a worker's thread, so the list is filled under the harness's
        // mutex.
        media::set_asset_scope_allow([this](const fs::path& file) -> Status {
            std::lock_guard lock(mutex);
            allowed.push_back(file);
            return {};
        });
    }
    void TearDown() override {
        // The hook holds `this`, so it must not stay installed once this fixture is destroyed.
        media::set_asset_scope_allow({});
        PipelineTest::TearDown();
    }

    // A production with the test timeline, every stage done unless `edit` says otherwise.
    production::Production make_renderable(const std::function<void(production::Production&)>& edit = {}) {
        return make_production([&](production::Production& p) {
            p.timeline = timeline;
            for (auto& s : p.stages) s.status = "done";
            // `edit` runs last, so what it sets wins over the timeline and the "done" statuses
            // given above.
            if (edit) edit(p);
        });
    }

    // The job row gives the render somewhere to log and report. Its parameters hold only the
    // production's id, as the tests pass the kind and the profile straight to
    // render_production_video.
    std::unique_ptr<StageRun> run_for(const production::Production& p) { return run_of(p, "render"); }

    fs::path renders_dir(const std::string& id) { return dir.path() / "productions" / id / "renders"; }

    // Lines from log_of begin with their level, so `start` has to include it, as in "info: HW
    // encoder".
    bool logged_line(const std::string& job_id, std::string_view start) {
        auto lines = log_of(job_id);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    }

    // Black, white from 0.2 s to 0.6 s, black again: the thumbnail's time shows in its brightness.
    timeline::Timeline timeline = test_support::colour_timeline(
        {{"black-open", "#000000", 0.2}, {"white", "#FFFFFF", 0.4}, {"black-end", "#000000", 0.4}}, 360, 640);
    // The files passed to the asset scope hook, in the order of the calls.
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
    // The name carries the first eight characters of the render's id, which ties the file to its
    // record and keeps the names of several previews apart.
    EXPECT_EQ(video.filename().string(), "preview-" + render.id.substr(0, 8) + ".mp4");
    // The length is planned at the preview's scale of 0.5 and not simply taken as the sum of the
    // scenes, so the record must match it exactly. The probed file below is allowed 0.1 s.
    const double expected_sec = render::scene_frame_plan(timeline, 0.5).total_sec;
    EXPECT_DOUBLE_EQ(render.duration_sec, expected_sec);
    EXPECT_EQ(render.encoder, "libx264");
    EXPECT_EQ(render.scenes_rendered, (std::vector<std::string>{"black-open", "white", "black-end"}));
    EXPECT_TRUE(render.scenes_cached.empty());

    // A preview is drawn at half the timeline's size.
    auto probe = ffmpeg::probe_media_file(qb::test::system_ffprobe(), video);
    ASSERT_TRUE(probe) << probe.error().display();
    ASSERT_TRUE(probe->duration_sec);
    EXPECT_NEAR(*probe->duration_sec, expected_sec, 0.1);
    EXPECT_EQ(probe->width, 180);
    EXPECT_EQ(probe->height, 320);
    auto thumbnail = fs::path(video).replace_extension("jpg");
    ASSERT_TRUE(fs::is_regular_file(thumbnail));
    // The thumbnail is taken 30 % into the video, and 0.3 s of one second lies in the white scene
    // (0.2 s to 0.6 s). A frame from the start or the end would be black and fail the check.
    EXPECT_GT(brightness(thumbnail, dir.path()), 200) << "the frame at 0.3 s is the white one";
    // The production asks for the AI label, so it is burnt into the picture: white letters on
    // the black scene.
    EXPECT_GT(label_corner_brightness(video, dir.path()), 8) << "the label is burnt in";
    // The comparison is ordered: the video is allowed first, then its thumbnail, and nothing else.
    // Reading the list without the mutex relies on the job having finished.
    EXPECT_EQ(allowed, (std::vector<fs::path>{video, thumbnail}));

    // The scenes' segments are kept in the production's segment cache.
    auto segments = dir.path() / "productions" / p.id / "segments";
    ASSERT_TRUE(fs::is_directory(segments));
    EXPECT_FALSE(fs::is_empty(segments));

    auto result = jobs::get_job_result(*state, job->id);
    ASSERT_TRUE(result);
    // The record is written, parsed and dumped again instead of being compared as text, so the
    // spacing and field order of write_compact make no difference.
    EXPECT_EQ(result->dump(), json::parse(*qb::json::write_compact(render)).dump());
    // The renderer's progress reaches the job within the render's share.
    auto progress = progress_of(job->id);
    EXPECT_NE(std::find(progress.begin(), progress.end(), "0.00 Checking source files"), progress.end());
    // progress_of leaves out a report equal to the one before it, so these are real changes and
    // not the same report sent again.
    EXPECT_GT(progress.size(), 2u);
}

TEST_F(RenderStepTest, ARenderJobOnAProductionWithPendingResearchEndsDraft) {
    start_workers();
    // An unfinished first stage does not stop the render: the job completes and its record is
    // stored. Only the production's status differs from the preceding test, where every stage is
    // done and it ends "ready".
    auto p = make_renderable([](production::Production& p) { p.stages[0].status = "pending"; });
    auto job = production::render_production(*state, p.id, "final", "shorts");
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed");
    EXPECT_EQ(stored(p.id).status, "draft");
    EXPECT_EQ(stored(p.id).renders.size(), 1u);
}

TEST_F(RenderStepTest, AFinalOfTheChangedTimelineBringsTheRenderStageUpToDateButNotTheReview) {
    start_workers();
    // A timeline change leaves render and review out of date.
    auto p = make_renderable([](production::Production& p) {
        production::find_stage_state(p, "render")->status = "stale";
        production::find_stage_state(p, "review")->status = "stale";
    });
    auto job = production::render_production(*state, p.id, "final", "shorts");
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed");
    auto after = stored(p.id);
    // The pointer leads into `after`, so the loaded production must stay in a variable. Searching
    // the temporary that stored() returns would leave the pointer dangling.
    const auto* render = production::find_stage_state(after, "render");
    EXPECT_EQ(render->status, "done");
    // The summary is optional, so it is tested before it is read, and value_or keeps the failure
    // message from reading an empty one.
    EXPECT_TRUE(render->summary && render->summary->starts_with("Video ready")) << render->summary.value_or("");
    EXPECT_EQ(production::find_stage_state(after, "review")->status, "stale");
    EXPECT_EQ(after.status, "draft") << "the new final has no review yet";
}

TEST_F(RenderStepTest, ARenderJobOnAProductionWithoutStagesEndsReady) {
    start_workers();
    // With no stages there is none left that is not done, so the production counts as ready.
    auto p = make_renderable([](production::Production& p) { p.stages.clear(); });
    auto job = production::render_production(*state, p.id, "preview", "preview");
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed");
    EXPECT_EQ(stored(p.id).status, "ready");
    // Without the AI label setting the corner stays as black as the scene.
    ASSERT_EQ(stored(p.id).renders.size(), 1u);
    // The same corner must exceed 8 with the label and stay below 3 without it. The gap between
    // the limits keeps small encoding differences from deciding either test.
    EXPECT_LT(label_corner_brightness(stored(p.id).renders[0].path, dir.path()), 3) << "no label was asked for";
}

TEST_F(RenderStepTest, TheFourthPreviewPrunesTheOldestWithItsFilesAndKeepsTheFinals) {
    auto p = make_renderable();
    auto run = run_for(p);
    // The final is made first and so is the oldest render of all. If pruning counted all kinds
    // together, it would be the first to go.
    auto final = render_production_video(run->ctx, "final", "shorts", 0, 1);
    ASSERT_TRUE(final) << final.error().display();
    std::vector<production::RenderInfo> previews;
    // Three previews are kept, so the fourth pushes out previews[0]. Five renders are made in all
    // and four records remain.
    for (int i = 0; i < 4; ++i) {
        auto preview = render_production_video(run->ctx, "preview", "preview", 0, 1);
        ASSERT_TRUE(preview) << preview.error().display();
        previews.push_back(*preview);
    }
    auto after = stored(p.id);
    std::vector<std::string> ids;
    for (const auto& r : after.renders) ids.push_back(r.id);
    // The list keeps the order in which the renders were made, oldest first, with the pruned one
    // taken out of the middle.
    EXPECT_EQ(ids, (std::vector<std::string>{final->id, previews[1].id, previews[2].id, previews[3].id}));
    EXPECT_FALSE(fs::exists(previews[0].path));
    EXPECT_FALSE(fs::exists(fs::path(previews[0].path).replace_extension("jpg")));
    for (const auto& kept : {*final, previews[1], previews[2], previews[3]}) {
        EXPECT_TRUE(fs::is_regular_file(kept.path)) << kept.path;
        EXPECT_TRUE(fs::is_regular_file(fs::path(kept.path).replace_extension("jpg"))) << kept.path;
    }
    // A set drops equal names, so four entries for four records mean that no render wrote over
    // another's file.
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
    // The ids "1" to "3" are not UUIDs, which lets the check below tell planted records from new
    // ones. The second path begins with the renders folder as text, yet its three ".." steps lead
    // through the production and "productions" to the test folder, and so to "mine". A comparison
    // of the unresolved text would take it for a file inside.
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
    // With three previews kept, each new one pushes out the oldest planted record: first "1", then
    // "2", then "3". All three paths therefore go through the pruning.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(render_production_video(run->ctx, "preview", "preview", 0, 1));

    auto after = stored(p.id);
    EXPECT_EQ(after.renders.size(), 3u);
    for (const auto& r : after.renders) EXPECT_TRUE(base::is_uuid(r.id)) << "the three planted records left the list";
    // The .jpg files are checked as well because pruning also removes the thumbnail whose name it
    // derives from the video's path.
    for (auto name : {"a.mp4", "a.jpg", "b.mp4", "b.jpg", "c.mp4", "c.jpg"})
        EXPECT_TRUE(fs::is_regular_file(outside / name)) << name << " is not the production's to delete";
    EXPECT_TRUE(fs::is_symlink(renders / "preview-link.mp4")) << "a link is not a regular file";
}

TEST_F(RenderStepTest, TheEncoderComesFromTheCacheForFinalsAndIsAlwaysLibx264ForPreviews) {
    auto p = make_renderable();
    auto run = run_for(p);
    // The hardware encoder the cache names is asked for; on a machine without that hardware
    // the renderer says so and finishes with libx264.
    state->hw_encoders.store({"hevc_nvenc", "h264_qsv", "h264_amf"});
    auto cinema = render_production_video(run->ctx, "final", "cinema", 0, 1);
    ASSERT_TRUE(cinema) << cinema.error().display();
    // Either outcome is right, depending on the machine: the log tells of the failed hardware
    // encoder, or the record names it because it worked.
    EXPECT_TRUE(logged_line(run->job_id, "info: HW encoder h264_qsv failed (") || cinema->encoder == "h264_qsv");
    EXPECT_EQ(stored(p.id).renders[0].profile_id, "cinema");
    // Final renders are not scaled below a profile's frame.
    auto probe = ffmpeg::probe_media_file(qb::test::system_ffprobe(), cinema->path);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->width, 360);
    EXPECT_EQ(probe->height, 640);

    state->hw_encoders.store({"h264_nvenc"});
    auto preview = render_production_video(run->ctx, "preview", "preview", 0, 1);
    ASSERT_TRUE(preview) << preview.error().display();
    EXPECT_EQ(preview->encoder, "libx264");
    // The encoder name alone would not prove this, since a failed try of h264_nvenc also ends in
    // libx264. The missing log line shows that no such failure came before it.
    EXPECT_FALSE(logged_line(run->job_id, "info: HW encoder h264_nvenc"));
    // An empty list is a filled cache that says there is no hardware encoder, which is not the
    // same as clear() in the next test.
    state->hw_encoders.store({});
    auto plain = render_production_video(run->ctx, "final", "reels", 0, 1);
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->encoder, "libx264");
}

TEST_F(RenderStepTest, AnEmptyEncoderCacheIsFilledByTheFirstFinalRender) {
    auto p = make_renderable();
    auto run = run_for(p);
    // After clear() the cache holds no answer at all, so get() is empty until something probes.
    // The SetUp's store({}) would count as an answer and prevent the probe.
    state->hw_encoders.clear();
    ASSERT_TRUE(render_production_video(run->ctx, "preview", "preview", 0, 1));
    EXPECT_FALSE(state->hw_encoders.get()) << "a preview does not probe";
    auto final = render_production_video(run->ctx, "final", "tiktok", 0, 1);
    ASSERT_TRUE(final) << final.error().display();
    auto cached = state->hw_encoders.get();
    ASSERT_TRUE(cached);
    // The encoder the probe's list chose, or libx264 after it failed on this machine.
    auto chosen = choose_video_encoder(*cached);
    // If the probe finds no usable encoder, `chosen` is libx264 itself and the first half holds.
    // The log is needed only when a listed hardware encoder fails on this machine.
    EXPECT_TRUE(final->encoder == chosen || logged_line(run->job_id, "info: HW encoder " + chosen + " failed ("))
        << final->encoder;
}

TEST_F(RenderStepTest, AKindThatCannotNameAFileIsRefusedBeforeAnythingIsWritten) {
    auto p = make_renderable();
    auto run = run_for(p);
    // The kind becomes the start of the file name. The list covers a climb out of the folder, a
    // subfolder, an empty name, a blank, a letter outside ASCII and a dot.
    for (std::string kind : {"../escape", "final/x", "", "pre view", "vorschau\u00e9", "a.b"}) {
        auto render = render_production_video(run->ctx, kind, "preview", 0, 1);
        ASSERT_FALSE(render) << kind;
        EXPECT_EQ(render.error().kind(), ErrorKind::Invalid);
        EXPECT_TRUE(render.error().display().starts_with("Unknown render kind")) << render.error().display();
    }
    // The folders themselves must be missing, not just empty: the kind is checked before any of
    // them is created.
    EXPECT_FALSE(fs::exists(renders_dir(p.id)));
    EXPECT_FALSE(fs::exists(dir.path() / "productions" / p.id / "segments"));
    EXPECT_FALSE(fs::exists(dir.path() / "productions" / p.id / "escape-"));

    // A hand-made job with such a kind fails the same way through the queue.
    start_workers();
    // make_job writes the row directly, so the kind reaches the render step without passing
    // through production::render_production.
    auto job = make_job("render", json{{"id", p.id}, {"kind", "../../escape"}, {"profileId", "preview"}});
    EXPECT_EQ(wait_finished(job), "failed");
    EXPECT_TRUE(this->job(job).error->starts_with("Unknown render kind"));
    EXPECT_TRUE(stored(p.id).renders.empty());
}

TEST_F(RenderStepTest, ErrorsOfTheRenderLeaveTheRendersAsTheyWere) {
    // Made without an edit, the production has no timeline yet.
    auto no_timeline = make_production();
    auto run = run_for(no_timeline);
    auto missing = render_production_video(run->ctx, "preview", "preview", 0, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Timeline is missing \u2013 the edit has to run first.");

    // A scene whose picture is gone: the renderer refuses the timeline.
    auto p = make_renderable([](production::Production& p) {
        timeline::Layer picture;
        picture.id = "gone-picture";
        picture.source = timeline::LayerSourceImage{"/nowhere/gone.png"};
        // The picture goes on the middle scene, over its white layer, so the rest of the timeline
        // can still be drawn.
        p.timeline->scenes[1].layers.push_back(picture);
    });
    auto run2 = run_for(p);
    auto failed = render_production_video(run2->ctx, "final", "tiktok", 0, 1);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("gone.png"), std::string::npos) << failed.error().display();

    // A job asked to stop stops the render.
    auto whole = make_renderable();
    auto run3 = run_for(whole);
    ASSERT_TRUE(run3->job.cancel);
    // The flag is set before the render starts, so the outcome does not depend on timing. It is
    // the same flag that the stage context's job reads.
    run3->job.cancel->store(true);
    auto cancelled = render_production_video(run3->ctx, "final", "tiktok", 0, 1);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);

    // Both places are checked: the copy in the stage context, which the step changes, and the
    // stored production, which a failed render must not have touched.
    EXPECT_TRUE(run2->ctx.production.renders.empty());
    EXPECT_TRUE(run3->ctx.production.renders.empty());
    EXPECT_TRUE(stored(p.id).renders.empty());
    EXPECT_TRUE(stored(whole.id).renders.empty());
    // A render may fail before or after its folder is made, so a missing folder is fine, but one
    // that exists must be empty.
    for (const auto& id : {p.id, whole.id})
        if (fs::exists(renders_dir(id))) EXPECT_TRUE(fs::is_empty(renders_dir(id))) << "no half-made video is left";
}

// A cancel in a production run's render stage while the mix's loudness is measured: that
// measurement runs on the mix's own thread and takes no stop check of its own, so only the job's
// cancel reaching that thread ends it. Here it would otherwise take 30 s.
TEST_F(RenderStepTest, ACancelWhileTheMixIsMeasuredEndsTheRunsRenderStageWithinASecond) {
    const auto tone = dir.path() / "tone.wav";
    ASSERT_TRUE(qb::test::make_with_ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1:sample_rate=48000"}, tone));
    // The wrapper creates this file when the loudness measurement starts, which is how the test
    // knows when to cancel.
    const auto measuring = dir.path() / "measuring";
    // A call with "ebur128=" in its arguments creates the marker and then sleeps, and all other
    // calls go on to the real ffmpeg unchanged. The exec matters in both branches: the shell is
    // replaced by the tool, so ending the started process ends the sleep itself and leaves no
    // child running for the rest of the 30 s.
    auto wrapper = qb::test::write_fake_tool(
        dir.path() / "bin" / "ffmpeg",
        fmt::format("case \"$*\" in *ebur128=*) : > '{}'; exec sleep 30;; esac\nexec '{}' \"$@\"\n", measuring.string(),
                    qb::test::system_ffmpeg().string()));
    // The wrapper's path is stored in the settings before the workers start and the job is queued,
    // so the render finds it there. ffprobe stays the real one.
    auto s = settings::load_settings(state->db);
    s.ffmpeg_path = wrapper.string();
    s.ffprobe_path = qb::test::system_ffprobe().string();
    ASSERT_TRUE(settings::save_settings(state->db, s));

    // The harness would otherwise run its fake body, which finishes the stage without rendering,
    // and the marker file would never appear.
    use_real_bodies({"render"});
    start_workers();
    auto p = make_renderable([&](production::Production& p) {
        // The voice clip gives the mix some sound, so that there is a loudness to measure.
        timeline::AudioClip voice;
        voice.id = "voice";
        voice.kind = timeline::AudioKind::voice;
        voice.path = tone.string();
        voice.duration = 1.0;
        p.timeline->audio.push_back(voice);
        production::find_stage_state(p, "render")->status = "pending";
        production::find_stage_state(p, "review")->status = "pending";
    });
    auto job = production::run_production(*state, p.id, std::string("render"), std::string("render"));
    ASSERT_TRUE(job) << job.error().display();
    // Cancelling before the marker exists could stop the render at some earlier check and would
    // prove nothing about the measurement. If it never appears, the job's log is printed.
    ASSERT_TRUE(eventually([&] { return fs::exists(measuring); }))
        << fmt::format("{}", fmt::join(log_of(job->id), "\n"));
    auto cancel = cancel_and_time(job->id, "the render stage");
    EXPECT_EQ(cancel.status, "cancelled");
    // The sleep lasts 30 s, so a cancel that had to wait for the measurement would miss this limit
    // by far.
    EXPECT_LT(cancel.took, std::chrono::milliseconds(1000));
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "cancelled");
    // The check asks only that the stage is not "done" and leaves its exact status open.
    EXPECT_NE(production::find_stage_state(after, "render")->status, "done");
    EXPECT_TRUE(after.renders.empty());
}

TEST(RenderOptions, TakenFromTheExportProfile) {
    // A bit rate counts only as a whole number, so 6000.5 leaves the video rate unset. The fields
    // that are missing fall back to 192 kbps of audio and -14 LUFS.
    auto options = render_options_from_profile(json{{"videoKbps", 6000.5}}, "libx264", false);
    EXPECT_EQ(options.video_kbps, std::nullopt);
    EXPECT_EQ(options.audio_kbps, 192u);
    EXPECT_EQ(options.loudness_lufs, -14.0);
    EXPECT_EQ(options.scale, 1.0);
    // A negative video rate is dropped like a fractional one, while a negative loudness is normal.
    // The last argument marks a preview and sets both the half scale and `fast`.
    options =
        render_options_from_profile(json{{"videoKbps", -5}, {"audioKbps", 96}, {"loudnessLufs", -16.5}}, "x", true);
    EXPECT_EQ(options.video_kbps, std::nullopt);
    EXPECT_EQ(options.audio_kbps, 96u);
    EXPECT_EQ(options.loudness_lufs, -16.5);
    EXPECT_EQ(options.scale, 0.5);
    EXPECT_TRUE(options.fast);
    // The text "128" is not a number, so the audio rate falls back to 192, whereas the whole
    // number -12 is accepted as a loudness.
    options =
        render_options_from_profile(json{{"videoKbps", 6000}, {"audioKbps", "128"}, {"loudnessLufs", -12}}, "x", false);
    EXPECT_EQ(options.video_kbps, 6000u);
    EXPECT_EQ(options.audio_kbps, 192u);
    EXPECT_EQ(options.loudness_lufs, -12.0);
    EXPECT_FALSE(options.fast);

    // The built-in profiles: a preview's, and an unknown id's, which is the list's first (tiktok).
    options =
        render_options_from_profile(choose_export_profile(styles::export_profile_list(), "preview"), "libx264", true);
    EXPECT_EQ(options.encoder, "libx264");
    EXPECT_EQ(options.video_kbps, 2500u);
    EXPECT_EQ(options.audio_kbps, 128u);
    EXPECT_EQ(options.loudness_lufs, -14.0);
    EXPECT_EQ(options.scale, 0.5);
    EXPECT_TRUE(options.fast);
    options =
        render_options_from_profile(choose_export_profile(styles::export_profile_list(), "cinema"), "h264_qsv", false);
    EXPECT_EQ(options.encoder, "h264_qsv");
    EXPECT_EQ(options.video_kbps, 10000u);
    EXPECT_EQ(options.audio_kbps, 192u);
    EXPECT_EQ(options.scale, 1.0);
    EXPECT_FALSE(options.fast);
    EXPECT_EQ(render_options_from_profile(choose_export_profile(styles::export_profile_list(), "reels"), "x", false)
                  .video_kbps,
              8000u);

    // The thumbnail: 30 % into the video, no later than 5 s.
    EXPECT_DOUBLE_EQ(render_thumbnail_time(2.0), 0.6);
    EXPECT_DOUBLE_EQ(render_thumbnail_time(10.0), 3.0);
    EXPECT_DOUBLE_EQ(render_thumbnail_time(60.0), 5.0);
    EXPECT_DOUBLE_EQ(render_thumbnail_time(0.0), 0.0);

    // The scale is the same for an upright and a lying timeline, although the profile is not
    // changed between the two calls.
    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("preview"), 1080, 1920), 0.5);
    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("preview"), 1920, 1080), 0.5);
    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("tiktok"), 1080, 1920), 1.0);
    EXPECT_EQ(profile_frame_scale(styles::find_export_profile("tiktok"), 1920, 1080), 1.0);
    // The profile's frame is 1.5 times the timeline's here, but the scale stops at 1.0: a small
    // timeline is not enlarged.
    EXPECT_EQ(profile_frame_scale(json{{"width", 1080}, {"height", 1920}}, 720, 1280), 1.0);
    // A negative side makes the frame unusable, even though the height alone would give 0.5. A
    // profile with no frame at all is treated the same way.
    EXPECT_EQ(profile_frame_scale(json{{"width", -540}, {"height", 960}}, 1080, 1920), 1.0);
    EXPECT_EQ(profile_frame_scale(json::object(), 1080, 1920), 1.0);

    // Ids are compared with their case, so "B" is unknown and gets the first entry. An empty list
    // has no first entry and gives null.
    auto list = json::array({{{"id", "a"}, {"videoKbps", 1}}, {{"id", "b"}, {"videoKbps", 2}}});
    EXPECT_EQ(choose_export_profile(list, "b")["videoKbps"], 2);
    EXPECT_EQ(choose_export_profile(list, "B")["videoKbps"], 1);
    EXPECT_TRUE(choose_export_profile(json::array(), "a").is_null());

    // The choice follows a fixed preference and not the list's order: h264_qsv wins although
    // h264_amf stands before it. A list with only HEVC encoders counts as having none.
    EXPECT_EQ(choose_video_encoder({"hevc_nvenc", "h264_amf", "h264_qsv"}), "h264_qsv");
    EXPECT_EQ(choose_video_encoder({"hevc_qsv"}), "libx264");
    EXPECT_TRUE(is_safe_render_kind("final"));
    EXPECT_TRUE(is_safe_render_kind("export-2_B"));
    EXPECT_FALSE(is_safe_render_kind("."));
    // The backslash separates folders on Windows, so it is refused like the slash.
    EXPECT_FALSE(is_safe_render_kind("a\\b"));
}

}  // namespace
}  // namespace qb::pipeline
