// The edit stage: the reading of ffmpeg's scene-detection lines (a case table), cuts measured in a
// real two-colour clip, a hanging ffmpeg killed at its limit and on a cancel (also in a production
// run), and the stage with the real builder and the sound-effect library the test programs share:
// which clips are measured, the requested effect placed from the data folder's library, the log
// lines, the summary, the stale marking, and failed builds and effects that keep the old timeline.
#include <chrono>
#include <thread>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "pipeline_fixture.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "styles/styles.hpp"
#include "support/case_file.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/sfx_library.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using test_support::PipelineTest;
using test_support::statuses_of;

// An empty list becomes the word "none", so a case that expects no cuts still has text to compare.
// Otherwise the times are joined by single spaces, for example {0.8, 1.5} gives "0.8 1.5".
std::string times_text(const std::vector<double>& times) {
    if (times.empty()) return "none";
    std::string out;
    for (double t : times) out += (out.empty() ? "" : " ") + fmt::format("{}", t);
    return out;
}

TEST(SceneCutTimes, ReadTheCaseTable) {
    qb::test::check_case_file(fs::path(qb::test::fixtures_dir) / "pipeline" / "cuts.cases",
                              [](const qb::test::Case& c) {
                                  if (c.command == "parse") return times_text(parse_scene_cut_times(c.input));
                                  // A "thin" case holds the same kind of ffmpeg text as a "parse"
                                  // case: the text is parsed first and the resulting times are
                                  // then thinned.
                                  if (c.command == "thin")
                                      return times_text(thin_cut_times(parse_scene_cut_times(c.input)));
                                  // Throwing keeps a mistyped command from returning a text that
                                  // could be compared as if it were a result.
                                  throw std::runtime_error("unknown command " + c.command);
                              });
}

TEST(SceneCutTimes, TheArgumentsAnalyseASmallPictureWithoutSound) {
    // The path with a space stays one argument and needs no quotes. The -2 lets ffmpeg choose an
    // even height that keeps the aspect ratio, and the null output decodes the clip without
    // writing a file.
    EXPECT_EQ(scene_cut_args("/clips/a b.mp4"),
              (std::vector<std::string>{"-hide_banner", "-nostats", "-i", "/clips/a b.mp4", "-an", "-vf",
                                        "scale=160:-2,scdet=threshold=8", "-f", "null", "-"}));
}

// A clip of one second of red and one second of blue.
fs::path red_then_blue(const fs::path& dir) {
    // Both halves come from ffmpeg's own colour sources, so no media file is needed. The concat
    // filter joins them into one video stream whose only change of picture is at 1.0 s.
    auto clip = dir / "red-blue.mp4";
    auto made = ffmpeg::run_ffmpeg_capture(qb::test::system_ffmpeg(), {},
                                           {"-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "color=c=red:s=160x90:r=25:d=1",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "color=c=blue:s=160x90:r=25:d=1",
                                            "-filter_complex",
                                            "[0:v][1:v]concat=n=2:v=1:a=0[v]",
                                            "-map",
                                            "[v]",
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "ultrafast",
                                            "-pix_fmt",
                                            "yuv420p",
                                            clip.string()});
    // An ASSERT cannot be used in a function that returns a value, so a failed encode is only
    // recorded here and the path is returned anyway.
    EXPECT_TRUE(made) << (made ? "" : made.error().display());
    return clip;
}

// GoogleTest builds a new fixture object for each test, so clips, scripts and marker files of one
// test are never seen by another.
class CutMeasuring : public ::testing::Test {
protected:
    qb::test::TempDir dir;
};

TEST_F(CutMeasuring, ARedThenBlueClipHasOneCutAtItsMiddle) {
    auto clip = red_then_blue(dir.path());
    auto cuts = measure_clip_cuts(qb::test::system_ffmpeg(), clip, std::chrono::seconds(60), {});
    ASSERT_TRUE(cuts) << cuts.error().display();
    ASSERT_EQ(cuts->size(), 1u) << times_text(*cuts);
    // At 25 frames a second a frame lasts 0.04 s, so the tolerance of 0.1 lets the cut be two
    // frames off in either direction.
    EXPECT_NEAR(cuts->front(), 1.0, 0.1);
}

