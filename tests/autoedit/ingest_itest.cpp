// Source ingest with the real ffmpeg and ffprobe on generated media: the probe's refusals and the
// rotated phone picture, the extracts and the proxy as ffprobe reads them, reuse by stamp, the
// hardware encoder's one retry, the encoder choice from the cached list and the cancellable runner.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/ingest.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "support/wav_samples.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json probe_streams(const fs::path& file) {
    auto out = platform::run_process({.argv = {test::system_ffprobe().string(), "-v", "error", "-show_streams",
                                               "-show_format", "-of", "json", file.string()}});
    EXPECT_TRUE(out && out->exit.success()) << file;
    return out ? json::parse(out->stdout_text, nullptr, false) : json();
}

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class IngestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(state); }

    // Points the settings at an ffmpeg that notes each run in "runs.log" and then does the work.
    void count_ffmpeg_runs() {
        auto wrapper = test::write_fake_tool(
            temp.path() / "bin" / "ffmpeg",
            fmt::format("echo \"$@\" >> '{}'\nexec '{}' \"$@\"\n", runs_log.string(), test::system_ffmpeg().string()));
        auto s = settings::load_settings(state->db);
        s.ffmpeg_path = wrapper.string();
        s.ffprobe_path = test::system_ffprobe().string();
        ASSERT_TRUE(settings::save_settings(state->db, s));
    }
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::istringstream in(test::recorded_text(runs_log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    Result<IngestMedia> prepare(
        const SourceInfo& source, double start, double end, const IsCancelled& cancelled = [] { return false; }) {
        notes.clear();
        return prepare_autoedit_media(*state, source, start, end, project_dir, cancelled,
                                      [this](std::string_view line) { notes.emplace_back(line); });
    }

    // The extracts of two seconds of the lavfi `sound` laid out by the filter `pan`, in Matroska
    // beside a plain picture.
    Result<IngestMedia> extract_sound(const std::string& name, const std::string& sound, const std::string& pan) {
        const auto file = temp.path() / fmt::format("{}.mkv", name);
        TRY(test::make_with_ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=160x90:r=25:d=2", "-f", "lavfi", "-i", sound,
                                    "-af", pan, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"},
                                   file));
        auto source = TRY(probe_autoedit_source(*state, file.string()));
        state->hw_encoders.store({});
        return prepare(source, 0, 2);
    }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    fs::path project_dir = temp.path() / "autoedit" / "p1";
    fs::path runs_log = temp.path() / "runs.log";
    std::vector<std::string> notes;
};

