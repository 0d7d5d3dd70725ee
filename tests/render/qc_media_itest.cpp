// The quality check on real files made with lavfi and sox at test time: each fault the check
// looks for, alone in an otherwise clean file, gives exactly its finding; a clean file gives
// none and runs all sixteen checks; the stems are measured from their own files.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "render/assembly.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::render::qc_media {
namespace {

namespace fs = std::filesystem;
using production::QcIssue;
using production::QcReport;

// The picture of most files: ffmpeg's test pattern, portrait like the timelines.
constexpr const char* pattern = "testsrc=size=108x192:rate=30";

// Fixture shared by the tests here. Its helpers stack up: `tone_at` picks the gain for `tone`,
// `clip` builds the arguments for `make`, and `clip_with_tone` joins the two. GoogleTest builds a
// fresh fixture for each test, so names such as "voice.wav" can be used again without one test
// reading another's file.
class QcMedia : public ::testing::Test {
protected:
    fs::path path(std::string_view name) const { return dir_.path() / std::string(name); }

    // A mono 48 kHz tone made by sox; vol 0.1 measures -23.0 LUFS, every 20 dB a factor of 10.
    fs::path tone(std::string_view name, double seconds, double vol) {
        auto file = path(name);
        // The process gets its arguments as a list, not as a shell line, so a temporary path with
        // spaces needs no quoting. The gain is written with six decimals, fine enough to hold the
        // 0.1 LUFS steps that the loudness test makes.
        auto out = platform::run_process(
            {.argv = {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", file.string(), "synth",
                      fmt::format("{:.3f}", seconds), "sine", "1000", "vol", fmt::format("{:.6f}", vol)}});
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void. A failed tool run is therefore recorded here, while the path is still
        // returned and the test goes on.
        EXPECT_TRUE(out && out->exit.success()) << "sox " << name;
        return file;
    }

    // A tone at `lufs` integrated loudness.
    fs::path tone_at(std::string_view name, double seconds, double lufs) {
        // Scales from the known point of gain 0.1 at -23 LUFS. For -14 LUFS the distance is 9 dB,
        // so the gain is 0.1 * 10^(9/20), about 0.282. For -3 LUFS it is 0.1 * 10^1 = 1.0, which
        // is full scale, so this is the loudest level the helper can make without distorting the
        // tone.
        return tone(name, seconds, 0.1 * std::pow(10.0, (lufs + 23.0) / 20.0));
    }

    // Runs ffmpeg on generated inputs into `name`.
    fs::path make(std::string_view name, std::vector<std::string> args) {
        auto file = path(name);
        std::vector<std::string> argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The output path goes last, after all of the caller's arguments. ffmpeg applies options
        // to the file that follows them, so options at the end of `args` belong to this file, and
        // `args` may already hold complete outputs of its own. The test with the eight source and
        // output files depends on this.
        argv.push_back(file.string());
        auto out = platform::run_process({.argv = argv});
        EXPECT_TRUE(out && out->exit.success()) << name << ": " << (out ? out->stderr_text : out.error().display());
        return file;
    }

    // A picture from `source` through `filters`, with `audio` (a file) beside it, as an MKV whose
    // sound stays exactly as made (PCM).
    fs::path clip(std::string_view name, double seconds, const fs::path& audio, const std::string& filters = "null",
                  const std::string& source = pattern) {
        // The length is appended with a colon, as one more option of the lavfi source. `source`
        // must therefore already carry at least one option after its "=", as `pattern` does; a
        // bare filter name would give a broken source description.
        std::vector<std::string> args = {"-f", "lavfi", "-i", fmt::format("{}:duration={:.3f}", source, seconds)};
        if (!audio.empty()) args.insert(args.end(), {"-i", audio.string()});
        args.insert(args.end(), {"-vf", filters, "-c:v", "libx264", "-pix_fmt", "yuv420p"});
        // With `-shortest` the file ends with the shorter of picture and sound. A filter that
        // lengthens the picture therefore needs a sound as long as the result, as in the frozen
        // picture test. An empty `audio` leaves out the input and these options together, which
        // gives a file with no sound stream at all.
        if (!audio.empty()) args.insert(args.end(), {"-c:a", "pcm_s16le", "-shortest"});
        return make(name, args);
    }

    // A clip with a tone at -14 LUFS, the level the renderer aims at.
    fs::path clip_with_tone(std::string_view name, double seconds, const std::string& filters = "null",
                            const std::string& source = pattern) {
        // The tone is named after the whole clip name, so "clean.mkv" brings "clean.mkv.wav". That
        // keeps it apart from stems such as "voice.wav", which the same test may write into the
        // same folder.
        return clip(name, seconds, tone_at(std::string(name) + ".wav", seconds, -14.0), filters, source);
    }

    // Runs the complete check with the real ffmpeg and ffprobe. Tests of a single check call the
    // `qc::` functions instead, with a report of their own, so that findings of the other checks
    // cannot get into the result.
    Result<QcReport> check(const fs::path& video, const timeline::Timeline& timeline) {
        return run_quality_check(test::system_ffmpeg(), test::system_ffprobe(), video, timeline,
                                 empty_component_catalogue());
    }

