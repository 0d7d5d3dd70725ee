// Source ingest of an AI edit: the probe of the user's recording (with the rotation a phone
// stores), the two WAV extracts and the 540p proxy of the edited range, reused while the stamp of
// source and range still matches, and the ffmpeg runner that a job's cancel flag stops.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autoedit/model.hpp"
#include "base/error.hpp"

namespace qb {
struct AppState;
}

namespace qb::autoedit {

// Answers true once the work must stop.
using IsCancelled = std::function<bool()>;
// Receives one line of progress text.
using IngestNote = std::function<void(std::string_view line)>;

// The working files of one ingest.
struct IngestMedia {
    std::filesystem::path audio16;  // mono 16 kHz PCM, for transcription
    std::filesystem::path audio48;  // mono 48 kHz PCM, for the edit
    std::filesystem::path proxy;    // H.264, 540 on the short side, 30 fps, no audio
    double start = 0;               // seconds of the source where the extracts begin
    double length = 0;              // seconds the extracts last
    // Set when the sound track ends early: its readable and the file's length, for the summary.
    std::optional<std::string> sound_warning;
};

// Probes a recording for an AI edit. NotFound "File does not exist: {path}" for a path that is
// not absolute, is missing or is a folder; the locator's and the probe's errors as they are;
// Invalid when it has no picture, no audio or lasts under one second. The size is the displayed
// one: a quarter-turn rotation swaps width and height.
Result<SourceInfo> probe_autoedit_source(AppState& state, std::string_view path);

// The rotation in whole degrees (0..359) of the first video stream of ffprobe's JSON report: the
// display matrix side data first, then a "rotate" tag; 0 when neither reads.
int read_video_rotation(std::string_view probe_json);

// The stamp of one ingest: path, effective start and end with three decimals, then the source
// file's size and modification time, so that a recording replaced under the same name is not
// mistaken for the old one.
std::string ingest_stamp_text(const std::filesystem::path& source, double start, double end);

// Makes (or reuses by stamp) "audio16.wav", "audio48.wav" and "proxy.mp4" of the range in `dir`
// and writes "ingest.stamp" once all three exist. The end is lowered to the duration and raised
// to at least start + 0.5 s.
Result<IngestMedia> prepare_autoedit_media(AppState& state, const SourceInfo& source, double start, double end,
                                           const std::filesystem::path& dir, const IsCancelled& is_cancelled,
                                           const IngestNote& note);

// The H.264 encoder for previews: the first of "h264_qsv", "h264_nvenc", "h264_amf" in the
// application's cached list of working hardware encoders (detected on first use), else "libx264".
std::string pick_h264_encoder(AppState& state);

// Runs ffmpeg quietly ("-hide_banner -nostdin -nostats -loglevel error -y" and `args`), looking
// at `is_cancelled` every 100 ms; a cancel kills it at once (Cancelled). A non-zero exit is Tool
// "FFmpeg failed: ..." with the last three non-blank error lines joined by " | ". When a run
// succeeds, `reported` (if given) receives what ffmpeg still wrote to its error output, which is
// how it tells of damaged data it read past.
Status run_ffmpeg_cancellable(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                              const IsCancelled& is_cancelled, std::string* reported = nullptr);
// The failure text of a run from its standard error.
std::string cancellable_failure_message(std::string_view stderr_text);

// The audio filter of a mono speech extract, from ffprobe's JSON report of the recording. The
// sound is placed on the clock the picture is read on: a track that starts after the file does
// is padded with silence, samples before the file's start are dropped, so that second t of the
// extract is second t of the file however its streams begin. A layout with a centre channel is
// summed with the centre at unity, front left and right at one half and the surrounds 3 dB below
// them (no LFE): a voice in the centre of a 5.1 mix then comes out at the level the same voice has
// when centred in stereo (0.5 L + 0.5 R), instead of the default downmix's 10.7 dB lower. The sum
// is taken in floating point and turned down by `gain_db` when that is below 0 (see
// `downmix_gain_db`).
std::string speech_extract_filter(std::string_view probe_json, double gain_db = 0.0);

// The time of the first picture of a recording on its file's clock (the start of its first video
// stream that is not a cover picture, after the file's own start), from ffprobe's JSON report; 0
// when the report names none. The picture's frames count from here.
double picture_start_sec(std::string_view probe_json);

// The gain (0 dB or below) that keeps the mono sum of a layout with a centre channel at or under
// -1 dBFS: loud sound in several channels at once sums to more than full scale, which a 16-bit
// extract would flatten. The peak is measured over the sound ffmpeg reads with `input_args`
// ("-ss" ... "-i" source, as the extract reads it); other layouts need no measuring and get 0.
// Fails with the run's error, Cancelled on a cancel, or Tool when ffmpeg reports no peak.
Result<double> downmix_gain_db(const std::filesystem::path& ffmpeg, std::string_view probe_json,
                               const std::vector<std::string>& input_args, const IsCancelled& is_cancelled);
// The last overall "Peak level dB:" that ffmpeg's astats filter wrote in `stderr_text`.
std::optional<double> overall_peak_db(std::string_view stderr_text);

// Invalid "Only {readable} s of the {total} s in this file can be read – the file may be damaged
// or incomplete." when an extract of `expected` seconds holds only `got`: a truncated recording
// probes at the length its header promises but decodes only as far as its data goes. `start` is
// where the extract begins in the file, `total` the probed length.
Status check_extract_length(double got, double expected, double start, double total);
// A sound track that ends early is no reason to refuse a recording whose picture goes on: the
// warning "Sound only for {readable} s of the {total} s in this file – the rest has no sound to
// edit by" when the sound extract of `expected` seconds holds only `got` (the same allowance as
// above), else none.
std::optional<std::string> short_sound_warning(double got, double expected, double start, double total);
// Whether a picture frame decodes at `at` seconds of the source: a header can promise a picture
// whose data ends earlier. Uses `dir` for the frame; Cancelled on a cancel.
Result<bool> picture_reaches(const std::filesystem::path& ffmpeg, const std::string& source, double at,
                             const std::filesystem::path& dir, const IsCancelled& is_cancelled);
// The shortest extract of `expected` seconds that is taken as whole.
double shortest_whole_extract_sec(double expected);

// Appends "-ss" start "-t" length "-i" source (input seeking) to `args`.
void seek_input_args(std::vector<std::string>& args, double start, double length, const std::string& source);
// The codec arguments and the rest of the proxy encode after the input.
std::vector<std::string> proxy_encode_args(std::string_view scale_filter, const std::filesystem::path& proxy,
                                           std::string_view encoder);

}  // namespace qb::autoedit