TEST_F(IngestTest, TheProbeRefusesWhatAnAiEditCannotUseInOrder) {
    const auto& media = test::shared_tiny_media();
    ASSERT_TRUE(media) << media.error().display();
    auto silent = test::make_video(temp.path(), "silent.mp4", {.duration_sec = 1.5, .with_audio = false});
    auto short_clip = test::make_video(temp.path(), "short.mp4", {.duration_sec = 0.6});
    ASSERT_TRUE(silent && short_clip);
    struct Case {
        std::string path;
        std::string text;
    };
    std::vector<Case> cases = {
        {"relative/clip.mp4", "NOT_FOUND: File does not exist: relative/clip.mp4"},
        {temp.path().string(), "NOT_FOUND: File does not exist: " + temp.path().string()},
        {(temp.path() / "missing.mp4").string(),
         "NOT_FOUND: File does not exist: " + (temp.path() / "missing.mp4").string()},
        {media->wav.string(), "The file has no picture \u2013 AI edit needs a video."},
        {media->mp3_with_cover.string(), "The file has no picture \u2013 AI edit needs a video."},
        {silent->string(), "The video has no audio track \u2013 AI edit cuts by speech."},
        {short_clip->string(), "The video is shorter than 1 second."},
    };
    for (const auto& c : cases) {
        auto probe = probe_autoedit_source(*state, c.path);
        ASSERT_FALSE(probe) << c.path;
        EXPECT_EQ(probe.error().display(), c.text);
    }
    auto missing = probe_autoedit_source(*state, "relative/clip.mp4");
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(IngestTest, APhoneClipRotatedAQuarterTurnProbesUpright) {
    auto landscape = test::make_video(temp.path(), "wide.mp4", {.duration_sec = 1.2, .width = 1920, .height = 1080});
    ASSERT_TRUE(landscape) << landscape.error().display();
    // A stream copy with the rotate metadata writes the display matrix a phone writes.
    auto rotated = temp.path() / "phone.mp4";
    auto out =
        platform::run_process({.argv = {test::system_ffmpeg().string(), "-v", "error", "-y", "-i", landscape->string(),
                                        "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated.string()}});
    ASSERT_TRUE(out && out->exit.success());
    auto info = probe_autoedit_source(*state, rotated.string());
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->rotation % 180, 90);
    EXPECT_EQ(info->width, 1080u);
    EXPECT_EQ(info->height, 1920u);
    EXPECT_TRUE(info->has_audio);
    EXPECT_EQ(info->path, rotated.string());
    EXPECT_NEAR(info->duration, 1.2, 0.1);
    auto upright = probe_autoedit_source(*state, landscape->string());
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->rotation, 0);
    EXPECT_EQ(upright->width, 1920u);
}

TEST_F(IngestTest, ExtractsAndProxyAreMadeOnceAndRemadeWhenTheirInputChanges) {
    count_ffmpeg_runs();
    auto clip = test::make_video(temp.path(), "talk.mp4", {.duration_sec = 2});
    ASSERT_TRUE(clip);
    auto source = probe_autoedit_source(*state, clip->string());
    ASSERT_TRUE(source) << source.error().display();
    state->hw_encoders.store({});

    auto made = prepare(*source, 0, 2);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(notes, (std::vector<std::string>{"Preparing audio: 16 kHz for transcription + 48 kHz for the edit",
                                               "Preview video 540p (libx264)"}));
    EXPECT_DOUBLE_EQ(made->start, 0);
    EXPECT_NEAR(made->length, 2, 1e-9);

    for (auto [file, rate] : {std::pair{made->audio16, "16000"}, std::pair{made->audio48, "48000"}}) {
        auto report = probe_streams(file);
        ASSERT_EQ(report["streams"].size(), 1u) << file;
        const auto& a = report["streams"][0];
        EXPECT_EQ(a["codec_name"], "pcm_s16le");
        EXPECT_EQ(a["sample_rate"], rate);
        EXPECT_EQ(a["channels"], 1);
        EXPECT_NEAR(std::stod(report["format"]["duration"].get<std::string>()), 2, 0.05);
    }
    auto proxy = probe_streams(made->proxy);
    ASSERT_EQ(proxy["streams"].size(), 1u);  // no audio
    const auto& v = proxy["streams"][0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["height"], 540);
    EXPECT_EQ(v["width"], 960);
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");  // nv12 is stored as 4:2:0
    auto bytes = file_bytes(made->proxy);
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    EXPECT_EQ(file_bytes(project_dir / "ingest.stamp"), ingest_stamp_text(*clip, 0, 2));

    // Same source, same range: no ffmpeg at all.
    ASSERT_TRUE(prepare(*source, 0, 2));
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_TRUE(notes.empty());

    // Only the proxy is gone: only the proxy is made.
    fs::remove(made->proxy);
    ASSERT_TRUE(prepare(*source, 0, 2));
    ASSERT_EQ(runs().size(), 3u);
    EXPECT_NE(runs().back().find("proxy.mp4"), std::string::npos);
    EXPECT_EQ(runs().back().find("audio16.wav"), std::string::npos);

    // The recording replaced under the same name (a newer file time): everything again.
    auto later = fs::last_write_time(*clip) + std::chrono::seconds(5);
    fs::last_write_time(*clip, later);
    ASSERT_TRUE(prepare(*source, 0, 2));
    EXPECT_EQ(runs().size(), 5u);

    // A new range: everything again, and a range under half a second grows to half a second.
    auto short_range = prepare(*source, 1.0, 1.2);
    ASSERT_TRUE(short_range);
    EXPECT_EQ(runs().size(), 7u);
    EXPECT_NEAR(short_range->length, 0.5, 1e-9);
    EXPECT_NE(runs()[5].find("-ss 1.000 -t 0.500"), std::string::npos) << runs()[5];
}

TEST_F(IngestTest, APortraitSourceScalesItsWidthTo540) {
    auto clip = test::make_video(temp.path(), "tall.mp4", {.duration_sec = 1.2, .width = 180, .height = 320});
    ASSERT_TRUE(clip);
    auto source = probe_autoedit_source(*state, clip->string());
    ASSERT_TRUE(source);
    state->hw_encoders.store({});
    auto made = prepare(*source, 0, 5);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_NEAR(made->length, source->duration, 1e-9);  // the end is lowered to the duration
    auto v = probe_streams(made->proxy)["streams"][0];
    EXPECT_EQ(v["width"], 540);
    EXPECT_EQ(v["height"], 960);
}

TEST_F(IngestTest, AFailingHardwareEncoderIsRetriedOnceWithLibx264) {
    count_ffmpeg_runs();
    auto clip = test::make_video(temp.path(), "talk.mp4", {.duration_sec = 1.2});
    ASSERT_TRUE(clip);
    auto source = probe_autoedit_source(*state, clip->string());
    ASSERT_TRUE(source);
    // The cache claims an NVIDIA encoder; this machine has none, so its encode fails.
    state->hw_encoders.store({"h264_nvenc"});
    auto made = prepare(*source, 0, 1.2);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1], "Preview video 540p (h264_nvenc)");
    EXPECT_EQ(notes[2].rfind("Hardware encoder h264_nvenc failed (FFmpeg failed: ", 0), 0u) << notes[2];
    EXPECT_TRUE(notes[2].ends_with(") \u2013 trying libx264")) << notes[2];
    auto all = runs();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[1].find("h264_nvenc"), std::string::npos);
    EXPECT_NE(all[2].find("libx264"), std::string::npos);
    EXPECT_EQ(probe_streams(made->proxy)["streams"][0]["codec_name"], "h264");
}