    test::TempDir dir_;
};

timeline::Layer footage_layer() {
    timeline::Layer layer;
    layer.id = "main";
    // No test makes this file. Tests whose result depends on the picture of the source use
    // `showing`, which names a file that was really written.
    layer.source = timeline::LayerSourceVideo{"/media/footage.mp4"};
    return layer;
}

timeline::Layer image_layer() {
    timeline::Layer layer;
    layer.id = "main";
    layer.source = timeline::LayerSourceImage{"/media/photo.jpg"};
    return layer;
}

timeline::Scene footage(std::string id, double seconds) {
    return {.id = std::move(id), .duration = seconds, .layers = {footage_layer()}};
}

timeline::Scene still(std::string id, double seconds) {
    return {.id = std::move(id), .duration = seconds, .layers = {image_layer()}};
}

// The timeline is ten times the size of the test pictures, 1080x1920 against 108x192. Both are
// 9:16, and the clean file test expects no finding from this pair, so only the ratio has to agree
// and the test files can stay small.
timeline::Timeline portrait(std::vector<timeline::Scene> scenes) {
    timeline::Timeline t;
    t.width = 1080;
    t.height = 1920;
    t.fps = 30;
    t.scenes = std::move(scenes);
    return t;
}

timeline::AudioClip clip_of(std::string id, timeline::AudioKind kind, const fs::path& file, double start,
                            std::optional<double> seconds, double volume_db = 0) {
    timeline::AudioClip c;
    c.id = std::move(id);
    c.kind = kind;
    c.path = file.string();
    c.start = start;
    c.duration = seconds;
    c.volume_db = volume_db;
    return c;
}

// "code severity" of every finding, for failure messages and exact lists.
std::vector<std::string> codes(const QcReport& report) {
    // The order of the findings is kept, so a comparison with a literal list also fixes the order
    // in which the checks report.
    std::vector<std::string> out;
    for (const auto& issue : report.issues) out.push_back(issue.code + " " + issue.severity);
    return out;
}

// The one finding of a report that must hold exactly one.
const QcIssue& only_issue(const QcReport& report) {
    // Gives the function something to return by reference when the report is empty, so that the
    // caller's next comparisons fail as ordinary mismatches instead of reading past the end of an
    // empty list. In the normal case the reference points into `report`, which must outlive it.
    static const QcIssue none;
    EXPECT_EQ(report.issues.size(), 1u) << ::testing::PrintToString(codes(report));
    return report.issues.empty() ? none : report.issues[0];
}

// The order counts, because the clean file test compares the whole vector with `checks_run`. A
// check that is added, renamed or moved must change here too.
const std::vector<std::string> all_checks = {
    "ffprobe_streams",     "aspect_ratio",   "duration",         "black_frames",
    "frozen_frames",       "loudness",       "true_peak",        "silence",
    "music_voice_balance", "ambience_level", "long_static_shot", "caption_safe_zone",
    "caption_timing",      "timing",         "audio_cut",        "flash"};

TEST_F(QcMedia, ACleanFileRunsEveryCheckAndFindsNothing) {
    auto video = clip_with_tone("clean.mkv", 3.0);
    auto voice = tone_at("voice.wav", 3.0, -23.0);
    auto music = tone_at("music.wav", 3.0, -23.0);
    auto ambience = tone_at("rain.wav", 3.0, -23.0);
    auto timeline = portrait({footage("s1", 3.0)});
    // The stems all measure -23 LUFS on their own, and the gains set them apart. The ambience
    // lands at -48 LUFS, 25 dB under the voice and so beyond the recommended 22 dB. One clip of
    // each kind is needed, since a check whose clips are missing does not appear in the list of
    // checks run.
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 3.0),
                      clip_of("music", timeline::AudioKind::music, music, 0.0, 3.0, -10.0),
                      clip_of("s1-amb", timeline::AudioKind::sfx, ambience, 0.0, 3.0, -25.0)};
    // The music tone peaks at -20 dB, or -30 dB with its gain. That is the level at which the test
    // of audio cuts expects a finding for a clip that ends with no fade, so this clip is given
    // one.
    timeline.audio[1].fade_out = 0.5;
    timeline::CaptionTrack captions;
    captions.style.position_y = 0.7;
    captions.cues.push_back({.start = 0.2, .end = 2.5, .text = "A clean render"});
    timeline.captions = captions;

    auto report = check(video, timeline);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->issues.size(), 0u) << ::testing::PrintToString(codes(*report));
    EXPECT_EQ(report->checks_run, all_checks);
    EXPECT_EQ(report->width, 108u);
    EXPECT_EQ(report->height, 192u);
    EXPECT_NEAR(report->duration_sec, 3.0, 0.05);
    ASSERT_TRUE(report->integrated_lufs);
    EXPECT_NEAR(*report->integrated_lufs, -14.0, 0.05);
    ASSERT_TRUE(report->true_peak_db);
    // A tone at -14 LUFS has an amplitude of about 0.28, which is a peak near -11 dB. It stays far
    // below the clipping limit of -0.5 dB.
    EXPECT_LT(*report->true_peak_db, -0.5);
}

TEST_F(QcMedia, AFolderInPlaceOfTheVideoIsNotFound) {
    // A folder with the right name shows that existing is not enough: the path has to be a file.
    // The answer is an error, not a report with a finding, because nothing could be measured.
    fs::create_directories(path("render.mp4"));
    auto report = check(path("render.mp4"), portrait({footage("s1", 2.0)}));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(report.error().display(), "NOT_FOUND: Video to check does not exist: " + path("render.mp4").string());
}

TEST_F(QcMedia, HalfASecondOfBlackIsAFadeWithAFadeThroughBlackAndAWarningWithout) {
    // The stretch opens the video, so no picture is seen before it.
    auto video = clip_with_tone("black.mkv", 4.0, "drawbox=enable='lt(t,0.5)':color=black:t=fill");
    // The transition overlaps the two scenes, so the length is 2.3 + 2.0 - 0.3 = 4.0 s, the same
    // as the video, and no length finding joins the black one. The second scene begins at 2.0 s,
    // so the fade is not where the black stands: having a fade through black in the timeline is
    // what lowers the severity.
    auto timeline = portrait({footage("s1", 2.3), footage("s2", 2.0)});
    timeline.scenes[1].transition_in = {timeline::TransitionKind::fadeBlack, 0.3};
    auto with_fade = check(video, timeline);
    ASSERT_TRUE(with_fade) << with_fade.error().display();
    const auto& info = only_issue(*with_fade);
    EXPECT_EQ(info.code, "black_frames");
    EXPECT_EQ(info.severity, "info");
    EXPECT_EQ(info.start, 0.0);
    ASSERT_TRUE(info.end);
    // The filter blackens the frames with t below 0.5, which are frames 0 to 14, so the picture
    // returns at 15/30 = 0.5 s. The tolerance is a little more than one frame of 0.033 s.
    EXPECT_NEAR(*info.end, 0.5, 0.04);
    EXPECT_EQ(info.scene_id, "s1");
    EXPECT_EQ(info.message, fmt::format("Black picture 0.00\u2013{:.2f} s ({:.2f} s).", *info.end, *info.end));

    // Only the kind changes. The overlap stays at 0.3 s and the video is the same, so the higher
    // severity can come from nothing but the missing fade through black.
    timeline.scenes[1].transition_in = {timeline::TransitionKind::dissolve, 0.3};
    auto without = check(video, timeline);
    ASSERT_TRUE(without) << without.error().display();
    EXPECT_EQ(only_issue(*without).code, "black_frames");
    EXPECT_EQ(only_issue(*without).severity, "warning");
}

TEST_F(QcMedia, TwoFrozenSecondsAreAFrozenShotInFootageAndAStaticPictureInAStill) {
    // Frame 30 held for 60 more frames: the picture stands from 1 s to 3 s of a 5 s video.
    auto video =
        clip("frozen.mkv", 3.0, tone_at("frozen.wav", 5.0, -14.0), "loop=loop=60:size=1:start=30,setpts=N/30/TB");
    // The source has 90 frames and the loop adds 60, which makes 150 frames or 5 s and matches
    // both the tone and the scene. The `setpts` in the filter numbers the frames anew, so each
    // repeated picture takes its own 1/30 s on the clock.
    auto in_footage = check(video, portrait({footage("s1", 5.0)}));
    ASSERT_TRUE(in_footage) << in_footage.error().display();
    const auto& frozen = only_issue(*in_footage);
    EXPECT_EQ(frozen.code, "frozen_frames");
    EXPECT_EQ(frozen.severity, "warning");
    ASSERT_TRUE(frozen.start && frozen.end);
    EXPECT_NEAR(*frozen.start, 1.0, 0.1);
    EXPECT_NEAR(*frozen.end, 3.0, 0.05);
    EXPECT_EQ(frozen.scene_id, "s1");
    EXPECT_EQ(frozen.message, fmt::format("Frozen picture {:.1f}\u2013{:.1f} s (the video does not move).",
                                          *frozen.start, *frozen.end));

    // The same file is judged again with an image layer in place of the video layer. The measured
    // times must therefore be those of the first report, which is why the expected message is
    // built from `frozen`; only the wording depends on what the layer shows.
    auto in_still = check(video, portrait({still("s1", 5.0)}));
    ASSERT_TRUE(in_still) << in_still.error().display();
    EXPECT_EQ(only_issue(*in_still).message,
              fmt::format("Static picture with no motion {:.1f}\u2013{:.1f} s.", *frozen.start, *frozen.end));
}