TEST_F(CutMeasuring, AnFfmpegThatCannotStartFindsNoCut) {
    auto cuts = measure_clip_cuts(dir.path() / "no-such-ffmpeg", dir.path() / "clip.mp4", std::chrono::seconds(5), {});
    // A tool that cannot start gives a successful result with an empty list, not an error. Only a
    // cancel is expected to come back as an error in these tests.
    ASSERT_TRUE(cuts);
    EXPECT_TRUE(cuts->empty());
}

TEST_F(CutMeasuring, AHangingFfmpegIsKilledAtTheLimitWithWhatItPrintedSoFar) {
    // The script touches this file after its sleep, so a missing file at the end shows that the
    // script did not get past the sleep.
    auto marker = dir.path() / "still-running";
    // The sleep is a child of the script: only a kill of the whole group ends it.
    auto fake = qb::test::write_fake_tool(
        dir.path() / "ffmpeg",
        fmt::format("echo '[scdet @ 0x1] lavfi.scd.score: 40.1, lavfi.scd.time: 0.8' >&2\nsleep 30\ntouch '{}'\n",
                    marker.string()));
    auto started = std::chrono::steady_clock::now();
    // The detection line is printed at once and the sleep lasts 30 s, so the 400 ms limit falls
    // between the two. Reaching the limit still counts as success and keeps the 0.8 already read.
    auto cuts = measure_clip_cuts(fake, dir.path() / "clip.mp4", std::chrono::milliseconds(400), {});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(cuts) << cuts.error().display();
    EXPECT_EQ(times_text(*cuts), "0.8");
    // Ten seconds is far above the 400 ms limit, which leaves room for a slow machine, and far
    // below the 30 s that waiting for the sleep would take.
    EXPECT_LT(took, std::chrono::seconds(10));
    // The pause gives a script that outlived the kill a moment to create the marker; checking at
    // once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CutMeasuring, ACancelStopsAHangingFfmpeg) {
    auto fake = qb::test::write_fake_tool(dir.path() / "ffmpeg", "sleep 30\n");
    // The cancel check turns true by the clock after 300 ms. With a limit of three minutes and a
    // sleep of 30 s, neither of those can explain a return within ten seconds.
    auto asked_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    auto cuts = measure_clip_cuts(fake, dir.path() / "clip.mp4", std::chrono::minutes(3),
                                  [&] { return std::chrono::steady_clock::now() >= asked_at; });
    ASSERT_FALSE(cuts);
    // Unlike the time limit, which returns the cuts found so far, a cancel gives an error, so the
    // caller can tell a stopped measurement from a finished one.
    EXPECT_EQ(cuts.error().kind(), ErrorKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A timeline of scenes of these lengths; every scene after the first fades in when `fades`.
timeline::Timeline timeline_of(const std::vector<double>& lengths, std::size_t fades = 0, std::size_t graphics = 0,
                               std::size_t captions = 0) {
    timeline::Timeline tl;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        timeline::Scene scene;
        scene.id = fmt::format("sc{}", i + 1);
        scene.duration = lengths[i];
        // The first scene never fades in; `fades` is the number of scenes after it that do. With
        // 14 scenes and fades = 9, sc2 to sc10 get the transition.
        if (i > 0 && i <= fades) scene.transition_in = {timeline::TransitionKind::fadeBlack, 0.0};
        // All requested graphics go on the first scene, each at most 2 s long and never longer
        // than that scene.
        if (i == 0)
            for (std::size_t g = 0; g < graphics; ++g) {
                timeline::Graphic graphic;
                graphic.id = fmt::format("g{}", g);
                graphic.duration = std::min(2.0, lengths[i]);
                graphic.kind = timeline::GraphicKindComponent{"statCounter", qb::json::Any(nlohmann::json::object())};
                scene.graphics.push_back(std::move(graphic));
            }
        tl.scenes.push_back(scene);
    }
    // With no captions the optional stays unset instead of holding an empty list. The cues are
    // default-made, since the summary tests use only their number.
    if (captions > 0) {
        tl.captions.emplace();
        tl.captions->cues.resize(captions);
    }
    return tl;
}

TEST(EditSummary, CountsScenesLengthTransitionsGraphicsAndCaptions) {
    // The total is rounded to whole seconds before it is split into minutes: 59.6 becomes 60 and
    // reads "1 min", with the zero seconds left out, while 59.4 stays "59 s".
    EXPECT_EQ(edit_summary(timeline_of({59.6})), "1 scene \u00b7 1 min");
    EXPECT_EQ(edit_summary(timeline_of({59.4})), "1 scene \u00b7 59 s");
    EXPECT_EQ(edit_summary(timeline_of({100, 25})), "2 scenes \u00b7 2 min 5 s");
    EXPECT_EQ(edit_summary(timeline_of({10, 8, 5, 5, 5, 5})), "6 scenes \u00b7 38 s");
    // Thirteen scenes of 5 s and one of 2.4 s make 67.4 s, which rounds to 67 and reads "1 min 7
    // s".
    std::vector<double> fourteen(13, 5.0);
    fourteen.push_back(2.4);
    EXPECT_EQ(edit_summary(timeline_of(fourteen, 9, 11, 52)),
              "14 scenes \u00b7 1 min 7 s \u00b7 9 transitions \u00b7 11 graphics \u00b7 52 captions");
    EXPECT_EQ(edit_summary(timeline_of({3, 3}, 1, 1, 1)),
              "2 scenes \u00b7 6 s \u00b7 1 transition \u00b7 1 graphic "
              "\u00b7 1 caption");
    // Parts with a count of zero are left out, even the scenes, but the length is always expected,
    // so an empty timeline reads "0 s".
    EXPECT_EQ(edit_summary(timeline::Timeline{}), "0 s");
}

// The summary counts the graphics a viewer sees: one placed past its scene's end, one with no
// text to show and a component boxed outside the frame are on the timeline but seen nowhere.
TEST(EditSummary, CountsOnlyTheGraphicsThatShow) {
    // The timeline starts with one visible graphic, g0. The helper numbers each further one by the
    // current count, so the ids stay unique.
    auto tl = timeline_of({4.0}, 0, 1);
    auto add = [&](double start, double duration, timeline::GraphicKind kind) {
        timeline::Graphic graphic;
        graphic.id = fmt::format("g{}", tl.scenes[0].graphics.size());
        graphic.start = start;
        graphic.duration = duration;
        graphic.kind = std::move(kind);
        tl.scenes[0].graphics.push_back(std::move(graphic));
    };
    auto component = [](const char* props) {
        return timeline::GraphicKindComponent{"keywordSlam", qb::json::Any(nlohmann::json::parse(props))};
    };
    add(4.2, 2.0, component("{}"));                                                           // after the scene
    add(1.0, 0.05, component("{}"));                                                          // a flash
    add(0.5, 2.0, timeline::GraphicKindLowerThird{" ", std::nullopt});                        // no name
    add(0.5, 2.0, component(R"({"safeRect": {"x": 4.47, "y": 5.43, "w": 0.3, "h": 0.2}})"));  // off the frame
    // The box spans 0.95 to 1.45 across a frame that ends at 1.0, so only 0.05 of its 0.5 width, a
    // tenth, is inside. That is too little to count.
    add(0.5, 2.0, component(R"({"safeRect": {"x": 0.95, "y": 0.2, "w": 0.5, "h": 0.5}})"));   // a sliver
    // None of the five additions count, so the one graphic left is g0.
    EXPECT_EQ(edit_summary(tl), "1 scene \u00b7 4 s \u00b7 1 graphic");
    // Being cut off does not by itself hide a graphic. Inside the frame are 0.4 of its 0.6 width
    // and 0.3 of its 0.6 height, and it shows for one second before the 4 s scene ends.
    add(3.0, 2.0, component(R"({"safeRect": {"x": 0.6, "y": 0.7, "w": 0.6, "h": 0.6}})"));  // cut by the edge
    add(0.5, 2.0, timeline::GraphicKindLowerThird{"Mary Celeste", std::nullopt});
    EXPECT_EQ(edit_summary(tl), "1 scene \u00b7 4 s \u00b7 3 graphics");
}

production::SceneAsset asset_of(std::string kind, const fs::path& path) {
    production::SceneAsset asset;
    // The id must be built before the next line moves `kind` away. `cuts` is left unset, which
    // marks a clip as not yet measured.
    asset.candidate.id = "test:" + kind + ":" + path.filename().string();
    asset.candidate.kind = std::move(kind);
    asset.path = path.string();
    return asset;
}

class EditStage : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before `state` is used.
        if (HasFatalFailure()) return;
        // The effects and library sounds come from the folder the test programs share, made once.
        qb::test::lend_sfx_library(state->data_dir);
    }

    // Stages up to sound done, the later ones as a finished run left them.
    production::Production rendered_production(const std::function<void(production::Production&)>& more) {
        return make_production([&](production::Production& p) {
            // All stages are set to done before `more` runs, so a test can still give a single
            // stage another status.
            for (auto& s : p.stages) s.status = "done";
            if (more) more(p);
        });
    }
};