TEST_F(IngestTest, TheEncoderComesFromTheCachedListInOrderOfPreference) {
    struct Case {
        std::vector<std::string> listed;
        std::string chosen;
    };
    std::vector<Case> cases = {
        {{}, "libx264"},
        {{"hevc_nvenc", "hevc_qsv"}, "libx264"},
        {{"h264_nvenc", "h264_qsv"}, "h264_qsv"},
        {{"h264_amf", "h264_nvenc"}, "h264_nvenc"},
        {{"h264_amf"}, "h264_amf"},
    };
    for (const auto& c : cases) {
        state->hw_encoders.store(c.listed);
        EXPECT_EQ(pick_h264_encoder(*state), c.chosen);
    }
    // Without a cached list the detection runs once and is kept.
    state->hw_encoders.clear();
    auto first = pick_h264_encoder(*state);
    EXPECT_TRUE(state->hw_encoders.get().has_value());
    EXPECT_EQ(pick_h264_encoder(*state), first);
}

TEST_F(IngestTest, AMissingFfmpegFailsBeforeAnythingIsWritten) {
    auto s = settings::load_settings(state->db);
    s.ffmpeg_path = (temp.path() / "no-such" / "ffmpeg").string();
    ASSERT_TRUE(settings::save_settings(state->db, s));
    SourceInfo source{"/videos/x.mp4", 10, 320, 180, 30, true, 0};
    auto made = prepare(source, 0, 10);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Tool);
    EXPECT_FALSE(fs::exists(project_dir));
}

