// The final mix and the speech clean-up run through the real ffmpeg on audio made at test time:
// narration spoken by espeak-ng, a music bed, effects and a video with sound from ffmpeg's
// generated sources.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "sound/mix.hpp"
#include "sound/sound.hpp"
#include "sound_fixture.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"
#include "timeline/timeline.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;
using test::make_expr_wav;
using test::run_ok;
using timeline::AudioKind;

// What a finished WAV file holds, from ffprobe and from its samples.
struct WavFacts {
    std::string codec;
    int sample_rate = 0;
    int channels = 0;
    // One entry per instant, not per channel: samples holds the channels averaged, so a 10 s
    // stereo file at 48 kHz counts 480,000 here, not 960,000.
    std::size_t frames = 0;
    std::vector<float> samples;  // the channels averaged, -1..1
};

// The format comes from ffprobe and the samples from read_wav_samples. A file that cannot be read
// fails the test here but still returns, with zero frames and no samples, so callers must cope
// with an empty list.
WavFacts wav_facts(const fs::path& file) {
    WavFacts facts;
    auto probe = nlohmann::json::parse(
        run_ok({qb::test::system_ffprobe().string(), "-v", "error", "-show_streams", "-of", "json", file.string()}));
    const auto& stream = probe.at("streams").at(0);
    facts.codec = stream.value("codec_name", "");
    // ffprobe prints the sample rate as a JSON string but the channel count as a number, hence the
    // conversion for the one and not for the other.
    facts.sample_rate = std::stoi(stream.value("sample_rate", "0"));
    facts.channels = stream.value("channels", 0);
    auto bytes = base::read_file(file);
    EXPECT_TRUE(bytes);
    if (!bytes) return facts;
    auto wav = read_wav_samples(*bytes);
    EXPECT_TRUE(wav);
    if (!wav) return facts;
    // The count is taken before the samples are moved out on the next line; afterwards the source
    // vector no longer holds them.
    facts.frames = wav->samples.size();
    facts.samples = std::move(wav->samples);
    return facts;
}

// The level in dB of the samples between two times.
double rms_db(const WavFacts& wav, double from_sec, double to_sec) {
    // Seconds become sample indices: 2 s at 48 kHz is index 96,000. Only the end is clamped to the
    // file, so from_sec must lie inside it and before to_sec.
    auto first = static_cast<std::size_t>(from_sec * wav.sample_rate);
    auto last = std::min(static_cast<std::size_t>(to_sec * wav.sample_rate), wav.samples.size());
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += double(wav.samples[i]) * wav.samples[i];
    // Ten times the log of the mean square gives the RMS level. The added 1e-30 keeps digital
    // silence at -300 dB instead of minus infinity, and the floor of 1 keeps an empty range from
    // dividing by zero.
    return 10 * std::log10(sum / double(std::max<std::size_t>(last - first, 1)) + 1e-30);
}

// ffmpeg's own EBU R128 meter: the integrated loudness and the true peak of its last summary.
struct R128 {
    double integrated = 0;
    double true_peak = 0;
};

// The null muxer discards the decoded audio; what counts is the report the filter writes to stderr
// when the stream ends. The verbose frame log keeps its per-frame lines out of that text at
// ffmpeg's default log level.
R128 measure_r128(const fs::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {
        qb::test::system_ffmpeg().string(),   "-hide_banner", "-nostats", "-i", file.string(), "-filter_complex",
        "ebur128=peak=true:framelog=verbose", "-f",           "null",     "-"};
    auto out = platform::run_process(spec, std::chrono::minutes(5));
    EXPECT_TRUE(out && out->exit.success());
    R128 r;
    // A run that never started yields zeros, which also miss the loudness and peak limits the
    // tests compare with.
    if (!out) return r;
    const std::string& text = out->stderr_text;
    r.integrated = loudness_from_ebur128_report(text).value_or(0);
    // The search for the peak starts at the last summary, so an earlier "Peak:" in the output
    // cannot be taken for it. The match is case-sensitive and thus passes over the heading "True
    // peak:".
    auto summary = text.rfind("Summary:");
    auto peak = text.find("Peak:", summary == std::string::npos ? 0 : summary);
    EXPECT_NE(peak, std::string::npos) << text.substr(summary == std::string::npos ? 0 : summary);
    // Skips the five characters of "Peak:"; stod then passes over the blanks and stops at the unit
    // after the number.
    if (peak != std::string::npos) r.true_peak = std::stod(text.substr(peak + 5));
    return r;
}

