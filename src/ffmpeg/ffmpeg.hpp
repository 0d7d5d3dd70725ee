// Module ffmpeg/ (services): everything asked of ffmpeg and ffprobe, and finding the tools
// (tool_location.hpp).
//
// ffmpeg and ffprobe as child processes: encodes with progress and cancellation, analysis runs,
// the arguments that depend on the installed version, media probing, frame thumbnails and the
// detection of hardware video encoders. Every operation takes the tool's path from its caller.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::ffmpeg {

// ---------------------------------------------------------------------------------------------
// Runs

// One encode for run_ffmpeg_with_progress.
struct FfmpegRun {
    // The caller's arguments; they follow the fixed ones ("-hide_banner" ... "-progress" "pipe:1").
    // Standard output carries the progress, so no output may be written to "-" or "pipe:1".
    std::vector<std::string> args;
    // Deleted when the run fails or is cancelled, so that no half-written output survives.
    std::vector<std::filesystem::path> remove_on_failure;
    // The ffmpeg executable.
    std::filesystem::path ffmpeg;
    // The working folder; relative names in `args` resolve against it. Empty: the current one.
    std::filesystem::path cwd;
    // Expected length of the output, the denominator of the progress fraction; 0 or less: unknown.
    double duration_sec = 0;
};

// Receives the fraction done, 0 to 1; called on the calling thread only.
using ProgressCallback = std::function<void(double fraction)>;
// Answers true when the run must stop; called on the calling thread only.
using CancelQuery = std::function<bool()>;

// How often a progress run looks at its child and the cancel query when nothing has arrived.
inline constexpr std::chrono::milliseconds progress_poll_interval{80};

// Runs a long encode with "-progress pipe:1", reporting progress and stopping on request.
// Returns ffmpeg's standard error (error lines only, often empty); a failure is Tool
// "FFmpeg failed: <picked error lines> || <last lines>", a cancellation Cancelled; both delete
// `remove_on_failure`. On success the last progress call is 1.0.
Result<std::string> run_ffmpeg_with_progress(FfmpegRun run, const ProgressCallback& on_progress,
                                             const CancelQuery& cancel_requested);
// The same, stopped by a job's shared cancel flag.
Result<std::string> run_ffmpeg_with_progress(FfmpegRun run, const ProgressCallback& on_progress,
                                             const std::atomic<bool>& cancel_flag);

// Runs an analysis pass and returns its whole standard error (standard output is discarded);
// a failure is Tool "FFmpeg analysis failed: <last four lines, last first>". With a `limit` or
// a cancel test the run ends as run_ffmpeg_bounded's does when it outlives the one or the other
// says so.
Result<std::string> run_ffmpeg_capture(const std::filesystem::path& ffmpeg, const std::filesystem::path& cwd,
                                       const std::vector<std::string>& args,
                                       std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                       const CancelQuery& cancel_requested = {});

// The longest a short run (one still, one contact sheet) may take before it is killed; media
// that makes ffmpeg hang must not hold a job's worker for good.
inline constexpr std::chrono::seconds short_run_limit{120};

// Runs ffmpeg for a short piece of work with the caller's arguments after "-hide_banner" and
// "-nostdin"; both output streams are drained and dropped. The child (and its process group) is
// killed when it outlives `limit` (Tool "FFmpeg took longer than <n> s and was stopped.") or
// when `cancel_requested` says so (Cancelled); a failed start is Io. Answers whether ffmpeg
// ended with exit code 0.
Result<bool> run_ffmpeg_bounded(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit, const CancelQuery& cancel_requested);
// The same run, answering with ffmpeg's whole standard output (standard error is dropped)
// whatever its exit status: for decoded frames piped out, of which those that arrived count.
Result<std::string> run_ffmpeg_output(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit, const CancelQuery& cancel_requested);

// The same run, answering with both of ffmpeg's streams: its standard output (decoded frames
// piped out) and its standard error as text (a detector's lines); Tool with the error's last
// lines when ffmpeg fails.
struct FfmpegStreams {
    std::string output;
    std::string log;
};
Result<FfmpegStreams> run_ffmpeg_streams(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit, const CancelQuery& cancel_requested);

