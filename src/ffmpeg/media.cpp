/*
 * Runs ffprobe and ffmpeg on a single media file and turns their output into a probe result, a
 * thumbnail file or JPEG bytes in memory. For a probe, the JSON report is first checked and copied
 * into small structs, then folded into one MediaProbe: streams first, the container section after
 * them, so a usable container duration replaces a stream's. A JSON value of the wrong type fails
 * the whole report, while a missing or null one just stays empty. Frame grabs judge success by the
 * picture as well as by the exit status.
 */
#include "ffmpeg/ffmpeg.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ffmpeg/text.hpp"
#include "platform/platform.hpp"
#include "base/text.hpp"

namespace qb::ffmpeg {

namespace {

using nlohmann::json;

// The parts of ffprobe's report that are read; every other key is ignored.
struct ProbeFormat {
    // These numbers arrive as JSON strings and stay text here. They are converted only in
    // read_probe_report, where text that is no number becomes an empty value instead of an error.
    std::optional<std::string> duration;
    std::optional<std::string> size;
    std::optional<std::string> bit_rate;
};

// Width and height are JSON integers in the report; rates and durations are strings. An empty
// field means that the key was missing or null.
struct ProbeStream {
    std::optional<std::string> codec_type;
    std::optional<std::string> codec_name;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::string> avg_frame_rate;
    std::optional<std::string> r_frame_rate;
    std::optional<std::string> duration;
    bool attached_pic = false;
};

// A report without "streams" gives an empty list and one without "format" an empty optional.
// Neither is an error at this stage; read_probe_report rejects a result without video or audio.
struct ProbeOut {
    std::vector<ProbeStream> streams;
    std::optional<ProbeFormat> format;
};

// Keeps a large nested value from flooding an error message: a dump of 41 bytes is cut to 40 and
// gets "..." appended, one of exactly 40 stays whole.
std::string shown(const json& value) {
    auto text = value.dump();
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    return text;
}

AppError type_error(std::string_view where, std::string_view expected, const json& found) {
    return AppError::json(fmt::format("invalid type at {}: expected {}, found {}", where, expected, shown(found)));
}

// The member `key` of `object`, or nothing when it is missing or null.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    // The pointer leads into `object`, so it must not be used after that object is changed or
    // destroyed.
    return &*it;
}

// A missing or null key is a success with an empty optional; only a present value of another type
// fails. The error names the place as a path, such as "format.size".
Result<std::optional<std::string>> read_string(const json& object, const char* key, std::string_view where) {
    const json* value = member(object, key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return fail(type_error(fmt::format("{}.{}", where, key), "a string", *value));
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::int64_t>> read_int64(const json& object, const char* key, std::string_view where) {
    const json* value = member(object, key);
    if (!value) return std::optional<std::int64_t>();
    // The parser stores non-negative integers as unsigned and negative ones as signed, and
    // is_number_integer() is true for both. The second test therefore leaves just the signed ones
    // for this branch.
    if (value->is_number_integer() && !value->is_number_unsigned()) return std::optional<std::int64_t>(value->get<std::int64_t>());
    if (value->is_number_unsigned()) {
        // The range is checked before the cast: 9223372036854775807 is accepted, while
        // 9223372036854775808 falls through to the type error, as does a floating-point value like
        // 1920.0.
        auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    }
    return fail(type_error(fmt::format("{}.{}", where, key), "a 64-bit integer", *value));
}

// Only the integer 1 marks a cover picture; 1.0, true or "1" do not.
bool is_attached_picture(const json* disposition) {
    // Unlike the other fields, a missing or oddly typed disposition is no error; the stream then
    // counts as ordinary video.
    if (!disposition || !disposition->is_object()) return false;
    auto it = disposition->find("attached_pic");
    if (it == disposition->end() || !it->is_number_integer()) return false;
    return it->is_number_unsigned() ? it->get<std::uint64_t>() == 1 : it->get<std::int64_t>() == 1;
}

// TRY returns at the first bad field, so one wrongly typed value makes read_probe_out fail too and
// no partial stream is kept.
Result<ProbeStream> read_stream(const json& value, std::string_view where) {
    if (!value.is_object()) return fail(type_error(where, "an object", value));
    ProbeStream s;
    s.codec_type = TRY(read_string(value, "codec_type", where));
    s.codec_name = TRY(read_string(value, "codec_name", where));
    s.width = TRY(read_int64(value, "width", where));
    s.height = TRY(read_int64(value, "height", where));
    s.avg_frame_rate = TRY(read_string(value, "avg_frame_rate", where));
    s.r_frame_rate = TRY(read_string(value, "r_frame_rate", where));
    s.duration = TRY(read_string(value, "duration", where));
    s.attached_pic = is_attached_picture(member(value, "disposition"));
    return s;
}

Result<ProbeOut> read_probe_out(const json& root) {
    if (!root.is_object()) return fail(type_error("the report", "an object", root));
    ProbeOut out;
    if (const json* streams = member(root, "streams")) {
        if (!streams->is_array()) return fail(type_error("streams", "an array", *streams));
        // The index goes into the path, so an error in the first stream reads "streams[0].width".
        for (std::size_t i = 0; i < streams->size(); ++i)
            out.streams.push_back(TRY(read_stream((*streams)[i], fmt::format("streams[{}]", i))));
    }
    if (const json* format = member(root, "format")) {
        if (!format->is_object()) return fail(type_error("format", "an object", *format));
        ProbeFormat f;
        f.duration = TRY(read_string(*format, "duration", "format"));
        f.size = TRY(read_string(*format, "size", "format"));
        f.bit_rate = TRY(read_string(*format, "bit_rate", "format"));
        out.format = f;
    }
    return out;
}

// Absent text and text that doesn't parse give the same empty result, so callers need one test for
// both.
std::optional<double> decimal_of(const std::optional<std::string>& text) {
    return text ? text::parse_decimal(*text) : std::nullopt;
}

std::optional<std::int64_t> integer_of(const std::optional<std::string>& text) {
    return text ? text::parse_integer(*text) : std::nullopt;
}

std::optional<double> rate_of(const std::optional<std::string>& text) {
    return text ? parse_frame_rate(*text) : std::nullopt;
}

// A file name as ffmpeg must see it. A relative name that starts with "-" would be read as an
// option and one with ":" in its first part as a protocol ("rtmp:..."); "./" keeps both a file.
std::string file_argument(const std::filesystem::path& path) {
    auto text = path.string();
    if (path.is_absolute() || text.empty()) return text;
    // Without a slash, find() gives npos and the whole name is the first part. "a:b/c.mp4" becomes
    // "./a:b/c.mp4", while "dir/a:b.mp4" stays as it is because its colon comes after the slash.
    auto first_part = std::string_view(text).substr(0, text.find('/'));
    if (text.front() == '-' || first_part.find(':') != std::string_view::npos) return "./" + text;
    return text;
}

// "-ss" stands before "-i", so it seeks in the input rather than decoding and discarding frames up
// to that time. The filter caps the width at 480 without enlarging, and -2 derives an even height:
// 1920x1080 becomes 480x270, 320x240 keeps its size. The inner quotes are for ffmpeg's filter
// parser, which would otherwise take the comma in min() as the start of another filter.
std::vector<std::string> thumbnail_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                        double at_sec, const std::filesystem::path& output) {
    return {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-ss", fmt::format("{:.3f}", at_sec),
            "-i", file_argument(input), "-frames:v", "1", "-vf", "scale='min(480,iw)':-2", "-q:v", "4",
            file_argument(output)};
}

// The error_code overload turns a missing path or a failed lookup into false instead of an
// exception.
bool names_regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// Accepts a fraction or a plain number: "30000/1001" gives about 29.97 and "25" is divided by 1.
// Both parts must be above zero, so "0/0", which ffprobe prints for an unknown rate, gives nothing
// and there is no division by zero.
std::optional<double> parse_frame_rate(std::string_view text) {
    auto slash = text.find('/');
    auto num = text::parse_decimal(text.substr(0, slash));
    auto den = slash == std::string_view::npos ? std::optional<double>(1.0) : text::parse_decimal(text.substr(slash + 1));
    if (!num || !den) return std::nullopt;
    if (*num > 0 && *den > 0) return *num / *den;
    return std::nullopt;
}

std::string probe_failure_detail(std::string_view stderr_text) {
    auto decoded = base::utf8_lossy(stderr_text);
    auto lines = text::split_lines(decoded);
    // Walks from the end to the last line that isn't blank. "clip.mp4: Invalid data found" yields
    // "Invalid data found"; a line without ": " is returned whole.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = text::trim(*it);
        if (line.empty()) continue;
        // ffprobe names the file, then ": ", then the reason; the reason is what the user needs.
        auto sep = line.rfind(": ");
        return std::string(sep == std::string_view::npos ? line : line.substr(sep + 2));
    }
    // Reached when standard error held nothing but blank lines; the caller's message then ends in
    // empty brackets.
    return {};
}

Result<MediaProbe> read_probe_report(std::string probe_json) {
    json root;
    try {
        root = json::parse(probe_json);
    } catch (const json::exception& e) {
        std::string what = e.what();
        // The library's own prefix ("[json.exception.parse_error.101] ") says nothing to a user.
        if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
            what.erase(0, close + 2);
        return fail(AppError::json(what));
    }
    auto report = TRY(read_probe_out(root));

    MediaProbe probe;
    // The text is moved only after parsing has finished. `root` and `report` hold their own
    // copies, so the loop below doesn't depend on it.
    probe.probe_json = std::move(probe_json);
    for (const auto& s : report.streams) {
        // An empty codec_type equals neither name, so such a stream is skipped like subtitles and
        // data.
        if (s.codec_type == "video") {
            // Cover art isn't counted, so a song with an embedded picture reports no video
            // streams.
            if (s.attached_pic) continue;
            ++probe.video_streams;
            // The first video stream that names its codec decides; one without a name lets the
            // next one try again.
            if (!probe.video_codec) {
                // A stream without a codec name still fills these fields, and the next one
                // overwrites them all, even with empty values. Only the duration is kept from the
                // first stream that has one.
                probe.video_codec = s.codec_name;
                probe.width = s.width;
                probe.height = s.height;
                probe.fps = rate_of(s.avg_frame_rate);
                // The average rate is preferred; the second rate is used only when the average is
                // missing or unusable.
                if (!probe.fps) probe.fps = rate_of(s.r_frame_rate);
                if (!probe.duration_sec) probe.duration_sec = decimal_of(s.duration);
            }
        } else if (s.codec_type == "audio") {
            ++probe.audio_streams;
            if (!probe.audio_codec) probe.audio_codec = s.codec_name;
        }
    }
    if (report.format) {
        // The container's duration replaces the stream's only when it parses; otherwise the
        // stream's stays.
        if (auto d = decimal_of(report.format->duration)) probe.duration_sec = d;
        probe.size_bytes = integer_of(report.format->size);
        probe.bit_rate = integer_of(report.format->bit_rate);
    }
    // Cover pictures weren't counted, so a file holding nothing else is rejected here as well.
    if (probe.video_streams == 0 && probe.audio_streams == 0)
        return fail(AppError::invalid("The file contains no video or audio."));
    return probe;
}

// The {:g} format drops trailing zeros: 1500 ms reads "1.5 s" and 20000 ms reads "20 s".
std::string probe_timeout_message(std::chrono::milliseconds timeout) {
    return fmt::format("FFprobe did not finish reading the file within {:g} s.",
                       static_cast<double>(timeout.count()) / 1000.0);
}

Result<MediaProbe> probe_media_file(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                    std::optional<std::chrono::milliseconds> timeout) {
    auto out = TRY(platform::run_process({.argv = {ffprobe.string(), "-v", "error", "-print_format", "json",
                                                   "-show_format", "-show_streams", file_argument(file)}},
                                         timeout));
    // Tested before the exit status, so that a stopped ffprobe isn't reported as a damaged file.
    // Reading *timeout relies on timed_out being set only when a limit was given.
    if (out.exit.timed_out) return fail(AppError::tool(probe_timeout_message(*timeout)));
    if (!out.exit.success())
        return fail(AppError::tool(fmt::format(
            "Can't read the file \xE2\x80\x93 it is damaged or in an unsupported format. ({})",
            probe_failure_detail(out.stderr_text))));
    // The JSON parser rejects invalid UTF-8, which tags in media files can contain, so the bytes
    // are repaired first. The probe_json kept in the result is this repaired text.
    return read_probe_report(base::utf8_lossy(out.stdout_text));
}

Status grab_frame_thumbnail(const std::filesystem::path& ffmpeg, const std::filesystem::path& input, double at_sec,
                            const std::filesystem::path& output) {
    // A bare file name has an empty parent, which create_directories can't create. A directory
    // that already exists is no error.
    if (output.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(output.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    auto first = TRY(platform::run_process({.argv = thumbnail_args(ffmpeg, input, at_sec, output)}));
    // The exit status alone isn't enough: ffmpeg can end successfully without having written a
    // picture.
    if (first.exit.success() && names_regular_file(output)) return {};
    // A time past the end (or a bad seek) gives no picture; the first frame nearly always does.
    auto second = TRY(platform::run_process({.argv = thumbnail_args(ffmpeg, input, 0.0, output)}));
    if (second.exit.success() && names_regular_file(output)) return {};
    // Only the second run's output is quoted; what the first one printed is dropped.
    return fail(AppError::tool(fmt::format("Failed to create a thumbnail: {}",
                                           text::trim(base::utf8_lossy(second.stderr_text)))));
}

Result<std::string> grab_review_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                      double at_sec, std::uint32_t long_side) {
    // Sets the longer side to `long_side` and lets -2 derive an even shorter one. With 640,
    // 1920x1080 becomes 640x360 and 1080x1920 becomes 360x640. Smaller videos are enlarged, unlike
    // in thumbnail_args.
    auto scale = fmt::format("scale='if(gt(iw,ih),{0},-2)':'if(gt(iw,ih),-2,{0})'", long_side);
    // Downloaded media: local files only, no terminal, and a bounded run.
    auto out = TRY(platform::run_process(
        {.argv = {ffmpeg.string(), "-hide_banner", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file",
                  "-ss", fmt::format("{:.3f}", std::max(at_sec, 0.0)), "-i", input_file_arg(video), "-frames:v", "1",
                  "-vf", scale, "-q:v", "5", "-f", "image2pipe", "-c:v", "mjpeg", "pipe:1"}},
        short_run_limit));
    const auto& jpeg = out.stdout_text;
    // The size test comes first so that the indexing stays in range. FF D8 is the marker that
    // opens a JPEG, so empty or other output fails even after a successful exit.
    if (!out.exit.success() || jpeg.size() < 3 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
        static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return fail(AppError::tool(
            fmt::format("Grabbing a frame failed: {}", text::trim(base::utf8_lossy(out.stderr_text)))));
    // The string carries raw image bytes and must not be treated as text.
    return jpeg;
}

}  // namespace qb::ffmpeg