TEST(CancellableFfmpeg, ErrorsCancelAndStartFailures) {
    test::TempDir temp;
    auto failing = test::write_fake_tool(temp.path() / "ffmpeg-fails", "printf 'x\\na\\nb\\n\\nc\\n\\n' >&2\nexit 1\n");
    auto failed = run_ffmpeg_cancellable(failing, {}, [] { return false; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(failed.error().display(), "FFmpeg failed: a | b | c");

    auto missing = run_ffmpeg_cancellable(temp.path() / "nothing-here", {}, [] { return false; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(missing.error().display().rfind("Cannot start FFmpeg: ", 0), 0u) << missing.error().display();

    // A ten-minute encode, cancelled once it runs: it ends long before the encode could, and
    // nothing is retried.
    std::atomic<int> asked{0};
    auto started = std::chrono::steady_clock::now();
    auto cancelled = run_ffmpeg_cancellable(test::system_ffmpeg(),
                                            {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=600", "-c:v",
                                             "libx264", "-preset", "medium", "-f", "null", "-"},
                                            [&] { return ++asked >= 3; });
    auto returned = std::chrono::steady_clock::now();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(asked.load(), 3);
    EXPECT_LT(returned - started, std::chrono::seconds(60));
}

// Makes `output` with the system's ffmpeg from generated inputs.
void ffmpeg_makes(std::vector<std::string> args, const fs::path& output) {
    auto made = test::make_with_ffmpeg(std::move(args), output);
    ASSERT_TRUE(made) << made.error().display();
}

// The time of the first picture of a video whose middle pixel is bright, at 30 pictures a second;
// negative when there is none.
double first_bright_picture_sec(const fs::path& video) {
    auto out =
        platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i", video.string(),
                                        "-vf", "fps=30,scale=8:8,format=gray", "-f", "rawvideo", "pipe:1"}},
                              std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    if (!out) return -1.0;
    for (std::size_t at = 0; at + 64 <= out->stdout_text.size(); at += 64)
        if (static_cast<std::uint8_t>(out->stdout_text[at + 36]) > 200) return static_cast<double>(at / 64) / 30.0;
    return -1.0;
}

// Recordings whose sound starts after or before their picture: the extracts and the preview are
// on the clock the picture is read on, whatever the start of the range, so that the words and
// the face track of one moment name the same time.
TEST_F(IngestTest, TheSoundOfALateOrEarlyAudioTrackIsPlacedOnThePicturesClock) {
    struct Case {
        const char* name;
        double video_offset;  // where the picture starts in the file
        double audio_offset;  // where the sound starts in the file
        double start;         // the range's start
    };
    // The tone starts 1 s into the sound track, and a white flash 1 s into the picture track; in
    // the file each is 1 s after its track's start.
    for (const auto& c : {Case{"late", 0.0, 0.7, 0.0}, Case{"late-seek", 0.0, 0.7, 0.5}, Case{"early", 0.3, 0.0, 0.0},
                          Case{"early-seek", 0.3, 0.0, 0.6}}) {
        SCOPED_TRACE(c.name);
        // ffmpeg 5.1's MP4 muxer drops a picture's late start; Matroska keeps it.
        const auto file = temp.path() / fmt::format("{}.{}", c.name, c.video_offset > 0 ? "mkv" : "mp4");
        ffmpeg_makes({"-itsoffset", fmt::format("{}", c.video_offset), "-f", "lavfi", "-i",
                      "color=c=gray:s=160x90:r=30:d=3,drawbox=c=white:t=fill:enable='between(t,1,1.2)'", "-itsoffset",
                      fmt::format("{}", c.audio_offset), "-f", "lavfi", "-i",
                      "aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)':s=48000:d=3", "-c:v", "libx264", "-preset",
                      "ultrafast", "-c:a", "aac"},
                     file);
        auto source = probe_autoedit_source(*state, file.string());
        ASSERT_TRUE(source) << source.error().display();
        state->hw_encoders.store({});
        auto made = prepare(*source, c.start, 3.0);
        ASSERT_TRUE(made) << made.error().display();
        for (const auto& wav : {made->audio16, made->audio48}) {
            const auto samples = test::read_wav_samples(wav);
            // The file's own clock starts with its earliest stream.
            const double file_start = std::min(c.video_offset, c.audio_offset);
            EXPECT_NEAR(test::sound_onset_sec(samples), c.audio_offset + 1.0 - file_start - c.start, 0.02) << wav;
            EXPECT_NEAR(samples.seconds(), made->length, 0.1) << wav;
        }
        const double file_start = std::min(c.video_offset, c.audio_offset);
        EXPECT_NEAR(first_bright_picture_sec(made->proxy), c.video_offset + 1.0 - file_start - c.start, 1.5 / 30);
        fs::remove_all(project_dir);
    }
}

// The same voice in the centre channel of a 5.1 track and centred in stereo comes out of the
// downmix at the same level.
TEST_F(IngestTest, SpeechInTheCentreOfA51TrackKeepsTheLevelOfTheSameSpeechInStereo) {
    const std::string voice = "anoisesrc=d=2:c=pink:a=0.2:r=48000:seed=7";
    const std::map<std::string, std::string> layouts = {
        {"stereo", "pan=stereo|c0=c0|c1=c0"}, {"5.1", "pan=5.1|c2=c0"}, {"5.1(side)", "pan=5.1(side)|c2=c0"}};
    std::map<std::string, double> level;
    for (const auto& [layout, pan] : layouts) {
        auto made = extract_sound(fmt::format("voice-{}", layout), voice, pan);
        ASSERT_TRUE(made) << made.error().display();
        level[layout] = test::mean_level_db(test::read_wav_samples(made->audio48));
        fs::remove_all(project_dir);
    }
    EXPECT_NEAR(level["5.1"], level["stereo"], 1.0);
    EXPECT_NEAR(level["5.1(side)"], level["stereo"], 1.0);
}

// The loudest sample of a mono extract, in dB below full scale.
double peak_db(const test::WavSamples& wav) {
    int peak = 0;
    for (auto v : wav.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return 20.0 * std::log10(std::max(peak, 1) / 32768.0);
}

// Loud sound in every channel of a surround track sums to more than full scale with weights that
// keep a centred voice at its level: the extract is turned down as a whole instead of flattened,
// and a voice in the centre alone is left at its level.
TEST_F(IngestTest, LoudSurroundSoundIsTurnedDownUnderFullScaleAndACentredVoiceKeepsItsLevel) {
    const std::string tone = "aevalsrc='0.5*sin(2*PI*440*t)':s=48000:d=2";  // -6 dBFS in every channel
    const std::string voice = "anoisesrc=d=2:c=pink:a=0.8:r=48000:seed=11";
    struct Case {
        const char* name;
        std::string sound;
        const char* pan;
        bool everywhere;
    };
    const Case cases[] = {
        {"loud-5.1", tone, "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", true},
        {"loud-7.1", tone, "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0", true},
        {"voice-5.1", voice, "pan=5.1|c2=c0", false},
        {"voice-7.1", voice, "pan=7.1|c2=c0", false},
    };
    const auto alone = temp.path() / "voice-alone.wav";
    ffmpeg_makes({"-f", "lavfi", "-i", voice, "-c:a", "pcm_s16le"}, alone);
    const double voice_level = test::mean_level_db(test::read_wav_samples(alone));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = extract_sound(c.name, c.sound, c.pan);
        ASSERT_TRUE(made) << made.error().display();
        for (const auto& wav : {made->audio16, made->audio48}) {
            const auto samples = test::read_wav_samples(wav);
            if (c.everywhere) {
                // Summed as it stands the tone would reach +2.6 dBFS (+4.6 dBFS in 7.1).
                EXPECT_LT(peak_db(samples), -0.5) << wav;
                EXPECT_GT(peak_db(samples), -2.0) << wav;
            } else {
                EXPECT_NEAR(test::mean_level_db(samples), voice_level, 1.0) << wav;
            }
        }
        const bool turned_down = std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
            return n.starts_with("The surround sound's mono sum peaks above full scale");
        });
        EXPECT_EQ(turned_down, c.everywhere);
        fs::remove_all(project_dir);
    }
}