// Whether one line of ffmpeg's standard error reads as an error message.
bool is_error_line(std::string_view line);
// The time in seconds that one line of ffmpeg's progress output reports ("out_time_us=" or
// "out_time_ms=", both in microseconds); nothing for every other line.
std::optional<double> progress_seconds(std::string_view line);
// The failure text of a progress run from its standard error.
std::string progress_failure_message(std::string_view stderr_text);
// The failure text of an analysis run from its standard error.
std::string capture_failure_message(std::string_view stderr_text);

// ---------------------------------------------------------------------------------------------
// The installed version and the arguments that depend on it

// What `ffmpeg -version` says about the build.
struct FfmpegVersion {
    // The release's numbers; absent for development builds and lines we cannot read.
    std::optional<int> major;
    int minor = 0;
    // A build from ffmpeg's main branch ("N-..." or date-stamped), newer than every release.
    bool development = false;
    // The version line as ffmpeg printed it, for messages.
    std::string line;
    // True when the build is release `major_wanted` or newer, or a development build.
    bool at_least(int major_wanted) const;
};

// Reads the first line of `ffmpeg -version`, e.g. "ffmpeg version 5.1.9-0+deb12u1 Copyright ...".
FfmpegVersion parse_ffmpeg_version(std::string_view first_line);
// Asks the executable for its version (10 s at most), once per executable file and change.
Result<FfmpegVersion> ffmpeg_version(const std::filesystem::path& ffmpeg);

// The two arguments that hand ffmpeg a complex filter graph kept in a file: "-/filter_complex"
// on ffmpeg 7 and newer, "-filter_complex_script" before (where the other form is refused).
std::vector<std::string> filter_complex_file_args(const FfmpegVersion& version,
                                                  const std::filesystem::path& graph_file);
// The same for the installed executable; the only way renderer code passes a graph file.
Result<std::vector<std::string>> filter_complex_file_args(const std::filesystem::path& ffmpeg,
                                                          const std::filesystem::path& graph_file);

// The input argument that names a local file: "file:" before the path, so that a file name that
// reads as another protocol ("concat:a.mp4|b.mp4", "https://host/x", "pipe:0") still opens only
// the file of that name. Every "-i" of a path that outside data chose goes through this.
std::string input_file_arg(const std::filesystem::path& file);

// ---------------------------------------------------------------------------------------------
// Probing and thumbnails

// What a probe learns about a media file; the names are those of the media table's columns.
struct MediaProbe {
    std::optional<double> duration_sec;      // the container's, else the first video stream's
    std::optional<std::int64_t> width;       // pixels, of the first video stream with a codec
    std::optional<std::int64_t> height;      // pixels, of the same stream
    std::optional<double> fps;               // frames per second, of the same stream
    std::optional<std::int64_t> size_bytes;  // the container's size
    std::optional<std::int64_t> bit_rate;    // the container's bits per second
    std::string probe_json;                  // ffprobe's whole report
    std::optional<std::string> video_codec;  // first codec among video streams (no cover pictures)
    std::optional<std::string> audio_codec;  // first codec among audio streams
    std::uint64_t video_streams = 0;         // video streams that are not attached pictures
    std::uint64_t audio_streams = 0;         // audio streams

    bool operator==(const MediaProbe&) const = default;
};

