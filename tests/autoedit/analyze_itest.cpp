// The clean_audio and analyze steps on a project folder with real media: the working audio's
// choice, the speech clean-up and its fallbacks, the loudness of a tone and of silence, the face
// track of a preview with a face (its times shifted to the source's), a preview that does not
// read, and a cancel during the face tracking.
#include <chrono>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/analyze.hpp"
#include "autoedit/store.hpp"
#include "autoedit/vision.hpp"
#include "base/base.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs run_clean_audio_step and run_analyze_step on a project folder below a temporary data
// directory and checks what they leave behind: the stage entry, project.analysis, the log and the
// saved project. SetUp makes the state and the folder; a test then places audio48.wav and
// proxy.mp4 there with ffmpeg, sets options or the vision directory, and runs the step. In these
// tests a missing or unreadable input still ends in a successful step with a telling summary,
// while a cancel comes back as an error.
const fs::path analyze_face_photo = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

// Holds one running project with its folder. The context's callbacks write to log and count in
// cancel_checks, so a StepContext must not outlive the fixture object.
class AnalyzeTest : public ::testing::Test {
protected:
    // The state is built by its member initializer before SetUp runs, so it is checked before
    // anything uses it.
    void SetUp() override {
        ASSERT_TRUE(state);
        project.id = "7d3c1a52-0c1e-4f7e-8e55-2b9a3c4d5e6f";
        project.title = "Talk";
        project.source = SourceInfo{"/videos/talk.mp4", 60.0, 1920, 1080, 30.0, true, 0};
        project.options = default_autoedit_options();
        project.stage = "analyze";
        project.status = "running";
        project.stages = init_autoedit_stages();
        folder = autoedit_dir(state->data_dir, project.id).value();
        // The folder has to exist first, as ffmpeg does not create missing folders for its output.
        fs::create_directories(folder);
    }

    StepContext context() {
        // The cancel callback counts its calls only while cancel_after is 0 or more. With
        // cancel_after at 2, the first two calls answer no and the third and later ones yes.
        return StepContext{settings::load_settings_pinned(*state),
                           *state,
                           [this](std::string_view text) { log.emplace_back(text); },
                           [](double, std::string_view) {},
                           [this] { return cancel_after >= 0 && ++cancel_checks > cancel_after; },
                           nullptr};
    }