// A clip of the whole file's beginning at normal speed.
MixClip mix_clip(const fs::path& path, AudioKind kind, double duration_sec, double start_sec = 0) {
    // Gain, fades and tempo keep the defaults of MixClip; tests that need others set them on the
    // returned clip.
    MixClip clip;
    clip.path = path.string();
    clip.kind = kind;
    clip.duration = duration_sec;
    clip.start = start_sec;
    return clip;
}

// The progress a mix reports, and whether it only ever went forward.
struct ProgressLog {
    std::vector<double> values;
    ffmpeg::ProgressCallback callback() {
        // The lambda holds a pointer to this log, so the log must stay in place and outlive the
        // mix that reports to it.
        return [this](double f) { values.push_back(f); };
    }
    // Equal neighbours pass, and so does an empty list, which is why the tests assert that values
    // were reported before they trust this.
    bool monotonic() const { return std::is_sorted(values.begin(), values.end()); }
};

// The lines a mix writes to its log.
struct MixLog {
    std::vector<std::string> lines;
    LogLine callback() {
        return [this](std::string_view level, std::string_view text) {
            // The views are copied into an owned string, because they need not stay valid after
            // the call. The "level: " prefix is what tests match when they look for "warn: " or
            // "info: " at the start of a line.
            lines.push_back(std::string(level) + ": " + std::string(text));
        };
    }
    bool has(std::string_view part) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

// Inputs go to media and the mix's output to work, so checks for leftover files in work never meet
// a test's own sources. The ffmpeg path comes from the base fixture and is read at each mix()
// call, so a test can swap in a fake tool first.
struct MixItest : test::SoundItest {
    fs::path media = temp.path() / "media";
    fs::path work = temp.path() / "render";
    ProgressLog progress;
    MixLog log;

    // Only the media folder is made here; the work folder is left for the mix to create.
    void SetUp() override { fs::create_directories(media); }

    // A narration WAV spoken by the local voice engine.
    fs::path narration(std::string_view name, std::string_view text) {
        auto file = media / name;
        run_ok({"espeak-ng", "-v", "en", "-s", "160", "-w", file.string(), std::string(text)});
        return file;
    }

    // Fixes the target at -14 and wires in the fixture's folder and logs. Progress and log lines
    // accumulate over several calls in one test. The default cancel query never asks to stop.
    Result<fs::path> mix(
        const std::vector<MixClip>& clips, double total, const ffmpeg::CancelQuery& cancel = [] { return false; }) {
        return mix_audio(ffmpeg, clips, total, -14, work, progress.callback(), cancel, log.callback());
    }