TEST(SpeechExtractFilter, ACentredLayoutIsSummedWithItsCentreAtUnityAndOthersAreOnlyPlacedOnTheClock) {
    auto report = [](std::string_view stream) {
        return fmt::format(R"({{"streams":[{{"codec_type":"video"}},{}]}})", stream);
    };
    EXPECT_EQ(speech_extract_filter(report(R"({"codec_type":"audio","channels":2,"channel_layout":"stereo"})")),
              "aresample=first_pts=0");
    const std::string sum =
        "aformat=sample_fmts=flt,pan=mono|c0=0.5*c0+0.5*c1+1*c2+0.354*c4+0.354*c5,aformat=sample_fmts=flt";
    EXPECT_EQ(speech_extract_filter(report(R"({"codec_type":"audio","channels":6,"channel_layout":"5.1"})")),
              sum + ",aresample=first_pts=0");
    // Six channels without a named layout are read by ffmpeg as 5.1.
    EXPECT_EQ(speech_extract_filter(report(R"({"codec_type":"audio","channels":6})")), sum + ",aresample=first_pts=0");
    // A sum that would pass full scale is turned down before it is placed on the clock.
    EXPECT_EQ(speech_extract_filter(report(R"({"codec_type":"audio","channels":6})"), -3.654),
              sum + ",volume=-3.65dB,aresample=first_pts=0");
    EXPECT_EQ(speech_extract_filter(report(R"({"codec_type":"audio","channels":2,"channel_layout":"stereo"})"), -3),
              "aresample=first_pts=0");
    EXPECT_EQ(speech_extract_filter(report(R"({"codec_type":"audio","channels":4,"channel_layout":"quad"})")),
              "aresample=first_pts=0");
    EXPECT_EQ(speech_extract_filter("not json"), "aresample=first_pts=0");
}

