// The sound of a production: the beat and loudness analysis of music files, the WAV reader and
// the placement of an effect by its loudest instant, the fitting of a music track to the length a
// video needs, and music composed for a production by the cloud. The final audio mix of a render
// and the clean-up of recorded speech are in mix.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::cloud {
class CloudSession;
}
namespace qb::jobs {
struct JobContext;
}

namespace qb::sound {

// Receives one log line of a long operation with its level ("info", "warn" or "error"); the
// caller writes it into its job's log.
using LogLine = std::function<void(std::string_view level, std::string_view text)>;

// The lines of a job's own log (append_job_log).
LogLine job_log(const jobs::JobContext& job);

// ---------------------------------------------------------------------------------------------
// Beat and loudness analysis

// The format and algorithm version of a MusicMap; a cached map of any other version is redone.
inline constexpr std::uint32_t music_map_version = 2;
// The sample rate every analysis decodes to (mono, 32-bit float).
inline constexpr int analysis_sample_rate = 22'050;
// The floor of every loudness reading, in LUFS.
inline constexpr double loudness_floor_lufs = -70.0;

// One strong onset; its JSON form is the pair [time, strength].
struct Onset {
    double time_sec = 0.0;  // rounded to 3 decimals
    double strength = 0.0;  // 0 to 1, rounded to 2 decimals
    bool operator==(const Onset&) const = default;
};

// The rhythm and level of one music file. Times are seconds from the start of the decoded audio.
struct MusicMap {
    std::uint32_t version = music_map_version;
    double duration = 0.0;              // length of the decoded audio, 3 decimals
    double bpm = 0.0;                   // 60, 60.5, ..., 180; 0 when no tempo was found
    double confidence = 0.0;            // 0 to 1, 3 decimals; 0 without a tempo
    std::vector<double> beats;          // ascending, 3 decimals; empty without a tempo
    std::vector<double> downbeats;      // every fourth beat from the best bar phase; empty below 8 beats
    std::vector<Onset> onsets;          // ascending in time
    double lufs = loudness_floor_lufs;  // integrated loudness, -70 at the floor
    double start = 0.0;                 // where audible music begins, 3 decimals
    double end = 0.0;                   // where audible music ends, 3 decimals, never past the duration
    bool operator==(const MusicMap&) const = default;
};
QB_JSON_RECORD(MusicMap);

// The map of a file: from the cache when a map of this version is stored for the file's path,
// size and modification time, else decoded with `ffmpeg` and analysed. Absent when ffmpeg cannot
// start or yields less than one second of audio. Only an analysis of a complete decode with a
// successful loudness measurement is stored, so a failed run is tried again next time.
std::optional<MusicMap> analyze_beats(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// The analysis of decoded audio (22,050 Hz mono, -1..1): everything but `lufs`, which stays at
// the floor. analyze_beats hands it at least one second; shorter audio has no tempo.
MusicMap analyze_samples(std::span<const float> samples);

// The integrated loudness of the file's audio in LUFS; -70 when it cannot be measured or is
// -70 or lower.
double measure_loudness(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);
// The same, but nothing when there is no measurement at all: ffmpeg could not start, failed, or
// printed no summary with a readable integrated loudness. Silence is a measurement (-70).
std::optional<double> try_measure_loudness(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);
// The arguments of that measuring run of ffmpeg over `file` (its report is standard error).
std::vector<std::string> loudness_measure_args(const std::filesystem::path& file);
// The integrated loudness in the last "Summary:" of the ebur128 filter's report: the first word
// after its first "I:", held to -70 at the floor; nothing without a summary or a number there.
std::optional<double> loudness_from_ebur128_report(std::string_view report);
// measure_loudness served from and stored in the file's loudness cache entry; only a real
// measurement is stored.
double measure_loudness_cached(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// The folder `name` of the sound caches: "app.orvante/<name>" in $XDG_CACHE_HOME (an absolute
// value), else in ~/.cache. Created on every call with mode 0700; refused (nothing) when it, or
// the application's folder above it, is a link, not a folder, or belongs to someone else.
std::optional<std::filesystem::path> sound_cache_dir(std::string_view name);
// The whole content of a regular cache file, never read through a link; nothing otherwise.
std::optional<std::string> read_cache_file(const std::filesystem::path& path);
// The folder of the analysis cache: sound_cache_dir("beats").
std::optional<std::filesystem::path> beats_cache_dir();
// The cache key of a file: "<path>|<size>|<modification time in ns>|v2".
std::string beats_cache_key(std::string_view path_text, std::uintmax_t size_bytes, std::int64_t mtime_ns);
// The MusicMap cache file of a file ("<16 hex digits of the key's hash>.json" in the cache
// folder); nothing when the file's size and time cannot be read or the folder is refused.
std::optional<std::filesystem::path> beats_cache_path(const std::filesystem::path& file);

// The ffmpeg for the analyses of the edit stage: the "bin" folder three levels above `file`
// (the application data folder's, for a file in a production's folder) first, then PATH.
std::optional<std::filesystem::path> locate_ffmpeg_binary(const std::optional<std::filesystem::path>& file);

// ---------------------------------------------------------------------------------------------
// WAV samples and the placement of an effect by its loudest instant

// The samples of a WAV file, each frame's channels averaged, on the scale -1..1.
struct WavSamples {
    std::uint32_t sample_rate = 0;
    std::vector<float> samples;
    bool operator==(const WavSamples&) const = default;
};

// Parses a whole RIFF/WAVE file: 16, 24 and 32-bit integer PCM and 32-bit float, the extensible
// format, chunks in any order with their pad bytes. Nothing for anything else.
std::optional<WavSamples> read_wav_samples(std::string_view bytes);

// The time in seconds of the middle of the loudest 25 ms window (stepped by 2.5 ms); the middle
// of the sound when it is shorter than one window. Nothing for a sound without samples.
std::optional<double> loudest_instant(const WavSamples& wav);

// Where an effect goes on the timeline so that its loudest instant lands on a hit time.
struct PeakPlacement {
    double start = 0.0;   // where the clip begins on the timeline, seconds, 0 or more
    double in_sec = 0.0;  // seconds skipped at the start of the file, 0 or more
    bool operator==(const PeakPlacement&) const = default;
};

// The peak assumed for a file that cannot be read.
inline constexpr double default_peak_sec = 0.05;

// The placement for a file's peak and a wanted hit time.
PeakPlacement place_peak(double peak_sec, double hit_sec);
// The placement of the WAV file at `path` for `hit_sec`. The peak of each path is found once per
// process (a failed read counts as 0.05 s and is remembered too).
PeakPlacement sound_peak_time(const std::filesystem::path& path, double hit_sec);

// ---------------------------------------------------------------------------------------------
// Fitting music to length

// A piece of the source in the bar-based loop; no end: to the end of the file.
struct LoopSegment {
    double start_sec = 0.0;
    std::optional<double> end_sec;
    bool operator==(const LoopSegment&) const = default;
};

// The bar-based loop of a track: its beginning up to bar v, the bars from u to v n more times,
// and its ending from bar u on, joined on the bars by short equal-power crossfades.
struct BarLoopPlan {
    double u = 0.0;           // the first bar start of the repeated section
    double v = 0.0;           // the bar start at its end
    int repeats = 0;          // n: how often the section repeats beyond the first pass
    double length_sec = 0.0;  // M - u + v + n (v - u)
    std::vector<LoopSegment> segments;
    std::string graph;      // the filter graph
    std::string out_label;  // the label of its last crossfade
};

// The plan for a map and a needed length; nothing when the map has no usable grid, no bar pair
// fits or 41 or more repetitions would be needed.
std::optional<BarLoopPlan> plan_bar_loop(const MusicMap& map, double needed_sec);

// The plain loop: whole copies of the track joined by triangular crossfades, cut to length.
struct PlainLoopPlan {
    double crossfade_sec = 0.0;
    int copies = 0;
    std::string graph;
    std::string out_label;
};

// The plan for a source and a needed length; nothing when fewer than 2 copies are needed.
std::optional<PlainLoopPlan> plan_plain_loop(double source_sec, double needed_sec);

// The part of the file name before its last "." ("music" when there is no usable name).
std::string music_file_stem(const std::filesystem::path& source);

// A track at least `needed_sec` long made from `source` (`source_sec` long), beside it:
// "<stem>_bars<N>.m4a" by bar-based looping, else "<stem>_loop<N>.m4a" by plain looping (N the
// needed length rounded up), reused when it exists. The source itself when it is long enough or
// cannot be looped. Fails with Io when ffmpeg cannot start and Other "Music loop failed: ..."
// when the plain loop fails. A failed run leaves no output behind.
Result<std::filesystem::path> loop_music_to_length(const std::filesystem::path& ffmpeg,
                                                   const std::filesystem::path& source, double source_sec,
                                                   double needed_sec);

// ---------------------------------------------------------------------------------------------
// Custom generated music

// At most two tone words from the share a..b of the list: the text before each entry's first
// comma, trimmed, empty ones and repeats of the word before dropped, joined by ", ".
std::string slice_word_list(std::span<const std::string> tones, double a, double b);

// The composer's brief (at most 1,800 characters) from the music mood, the production's music
// direction, the cue list (the video type's guidance first, then each scene's cue) and the
// scenes' tones.
std::string build_music_prompt(std::string_view mood, std::optional<std::string_view> direction,
                               std::span<const std::string> cues, std::span<const std::string> tones);

// The seconds asked of the composer: held to 10..300 and rounded up.
double custom_music_seconds(double requested_sec);

// The file of a composed track: "music_<SHA-256 of "music|<seconds>|<brief>">.mp3".
std::filesystem::path custom_music_path(const std::filesystem::path& folder, std::string_view brief, double seconds);

// The credit lines of a composed track.
inline constexpr std::string_view custom_music_credit = "Custom music (ORVANTE Cloud, commercial use allowed)";
inline constexpr std::string_view cached_music_credit = "Custom generated music (from cache)";
// The smallest file that counts as a composed track.
inline constexpr std::uintmax_t min_custom_music_bytes = 10'001;

// A composed track and its credit.
struct CustomMusic {
    std::filesystem::path path;
    std::string credit;
    bool operator==(const CustomMusic&) const = default;
};

// A track of `length_sec` composed by the cloud for `brief`, kept in `folder` and reused from
// there ("Music from cache" in the log). Nothing is sent while nobody is signed in (Invalid);
// cloud and download errors come back as the cloud layer reports them.
Result<CustomMusic> generate_custom_music(cloud::CloudSession& session, std::string_view brief, double length_sec,
                                          const std::filesystem::path& folder, const LogLine& log);
// The same with the program's cloud session, logging into the job's log.
Result<CustomMusic> generate_custom_music(std::string_view brief, double length_sec,
                                          const std::filesystem::path& folder, const jobs::JobContext& job);

}  // namespace qb::sound

namespace qb::json {

// An onset reads from and writes to an array of exactly two numbers.
template <>
struct Codec<sound::Onset> {
    static bool read(Reader& r, const Node& n, sound::Onset& out);
    static void write(Writer& w, const sound::Onset& v);
};

}  // namespace qb::json