// The audio clips of a timeline that play a file of the data folder's sound-effect library.
std::vector<std::string> library_sounds_of(const timeline::Timeline& tl, const fs::path& sfx_dir) {
    // A library sound lies two levels below `sfx_dir`, in a subfolder. The name is that subfolder
    // and the file name without its extension, such as "rec-v1/whoosh"; clips from elsewhere are
    // skipped.
    std::vector<std::string> names;
    for (const auto& clip : tl.audio)
        if (fs::path(clip.path).parent_path().parent_path() == sfx_dir)
            names.push_back(fs::path(clip.path).parent_path().filename().string() + "/" +
                            fs::path(clip.path).stem().string());
    return names;
}

TEST_F(EditStage, MeasuresOnlyUnmeasuredClipsAndBuildsTheTimeline) {
    auto clip = red_then_blue(dir.path());
    auto picture = dir.path() / "still.jpg";
    base::write_file_atomic(picture, "not really a picture");
    auto p = rendered_production([&](production::Production& p) {
        production::StoryScene first;
        first.id = "sc1";
        first.asset = asset_of("image", picture);
        first.extra_assets.push_back(asset_of("video", clip));
        first.sfx = {"whoosh"};
        production::StoryScene second;
        second.id = "sc2";
        second.asset = asset_of("video", clip);
        // An empty list means measured with no cut found, unlike an unset one. The clip really has
        // a cut at 1.0 s, so measuring it again would change this list and fail the check below.
        second.asset->cuts = std::vector<double>{};
        production::StoryScene third;
        third.id = "sc3";
        // The folder exists but is not a file, and gone.mp4 does not exist. Both must stay unset
        // after the run instead of being stored as measured without cuts.
        third.asset = asset_of("video", dir.path());  // a folder
        third.extra_assets.push_back(asset_of("video", dir.path() / "gone.mp4"));
        p.storyboard = production::Storyboard{{first, second, third}};
    });
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_edit_stage(run->ctx));

    auto after = stored(p.id);
    ASSERT_TRUE(after.storyboard);
    const auto& scenes = after.storyboard->scenes;
    ASSERT_TRUE(scenes[0].extra_assets[0].cuts);
    ASSERT_EQ(scenes[0].extra_assets[0].cuts->size(), 1u);
    EXPECT_NEAR(scenes[0].extra_assets[0].cuts->front(), 1.0, 0.1);
    EXPECT_FALSE(scenes[0].asset->cuts);
    EXPECT_EQ(scenes[1].asset->cuts, std::vector<double>{});
    EXPECT_FALSE(scenes[2].asset->cuts);
    EXPECT_FALSE(scenes[2].extra_assets[0].cuts);

    ASSERT_TRUE(after.timeline);
    EXPECT_EQ(after.timeline->scenes.size(), 3u);
    // The requested effect is the library's, from the data folder's sound-effect folder.
    EXPECT_EQ(library_sounds_of(*after.timeline, styles::sfx_library_dir(state->data_dir)),
              std::vector<std::string>{"rec-v1/whoosh"});
    // Every stage started as done. A successful build marks the last two stale, because their
    // results were made from the old timeline.
    EXPECT_EQ(statuses_of(after), "done done done done done done done stale stale");
    const auto* edit = production::find_stage_state(after, "edit");
    EXPECT_EQ(edit->summary, edit_summary(*after.timeline));
    EXPECT_TRUE(edit->summary.value_or("").starts_with("3 scenes \u00b7 ")) << edit->summary.value_or("");

    auto log = log_of(run->job_id);
    auto style = load_production_style(run->ctx);
    ASSERT_TRUE(style);
    // The checks below index the first three lines and the last, so a shorter log must end the
    // test here.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "info: Motion component library is not available \u2013 basic graphics will be used.");
    // Only the extra clip of sc1 is counted: the picture, the clip with an empty list, the folder
    // and the missing file are all left out.
    EXPECT_EQ(log[1], "info: Cuts inside downloaded videos measured (1 clips)");
    // The builder's own lines come between the measuring and the stage's line.
    EXPECT_EQ(log[2], "info: sc1: scene extended from 0.0 s to 2.0 s so it does not flash by");
    EXPECT_EQ(log.back(), "info: Edit: 3 scenes, 6.0 s, 0 transitions, 0 graphics, 0 captions, style " + style->name);

    // A second run starts no ffmpeg: every clip now has its cuts.
    auto again = run_of(after, "edit");
    // The run uses the production as stored, so this also shows that the measured cuts were saved.
    // The two unusable paths of sc3 are still unset, yet they cause no measuring line.
    ASSERT_TRUE(run_edit_stage(again->ctx));
    for (const auto& line : log_of(again->job_id)) EXPECT_EQ(line.find("Cuts inside"), std::string::npos) << line;
}

