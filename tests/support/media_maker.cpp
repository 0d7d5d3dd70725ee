/*
 * Makes small media files for tests by running the ffmpeg on PATH over generated sources, and
 * measures files with ffmpeg and ffprobe. Most makers only build an argument list; run_maker()
 * adds the common options and the output path and turns a failed run into an error. The corrupt
 * file is written byte by byte instead. shared_tiny_media() keeps one set of files per process,
 * while shared_media_folder() keeps one folder per recipe in the build folder for several
 * processes to share.
 */
#include "support/media_maker.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::test {

namespace fs = std::filesystem;

namespace {

// When nothing is found the bare name comes back, so the trouble shows when the program is run,
// not here.
std::filesystem::path tool_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    auto found = platform::find_on_path(name, path ? path : "");
    return found ? *found : std::filesystem::path(name);
}

// Runs ffmpeg with generated inputs; a failure carries ffmpeg's own words.
Result<std::filesystem::path> run_maker(std::vector<std::string> args, const std::filesystem::path& output) {
    // -y overwrites an old output instead of asking, and -nostdin keeps ffmpeg from reading the
    // terminal. The error log level leaves only real complaints in stderr, which becomes the
    // failure's message.
    std::vector<std::string> argv = {system_ffmpeg().string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(output.string());
    // TRY covers a run that gives no result; a run that ended with a bad exit status is caught
    // below.
    auto out = TRY(platform::run_process({.argv = argv}, std::chrono::seconds(120)));
    if (!out.exit.success())
        return fail(AppError::tool(fmt::format("making {} failed: {}", output.filename().string(), out.stderr_text)));
    return output;
}

// Three fixed decimals, so 0.04 becomes "0.040" and a tiny value never turns into exponent
// notation.
std::string seconds(double s) { return fmt::format("{:.3f}", s); }

}  // namespace

std::filesystem::path system_ffmpeg() { return tool_on_path("ffmpeg"); }
std::filesystem::path system_ffprobe() { return tool_on_path("ffprobe"); }

Result<std::filesystem::path> make_video(const std::filesystem::path& dir, std::string_view name,
                                         const VideoSpec& spec) {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     fmt::format("testsrc2=size={}x{}:rate={}:duration={}", spec.width, spec.height,
                                                 spec.fps, seconds(spec.duration_sec))};
    // The second input has to come before the codec options: ffmpeg applies options to the next
    // file named, and those are meant for the output.
    if (spec.with_audio)
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds(spec.duration_sec))});
    // The container follows the extension of `name`, not the spec, so the name has to suit the
    // codecs chosen here.
    bool vp9 = spec.codecs == Codecs::vp9_opus;
    if (vp9)
        args.insert(args.end(),
                    {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // An empty tag leaves the choice to ffmpeg.
    if (!spec.video_tag.empty()) args.insert(args.end(), {"-tag:v", spec.video_tag, "-strict", "unofficial"});
    if (spec.with_audio) args.insert(args.end(), {"-c:a", vp9 ? "libopus" : "aac", "-shortest"});
    return run_maker(std::move(args), dir / name);
}

Result<std::filesystem::path> make_still(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view color) {
    // The colour source has no end of its own; -frames:v 1 stops it after one picture.
    return run_maker({"-f", "lavfi", "-i", fmt::format("color=c={}:size=32x18", color), "-frames:v", "1"}, dir / name);
}

Result<std::filesystem::path> make_wav(const std::filesystem::path& dir, std::string_view name, double duration_sec) {
    return run_maker({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds(duration_sec)), "-c:a",
                      "pcm_s16le"},
                     dir / name);
}

Result<std::filesystem::path> make_mp3_with_cover(const std::filesystem::path& dir, std::string_view name,
                                                  double duration_sec) {
    // Input 0 is the tone and input 1 a red picture; 0.04 seconds at the source's default 25
    // frames a second is one frame. The attached_pic disposition marks it as cover art and not as
    // a video track.
    return run_maker({"-f",
                      "lavfi",
                      "-i",
                      fmt::format("sine=frequency=440:duration={}", seconds(duration_sec)),
                      "-f",
                      "lavfi",
                      "-i",
                      "color=c=red:s=64x64:d=0.04",
                      "-map",
                      "0:a",
                      "-map",
                      "1:v",
                      "-c:a",
                      "libmp3lame",
                      "-c:v",
                      "mjpeg",
                      "-id3v2_version",
                      "3",
                      "-disposition:v:0",
                      "attached_pic"},
                     dir / name);
}