TEST_F(QcMedia, SilenceInsideTheNarrationWarnsAndBetweenClipsOnlyWhenLong) {
    // Builds a clip whose own sound is muted from `from` to `to`: an 8 s tone, the same tone with
    // its volume at 0 in that stretch, then the picture beside it. The stems named in the timeline
    // stay unbroken, so the silence exists in the finished file only, which is where this check
    // listens.
    auto hushed = [&](std::string_view name, double from, double to) {
        auto sound = tone_at(std::string(name) + ".tone.wav", 8.0, -14.0);
        auto quiet = make(std::string(name) + ".wav",
                          {"-i", sound.string(), "-af",
                           fmt::format("volume=enable='between(t,{},{})':volume=0", from, to), "-c:a", "pcm_s16le"});
        return clip(name, 8.0, quiet);
    };
    auto two_seconds = hushed("gap2.mkv", 3.0, 5.0);
    auto timeline = portrait({footage("s1", 4.0), footage("s2", 4.0)});
    auto voice = tone_at("voice.wav", 8.0, -23.0);

    // One voice clip covers 0 to 8 s, so the silence from 3 to 5 s falls inside spoken text. It
    // starts before 4.0 s, where the second scene begins, and so it is reported for "s1".
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 8.0)};
    auto inside = check(two_seconds, timeline);
    ASSERT_TRUE(inside) << inside.error().display();
    const auto& silence = only_issue(*inside);
    EXPECT_EQ(silence.code, "silence");
    EXPECT_EQ(silence.severity, "warning");
    EXPECT_EQ(silence.message, "Silence 3.0\u20135.0 s in the middle of the narration.");
    EXPECT_EQ(silence.scene_id, "s1");

    // The same video, but now the voice clips end at 3 s and resume at 5 s, so the silence is
    // exactly the pause between them. Two seconds of that give no finding, which shows that the
    // warning above came from the place of the silence and not from its length.
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 3.0),
                      clip_of("s2-vo", timeline::AudioKind::voice, voice, 5.0, 3.0)};
    auto between = check(two_seconds, timeline);
    ASSERT_TRUE(between) << between.error().display();
    EXPECT_TRUE(between->issues.empty()) << ::testing::PrintToString(codes(*between));

    // Muted from 2.5 to 5.5 s, with the voice clips below moved to match, so the silence still
    // lies wholly between clips. At three seconds it is reported, but only as information.
    auto three_seconds = hushed("gap3.mkv", 2.5, 5.5);
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 2.5),
                      clip_of("s2-vo", timeline::AudioKind::voice, voice, 5.5, 2.5)};
    auto long_gap = check(three_seconds, timeline);
    ASSERT_TRUE(long_gap) << long_gap.error().display();
    const auto& info = only_issue(*long_gap);
    EXPECT_EQ(info.severity, "info");
    EXPECT_EQ(info.message, "Silence 2.5\u20135.5 s.");
}

TEST_F(QcMedia, LoudnessIsAcceptedFromMinus17Point5ToMinus11) {
    struct Level {
        double lufs;
        bool finding;
    };
    // Two pairs, each 0.1 LUFS apart, stand on either side of a limit. The limits themselves,
    // -17.5 and -11.0, are still accepted, so this fails if a comparison in the check turns from
    // inclusive to exclusive.
    for (auto [lufs, finding] : {Level{-17.5, false}, Level{-17.6, true}, Level{-11.0, false}, Level{-10.9, true}}) {
        auto name = fmt::format("loud{:.1f}", lufs);
        auto video = clip(name + ".mkv", 3.0, tone_at(name + ".wav", 3.0, lufs));
        auto report = check(video, portrait({footage("s1", 3.0)}));
        ASSERT_TRUE(report) << report.error().display();
        ASSERT_TRUE(report->integrated_lufs) << name;
        // Compared exactly, with no tolerance. The cases differ by only a tenth, so a tone that
        // missed its level could land on the other side of the limit and the verdict below would
        // then prove nothing.
        EXPECT_EQ(*report->integrated_lufs, lufs) << name;
        if (finding) {
            EXPECT_EQ(only_issue(*report).code, "loudness") << name;
            EXPECT_EQ(only_issue(*report).message,
                      fmt::format("Overall loudness {:.1f} LUFS is outside the social media recommendation "
                                  "(\u221214 \u00b13).",
                                  lufs));
        } else {
            EXPECT_TRUE(report->issues.empty()) << name << ": " << ::testing::PrintToString(codes(*report));
        }
    }
}

TEST_F(QcMedia, APeakAboveMinusHalfADecibelIsClipping) {
    // A tone at -14 LUFS with 20 ms close to full scale in its middle.
    auto sound =
        make("peak.wav", {"-f", "lavfi", "-i",
                          "aevalsrc=0.2818*sin(2*PI*1000*t)+if(between(t\\,1.5\\,1.52)\\,0.7*sin(2*PI*1000*t)\\,0)"
                          ":s=48000:d=3",
                          "-c:a", "pcm_s16le"});
    // In the short stretch the two sines are in phase and add up to 0.2818 + 0.7 = 0.98, about
    // -0.2 dB and so above the limit of -0.5. Lasting 20 ms out of 3 s, it raises the overall
    // loudness by well under a decibel, which keeps the loudness check quiet and leaves clipping
    // as the only finding.
    auto video = clip("peak.mkv", 3.0, sound);
    auto report = check(video, portrait({footage("s1", 3.0)}));
    ASSERT_TRUE(report) << report.error().display();
    const auto& clipping = only_issue(*report);
    EXPECT_EQ(clipping.code, "audio_clipping");
    EXPECT_EQ(clipping.severity, "error");
    ASSERT_TRUE(report->true_peak_db);
    EXPECT_GT(*report->true_peak_db, -0.5);
    EXPECT_EQ(clipping.message,
              fmt::format("Audio peak {:.1f} dBTP \u2013 risk of distortion (clipping).", *report->true_peak_db));
}

TEST_F(QcMedia, AFileWithoutSoundRunsNoSoundChecks) {
    // An empty path makes `clip` leave out the sound input, so the file has no sound stream. That
    // is a different case from a silent one.
    auto video = clip("mute.mkv", 2.0, {});
    auto report = check(video, portrait({footage("s1", 2.0)}));
    ASSERT_TRUE(report) << report.error().display();
    const auto& missing = only_issue(*report);
    EXPECT_EQ(missing.code, "no_audio");
    EXPECT_EQ(missing.severity, "error");
    EXPECT_EQ(missing.message, "The file has no audio track.");
    // A check that could not measure must be missing from the list; otherwise its lack of findings
    // would read as a pass.
    EXPECT_EQ(std::count(report->checks_run.begin(), report->checks_run.end(), "loudness"), 0);
    EXPECT_EQ(std::count(report->checks_run.begin(), report->checks_run.end(), "silence"), 0);
    EXPECT_FALSE(report->integrated_lufs);
    auto written = json::write_compact(*report);
    ASSERT_TRUE(written);
    // Without a measurement both fields are written as null and are not left out. The search needs
    // the two keys side by side and in this order, so reordering the report's fields breaks it.
    EXPECT_NE(written->find(R"("integratedLufs":null,"truePeakDb":null)"), std::string::npos) << *written;
}