    // Runs ffmpeg to make a file of the project folder.
    void make(const std::string& name, std::vector<std::string> args) {
        // The shared options come first and the output path last, with the caller's inputs and
        // codecs between them. -nostdin keeps ffmpeg from reading the test's own input.
        std::vector<std::string> argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back((folder / name).string());
        auto out = platform::run_process({.argv = argv}, std::chrono::seconds(120));
        // A fatal check in a helper leaves only the helper; the calling test continues and meets
        // the missing file later.
        ASSERT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    }
    // Writes two seconds of a 440 Hz tone as mono 16-bit sound at 48 kHz, under the file name the
    // steps read.
    void make_tone() {
        make("audio48.wav",
             {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=48000", "-ac", "1", "-c:a", "pcm_s16le"});
    }
    // A 960 × 540 preview of one second at 5 frames per second with the photograph's face.
    void make_face_proxy() {
        // A 64 × 64 cut of the photograph is enlarged to 240 × 240 and laid at 500,100 on a plain
        // background. The photograph loops without end, so shortest=1 and -t 1 are what stop the
        // file after five frames.
        make("proxy.mp4", {"-f",
                           "lavfi",
                           "-i",
                           "color=c=0x406080:s=960x540:r=5:d=1",
                           "-loop",
                           "1",
                           "-framerate",
                           "5",
                           "-i",
                           analyze_face_photo.string(),
                           "-filter_complex",
                           "[1:v]crop=64:64:212:80,scale=240:240[f];[0:v][f]overlay=500:100:shortest=1",
                           "-t",
                           "1",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-pix_fmt",
                           "yuv420p"});
    }
    bool logged(std::string_view start) const {
        // Matches only the start of a line, because several log lines end in a duration that
        // changes from run to run.
        for (const auto& line : log)
            if (line.rfind(start, 0) == 0) return true;
        return false;
    }
    const production::StageState& entry(std::string_view step) { return stage_entry_mut(project, step); }
    // Gives JSON null when no analysis is set, and contains() on null is simply false.
    json analysis() const { return project.analysis ? project.analysis->get() : json(); }

    // Declared before state, which is built from its path; in the reverse order of destruction the
    // folder goes last.
    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    AutoEdit project;
    fs::path folder;
    std::vector<std::string> log;
    // Negative means that the run is never cancelled and the checks are not counted.
    int cancel_after = -1;
    int cancel_checks = 0;
};

TEST_F(AnalyzeTest, TheDriverHasBothBodies) {
    // Bodies are looked up by step name, so a renamed or unregistered step would show up here as
    // an empty one.
    EXPECT_TRUE(step_body("clean_audio"));
    EXPECT_TRUE(step_body("analyze"));
}

// Walks one project through the conditions for clean.wav: the option is on, the step's status is
// "done" and the path is a regular file. Failing one of them falls back to audio48.wav.
TEST_F(AnalyzeTest, TheWorkingAudioIsTheCleanCopyOnlyWhenTheCleaningIsDone) {
    auto ctx = context();
    EXPECT_EQ(choose_edit_audio(project, ctx).value(), folder / "audio48.wav");
    // One byte is enough, since the choice looks at the file's presence and not at its sound.
    ASSERT_TRUE(base::write_file_atomic(folder / "clean.wav", "x"));
    EXPECT_EQ(choose_edit_audio(project, ctx).value(), folder / "audio48.wav");  // the step is pending
    stage_entry_mut(project, "clean_audio").status = "done";
    EXPECT_EQ(choose_edit_audio(project, ctx).value(), folder / "clean.wav");
    // The option wins over a finished step, so switching the cleaning off takes effect although
    // the clean copy still exists.
    project.options.clean_audio = false;
    EXPECT_EQ(choose_edit_audio(project, ctx).value(), folder / "audio48.wav");
    project.options.clean_audio = true;
    stage_entry_mut(project, "clean_audio").status = "skipped";
    EXPECT_EQ(choose_edit_audio(project, ctx).value(), folder / "audio48.wav");
    stage_entry_mut(project, "clean_audio").status = "done";
    fs::remove(folder / "clean.wav");
    // A folder with the clean copy's name exists as a path but must not be taken for audio.
    fs::create_directory(folder / "clean.wav");
    EXPECT_EQ(choose_edit_audio(project, ctx).value(), folder / "audio48.wav");
}

TEST_F(AnalyzeTest, CleaningOffIsSkippedAndLeavesTheOriginal) {
    project.options.clean_audio = false;
    auto ctx = context();
    // No audio48.wav was made. The step must settle the option before it looks for audio, or the
    // summary would report a failure.
    ASSERT_TRUE(run_clean_audio_step(project, ctx, {}));
    EXPECT_EQ(entry("clean_audio").status, "skipped");
    EXPECT_EQ(entry("clean_audio").summary, "Off \u2013 original audio");
    EXPECT_FALSE(fs::exists(folder / "clean.wav"));
}

TEST_F(AnalyzeTest, ALocalCleaningIsDoneAtNoCost) {
    make_tone();
    // A cost other than zero shows that the free local cleaning neither resets nor raises the
    // project's total.
    project.cost_usd = 0.25;
    auto ctx = context();
    ASSERT_TRUE(run_clean_audio_step(project, ctx, {}));
    EXPECT_EQ(entry("clean_audio").status, "done");
    EXPECT_EQ(entry("clean_audio").summary, "Speech cleaned \u2013 local denoise (FFmpeg) (\u2248 $0.000)");
    EXPECT_TRUE(fs::is_regular_file(folder / "clean.wav"));
    EXPECT_EQ(project.cost_usd, 0.25);
    EXPECT_TRUE(logged("Voice cleaned locally (FFmpeg denoise) in ")) << fmt::format("{}", fmt::join(log, "\n"));
    // The step's save reached the project file.
    EXPECT_EQ(stage_status(load_autoedit(state->data_dir, project.id).value(), "clean_audio"), "done");
    // Closes the loop with choose_edit_audio: after a real run, the status and the file together
    // select the clean copy.
    EXPECT_EQ(choose_edit_audio(project, ctx).value(), folder / "clean.wav");
}

TEST_F(AnalyzeTest, ACleaningThatFailsFallsBackToTheOriginal) {
    auto ctx = context();
    // No tone was made, so the cleaning has no input. The step still succeeds and the project goes
    // on with the original audio.
    ASSERT_TRUE(run_clean_audio_step(project, ctx, {}));
    EXPECT_EQ(entry("clean_audio").status, "skipped");
    EXPECT_EQ(entry("clean_audio").summary, "Failed \u2013 using the original audio");
    EXPECT_TRUE(
        logged(fmt::format("Audio cleaning failed (NOT_FOUND: Audio missing: {}) \u2013 continuing with the "
                           "original audio",
                           (folder / "audio48.wav").string())))
        << fmt::format("{}", fmt::join(log, "\n"));
}

TEST_F(AnalyzeTest, ARecordingGetsItsLoudnessAndFaceTrackInSourceTime) {
    ASSERT_TRUE(fs::is_regular_file(analyze_face_photo)) << "opencv-doc is not installed";
    make_tone();
    make_face_proxy();
    // The preview starts at its own zero while the range starts at 30 seconds, so sample times
    // must be shifted by 30.
    project.range = SourceRange{30.0, 31.0};
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    auto ctx = context();
    ASSERT_TRUE(run_analyze_step(project, ctx, {}));
    // Clears the override, which is global and would otherwise reach the tests that run after this
    // one.
    test_seam::set_vision_dir(std::nullopt);

    const auto value = analysis();
    ASSERT_TRUE(value.contains("loudness")) << value.dump();
    const double integrated = value["loudness"]["integrated"].get<double>();
    // A wide band is enough: it shows that the tone was measured without tying the test to one
    // exact level.
    EXPECT_LT(integrated, 0);
    EXPECT_GT(integrated, -30);
    EXPECT_TRUE(value["loudness"]["range"].is_number());
    const auto summary = value["faceSummary"].get<std::string>();
    // The pasted square is centred at 620 of 960 and 220 of 540, about 0.65 and 0.41, so both
    // coordinates start with "0.".
    EXPECT_TRUE(std::regex_match(summary, std::regex(R"(face visible in 100 % of samples, up to 1 faces, )"
                                                     R"(typical centre x 0\.\d\d y 0\.\d\d)")))
        << summary;
    const auto& samples = value["faceTrack"]["samples"];
    // One second at five frames per second gives five samples, at 30.0, 30.2, 30.4, 30.6 and 30.8.
    ASSERT_EQ(samples.size(), 5u);
    for (std::size_t n = 0; n < samples.size(); ++n)
        EXPECT_NEAR(samples[n]["t"].get<double>(), 30.0 + 0.2 * static_cast<double>(n), 1e-9);
    EXPECT_EQ(value["faceTrack"]["provider"], "mediapipe");
    // The width is the preview's 960, not the 1920 of the source.
    EXPECT_EQ(value["faceTrack"]["width"], 960);
    EXPECT_EQ(entry("analyze").status, "done");
    // The summary repeats the stored loudness, rounded to one decimal, and the stored face
    // summary.
    EXPECT_EQ(entry("analyze").summary, fmt::format("{:.1f} LUFS \u00b7 {}", integrated, summary));
    EXPECT_TRUE(logged("Face tracked in 5 samples in ")) << fmt::format("{}", fmt::join(log, "\n"));

    // The stored project holds the same analysis.
    auto stored = load_autoedit(state->data_dir, project.id).value();
    ASSERT_TRUE(stored.analysis);
    // The step saves the project itself, so reading it back from disk gives the same analysis.
    EXPECT_EQ(stored.analysis->get(), value);
}

// Without the vision page's files the tracker's own note is the log line, one sentence as it
// stands, and the step goes on without a face track.
TEST_F(AnalyzeTest, AMissingFaceDetectorIsLoggedInTheTrackersOwnSentence) {
    make_tone();
    make_face_proxy();
    // Points the tracker at a folder that does not exist, although the tone and the preview are
    // both good.
    test_seam::set_vision_dir(temp.path() / "no-vision-page");
    auto ctx = context();
    auto ran = run_analyze_step(project, ctx, {});
    // The override is cleared before the result is checked, so a failed step cannot leave it set.
    test_seam::set_vision_dir(std::nullopt);
    ASSERT_TRUE(ran) << ran.error().display();
    EXPECT_FALSE(analysis().contains("faceTrack"));
    // Exactly one line: the note must not also appear wrapped in the general "Face tracking
    // failed" message.
    ASSERT_EQ(log.size(), 1u) << fmt::format("{}", fmt::join(log, "\n"));
    // The text in the brackets depends on the machine, so only the start and the end of the
    // sentence are compared.
    EXPECT_TRUE(log[0].starts_with("The face detector is not installed (")) << log[0];
    EXPECT_TRUE(log[0].ends_with("; reinstall ORVANTE) \u2013 face tracking skipped, the camera stays centred."))
        << log[0];
    EXPECT_TRUE(entry("analyze").summary->ends_with(" LUFS \u00b7 face not analyzed")) << *entry("analyze").summary;
}

TEST_F(AnalyzeTest, SilenceHasNoLoudnessAndNoPreviewNoFace) {
    make("audio48.wav", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "1", "-ac", "1", "-c:a", "pcm_s16le"});
    auto ctx = context();
    ASSERT_TRUE(run_analyze_step(project, ctx, {}));
    // Silence leaves the loudness key out, and the analysis becomes an empty object rather than
    // staying unset.
    EXPECT_EQ(analysis(), json::object());
    EXPECT_EQ(entry("analyze").summary, "hlasitost ? \u00b7 face not analyzed");
    // A missing preview and a silent recording are ordinary cases and must not log anything.
    EXPECT_TRUE(log.empty()) << fmt::format("{}", fmt::join(log, "\n"));
}

TEST_F(AnalyzeTest, APreviewThatDoesNotReadIsLoggedAndLeftOut) {
    make_tone();
    ASSERT_TRUE(base::write_file_atomic(folder / "proxy.mp4", "not a video"));
    // A face track left from an earlier run. The failed attempt has to remove it, or framing would
    // follow outdated positions.
    project.analysis = qb::json::Any(json{{"faceTrack", 1}});
    auto ctx = context();
    ASSERT_TRUE(run_analyze_step(project, ctx, {}));
    // The two measurements are independent: a broken preview costs the face track but not the
    // loudness.
    EXPECT_TRUE(analysis().contains("loudness"));
    EXPECT_FALSE(analysis().contains("faceTrack"));
    EXPECT_TRUE(
        logged(fmt::format("Face tracking failed (Can't read the picture size of {}) \u2013 the framing "
                           "stays centred.",
                           (folder / "proxy.mp4").string())))
        << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_TRUE(entry("analyze").summary->ends_with(" LUFS \u00b7 face not analyzed"));
}

TEST_F(AnalyzeTest, ACancelDuringFaceTrackingEndsTheStep) {
    make_tone();
    make_face_proxy();
    // A marker that must survive: a cancelled step may not replace the earlier analysis with a
    // partial one.
    project.analysis = qb::json::Any(json{{"old", true}});
    // Lets two checks pass, so the cancel arrives after the step has begun and not at its first
    // question.
    cancel_after = 2;
    // The tracker on the vision page, which asks for the cancel as it decodes and detects.
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    auto ctx = context();
    auto ran = run_analyze_step(project, ctx, {});
    test_seam::set_vision_dir(std::nullopt);
    ASSERT_FALSE(ran) << fmt::format("{}", fmt::join(log, "\n"));
    // Other tracking failures are logged and passed over; a cancel has to end the step with its
    // own error kind.
    EXPECT_EQ(ran.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(analysis(), (json{{"old", true}}));
    EXPECT_NE(entry("analyze").status, "done");
}

}  // namespace
}  // namespace qb::autoedit
