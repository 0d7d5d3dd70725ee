// The final sound of a rendered video and the clean-up of a user's recorded speech.
//
// The mix gathers every clip that will be heard (the timeline's narration, music and effect
// clips, and the sound of the video layers the scenes show), shapes each with its own ffmpeg
// chain, lowers the music under the narration, sums everything into one stereo pre-mix and
// brings it to the target loudness: a measuring pass, a gentle glue compression when the
// loudness range is wide, and a final linear loudness normalisation. The clean-up turns a
// recording's audio into the mono speech track that transcription reads.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "json/json.hpp"
#include "sound/sound.hpp"
#include "timeline/audio.hpp"

namespace qb {
struct AppState;
}
namespace qb::timeline {
struct Timeline;
}

namespace qb::sound {

// ---------------------------------------------------------------------------------------------
// The final audio mix

// One input of the mix.
struct MixClip {
    std::string path;                                 // the media file to read
    std::vector<timeline::AutomationKey> automation;  // the clip's own level curve on the timeline's clock
    double start = 0.0;                               // seconds on the timeline
    double offset = 0.0;                              // seconds skipped at the start of the file
    double duration = 0.0;                            // seconds heard on the timeline, after the speed change
    double tempo = 1.0;                               // playback speed factor, positive
    double gain_db = 0.0;
    double fade_in = 0.0;   // seconds
    double fade_out = 0.0;  // seconds
    timeline::AudioKind kind = timeline::AudioKind::sfx;
    bool operator==(const MixClip&) const = default;
};
QB_JSON_RECORD(MixClip);

// What the renderer knows of one file the timeline uses.
struct SourceProbe {
    std::optional<double> duration_sec;  // when ffmpeg reported one
    bool has_audio = false;              // whether ffmpeg listed an audio stream
    bool operator==(const SourceProbe&) const = default;
};

// The renderer's probes by the path text exactly as the timeline writes it.
using SourceTable = std::map<std::string, SourceProbe, std::less<>>;

// Clips shorter than this are not worth mixing.
inline constexpr double min_mix_clip_sec = 0.02;

// The clips of a render: the timeline's audio clips in timeline order, then the sound of the
// unmuted video layers scene by scene. `scene_starts` and `scene_lengths` hold each scene's place
// in the rendered video; `total_sec` is the video's length. What cannot be heard (a file missing
// from `sources` or without sound, a length under 0.02 s, a scene whose start or length is not a
// usable number) is left out. Never fails.
std::vector<MixClip> collect_mix_clips(const timeline::Timeline& timeline, std::span<const double> scene_starts,
                                       std::span<const double> scene_lengths, double total_sec,
                                       const SourceTable& sources);

// One stretch of narration on the timeline's clock, in seconds.
using SpeechInterval = std::pair<double, double>;

// The intervals of the voice clips, sorted by start; an interval that begins at most 0.55 s after
// the one before ends is merged into it.
std::vector<SpeechInterval> speech_intervals(std::span<const MixClip> clips);

// Why the mix cannot use a clip whatever its file holds (a speed that is not a positive number,
// a start, offset, duration, gain or fade that is not finite, no length); nothing when it can.
std::optional<std::string> mix_clip_problem(const MixClip& clip);

// The atempo filters that play at `tempo`: halves and doubles first, the rest in one step.
// Empty for 1 and for a tempo that is not a positive finite number.
std::vector<std::string> atempo_filters(double tempo);

// True for an effect file whose name marks a heavy impact (explosions, booms, big impacts,
// cannon and artillery), which gets a low shelf and a limiter.
bool is_heavy_impact(std::string_view path);

// The level curve of a music clip as (time, gain in dB) pairs: ducked 7 dB under the merged
// speech intervals, with the clip's automation added. Empty when every gain is 0.
std::vector<std::pair<double, double>> music_level_points(const MixClip& clip, std::span<const SpeechInterval> speech,
                                                          double total_sec);
// The volume filter of a music clip's level curve; nothing when the curve is flat.
std::optional<std::string> music_level_filter(const MixClip& clip, std::span<const SpeechInterval> speech,
                                              double total_sec);

// The filter chain of one usable clip, from its clock set to the seek point to its level curve.
std::string mix_clip_chain(const MixClip& clip, std::span<const SpeechInterval> speech, double total_sec);

// The pre-mix: ffmpeg's inputs and the filter graph that sums them into the label "[mix]".
struct PreMixPlan {
    std::vector<std::string> input_args;  // "-ss" "-t" "-i" per clip, or the silent lavfi source
    std::string graph;
};

// The plan for clips that mix_clip_problem accepted (no clips: silence of the whole length).
// Inputs are named "file:" and the path, so that no file name acts as an ffmpeg protocol.
PreMixPlan plan_pre_mix(std::span<const MixClip> clips, double total_sec);

// The first pass of a two-pass loudness normalisation.
struct LoudnormStats {
    double input_i = 0.0;       // integrated loudness, LUFS
    double input_tp = 0.0;      // true peak, dBTP
    double input_lra = 0.0;     // loudness range, LU
    double input_thresh = 0.0;  // gating threshold, LUFS
    double target_offset = 0.0;
    bool operator==(const LoudnormStats&) const = default;
};

// The report of a first pass in ffmpeg's output: the last "{" to the first "}" after it, as a
// JSON object whose values are numbers written as strings. Nothing when there is no such object.
std::optional<LoudnormStats> parse_loudnorm_json(std::string_view text);

// The loudnorm measuring filter for a target loudness.
std::string loudnorm_measure_filter(double target_lufs);
// The final pass: loudnorm with the measured values in linear mode, a limiter and resampling.
std::string loudnorm_final_filter(const LoudnormStats& measured, double target_lufs);
// A level pass on a finished mix that missed the target: the gain, the same limiter, resampling.
std::string level_correction_filter(double gain_db);

// The files of a mix in the render's work folder.
inline constexpr std::string_view audio_graph_file = "audio_graph.txt";
inline constexpr std::string_view mix_pre_file = "mix_pre.wav";
inline constexpr std::string_view mix_glue_file = "mix_glue.wav";
inline constexpr std::string_view mix_file = "mix.wav";
inline constexpr std::string_view mix_normalised_file = "mix_normalised.wav";

// Mixes the clips into `work_dir`/mix.wav (48 kHz stereo 16-bit PCM, `total_sec` long) at
// `target_lufs` and returns its path. Progress runs 0..0.5 over the pre-mix and 0.5..1 over the
// final pass. The final pass's result is measured (EBU R128, as the quality check does), and one
// that missed the target by more than 0.2 LU (loudnorm leaves its linear mode when the gain would
// raise the peaks past its ceiling) is brought onto it by up to three gain passes through the
// same limiter. A clip the mix cannot use, or whose path is not an absolute path of an existing
// regular file, is left out with a warning. Errors: Io for the graph file, the runners' own
// errors for the pre-mix, the measurement and the final pass, Cancelled when `cancel` says so.
// A failed or cancelled pass leaves no output of its own; the pre-mix files are removed once the
// final pass has succeeded.
Result<std::filesystem::path> mix_audio(const std::filesystem::path& ffmpeg, std::span<const MixClip> clips,
                                        double total_sec, double target_lufs, const std::filesystem::path& work_dir,
                                        const ffmpeg::ProgressCallback& progress, const ffmpeg::CancelQuery& cancel,
                                        const LogLine& log);

// The key of the mix that mix_audio makes of these clips at this length and loudness: the clips it
// uses, its pre-mix's inputs and graph, each file's size and modification time, the length, the
// target and the version of its passes. Equal keys give the same mix.
std::string mix_cache_key(std::span<const MixClip> clips, double total_sec, double target_lufs);

// ---------------------------------------------------------------------------------------------
// Clean-up of recorded speech

// The one filter chain of the clean-up: 48 kHz, a high-pass at 70 Hz, noise reduction that
// follows the noise floor, de-essing, and the first 25 ms moved to the end as silence.
inline constexpr std::string_view voice_clean_chain =
    "aresample=48000,highpass=f=70,afftdn=nr=12:nf=-40:tn=1,deesser=i=0.2:m=0.5:f=0.5,atrim=start=0.025,"
    "asetpts=PTS-STARTPTS,apad=pad_dur=0.025";

// How a recording's speech was cleaned.
struct VoiceCleanResult {
    std::string provider;             // "ffmpeg" for the local chain
    std::optional<std::string> note;  // none for the local chain
    double cost = 0.0;                // 0 for the local chain
    double duration_sec = 0.0;        // the input's length as ffmpeg reports it
    double elapsed_sec = 0.0;         // wall-clock time of the clean-up
    bool operator==(const VoiceCleanResult&) const = default;
};

// The length in the "Duration: " line of ffmpeg's banner ("01:02:03.50, start: ..." is
// 3723.5 s); nothing for "N/A", fewer than three parts or a part that is not a number.
std::optional<double> banner_duration(std::string_view stderr_text);

// Runs ffmpeg with "-hide_banner" "-nostdin" "-y" "-v" "error" and the arguments and waits for
// it. Io when it cannot start; Tool "FFmpeg failed: <last non-blank error line, at most 300
// characters>" when it fails.
Status run_ffmpeg_nostdin(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args);

// Cleans the speech of `input` into `output` (mono, 48 kHz, 16-bit PCM; the container from the
// output's extension), creating its folder. NotFound "Audio missing: <input>" when the input is
// not a file, Invalid "Can't read the length of <input>" when ffmpeg reports no length, Io when
// a folder or ffmpeg cannot be made or started, and the run's Tool error.
Result<VoiceCleanResult> clean_voice_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                           const std::filesystem::path& output, const LogLine& log);
// The same with the ffmpeg the settings choose; its Tool error when there is none.
Result<VoiceCleanResult> clean_voice_audio(AppState& state, const std::filesystem::path& input,
                                           const std::filesystem::path& output, const LogLine& log);

}  // namespace qb::sound