TEST_F(QcMedia, AFileWithoutPictureReportsItInsteadOfFailing) {
    auto sound = tone_at("only.wav", 2.0, -14.0);
    auto audio_only = make("only.mka", {"-i", sound.string(), "-c:a", "pcm_s16le"});
    auto report = check(audio_only, portrait({footage("s1", 2.0)}));
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(only_issue(*report).code, "no_video");
    // The picture was never measured, so none of its checks may read as passed.
    for (const char* name : {"black_frames", "frozen_frames", "flash"})
        EXPECT_EQ(std::count(report->checks_run.begin(), report->checks_run.end(), name), 0) << name;
    // The sound is still there to be measured, so the missing picture takes away only the
    // picture's own checks.
    EXPECT_EQ(std::count(report->checks_run.begin(), report->checks_run.end(), "loudness"), 1);
}

TEST_F(QcMedia, AnOtherAspectRatioAndAnotherLengthAreReported) {
    auto video = clip_with_tone("wide.mkv", 3.0, "null", "testsrc=size=192x108:rate=30");
    auto report = check(video, portrait({footage("s1", 2.5)}));
    ASSERT_TRUE(report) << report.error().display();
    // The second fault is the length, 3.0 s of video against 2.5 s of timeline. ASSERT is needed
    // here, because the lines below read findings 0 and 1 and must not run on a shorter list.
    ASSERT_EQ(codes(*report), (std::vector<std::string>{"aspect_ratio error", "duration_mismatch warning"}));
    EXPECT_EQ(report->issues[0].message, "Aspect ratio 192\u00d7108 does not match the timeline 1080\u00d71920.");
    EXPECT_EQ(report->issues[1].message,
              fmt::format("Video length {:.2f} s differs from the timeline 2.50 s.", report->duration_sec));
}

TEST_F(QcMedia, OneFrameOfOtherContentIsAFlashUnlessAGlitchExplainsIt) {
    // Frame 60 at 30 fps is the picture from 2.00 to 2.03 s. That is exactly where the second
    // scene begins, so the finding belongs to "s2".
    auto video = clip_with_tone("flash.mkv", 4.0, "drawbox=enable='eq(n,60)':color=red:t=fill");
    auto report = check(video, portrait({footage("s1", 2.0), footage("s2", 2.0)}));
    ASSERT_TRUE(report) << report.error().display();
    const auto& flash = only_issue(*report);
    EXPECT_EQ(flash.code, "flash");
    EXPECT_EQ(flash.severity, "error");
    EXPECT_EQ(flash.message,
              "Flash 2.00\u20132.03 s: the picture jumps to other content for 0.03 s and right back/on.");
    EXPECT_EQ(flash.scene_id, "s2");

    // The length stays 2.4 + 2.0 - 0.4 = 4.0 s. The second scene again begins at 2.0 s and the
    // glitch lasts until 2.4 s, so the red frame now falls inside a transition that is expected to
    // disturb the picture.
    auto glitch = portrait({footage("s1", 2.4), footage("s2", 2.0)});
    glitch.scenes[1].transition_in = {timeline::TransitionKind::glitch, 0.4};
    auto explained = check(video, glitch);
    ASSERT_TRUE(explained) << explained.error().display();
    EXPECT_TRUE(explained->issues.empty()) << ::testing::PrintToString(codes(*explained));
}

TEST_F(QcMedia, TwoDarkFramesInBusyFootageAreADip) {
    // Grainy footage changes a lot from frame to frame, so only the dark frames stand out.
    auto video =
        clip_with_tone("dip.mkv", 4.0, "noise=alls=60:allf=t+u,drawbox=enable='between(n,60,61)':color=black:t=fill",
                       "color=c=gray:size=108x192:rate=30");
    // Frames 60 and 61 are black, which is 2.00 to 62/30 = 2.07 s. The single finding must be the
    // dip: the same two frames may not be reported as a flash as well.
    auto report = check(video, portrait({footage("s1", 2.0), footage("s2", 2.0)}));
    ASSERT_TRUE(report) << report.error().display();
    const auto& dip = only_issue(*report);
    EXPECT_EQ(dip.code, "flash_dip");
    EXPECT_EQ(dip.message, "Dip to black 2.00\u20132.07 s (2 frames).");
    EXPECT_EQ(dip.scene_id, "s2");
}

// A scene showing one video file from its start.
timeline::Scene showing(std::string id, const fs::path& video, double seconds) {
    timeline::Layer layer;
    // The layer's id is built before `id` is moved into the scene below. After the move the string
    // could no longer be relied on.
    layer.id = id + "-main";
    layer.source = timeline::LayerSourceVideo{video.string()};
    return {.id = std::move(id), .duration = seconds, .layers = {layer}};
}