Result<double> true_peak_dbtp(const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    // The meter prints its summary to stderr at the normal log level, so this call does not lower
    // the level as run_maker() does. The null output throws the decoded audio away.
    spec.argv = {system_ffmpeg().string(),
                 "-hide_banner",
                 "-nostats",
                 "-nostdin",
                 "-i",
                 file.string(),
                 "-map",
                 "0:a:0",
                 "-filter:a",
                 "ebur128=peak=true",
                 "-f",
                 "null",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::minutes(5));
    if (!out || !out->exit.success())
        return fail(AppError::tool(fmt::format("ffmpeg could not meter {}", file.string())));
    const std::string& text = out->stderr_text;
    const auto summary = text.rfind("Summary:");
    // Searched from the last "Summary:" on, because the meter also prints running values before
    // it. The search is case-sensitive, so the heading "True peak:" does not match.
    const auto peak = text.find("Peak:", summary == std::string::npos ? 0 : summary);
    if (summary == std::string::npos || peak == std::string::npos)
        return fail(AppError::tool(fmt::format("no true peak in the meter's summary of {}", file.string())));
    // Skips the five characters of "Peak:"; stod passes over blanks and stops at the unit, so
    // "Peak:  -3.1 dBFS" gives -3.1.
    return std::stod(text.substr(peak + 5));
}

Result<std::filesystem::path> make_with_ffmpeg(std::vector<std::string> args, const std::filesystem::path& output) {
    return run_maker(std::move(args), output);
}

Result<std::filesystem::path> make_once_with_ffmpeg(std::vector<std::string> args,
                                                    const std::filesystem::path& output) {
    std::error_code ec;
    // Only the file's presence counts, not the arguments it was made with: changed arguments need
    // a new output name. An error while looking counts as absent.
    if (std::filesystem::exists(output, ec)) return output;
    return run_maker(std::move(args), output);
}

Result<std::filesystem::path> make_cut_off_mp4(const std::filesystem::path& dir, std::string_view name) {
    // +faststart puts the index at the front, so the cut file still announces its 20 seconds while
    // the media data ends early. Without it the cut would take the index away.
    const auto whole =
        TRY(run_maker({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=20", "-f", "lavfi", "-i", "sine=f=440:d=20",
                       "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"},
                      dir / fmt::format("whole-{}", name)));
    const auto bytes = TRY(base::read_file(whole));
    const auto path = dir / name;
    // Keeps the first 55 percent: 550 bytes of 1000.
    TRY(base::write_file_atomic(path, std::string_view(bytes).substr(0, bytes.size() * 55 / 100)));
    return path;
}

Result<std::filesystem::path> make_corrupt_file(const std::filesystem::path& dir, std::string_view name) {
    // A valid file-type box, then a media-data box that promises far more than follows.
    std::string bytes(
        "\x00\x00\x00\x18"
        "ftypisom"
        "\x00\x00\x02\x00"
        "isomiso2",
        24);
    // The explicit length is needed because the literal holds zero bytes, where a plain conversion
    // to string would stop.
    bytes += std::string(
        "\x00\x10\x00\x00"
        "mdat",
        8);
    // Fixed filler, the same on each run: 37 is odd, so the 256 steps give each byte value once.
    // For i = 7, 259 wraps to 3.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
    auto path = dir / name;
    TRY(base::write_file_atomic(path, bytes));
    return path;
}

Counted probe_counts(const std::filesystem::path& file, bool count_frames) {
    std::vector<std::string> argv = {system_ffprobe().string(), "-v", "error"};
    // Counting decodes the whole stream, so it is done on request; without it the frames field
    // keeps its default.
    if (count_frames) argv.push_back("-count_frames");
    argv.insert(argv.end(), {"-select_streams", "v:0", "-show_entries", "stream=nb_read_frames,width,height", "-of",
                             "json", file.string()});
    auto out = platform::run_process({.argv = argv});
    Counted counted;
    if (!out || !out->exit.success()) return counted;
    // The false makes bad JSON come back as a discarded value instead of an exception.
    auto report = nlohmann::json::parse(out->stdout_text, nullptr, false);
    if (report.is_discarded() || report["streams"].empty()) return counted;
    const auto& stream = report["streams"][0];
    counted.width = stream.value("width", 0);
    counted.height = stream.value("height", 0);
    // ffprobe writes this count as a JSON string, hence the conversion.
    if (stream.contains("nb_read_frames")) counted.frames = std::stoull(stream["nb_read_frames"].get<std::string>());
    return counted;
}