TEST_F(EditStage, AFailedBuildKeepsTheOldTimelineAndLeavesTheLaterStagesAlone) {
    auto p = rendered_production([&](production::Production& p) {
        // Without a storyboard the build fails, and the single 7 s scene makes the old timeline
        // easy to recognise afterwards.
        p.storyboard.reset();
        p.timeline = timeline_of({7.0});
    });
    auto run = run_of(p, "production");
    auto built = run_edit_stage(run->ctx);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "Storyboard is missing.");
    EXPECT_EQ(run->ctx.production.timeline, timeline_of({7.0}));
    EXPECT_EQ(statuses_of(run->ctx.production), "done done done done done done done done done");
}

TEST_F(EditStage, ABuildWithoutTheSoundEffectsNeverStarts) {
    // A sound-effect folder that cannot be made: the effects fail, and the builder is never asked.
    const auto folder = styles::sfx_library_dir(state->data_dir);
    // fs::remove deletes a link itself or an empty folder and throws on a folder with content, so
    // shared sounds behind a link cannot be deleted here.
    fs::remove(folder);
    base::write_file_atomic(folder, "not a folder");
    auto p = rendered_production([](production::Production& p) {
        // The storyboard is present though empty, so the error cannot be the one for a missing
        // storyboard; the Io kind below confirms that the folder was the cause.
        p.storyboard = production::Storyboard{};
        p.timeline = timeline_of({7.0});
    });
    auto run = run_of(p, "production");
    auto built = run_edit_stage(run->ctx);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), ErrorKind::Io);
    EXPECT_EQ(run->ctx.production.timeline, timeline_of({7.0}));
    for (const auto& line : log_of(run->job_id)) EXPECT_FALSE(line.starts_with("info: Edit: ")) << line;
}