// Each output is made from the sources the way a render or a fault would make it, and judged
// against the timeline that names those sources: the user's own dark moment and the studio's
// own punch-in, blend and title fade are not reported, a black frame the studio put over a lit
// source is serious, and a dimming short of black is a "Dip" warning.
TEST_F(QcMedia, FlashesAndDipsAreJudgedAgainstTheSourcePictureTheTimelineNames) {
    // Every file from one ffmpeg run: a lit, moving source and a second shot, a source with a
    // hand before the lens for three frames (the picture at 8 % of its brightness), and the
    // outputs made from them.
    const auto lit = path("lit.mp4");
    const auto hand = path("hand.mp4");
    const auto other = path("other.mp4");
    const auto black = path("black.mp4");
    const auto dimmed = path("dimmed.mp4");
    const auto punch = path("punch.mp4");
    const auto dissolve = path("dissolve.mp4");
    // The first input is split into seven copies, so the outputs built on the lit picture agree
    // with it frame for frame, apart from the encoding. The changes are placed around frame 45, at
    // 1.5 s, and that is the moment at which the timelines below put their camera move, dissolve
    // and title fade.
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=108x192:rate=30:duration=3",
        "-f",
        "lavfi",
        "-i",
        "smptehdbars=size=108x192:rate=30:duration=3",
        "-f",
        "lavfi",
        "-i",
        "color=white:size=90x60:rate=30:duration=3",
        "-filter_complex",
        "[0:v]split=7[l][h][b][d][p][x][t];[1:v]split=2[o][y];"
        "[h]drawbox=enable='between(n,45,47)':color=black@0.92:t=fill[hand];"
        "[b]drawbox=enable='eq(n,45)':color=black:t=fill[black];"
        "[d]drawbox=enable='between(n,45,46)':color=black@0.5:t=fill[dimmed];"
        // The punch-in of an AI edit: from the whole picture to 112 % with one frame in between.
        "[p]zoompan=z='if(lt(on,45),1,if(eq(on,45),1.06,1.12))':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:"
        "s=108x192:fps=30[punch];"
        "[x][y]xfade=transition=fade:duration=0.1:offset=1.5[dissolve];"
        // A title from 1 s whose fade out takes a tenth of a second from 1.5 s.
        "[2:v]format=rgba,fade=t=out:st=1.5:d=0.1:alpha=1[tf];[t][tf]overlay=9:60:enable='between(t,1,1.6)'[title]"};
    // Each pair ties a label of the filter graph to its file. ffmpeg's output options hold only
    // for the next output file, so the encoder settings have to be repeated for each one.
    for (auto [label, file] : {std::pair{"l", lit},
                               {"o", other},
                               {"hand", hand},
                               {"black", black},
                               {"dimmed", dimmed},
                               {"punch", punch},
                               {"dissolve", dissolve}})
        args.insert(args.end(),
                    {"-map", fmt::format("[{}]", label), "-c:v", "libx264", "-pix_fmt", "yuv420p", file.string()});
    // The title output gets no file name here, because `make` appends one. It must therefore stay
    // the last output, or these options would end up on the wrong file.
    args.insert(args.end(), {"-map", "[title]", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const auto title = make("title.mp4", args);
    auto one_shot = [](const fs::path& video) { return portrait({showing("s1", video, 3.0)}); };

    auto punched = one_shot(lit);
    // The move from 1.0 to 1.12 lies between 1.48 and 1.54 s, around frame 45 at 1.5 s. In the
    // file that frame is the only one drawn at 1.06, so a timeline without these keys would leave
    // its one-frame jump unexplained.
    punched.scenes[0].layers[0].camera_path =
        std::vector<timeline::CameraKey>{{0.0, 1.0}, {1.48, 1.0}, {1.54, 1.12}, {3.0, 1.12}};
    // A dissolve of a tenth of a second into the next shot.
    auto dissolved = portrait({showing("s1", lit, 1.6), showing("s2", other, 1.5)});
    dissolved.scenes[1].transition_in = {timeline::TransitionKind::dissolve, 0.1};
    auto titled = one_shot(lit);
    // The title stands from 1.0 to 1.6 s, as the overlay in the file does, so the fade of its last
    // tenth of a second lies within the graphic's time.
    titled.scenes[0].graphics = {{.id = "t1", .start = 1.0, .duration = 0.6, .kind = timeline::GraphicKindTitle{"A"}}};

    struct Case {
        const char* name;
        fs::path video;
        timeline::Timeline timeline;
        std::vector<std::string> codes;
        // Null where the wording is not compared. The list of codes above is compared in every
        // case, and an empty one means that no finding is allowed.
        const char* dip_message;
    };
    const Case cases[] = {
        {"the source's own dark moment", hand, one_shot(hand), {}, nullptr},
        {"a black frame over a lit source",
         black,
         one_shot(lit),
         {"flash error", "flash_dip error"},
         "Dip to black 1.50\u20131.53 s (1 frame)."},
        // Black at half opacity over the picture leaves a little under half of its brightness.
        {"a dimming to half over a lit source",
         dimmed,
         one_shot(lit),
         {"flash warning", "flash_dip warning"},
         "Dip 1.50\u20131.57 s: the picture dims to 48 % of its brightness for 2 frames."},
        {"a punch-in's frame in between", punch, punched, {}, nullptr},
        {"a short dissolve's blended frames", dissolve, dissolved, {}, nullptr},
        {"a title's quick fade", title, titled, {}, nullptr},
        // A title on screen explains a blend, not a black frame.
        {"a black frame under a title", black, titled, {"flash error", "flash_dip error"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QcReport report;
        // The flash check is called directly, since these files have no sound and the complete
        // check would add that finding to each case. A fresh report per case matters too, because
        // the check appends to what it is given.
        qc::check_flashes(test::system_ffmpeg(), c.video, c.timeline, report);
        ASSERT_EQ(report.checks_run, std::vector<std::string>{"flash"});
        EXPECT_EQ(codes(report), c.codes);
        for (const auto& issue : report.issues)
            if (issue.code == "flash_dip" && c.dip_message) EXPECT_EQ(issue.message, c.dip_message);
    }
}

TEST_F(QcMedia, ACancelEndsTheCheckWhileFfmpegHangs) {
    auto video = clip_with_tone("hang.mkv", 1.0);
    // Every run is the real ffmpeg but the analysis pass over the whole video, which hangs.
    auto ffmpeg = test::write_fake_tool(
        path("bin") / "ffmpeg", fmt::format("case \"$*\" in *blackdetect*) exec sleep 30;; esac\nexec '{}' \"$@\"\n",
                                            test::system_ffmpeg().string()));
    // The clock starts before the check does, so both the request to cancel and the final time
    // limit are counted from here. The script's sleep of 30 s is far longer than the 10 s allowed
    // at the end, so passing is possible only if the hanging process was not waited for.
    const auto started = std::chrono::steady_clock::now();
    // Answers yes once half a second has passed and keeps doing so, whichever part of the check
    // asks. The script starts the sleep with `exec`, so sleep takes the place of the shell and
    // stopping that one process leaves no child behind.
    auto cancel_after = [started] {
        return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500);
    };
    auto checked = run_quality_check(ffmpeg, test::system_ffprobe(), video, portrait({footage("s1", 1.0)}),
                                     empty_component_catalogue(), cancel_after);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ErrorKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the check waited for ffmpeg";
}

// The checks of the timeline and its stems need nothing of the video: the voice is measured
// before the analysis pass over the video has ended, and the report lists the checks in their
// usual order all the same.
TEST_F(QcMedia, TheStemsAreMeasuredWhileTheAnalysisPassRuns) {
    auto video = clip_with_tone("beside.mkv", 1.0);
    auto voice = tone_at("voice.wav", 1.0, -23.0);
    auto music = tone_at("music.wav", 1.0, -23.0);
    // The script appends a line here as its runs happen, so the position of a line in this file
    // gives the order in time. For the analysis pass it calls ffmpeg without `exec`, since it
    // still has to write the end mark and hand on the exit status; the sleep of 2 s before that
    // gives the voice measurement time to come first.
    const fs::path runs = path("runs.txt");
    auto ffmpeg =
        test::write_fake_tool(path("bin") / "ffmpeg",
                              fmt::format("case \"$*\" in\n"
                                          "  *blackdetect*) echo analysis-start >> '{0}'; sleep 2; '{1}' \"$@\"; s=$?\n"
                                          "    echo analysis-end >> '{0}'; exit $s;;\n"
                                          "  *voice.wav*) echo voice >> '{0}';;\n"
                                          "esac\nexec '{1}' \"$@\"\n",
                                          runs.string(), test::system_ffmpeg().string()));
    // Without captions and ambience the two caption checks and the ambience check have nothing to
    // judge. The list expected below therefore has thirteen names and not sixteen.
    auto timeline = portrait({footage("s1", 1.0)});
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 1.0),
                      clip_of("music", timeline::AudioKind::music, music, 0.0, 1.0, -10.0)};
    auto report = run_quality_check(ffmpeg, test::system_ffprobe(), video, timeline, empty_component_catalogue());
    ASSERT_TRUE(report) << report.error().display();
    auto lines = base::read_file(runs);
    ASSERT_TRUE(lines);
    // Both start together, so the voice may come before the analysis pass has begun; it must
    // not wait for its end (done one after the other, the voice came last).
    const auto voice_at = lines->find("voice\n");
    // Searching for the end mark and not the start mark is deliberate: only the end tells work
    // done side by side from work done one after the other.
    const auto end_at = lines->find("analysis-end\n");
    ASSERT_NE(voice_at, std::string::npos) << *lines;
    ASSERT_NE(end_at, std::string::npos) << *lines;
    EXPECT_LT(voice_at, end_at) << *lines;
    const std::vector<std::string> expected = {
        "ffprobe_streams", "aspect_ratio", "duration", "black_frames",        "frozen_frames",
        "loudness",        "true_peak",    "silence",  "music_voice_balance", "long_static_shot",
        "timing",          "audio_cut",    "flash"};
    EXPECT_EQ(report->checks_run, expected);
}