std::array<int, 3> mean_colour(const std::filesystem::path& picture) {
    // Area scaling to one pixel averages the picture, and rgb24 gives that pixel as three bytes.
    auto out = platform::run_process({.argv = {system_ffmpeg().string(), "-v", "error", "-i", picture.string(), "-vf",
                                               "scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}});
    // A failed run also gives {0, 0, 0}, the same as a black picture.
    if (!out || !out->exit.success() || out->stdout_text.size() < 3) return {0, 0, 0};
    const auto& b = out->stdout_text;
    // Through unsigned char, so that a level of 200 does not turn into -56 where char is signed.
    return {static_cast<unsigned char>(b[0]), static_cast<unsigned char>(b[1]), static_cast<unsigned char>(b[2])};
}

Result<TinyMedia> make_tiny_media(const std::filesystem::path& dir) {
    TinyMedia media;
    media.video = TRY(make_video(dir));
    media.wav = TRY(make_wav(dir));
    media.mp3_with_cover = TRY(make_mp3_with_cover(dir));
    media.corrupt = TRY(make_corrupt_file(dir));
    return media;
}

const Result<TinyMedia>& shared_tiny_media() {
    // dir is declared before media because the initialiser of media writes into it.
    struct Shared {
        TempDir dir;
        Result<TinyMedia> media = make_tiny_media(dir.path());
    };
    // Built on the first call and kept until the process ends; a failure is kept as well and not
    // tried again.
    static Shared shared;
    return shared.media;
}

Result<fs::path> shared_media_folder(std::string_view stem, std::string_view recipe,
                                     const std::function<Status(const fs::path&)>& make) {
    // The recipe's hash is part of the name, so a changed recipe gets a new folder. The recipe
    // therefore has to cover whatever affects the files `make` writes.
    const auto shared =
        fs::path(binary_dir) / "test-media" / fmt::format("{}-{}", stem, base::sha256_hex(recipe).substr(0, 24));
    std::error_code ec;
    // No lock is needed for this look: the folder gets its final name only by the rename below,
    // when it is complete.
    if (fs::is_directory(shared, ec)) return shared;
    // The first maker holds a lock beside the folder while it works; the others wait on it and
    // then take its folder, instead of making the same files at the same time (ctest starts the
    // costliest cases together, and a minute of recording cost each of them its CPU).
    fs::create_directories(shared.parent_path(), ec);
    struct Lock {
        int fd = -1;
        ~Lock() {
            if (fd >= 0) ::close(fd);
        }
    } lock{::open((shared.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)};
    // Without the lock the makers race, and the rename below still leaves one whole folder.
    if (lock.fd >= 0) {
        // A signal can interrupt the wait, which is then taken up again; another error ends the
        // loop and the work goes on without the lock.
        while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // The previous holder may have finished the folder during the wait.
        if (fs::is_directory(shared, ec)) return shared;
    }
    // A unique name under the same parent: makers without the lock do not collide, and the rename
    // stays within one file system.
    const auto own = shared.parent_path() / fmt::format("{}-{}", shared.filename().string(), base::new_uuid());
    fs::create_directories(own, ec);
    if (ec) return fail(AppError::io(ec));
    if (auto made = make(own); !made) {
        // Removing the partial folder leaves the final name free, so a later call starts afresh.
        fs::remove_all(own, ec);
        return fail(made.error());
    }
    // Fails when a filled folder already has the name, so a finished one is not replaced.
    fs::rename(own, shared, ec);
    // Another process was quicker: its folder holds the same files.
    if (ec) fs::remove_all(own, ec);
    // The folder's presence decides, not the rename's result, since losing the race is still a
    // success.
    if (!fs::is_directory(shared, ec))
        return fail(AppError::io(fmt::format("The shared media folder {} could not be made.", shared.string())));
    return shared;
}

}  // namespace qb::test