    // Covers the pre-mix and the glue file. The normalised file is a third intermediate, which the
    // tests of the level pass check separately.
    bool mix_files_gone() const { return !fs::exists(work / mix_pre_file) && !fs::exists(work / mix_glue_file); }
};

// Takes the whole path: a timeline is turned into clips by collect_mix_clips, the clips are mixed,
// and the finished file is measured from outside with ffprobe and ebur128.
TEST_F(MixItest, FixtureTimelineMixesToTheTargetLoudness) {
    auto first = narration("narration-1.wav", "The bridge was finished in the spring of eighteen eighty three.");
    auto second = narration("narration-2.wav", "Thousands crossed it on the first day, and nobody forgot the sight.");
    // The bed lasts 12 s under a 10 s timeline, so the exact length check further down also covers
    // a source that outlasts the mix.
    auto bed = make_expr_wav(
        media / "bed.wav",
        "0.18*sin(2*PI*220*t)+0.12*sin(2*PI*277.2*t)+0.1*sin(2*PI*329.6*t)*(0.6+0.4*sin(2*PI*0.5*t))", 12, 48'000);
    auto boom =
        make_expr_wav(media / "boom2.wav", "0.95*exp(-5*t)*sin(2*PI*55*t)+0.4*exp(-12*t)*sin(2*PI*900*t)", 1.2, 48'000);
    qb::test::VideoSpec spec;
    spec.duration_sec = 4;
    auto video = qb::test::make_video(media, "street.mp4", spec);
    ASSERT_TRUE(video) << video.error().display();

    timeline::Timeline tl;
    for (int i = 0; i < 2; ++i) {
        timeline::Scene scene;
        scene.id = fmt::format("s{}", i);
        scene.duration = 5;
        tl.scenes.push_back(scene);
    }
    // The layer's start counts from its own scene. It sits in the second scene, after one of 5 s,
    // so its sound belongs at 5.5 s of the mix.
    timeline::Layer layer;
    layer.id = "street";
    layer.start = 0.5;
    layer.source = timeline::LayerSourceVideo{video->string(), 0.0, 2.5, false, -6.0};
    tl.scenes[1].layers.push_back(layer);
    auto clip = [](std::string id, AudioKind kind, const fs::path& path, double start) {
        timeline::AudioClip c;
        c.id = std::move(id);
        c.kind = kind;
        c.path = path.string();
        c.start = start;
        return c;
    };
    // Audio clips, unlike layers, are placed on the timeline as a whole: the second narration at
    // 5.3 s falls in the second scene.
    tl.audio.push_back(clip("n1", AudioKind::voice, first, 0.4));
    tl.audio.push_back(clip("n2", AudioKind::voice, second, 5.3));
    auto music = clip("bed", AudioKind::music, bed, 0);
    music.volume_db = -10;
    music.fade_in = 0.5;
    music.fade_out = 1.5;
    tl.audio.push_back(music);
    // The 1.2 s effect runs from 4.2 s to 5.4 s and so sounds across the scene boundary at 5 s.
    auto hit = clip("hit", AudioKind::sfx, boom, 4.2);
    hit.volume_db = -4;
    tl.audio.push_back(hit);

    const auto starts = timeline::scene_start_times(tl);
    const std::vector<double> lengths = {5, 5};
    const double total = timeline::timeline_duration(tl);
    ASSERT_DOUBLE_EQ(total, 10);
    // The table is keyed by the same path strings the clips and the layer carry, so a differently
    // spelled path would not match its probe.
    SourceTable sources;
    for (const auto& path : {first, second, bed, boom, *video}) {
        auto probe = ffmpeg::probe_media_file(qb::test::system_ffprobe(), path);
        ASSERT_TRUE(probe) << probe.error().display();
        sources[path.string()] = SourceProbe{probe->duration_sec, probe->audio_streams > 0};
    }

    // Four audio clips and the sound of the video layer make five; the layer's clip comes last,
    // which the next checks rely on.
    auto clips = collect_mix_clips(tl, starts, lengths, total, sources);
    ASSERT_EQ(clips.size(), 5u);
    EXPECT_EQ(clips.back().tempo, 2.5);
    EXPECT_NEAR(clips.back().duration, 1.6, 0.01);  // 4 s of the file at speed 2.5

    auto out = mix(clips, total);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    EXPECT_EQ(*out, work / "mix.wav");

    auto facts = wav_facts(*out);
    EXPECT_EQ(facts.codec, "pcm_s16le");
    EXPECT_EQ(facts.sample_rate, 48'000);
    EXPECT_EQ(facts.channels, 2);
    // One frame of tolerance on 480,000: the mix must neither cut a tail short nor let one run
    // over.
    EXPECT_NEAR(double(facts.frames), total * 48'000, 1.0);

    auto r128 = measure_r128(*out);
    EXPECT_NEAR(r128.integrated, -14, 1.0);
    EXPECT_LE(r128.true_peak, -1.0);
    EXPECT_TRUE(mix_files_gone());
    // Unlike the intermediates, the filter graph stays behind; other tests read it to see what was
    // mixed.
    EXPECT_TRUE(fs::exists(work / "audio_graph.txt"));

    ASSERT_FALSE(progress.values.empty());
    EXPECT_TRUE(progress.monotonic());
    EXPECT_EQ(progress.values.back(), 1.0);
    EXPECT_TRUE(log.has("Mix loudness before normalization")) << log.all();
}

TEST_F(MixItest, MusicIsDuckedSevenDecibelsUnderSpeech) {
    auto tone = make_expr_wav(media / "tone.wav", "0.02*sin(2*PI*440*t)", 24, 48'000);
    // The voice clip is digital silence, so the tone is the only thing heard. A drop in level can
    // then come only from where the voice clip lies, not from its loudness.
    auto silence = make_expr_wav(media / "silent-voice.wav", "0", 10, 48'000);
    const MixClip music = mix_clip(tone, AudioKind::music, 24);
    // The speech lies from 10 s to 20 s. With the ramps the music is lowered between 9.75 s and
    // 20.55 s, so the windows measured below (2–9, 11–19 and 21.5–23.5 s) each see a steady level.
    const MixClip voice = mix_clip(silence, AudioKind::voice, 10, 10);

    auto out = mix({music, voice}, 24);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    auto facts = wav_facts(*out);
    // Away from the ramps: 0.25 s before the speech and 0.55 s after it.
    const double before = rms_db(facts, 2, 9);
    const double under = rms_db(facts, 11, 19);
    const double after = rms_db(facts, 21.5, 23.5);
    // Comparing differences makes the check independent of the gain the normalisation adds to the
    // whole file. Equal levels before and after show that this gain did not drift in between.
    EXPECT_NEAR(before - under, 7, 0.5) << log.all();
    EXPECT_NEAR(after - under, 7, 0.5);
    EXPECT_NEAR(before, after, 0.2);
    // Ducking widens the loudness range past the glue threshold; the glue file goes with the rest.
    EXPECT_TRUE(log.has("gentle glue compression")) << log.all();
    EXPECT_TRUE(mix_files_gone());
}

// An explainer's sound: narration over a bed, with short sharp effects. Raising it to the target
// would lift the effects' peaks past the ceiling, so loudnorm rides it dynamically, which alone
// ended about a LU under the target.
TEST_F(MixItest, APeakyMixOfNarrationAndSharpEffectsReachesTheTargetLoudness) {
    auto voice = narration("voice.wav",
                           "This is the one thing most people never notice about the ocean. Every wave carries "
                           "energy across thousands of kilometres. So what happens next?");
    auto bed = make_expr_wav(media / "bed.wav", "0.1*sin(2*PI*220*t)+0.08*sin(2*PI*330*t)", 14, 48'000);
    // The envelope restarts every 2.5 s, giving six clicks in 14 s. Each falls to about 5 % within
    // 50 ms (e^-3), so the peaks are high while the average loudness stays low.
    auto clicks = make_expr_wav(media / "clicks.wav", "0.95*exp(-60*mod(t,2.5))*sin(2*PI*2500*t)", 14, 48'000);
    auto speech = mix_clip(voice, AudioKind::voice, 9, 2);
    speech.gain_db = -6;
    auto music = mix_clip(bed, AudioKind::music, 14);
    music.gain_db = -8;
    auto effects = mix_clip(clicks, AudioKind::sfx, 14);

    auto out = mix({speech, music, effects}, 14);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    auto r128 = measure_r128(*out);
    // Tighter than the 1 dB allowed in the fixture test: a mix left about a LU short by loudnorm
    // would fail here.
    EXPECT_NEAR(r128.integrated, -14, 0.3) << log.all();
    EXPECT_LE(r128.true_peak, -1.0);
    EXPECT_TRUE(log.has("level corrected")) << log.all();
    EXPECT_TRUE(mix_files_gone());
    EXPECT_FALSE(fs::exists(work / mix_normalised_file));
    auto facts = wav_facts(*out);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_NEAR(double(facts.frames), 14 * 48'000, 1.0);
}

// Sharp clicks over near silence: loudnorm cannot raise them to the target without passing its
// peak ceiling, and a raise past a few decibels would only drive the limiter. The level pass stops
// at +3 dB and says how far under the target the mix stays; the peaks stay under -1 dBTP.
TEST_F(MixItest, ALevelPassRaisesTheNormalisedMixByAtMostThreeDecibelsAndLogsTheMiss) {
    // Six clicks in 9 s, each down to 1/e after 2.5 ms: almost no energy under a nearly full-scale
    // peak.
    auto clicks = make_expr_wav(media / "sparse.wav", "0.99*exp(-400*mod(t,1.5))*sin(2*PI*3000*t)", 9, 48'000);
    auto out = mix({mix_clip(clicks, AudioKind::sfx, 9)}, 9);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    auto r128 = measure_r128(*out);
    EXPECT_LE(r128.true_peak, -1.0) << log.all();
    // The mix must still be clearly short of the target, by more than 0.2; otherwise the cap was
    // not what held it back.
    EXPECT_LT(r128.integrated, -14.2) << log.all();
    EXPECT_TRUE(log.has("the level correction stops at +3.0 dB")) << log.all();
    EXPECT_FALSE(log.has("corrected by +3.1")) << log.all();
    EXPECT_FALSE(fs::exists(work / mix_normalised_file));
}

// The limiters of the mix give back the time they look ahead: a click leaves the mix at the instant
// it went in, to the sample's millisecond, through the normalisation and the level passes.
TEST_F(MixItest, NoLimiterDelaysTheMix) {
    // The click is a flat 2 ms pulse, 96 samples at 48 kHz, with a steep front that marks its
    // start. The tone beneath it is some 39 dB quieter.
    auto clicks = make_expr_wav(media / "click.wav", "0.9*between(t,1.5,1.502)+0.01*sin(2*PI*200*t)", 4, 48'000);
    auto out = mix({mix_clip(clicks, AudioKind::sfx, 4)}, 4);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    const auto facts = wav_facts(*out);
    float loudest = 0;
    for (float v : facts.samples) loudest = std::max(loudest, std::abs(v));
    // The mix changes the gain, so the threshold is relative: the first sample above half the
    // loudest one. The quiet tone stays far below that and cannot pass for the click.
    auto onset =
        std::find_if(facts.samples.begin(), facts.samples.end(), [&](float v) { return std::abs(v) > 0.5f * loudest; });
    ASSERT_NE(onset, facts.samples.end());
    // The 1 ms of tolerance is 48 samples; a limiter whose look-ahead was not given back would
    // push the onset later by that delay.
    EXPECT_NEAR(double(onset - facts.samples.begin()) / 48'000, 1.5, 0.001) << log.all();
}

// A level pass that fails costs only the correction: the normalised mix is the result.
TEST_F(MixItest, AFailedLevelPassKeepsTheNormalisedMix) {
    // The script fails only when its arguments contain "dB,alimiter", the mark of the level pass,
    // and hands other calls to the real ffmpeg. The pre-mix and the normalisation therefore do
    // run, and just the last step breaks.
    ffmpeg = qb::test::write_fake_tool(
        temp.path() / "fake" / "ffmpeg",
        fmt::format("case \"$*\" in *\"dB,alimiter\"*) echo 'level pass broke' >&2; exit 1;; esac\nexec '{}' \"$@\"\n",
                    qb::test::system_ffmpeg().string()));
    auto clicks = make_expr_wav(media / "sparse.wav", "0.99*exp(-400*mod(t,1.5))*sin(2*PI*3000*t)", 9, 48'000);
    auto out = mix({mix_clip(clicks, AudioKind::sfx, 9)}, 9);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    EXPECT_TRUE(log.has("The level correction failed")) << log.all();
    EXPECT_TRUE(log.has("the mix stays as normalized")) << log.all();
    EXPECT_NEAR(double(wav_facts(*out).frames), 9 * 48'000, 1.0);
    EXPECT_LE(measure_r128(*out).true_peak, -1.0);
    EXPECT_FALSE(fs::exists(work / mix_normalised_file));
}

// A camera file whose sound begins 0.6 s after its picture: the picture is shown on the file's
// clock, so the sound must start that much after the layer does, not with it.
TEST_F(MixItest, AVideoWhoseSoundStartsLateKeepsItsSoundBesideItsPicture) {
    // The -itsoffset option applies to the input that follows it, so the sine is shifted by 0.6 s
    // and the test picture is not.
    auto video = qb::test::make_with_ffmpeg({"-f",         "lavfi",
                                             "-i",         "testsrc=s=160x90:r=25:d=3",
                                             "-itsoffset", "0.6",
                                             "-f",         "lavfi",
                                             "-i",         "sine=f=1000:r=48000:d=2",
                                             "-map",       "0:v",
                                             "-map",       "1:a",
                                             "-c:v",       "libx264",
                                             "-preset",    "ultrafast",
                                             "-c:a",       "aac"},
                                            media / "late-sound.mp4");
    ASSERT_TRUE(video) << video.error().display();
    auto probe =
        nlohmann::json::parse(run_ok({qb::test::system_ffprobe().string(), "-v", "error", "-select_streams", "a",
                                      "-show_entries", "stream=start_time", "-of", "json", video->string()}));
    // The expected delay is read back from the file, as encoder and container may shift it a
    // little from 0.6 s. The check after it makes sure the sound really starts late; without that
    // the test would prove nothing.
    const double late = std::stod(probe.at("streams").at(0).at("start_time").get<std::string>());
    ASSERT_GT(late, 0.4);

    auto layer = mix_clip(*video, AudioKind::sfx, 2.5, 0.5);
    layer.fade_in = 0.04;
    auto out = mix({layer}, 3.5);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    auto facts = wav_facts(*out);
    // The first sample above 0.05 counts as the start of the sound. With the layer at 0.5 s and a
    // delay near 0.6 s it is expected around 1.1 s.
    auto heard = std::find_if(facts.samples.begin(), facts.samples.end(), [](float s) { return std::abs(s) > 0.05f; });
    ASSERT_NE(heard, facts.samples.end());
    const double first_sound_sec = double(heard - facts.samples.begin()) / 48'000;
    // AAC's first frame fades in over a few milliseconds; the fade-in adds another 40 ms at most.
    EXPECT_NEAR(first_sound_sec, 0.5 + late, 0.06) << "sound expected at " << 0.5 + late;
}

// With no clips the length alone decides the result: 3.3 s at 48 kHz is 158,400 frames, and each
// sample must be exactly zero, so not even dither is allowed.
TEST_F(MixItest, EmptyTimelineGivesExactSilenceWithoutLoudnessPasses) {
    auto out = mix({}, 3.3);
    ASSERT_TRUE(out) << out.error().display();
    auto facts = wav_facts(*out);
    EXPECT_EQ(facts.sample_rate, 48'000);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.frames, 158'400u);
    EXPECT_TRUE(std::all_of(facts.samples.begin(), facts.samples.end(), [](float s) { return s == 0; }));
    auto graph = base::read_file(work / "audio_graph.txt");
    ASSERT_TRUE(graph);
    // The graph merely passes its one input through: no amix and no limiter for an empty mix.
    EXPECT_EQ(*graph, "[0:a]anull[mix]");
    // Neither the silent rule nor a measurement: no loudness pass ran.
    EXPECT_TRUE(log.lines.empty()) << log.all();
    EXPECT_TRUE(mix_files_gone());
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 1.0);
    EXPECT_TRUE(progress.monotonic());
}

// Unlike the empty timeline, this mix has a clip, so it goes through the loudness rule, and it is
// the rule for practically silent mixes that ends the work. 2.5 s gives 120,000 frames.
TEST_F(MixItest, SilentClipsSkipTheNormalisation) {
    auto silence = make_expr_wav(media / "quiet.wav", "0", 2, 48'000);
    auto out = mix({mix_clip(silence, AudioKind::voice, 2)}, 2.5);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(log.has("Mix is practically silent – loudness normalization skipped")) << log.all();
    EXPECT_FALSE(log.has("Mix loudness before normalization"));
    auto facts = wav_facts(*out);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.frames, 120'000u);
    EXPECT_TRUE(mix_files_gone());
}

TEST_F(MixItest, UnusableClipsAreLeftOutWithALogLine) {
    auto tone = make_expr_wav(media / "tone.wav", "0.3*sin(2*PI*330*t)", 2, 48'000);
    auto base_clip = [&] { return mix_clip(tone, AudioKind::sfx, 1); };
    std::vector<MixClip> clips;
    // NaN is listed because its comparisons come out false: a plain test for "zero or less" would
    // let it through.
    for (double tempo : {0.0, -1.0, std::nan("")}) {
        clips.push_back(base_clip());
        clips.back().tempo = tempo;
    }
    // Four kinds of path to refuse: an ffmpeg protocol string, a relative name, a file that does
    // not exist, and a folder, which exists but is no file.
    for (std::string path : {"concat:" + tone.string() + "|" + tone.string(), std::string("tone.wav"),
                             (media / "missing.wav").string(), media.string()}) {
        clips.push_back(base_clip());
        clips.back().path = path;
    }
    // One usable clip goes in last, so the mix must carry on past the seven refused ones (three
    // speeds and four paths) and still succeed.
    clips.push_back(base_clip());

    auto out = mix(clips, 2);
    ASSERT_TRUE(out) << out.error().display() << "\n" << log.all();
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.starts_with("warn: Audio clip "); }),
              7)
        << log.all();
    EXPECT_TRUE(log.has("its speed 0 is not a positive number"));
    EXPECT_TRUE(log.has("left out of the mix: it is not an absolute path of an existing file"));
    auto graph = base::read_file(work / "audio_graph.txt");
    ASSERT_TRUE(graph);
    // Only the usable clip may reach the graph; a refused clip that still got an input would raise
    // this count.
    EXPECT_NE(graph->find("amix=inputs=1:"), std::string::npos) << *graph;
}

TEST_F(MixItest, CancelDuringThePreMixLeavesNoMixFiles) {
    auto tone = make_expr_wav(media / "tone.wav", "0.3*sin(2*PI*330*t)", 30, 48'000);
    // The first question comes as ffmpeg has started, the second while it runs.
    int asked = 0;
    // Answering yes from the second question on lets the run begin before it is stopped, so the
    // cancel meets a working ffmpeg and not a mix that never started.
    auto out = mix({mix_clip(tone, AudioKind::music, 30)}, 30, [&] { return ++asked >= 2; });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(mix_files_gone());
    EXPECT_FALSE(fs::exists(work / mix_file));
    // The pre-mix accounts for the first half of the progress, so a mix stopped there must not
    // have reported more than 0.5.
    for (double p : progress.values) EXPECT_LE(p, 0.5);
}

TEST_F(MixItest, FailedPreMixIsTheRunnersErrorAndLeavesNoFile) {
    auto text = media / "notes.wav";
    // The file exists under an absolute path, so it is not left out like the unusable clips above;
    // the failure comes from ffmpeg when it tries to read it.
    std::ofstream(text) << "this is not audio at all\n";
    auto out = mix({mix_clip(text, AudioKind::voice, 1)}, 2);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(out.error().display().starts_with("FFmpeg failed: ")) << out.error().display();
    EXPECT_TRUE(mix_files_gone());
}

// The key of a mix follows what it is made of: each clip's own settings, its file (a new file
// under the old name has another size or modification time), the length and the target; a clip
// the mix leaves out changes nothing, and the same inputs give the same key.
TEST(MixCacheKey, FollowsTheClipsTheirFilesTheLengthAndTheTarget) {
    qb::test::TempDir dir;
    const fs::path voice = dir.path() / "voice.wav";
    const fs::path music = dir.path() / "music.wav";
    // Plain text will do as the files' content, since making a key does not need them to be audio.
    ASSERT_TRUE(base::write_file_atomic(voice, "voice bytes"));
    ASSERT_TRUE(base::write_file_atomic(music, "music bytes"));
    MixClip spoken{.path = voice.string(), .start = 0.5, .duration = 2.0, .kind = timeline::AudioKind::voice};
    MixClip bed{.path = music.string(), .duration = 4.0, .gain_db = -12, .kind = timeline::AudioKind::music};
    const std::vector<MixClip> clips = {spoken, bed};
    const auto key = mix_cache_key(clips, 4.0, -14);
    EXPECT_EQ(mix_cache_key(clips, 4.0, -14), key);

    auto refused = clips;
    refused.push_back(MixClip{.path = (dir.path() / "missing.wav").string(), .duration = 1.0});
    EXPECT_EQ(mix_cache_key(refused, 4.0, -14), key) << "a clip the mix leaves out";

    struct Case {
        const char* what;
        // Each case edits a copy of the base clips. Length and target default to the base values,
        // so a case differs from the reference key in one respect.
        std::function<void(std::vector<MixClip>&)> change;
        double total = 4.0;
        double target = -14;
    };
    const Case cases[] = {
        {"the music's gain", [](auto& c) { c[1].gain_db = -10; }},
        {"the voice's start", [](auto& c) { c[0].start = 0.6; }},
        {"a fade", [](auto& c) { c[1].fade_out = 1.0; }},
        {"the clips' order", [](auto& c) { std::swap(c[0], c[1]); }},
        {"a clip fewer", [](auto& c) { c.pop_back(); }},
        {"the length", [](auto&) {}, 4.5},
        {"the target", [](auto&) {}, 4.0, -16},
    };
    for (const auto& c : cases) {
        auto changed = clips;
        c.change(changed);
        EXPECT_NE(mix_cache_key(changed, c.total, c.target), key) << c.what;
    }

    // The music file made again: another modification time, then another size.
    const auto time = fs::last_write_time(music);
    // Only the modification time changes here. Setting it back must bring the old key back, which
    // shows that nothing else about the file had moved the key.
    fs::last_write_time(music, time - std::chrono::hours(1));
    EXPECT_NE(mix_cache_key(clips, 4.0, -14), key) << "an older file under the same name";
    fs::last_write_time(music, time);
    EXPECT_EQ(mix_cache_key(clips, 4.0, -14), key);
    ASSERT_TRUE(base::write_file_atomic(music, "other music, longer"));
    // Writing the file gave it a new time, so the old one is restored: what remains different is
    // the size, 19 bytes instead of 11.
    fs::last_write_time(music, time);
    EXPECT_NE(mix_cache_key(clips, 4.0, -14), key) << "a file of another size";
}

TEST_F(MixItest, RefusesALengthOrTargetItCannotMix) {
    EXPECT_EQ(mix({}, 0).error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(mix({}, std::nan("")).error().kind(), ErrorKind::Invalid);
    // Only the target is at fault here: other tests mix 2 s without trouble, but a target of +3 is
    // refused.
    auto loud = mix_audio(ffmpeg, {}, 2, 3, work, {}, {}, {});
    EXPECT_EQ(loud.error().kind(), ErrorKind::Invalid);
}

// ---------------------------------------------------------------------------------------------
// Clean-up of recorded speech

struct VoiceCleanItest : test::SoundItest {
    MixLog log;
};

TEST_F(VoiceCleanItest, MonoFortyEightKilohertzOfTheSameLengthWithTheClickInPlace) {
    // Stereo 44.1 kHz with a faint hum and a click at 2.000 s.
    auto input = temp.path() / "recording.wav";
    // The click lasts 0.5 ms, about 22 samples at 44.1 kHz, and is some 38 dB above the hum, so
    // noise reduction leaves it easy to find.
    const std::string channel = "if(between(t,2,2.0005),0.8,0)+0.01*sin(2*PI*300*t)";
    // The expression is written once per channel, separated by the bar, which makes the input
    // stereo with both sides alike.
    run_ok({ffmpeg.string(), "-v", "error", "-y", "-f", "lavfi", "-i",
            fmt::format("aevalsrc=exprs='{0}|{0}':s=44100:d=10", channel), "-c:a", "pcm_s16le", input.string()});
    // Neither of the two folders exists yet, so the clean-up has to create them for its output.
    auto output = temp.path() / "clean" / "nested" / "voice.wav";

    auto result = clean_voice_audio(ffmpeg, input, output, log.callback());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->provider, "ffmpeg");
    EXPECT_FALSE(result->note);
    EXPECT_EQ(result->cost, 0);
    EXPECT_DOUBLE_EQ(result->duration_sec, 10.0);
    EXPECT_GE(result->elapsed_sec, 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("info: Voice cleaned locally (FFmpeg denoise) in ")) << log.lines[0];
    EXPECT_TRUE(log.lines[0].ends_with("s"));

    auto facts = wav_facts(output);
    EXPECT_EQ(facts.codec, "pcm_s16le");
    EXPECT_EQ(facts.sample_rate, 48'000);
    EXPECT_EQ(facts.channels, 1);
    // 10 s at 48 kHz: the resampling from 44.1 kHz and the dropped start must not change the
    // length by a single frame.
    EXPECT_EQ(facts.frames, 480'000u);
    // Compared by absolute value, because the click may come out of the filters with its largest
    // swing below zero.
    auto loudest = std::max_element(facts.samples.begin(), facts.samples.end(),
                                    [](float a, float b) { return std::abs(a) < std::abs(b); });
    const double click_sec = double(loudest - facts.samples.begin()) / 48'000;
    // The chain drops the first 25 ms, and ffmpeg 5.1's noise reduction delays its output by the
    // same 25 ms (1,200 samples at 48 kHz): the speech keeps its place against the picture.
    EXPECT_NEAR(click_sec, 2.000, 0.001);
}

TEST_F(VoiceCleanItest, ErrorsInTheOrderOfTheSteps) {
    auto missing = clean_voice_audio(ffmpeg, temp.path() / "nothing.wav", temp.path() / "o.wav", log.callback());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().display(), "NOT_FOUND: Audio missing: " + (temp.path() / "nothing.wav").string());

    // A folder exists but is no audio file, so it gets the same error kind as a missing one.
    auto folder = clean_voice_audio(ffmpeg, temp.path(), temp.path() / "o.wav", log.callback());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), ErrorKind::NotFound);

    auto text = temp.path() / "notes.txt";
    std::ofstream(text) << "not audio\n";
    // This file is there, so the first check passes and the next step fails: no length can be read
    // from plain text.
    auto unreadable = clean_voice_audio(ffmpeg, text, temp.path() / "o.wav", log.callback());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(unreadable.error().display(), "Can't read the length of " + text.string());

    // A colon in the file name does not make it an ffmpeg protocol.
    auto wav = temp.path() / "concat:x.wav";
    make_expr_wav(wav, "0.1*sin(2*PI*300*t)", 1, 44'100);
    auto odd = clean_voice_audio(ffmpeg, wav, temp.path() / "odd.wav", log.callback());
    ASSERT_TRUE(odd) << odd.error().display();
    EXPECT_DOUBLE_EQ(odd->duration_sec, 1.0);

    // ffmpeg picks the container from the output's extension. An unknown one makes it fail after
    // the input was accepted, so the error is of the Tool kind.
    auto bad_output = clean_voice_audio(ffmpeg, wav, temp.path() / "voice.no-such-format", log.callback());
    ASSERT_FALSE(bad_output);
    EXPECT_EQ(bad_output.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(bad_output.error().display().starts_with("FFmpeg failed: ")) << bad_output.error().display();

    // A tool that cannot be started gives Io, while one that ran and failed gives Tool; callers
    // can tell the two apart by the kind.
    auto no_tool = clean_voice_audio(temp.path() / "no-ffmpeg", wav, temp.path() / "o.wav", log.callback());
    ASSERT_FALSE(no_tool);
    EXPECT_EQ(no_tool.error().kind(), ErrorKind::Io);
}

TEST_F(VoiceCleanItest, FailureTextIsTheLastNonBlankLineCutTo300Characters) {
    const std::string long_line(350, 'x');
    // The fake prints an early line, the long line, then an empty and a blanks-only one. The
    // message must skip the last two, ignore the first and keep 300 of the 350 characters.
    auto fake =
        qb::test::write_fake_tool(temp.path() / "fake" / "ffmpeg", "echo 'first problem' >&2\necho '" + long_line +
                                                                       "' >&2\necho '' >&2\necho '   ' >&2\nexit 1");
    auto failed = run_ffmpeg_nostdin(fake, {"-i", "x"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(failed.error().display(), "FFmpeg failed: " + std::string(300, 'x'));

    // With nothing but blank lines on stderr there is no text to quote, and the message is the
    // bare prefix.
    auto blank = qb::test::write_fake_tool(temp.path() / "fake2" / "ffmpeg", "echo '' >&2\nexit 3");
    EXPECT_EQ(run_ffmpeg_nostdin(blank, {}).error().display(), "FFmpeg failed: ");

    auto fine = qb::test::write_fake_tool(temp.path() / "fake3" / "ffmpeg", "exit 0");
    EXPECT_TRUE(run_ffmpeg_nostdin(fine, {}));
}

}  // namespace
}  // namespace qb::sound