TEST(SpeechExtractFilter, ThePeakOfTheSumIsReadFromTheLastOverallReport) {
    EXPECT_EQ(overall_peak_db("[Parsed_astats_3 @ 0x1] Overall\n[Parsed_astats_3 @ 0x1] Peak level dB: 2.632374\n"),
              2.632374);
    EXPECT_EQ(overall_peak_db("Peak level dB: -inf\r\n"), -std::numeric_limits<double>::infinity());
    EXPECT_FALSE(overall_peak_db("Peak level dB: loud"));
    EXPECT_FALSE(overall_peak_db("no report"));
}

// A fast-start MP4 cut off after 55 % of its bytes: its header promises the whole length, its data
// holds about half of it, of the picture as of the sound.
TEST_F(IngestTest, ATruncatedRecordingStopsWithBothLengthsAndKeepsNoStamp) {
    auto cut = test::make_cut_off_mp4(temp.path());
    ASSERT_TRUE(cut) << cut.error().display();
    auto source = probe_autoedit_source(*state, cut->string());
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_NEAR(source->duration, 20.0, 0.1);
    state->hw_encoders.store({});
    auto made = prepare(*source, 0, source->duration);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Invalid);
    const auto text = made.error().display();
    const std::string tail = " s of the 20.0 s in this file can be read \u2013 the file may be damaged or incomplete.";
    ASSERT_TRUE(text.starts_with("Only ") && text.ends_with(tail)) << text;
    const double readable = std::stod(text.substr(5));
    EXPECT_GT(readable, 5.0);
    EXPECT_LT(readable, 15.0);
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.starts_with("FFmpeg reported damaged data in the recording: ");
    })) << fmt::format("{}", fmt::join(notes, "\n"));
    EXPECT_FALSE(fs::exists(project_dir / "ingest.stamp"));
}

// A microphone that stopped after 3 s of a 6 s recording: the picture goes on, so the edit does,
// with the sound there is and a warning naming both lengths, also when the ingest is reused.
TEST_F(IngestTest, ASoundTrackThatEndsEarlyIsAWarningWithBothLengthsAndTheIngestGoesOn) {
    const auto file = temp.path() / "mic-stopped.mp4";
    ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=6", "-f", "lavfi", "-i", "sine=f=440:d=3", "-c:v",
                  "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                 file);
    auto source = probe_autoedit_source(*state, file.string());
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_NEAR(source->duration, 6.0, 0.1);
    state->hw_encoders.store({});
    const std::string warning =
        "Sound only for 3.0 s of the 6.0 s in this file \u2013 the rest has no sound to edit by";
    for (const char* round : {"made", "reused"}) {
        auto made = prepare(*source, 0, source->duration);
        ASSERT_TRUE(made) << round << ": " << made.error().display();
        EXPECT_EQ(made->sound_warning, warning) << round;
        EXPECT_NEAR(made->length, 6.0, 0.1) << round;
        EXPECT_NEAR(test::read_wav_samples(made->audio48).seconds(), 3.0, 0.1) << round;
        EXPECT_TRUE(std::find(notes.begin(), notes.end(), warning) != notes.end())
            << round << ": " << fmt::format("{}", fmt::join(notes, "\n"));
        EXPECT_TRUE(fs::exists(project_dir / "ingest.stamp")) << round;
    }
    // A sound that lasts as long as the picture says nothing.
    const auto whole = temp.path() / "whole.mp4";
    ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-f", "lavfi", "-i", "sine=f=440:d=3", "-c:v",
                  "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                 whole);
    fs::remove_all(project_dir);
    auto full = probe_autoedit_source(*state, whole.string());
    ASSERT_TRUE(full) << full.error().display();
    auto made = prepare(*full, 0, full->duration);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_FALSE(made->sound_warning) << *made->sound_warning;
}

}  // namespace
}  // namespace qb::autoedit