// Runs ffprobe on one file. Fails with Io when ffprobe cannot start, Tool "Can't read the file –
// it is damaged or in an unsupported format. (<reason>)", Json on a report it cannot read, and
// Invalid "The file contains no video or audio." when neither kind of stream is there.
// With a time-out, a probe that outlives it is stopped and fails with Tool
// `probe_timeout_message`.
Result<MediaProbe> probe_media_file(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// "FFprobe did not finish reading the file within {} s." with the time-out in seconds.
std::string probe_timeout_message(std::chrono::milliseconds timeout);
// Turns ffprobe's JSON report into a MediaProbe with the checks of probe_media_file.
Result<MediaProbe> read_probe_report(std::string probe_json);
// A frame rate written as "num/den" or "num"; nothing unless both parts are positive decimals.
std::optional<double> parse_frame_rate(std::string_view text);
// The reason in ffprobe's standard error: the last non-blank line, after its last ": ".
std::string probe_failure_detail(std::string_view stderr_text);

// The size of the pictures ffmpeg delivers after decoding, in pixels.
struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size of the first decoded frame of the first video stream of `file`, after any rotation
// the container asks for (what a raw-frame pipe carries), from one single-frame ffmpeg run.
// Answers are kept for the life of the process per path, file size and modification time, so an
// unchanged file starts ffmpeg once; failures are not kept. Fails with Io when ffmpeg cannot
// start, NotFound "Video missing: <path>" when the file is gone and Invalid "Can't read the
// picture size of <path>" when its output names no size.
Result<PictureSize> probe_decoded_video_size(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);
// The picture size in the first "Video:" line after "Output #0" of ffmpeg's standard error: the
// first token (split at commas and spaces) of the form <width>x<height>, both non-zero decimals.
std::optional<PictureSize> read_decoded_video_size(std::string_view stderr_text);

// Writes one still of `input` at `at_sec` to `output` (a JPEG at most 480 pixels wide), creating
// its folder; when that leaves no picture, tries once more at 0 s. Fails with Io when a folder
// or ffmpeg cannot be made or started, Tool "Failed to create a thumbnail: ..." otherwise.
Status grab_frame_thumbnail(const std::filesystem::path& ffmpeg, const std::filesystem::path& input, double at_sec,
                            const std::filesystem::path& output);

// One frame of `video` at `at_sec` as JPEG bytes (quality 5), scaled so that its long side is
// `long_side` pixels and the other side even, read from ffmpeg's standard output. Fails with Io
// when ffmpeg cannot start and Tool "Grabbing a frame failed: ..." when it gives no picture.
Result<std::string> grab_review_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                      double at_sec, std::uint32_t long_side);

// ---------------------------------------------------------------------------------------------
// Drafts

// The variable that makes every render and every generated clip's finishing a draft: its value
// is the longest frame side in pixels. The test suites set it wherever neither the frame size nor
// the encoder is what a test checks, so a test video costs a ninth of a full-size one.
inline constexpr const char* draft_render_side_variable = "QUILLBAY_DRAFT_RENDER_SIDE";
// The draft side the variable asks for: a whole number of pixels, at least 64; none when the
// variable is unset or holds anything else.
std::optional<std::uint32_t> draft_render_side();

// ---------------------------------------------------------------------------------------------
// Hardware encoders

// The hardware encoders worth trying, in order of preference.
inline constexpr std::array<std::string_view, 6> hw_encoder_candidates = {"h264_nvenc", "hevc_nvenc", "h264_qsv",
                                                                          "hevc_qsv",   "h264_amf",   "hevc_amf"};

// The candidates that this ffmpeg lists and that encode a test frame, in candidate order.
// Never fails: every problem means fewer names.
std::vector<std::string> list_hw_encoders(const std::filesystem::path& ffmpeg);
// True when `encoder` turns one small black frame into output.
bool test_encoder(const std::filesystem::path& ffmpeg, std::string_view encoder);

// The detected list for the rest of the run, held by the application state; absent until the
// first detection and again after clear() (every settings save).
class HwEncoderCache {
public:
    // A copy of the stored list, or nothing when no detection is stored.
    std::optional<std::vector<std::string>> get() const;
    // Stores a list, replacing whatever was there (an empty list too).
    void store(std::vector<std::string> encoders);
    // Drops the list, so that the next caller detects again.
    void clear();

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> encoders_;
};

// The cached list, or a fresh detection with the ffmpeg that `find_ffmpeg` names, which is then
// stored; when ffmpeg cannot be found an empty list is stored. The lock is never held while
// ffmpeg runs. Never fails.
std::vector<std::string> cached_hw_encoders(HwEncoderCache& cache,
                                            const std::function<Result<std::filesystem::path>()>& find_ffmpeg);

}  // namespace qb::ffmpeg