TEST_F(QcMedia, TheFlashCheckIsLeftOutWhenFfmpegCannotStartOrTooFewFramesDecode) {
    test::LogCapture log;
    // One report serves all three calls. The first two must leave it empty, and the last may then
    // add exactly one name, so the call that succeeds has to stay last.
    QcReport report;
    auto timeline = portrait({footage("s1", 1.0)});
    qc::check_flashes(path("no-such-ffmpeg"), clip_with_tone("short.mkv", 1.0), timeline, report);
    EXPECT_TRUE(report.checks_run.empty());
    EXPECT_NE(log.text().find("QC flash: "), std::string::npos) << log.text();

    // 0.06 s at 30 fps gives two frames, and the 0.1 s of the last clip gives three. A flash needs
    // a picture before it and one after it, so three frames are the fewest that can show one.
    auto two_frames = clip_with_tone("two.mkv", 0.06);
    qc::check_flashes(test::system_ffmpeg(), two_frames, timeline, report);
    EXPECT_TRUE(report.checks_run.empty()) << "two frames cannot show a flash, so the check did not run";
    qc::check_flashes(test::system_ffmpeg(), clip_with_tone("three.mkv", 0.1), timeline, report);
    EXPECT_EQ(report.checks_run, (std::vector<std::string>{"flash"}));
}

// ---------------------------------------------------------------------------------------------
// Stems

TEST_F(QcMedia, MusicNineDecibelsUnderTheVoicePassesAndEightPointNineDoesNot) {
    // Both files measure -23.0 LUFS; the clips' gains set the levels exactly.
    auto voice = tone_at("voice.wav", 2.0, -23.0);
    auto music = tone_at("music.wav", 2.0, -23.0);
    auto timeline = portrait({footage("s1", 2.0)});
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 2.0, 7.0),
                      clip_of("music", timeline::AudioKind::music, music, 0.0, 2.0, 5.0)};
    QcReport nine;
    qc::check_music_voice_balance(test::system_ffmpeg(), timeline, nine);
    EXPECT_EQ(nine.checks_run, (std::vector<std::string>{"music_voice_balance"}));
    EXPECT_TRUE(nine.issues.empty()) << ::testing::PrintToString(codes(nine));

    // A tenth of a decibel more on the music narrows the distance from 9.0 to 8.9 dB and crosses
    // the limit. The files stay the same, so the gain is the only thing that moved.
    timeline.audio[1].volume_db = 5.1;
    QcReport closer;
    qc::check_music_voice_balance(test::system_ffmpeg(), timeline, closer);
    ASSERT_EQ(closer.issues.size(), 1u);
    EXPECT_EQ(closer.issues[0].code, "music_too_loud");
    EXPECT_EQ(closer.issues[0].message,
              "Music under the narration is only 8.9 dB quieter than the voice (recommended \u2265 12 dB).");

    // A silent voice gives no level, and without one the balance is not judged.
    timeline.audio[0].path = tone("hush.wav", 2.0, 0.0).string();
    QcReport silent;
    qc::check_music_voice_balance(test::system_ffmpeg(), timeline, silent);
    EXPECT_TRUE(silent.checks_run.empty());
}