TEST_F(EditStage, ACancelDuringMeasuringEndsTheStage) {
    auto fake = qb::test::write_fake_tool(dir.path() / "bin" / "ffmpeg", "sleep 30\n");
    auto set = settings::update_settings(*state, {{"ffmpegPath", fake.string()}});
    ASSERT_TRUE(set) << set.error().display();
    auto clip = dir.path() / "clip.mp4";
    // The file has to exist, because a missing clip is not measured and the cancel would then have
    // nothing to interrupt. The fake tool never reads the bytes.
    base::write_file_atomic(clip, "bytes");
    auto p = rendered_production([&](production::Production& p) {
        production::StoryScene scene;
        scene.id = "sc1";
        scene.asset = asset_of("video", clip);
        p.storyboard = production::Storyboard{{scene}};
    });
    auto run = run_of(p, "production");
    // The stage blocks this thread while it measures, so the cancel flag has to be set from
    // another one.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run->job.cancel->store(true);
    });
    auto built = run_edit_stage(run->ctx);
    // The join comes before the first ASSERT: returning early with a thread still joinable would
    // end the whole test program.
    canceller.join();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(run->ctx.production.timeline, p.timeline);
    for (const auto& line : log_of(run->job_id)) EXPECT_FALSE(line.starts_with("info: Edit: ")) << line;
}

// A cancel while the edit of a production run measures the cuts of a clip with an ffmpeg that
// hangs: the run ends "cancelled" within a second, the edit keeps its old timeline and is pending
// again, and the render after it never starts.
TEST_F(EditStage, ACancelWhileARunMeasuresCutsEndsItCancelledWithinASecond) {
    const auto measuring = dir.path() / "measuring";
    // The script creates the marker as its first step, so the test can tell that measuring has
    // begun. With exec the sleep replaces the shell and no child process is left to outlive it.
    auto fake = qb::test::write_fake_tool(dir.path() / "bin" / "ffmpeg",
                                          fmt::format(": > '{}'\nexec sleep 30\n", measuring.string()));
    auto set = settings::update_settings(*state, {{"ffmpegPath", fake.string()}});
    ASSERT_TRUE(set) << set.error().display();
    auto clip = dir.path() / "clip.mp4";
    base::write_file_atomic(clip, "bytes");
    auto p = rendered_production([&](production::Production& p) {
        production::StoryScene scene;
        scene.id = "sc1";
        scene.asset = asset_of("video", clip);
        p.storyboard = production::Storyboard{{scene}};
        p.timeline = timeline_of({7.0});
        // This overrides the "done" set by rendered_production, so the edit is waiting when the
        // run starts from it.
        production::find_stage_state(p, "edit")->status = "pending";
    });
    use_real_bodies({"edit"});
    start_workers();
    auto job = production::run_production(*state, p.id, std::string("edit"), std::nullopt);
    ASSERT_TRUE(job) << job.error().display();
    // The cancel is sent only once the fake ffmpeg is running; an earlier one could end the run
    // before any measuring and prove nothing about it.
    ASSERT_TRUE(eventually([&] { return fs::exists(measuring); }))
        << fmt::format("{}", fmt::join(log_of(job->id), "\n"));
    auto cancel = cancel_and_time(job->id, "the measuring of cuts");
    EXPECT_EQ(cancel.status, "cancelled");
    EXPECT_LT(cancel.took, std::chrono::milliseconds(1000));
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "cancelled");
    EXPECT_EQ(production::find_stage_state(after, "edit")->status, "pending");
    EXPECT_EQ(after.timeline, timeline_of({7.0}));
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(body_calls().empty()) << body_calls().front().stage;
}

}  // namespace
}  // namespace qb::pipeline