TEST_F(QcMedia, AnAmbienceFileUnderManyScenesIsMeasuredOnce) {
    auto calls = path("calls.txt");
    auto ffmpeg = test::write_fake_tool(
        path("bin/ffmpeg"),
        fmt::format("echo \"$*\" >> '{}'\nexec '{}' \"$@\"", calls.string(), test::system_ffmpeg().string()));
    auto voice = tone_at("voice.wav", 2.0, -23.0);
    auto rain = tone_at("rain.wav", 2.0, -23.0);
    auto timeline = portrait({footage("s1", 2.0), footage("s2", 2.0)});
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 2.0),
                      clip_of("s1-amb", timeline::AudioKind::sfx, rain, 0.0, 2.0, -6.0),
                      clip_of("s2-amb", timeline::AudioKind::sfx, rain, 2.0, 2.0, -12.0)};
    auto ambience = ambience_clips(timeline.audio);
    LoudnessMemo memo;
    // Both clips play the same file, measured at -23 LUFS, and the gains of -6 and -12 dB are
    // added afterwards. The memo can therefore hold one value for the file and still give a
    // separate level for each clip.
    EXPECT_EQ(audible_loudness_list_memo(ffmpeg, ambience, memo), (std::vector<double>{-29.0, -35.0}));
    auto rain_runs = [&] {
        auto text = test::recorded_text(calls);
        std::size_t count = 0;
        for (std::size_t at = text.find(rain.string()); at != std::string::npos; at = text.find(rain.string(), at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(rain_runs(), 1u);

    // Clearing the record makes the second count start from nothing. `check_ambience_level` is not
    // handed the memo used above, so it has to measure the rain again, and again only once for the
    // two scenes.
    fs::remove(calls);
    QcReport report;
    qc::check_ambience_level(ffmpeg, timeline, report);
    EXPECT_EQ(rain_runs(), 1u);
    EXPECT_EQ(report.checks_run, (std::vector<std::string>{"ambience_level"}));
    // Both clips are closer to the voice than the recommended 22 dB, at 6 and 12 dB, yet there is
    // one finding, and it names the louder clip.
    ASSERT_EQ(report.issues.size(), 1u);  // -23 against -29: only 6 dB
    EXPECT_EQ(report.issues[0].message,
              "Ambience (background sound) is only 6.0 dB quieter than the voice (recommended \u2265 22 dB).");
}

TEST_F(QcMedia, OnlyTheFirstFourVoiceClipsSetTheVoiceLevelUnderTheAmbience) {
    auto quiet = tone_at("quiet.wav", 1.0, -23.0);
    auto loud = tone_at("loud.wav", 1.0, -3.0);
    std::vector<timeline::AudioClip> clips;
    for (int k = 0; k < 4; ++k)
        clips.push_back(clip_of(fmt::format("s{}-vo", k), timeline::AudioKind::voice, quiet, k, 1.0));
    clips.push_back(clip_of("s5-vo", timeline::AudioKind::voice, loud, 4.0, 1.0));
    // The references are pointers to the elements of `clips`, so they are collected only after the
    // last `push_back`. Taken earlier, they could dangle when the vector grows and moves its
    // elements.
    ClipRefs refs;
    for (const auto& c : clips) refs.push_back(&c);
    // The parentheses matter: `(4, -23.0)` makes four equal values, whereas braces would make a
    // list of the two numbers 4 and -23.
    EXPECT_EQ(audible_loudness_list_first(test::system_ffmpeg(), refs, 4), (std::vector<double>(4, -23.0)));
    // The fifth clip is measurable and far louder, at -3 LUFS. Its absence from the list above is
    // thus the effect of the limit of four and not of a failed measurement.
    EXPECT_EQ(audible_loudness_list(test::system_ffmpeg(), refs).back(), -3.0);
}

TEST_F(QcMedia, AudibleAudioIsAboveTheSilenceFloor) {
    EXPECT_EQ(has_audible_audio(test::system_ffmpeg(), tone_at("tone.wav", 1.0, -23.0)), -23.0);
    EXPECT_FALSE(has_audible_audio(test::system_ffmpeg(), tone("silent.wav", 1.0, 0.0)));
    // A file that is not there counts as having no audible sound, the same answer as for a silent
    // one, so the caller cannot tell the two apart from the result.
    EXPECT_FALSE(has_audible_audio(test::system_ffmpeg(), path("missing.wav")));
}

TEST_F(QcMedia, AMusicClipEndingLoudWithoutAFadeIsCutOff) {
    // The tone peaks at -30 dB; its last 40 ms are measured with the clip's gain.
    auto music = tone("end.wav", 3.0, std::pow(10.0, -30.0 / 20.0));
    auto timeline = portrait({footage("s1", 2.0), footage("s2", 2.0)});
    timeline.audio = {clip_of("music", timeline::AudioKind::music, music, 1.5, 2.0)};
    // The clip plays the file from 0.5 to 2.5 s of its 3 s, so the tone is still sounding where
    // the clip stops. On the timeline that is 1.5 + 2.0 = 3.5 s.
    timeline.audio[0].in_sec = 0.5;
    QcReport loud;
    qc::check_audio_cuts(test::system_ffmpeg(), timeline, loud);
    ASSERT_EQ(loud.issues.size(), 1u);
    EXPECT_EQ(loud.issues[0].message, "Sound 'music' is cut off at 3.5 s (still playing at -30 dB with no fade).");
    EXPECT_EQ(loud.issues[0].start, 1.5);
    EXPECT_EQ(loud.issues[0].end, 3.5);
    // The scene is the one in which the sound breaks off: 3.5 s lies in "s2", although the clip
    // starts at 1.5 s in "s1".
    EXPECT_EQ(loud.issues[0].scene_id, "s2");

    // With this gain the end is at -40 dB, low enough not to be heard as a cut. The check still
    // counts as run, which sets a clean result apart from one that was never judged.
    timeline.audio[0].volume_db = -10.0;
    QcReport quiet;
    qc::check_audio_cuts(test::system_ffmpeg(), timeline, quiet);
    EXPECT_EQ(quiet.checks_run, (std::vector<std::string>{"audio_cut"}));
    EXPECT_TRUE(quiet.issues.empty());

    // The gain goes back to the level that was reported above, so the fade of 0.1 s alone must be
    // what removes the finding.
    timeline.audio[0].volume_db = 0.0;
    timeline.audio[0].fade_out = 0.1;
    QcReport faded;
    qc::check_audio_cuts(test::system_ffmpeg(), timeline, faded);
    EXPECT_TRUE(faded.issues.empty());
}

// ---------------------------------------------------------------------------------------------
// A file made the way the final assembly makes it

TEST_F(QcMedia, AFinishedRenderPassesWithoutErrors) {
    // Two shots joined by a fade through black, the software encoder's own arguments, AAC sound
    // normalised to -14 LUFS and the index at the front: the form of a final render.
    auto voice = tone_at("narration.wav", 5.5, -20.0);
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=270x480:rate=30:duration=3",
        "-f",
        "lavfi",
        "-i",
        "testsrc=size=270x480:rate=30:duration=3",
        "-i",
        voice.string(),
        "-filter_complex",
        "[0:v]format=yuv420p[v0];[1:v]format=yuv420p[v1];"
        "[v0][v1]xfade=transition=fadeblack:duration=0.5:offset=2.5[v];"
        "[2:a]loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000,aformat=channel_layouts=mono[a]",
        "-map",
        "[v]",
        "-map",
        "[a]"};
    // Taken from the renderer's own function and not written out here, so a change to its encoder
    // settings is tried against the quality check by this test.
    auto encoder = x264_encoder_args(RenderOptions{}, 30);
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
    auto render = make("final.mp4", args);

    auto timeline = portrait({footage("s1", 3.0), footage("s2", 3.0)});
    // Matches the `xfade` in the file: half a second from 2.5 s, and a length of 3.0 + 3.0 - 0.5 =
    // 5.5 s, as long as the narration.
    timeline.scenes[1].transition_in = {timeline::TransitionKind::fadeBlack, 0.5};
    timeline.audio = {clip_of("s1-vo", timeline::AudioKind::voice, voice, 0.0, 5.5)};
    timeline::CaptionTrack captions;
    captions.style.position_y = 0.7;
    captions.cues = {{.start = 0.3, .end = 2.4, .text = "Two shots"}, {.start = 2.6, .end = 5.2, .text = "and a fade"}};
    timeline.captions = captions;

    auto report = check(render, timeline);
    ASSERT_TRUE(report) << report.error().display();
    // Only errors are ruled out. The fade through black may still be noted at a lower severity, so
    // a demand for an empty list would be too strict here.
    EXPECT_EQ(production::count_qc_errors(report->issues), 0u) << ::testing::PrintToString(codes(*report));
    EXPECT_EQ(report->checks_run.back(), "flash");
    ASSERT_TRUE(report->integrated_lufs);
    // The tolerance is wider than in the tests with plain tones, because `loudnorm` adjusts the
    // level while it runs and AAC then changes the samples again.
    EXPECT_NEAR(*report->integrated_lufs, -14.0, 1.0);
}

// ---------------------------------------------------------------------------------------------
// A final made in pieces

class QcPieces : public QcMedia {
protected:
    // Four pieces of 60 frames make 240 frames, the 8 s of the source. The joins fall on frames
    // 60, 120 and 180, and the frame numbers in the filter of `SetUp` are chosen around them, so
    // changing either constant means changing that filter too.
    static constexpr std::uint64_t piece_frames = 60;  // 2 s at 30 fps
    static constexpr std::size_t piece_count = 4;

    // An 8 s moving pattern with a black stretch across the first join (1.6-2.3 s), a frozen one
    // across the second (3.0-5.0 s) and one black frame opening the last piece (6.0 s), cut into
    // four pieces encoded on their own and joined with the picture copied, as the final is. The
    // frozen picture is flat: a still of detail is encoded again at a piece's first frame, and
    // no longer counts as the same picture there, in the whole file as in its pieces.
    void SetUp() override {
        // Frames 48 to 68 are black, from 1.6 to 69/30 = 2.3 s, and span the join at 60. Frames 90
        // to 149 are gray, from 3.0 to 5.0 s, and span the join at 120. Frame 180 is the first of
        // the last piece, so a reader of single pieces would have no picture before it to compare
        // with.
        auto source = clip("source.mkv", 8.0, {},
                           "drawbox=enable='between(n,48,68)+eq(n,180)':color=black:t=fill,"
                           "drawbox=enable='between(n,90,149)':color=gray:t=fill",
                           "testsrc=size=108x192:rate=30");
        const auto encoder = x264_encoder_args(RenderOptions{}, 30);
        std::string list = "ffconcat version 1.0\n";
        for (std::size_t p = 0; p < piece_count; ++p) {
            // `end_frame` is not included, so piece 1 holds frames 60 to 119 and no frame is lost
            // or doubled at a join. The reset of the timestamps makes each piece start at zero, as
            // a separately encoded file does.
            std::vector<std::string> args = {"-i", source.string(), "-vf",
                                             fmt::format("trim=start_frame={}:end_frame={},setpts=PTS-STARTPTS",
                                                         p * piece_frames, (p + 1) * piece_frames)};
            args.insert(args.end(), encoder.begin(), encoder.end());
            args.insert(args.end(), {"-r", "30", "-an", "-f", "mp4"});
            pieces_.push_back(make(fmt::format("piece{}.mp4", p), args));
            list += "file '" + pieces_.back().string() + "'\n";
        }
        // A fatal failure in `SetUp` keeps the test body from running, so no test goes on to judge
        // a file joined from a missing list.
        ASSERT_TRUE(base::write_file_atomic(path("final.concat.txt"), list));
        // `-safe 0` lets the concat reader accept the absolute paths in the list. The picture is
        // copied, not encoded again, so the joined file shows the very frames that `read_pieces`
        // reads from the single pieces.
        joined_ = make("final.mp4", {"-f",        "concat",
                                     "-safe",     "0",
                                     "-i",        path("final.concat.txt").string(),
                                     "-i",        tone_at("final.wav", 8.0, -14.0).string(),
                                     "-map",      "0:v:0",
                                     "-map",      "1:a:0",
                                     "-c:v",      "copy",
                                     "-c:a",      "aac",
                                     "-b:a",      "192k",
                                     "-movflags", "+faststart"});
        // The same file under another name, of which no pieces are known: the whole-file check.
        whole_ = path("whole.mp4");
        fs::copy_file(joined_, whole_);
    }

    QcFinalPieces read_pieces() {
        QcFinalPieces out{.fps = 30};
        // The readings are stored with the place of each piece in the whole, counted in frames, so
        // piece 2 starts at frame 120. The pieces' own timestamps start at zero and could not say
        // where they belong.
        for (std::size_t p = 0; p < piece_count; ++p) {
            auto reading = read_final_piece(test::system_ffmpeg(), pieces_[p]);
            EXPECT_TRUE(reading) << reading.error().display();
            out.pieces.push_back({.start = p * piece_frames, .frames = piece_frames, .reading = *reading});
        }
        return out;
    }

    static void expect_same_report(const QcReport& pieces, const QcReport& whole) {
        EXPECT_EQ(pieces.checks_run, whole.checks_run);
        // Equal lists of codes also mean equally many findings, which is what makes the shared
        // index in the loop valid. ASSERT leaves this function at once if they differ.
        ASSERT_EQ(codes(pieces), codes(whole));
        // One frame of leeway for the times, with a tiny addition so that a difference of exactly
        // one frame does not fail through rounding. The messages are still compared letter for
        // letter, so times quoted in them have to come out the same.
        const double frame = 1.0 / 30 + 1e-6;
        for (std::size_t i = 0; i < whole.issues.size(); ++i) {
            const auto& a = pieces.issues[i];
            const auto& b = whole.issues[i];
            EXPECT_EQ(a.scene_id, b.scene_id) << b.message;
            ASSERT_EQ(a.start.has_value(), b.start.has_value()) << b.message;
            ASSERT_EQ(a.end.has_value(), b.end.has_value()) << b.message;
            if (b.start) EXPECT_NEAR(*a.start, *b.start, frame) << b.message;
            if (b.end) EXPECT_NEAR(*a.end, *b.end, frame) << b.message;
            EXPECT_EQ(a.message, b.message);
        }
        // These are exact because both files hold the same bytes: `whole_` is a copy of `joined_`,
        // and only the way the picture is judged may differ.
        EXPECT_EQ(pieces.integrated_lufs, whole.integrated_lufs);
        EXPECT_EQ(pieces.true_peak_db, whole.true_peak_db);
        EXPECT_EQ(pieces.duration_sec, whole.duration_sec);
    }

    timeline::Timeline timeline_ = portrait({footage("s1", 4.0), footage("s2", 4.0)});
    std::vector<fs::path> pieces_;
    fs::path joined_;
    fs::path whole_;
};

TEST_F(QcPieces, TheReportOfAFinalReadInPiecesIsTheWholeFilesAlsoAcrossTheJoins) {
    auto whole = check(whole_, timeline_);
    ASSERT_TRUE(whole) << whole.error().display();
    // The whole file's check finds each stretch once, across its join, and the dip at the last.
    auto found = [&](std::string_view code, double start, double end) {
        return std::any_of(whole->issues.begin(), whole->issues.end(), [&](const QcIssue& i) {
            return i.code == code && i.start && i.end && std::abs(*i.start - start) < 0.05 &&
                   std::abs(*i.end - end) < 0.05;
        });
    };
    EXPECT_TRUE(found("black_frames", 1.6, 2.3)) << ::testing::PrintToString(codes(*whole));
    EXPECT_TRUE(found("frozen_frames", 3.0, 5.0)) << ::testing::PrintToString(codes(*whole));
    // The prefix takes in "flash" as well as "flash_dip", since a single black frame may be
    // reported as either.
    EXPECT_TRUE(std::any_of(whole->issues.begin(), whole->issues.end(), [](const QcIssue& i) {
        return i.code.starts_with("flash") && i.start && std::abs(*i.start - 6.0) < 0.02;
    })) << ::testing::PrintToString(codes(*whole));

    // The pieces must be remembered before the check of `joined_`, which looks them up by the
    // file's path. The check of `whole_` above has to stay on the other name, or both reports
    // would be made in the same way.
    remember_final_pieces(joined_, read_pieces());
    test::LogCapture log;
    auto pieces = check(joined_, timeline_);
    ASSERT_TRUE(pieces) << pieces.error().display();
    // Proves that the pieces were really used. Without this line the test would also pass if the
    // check had quietly read the whole file, since the reports are meant to be equal.
    EXPECT_NE(log.text().find("the picture judged from its 4 pieces"), std::string::npos) << log.text();
    expect_same_report(*pieces, *whole);
}

TEST_F(QcPieces, APieceNotReadOrAFileWrittenSinceIsCheckedWhole) {
    auto whole = check(whole_, timeline_);
    ASSERT_TRUE(whole) << whole.error().display();
    auto read = read_pieces();
    // One piece without a reading is enough to give up on all of them, because a gap of 60 frames
    // cannot be judged from its neighbours. The check then reads the whole file and must reach the
    // same report.
    read.pieces[2].reading.reset();
    remember_final_pieces(joined_, std::move(read));
    {
        test::LogCapture log;
        auto report = check(joined_, timeline_);
        ASSERT_TRUE(report) << report.error().display();
        EXPECT_NE(log.text().find("a piece of the final was not read"), std::string::npos) << log.text();
        expect_same_report(*report, *whole);
    }

    // Pieces read whole, but the file rewritten since: what was read is not of this file.
    remember_final_pieces(joined_, read_pieces());
    // Only the time of last change moves; the content stays as it was. That is enough for the
    // remembered pieces to be refused, and it keeps the report comparable with the one for
    // `whole_`.
    fs::last_write_time(joined_, fs::last_write_time(joined_) + std::chrono::seconds(2));
    EXPECT_EQ(remembered_final_pieces(joined_), nullptr);
    test::LogCapture log;
    auto report = check(joined_, timeline_);
    ASSERT_TRUE(report) << report.error().display();
    // Looks for a part of the message that the test above expects, so a change to that log text
    // must be made in both places; otherwise this line would pass without checking a thing.
    EXPECT_EQ(log.text().find("judged from its"), std::string::npos) << log.text();
    expect_same_report(*report, *whole);
}

}  // namespace
}  // namespace qb::render::qc_media
