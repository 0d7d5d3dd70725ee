#include "autoedit/ingest.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/transcribe.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

constexpr double shortest_extract_sec = 0.5;
constexpr double shortest_source_sec = 1.0;
constexpr auto cancel_poll = std::chrono::milliseconds(100);

int normalized_degrees(long long degrees) {
    auto turned = static_cast<int>(degrees % 360);
    return turned < 0 ? turned + 360 : turned;
}

// A side data rotation: rounded, clamped to 32 bits (NaN is 0), then turned into 0..359.
int rotation_of_number(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    rounded = std::clamp(rounded, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                         static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return normalized_degrees(static_cast<long long>(rounded));
}

// A "rotate" tag: a signed 32-bit decimal with an optional sign, anything else 0.
int rotation_of_tag(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return 0;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return normalized_degrees(value);
}

bool exists_as_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::vector<std::string> codec_args(std::string_view encoder) {
    if (encoder == "h264_nvenc") return {"-c:v", "h264_nvenc", "-preset", "p2", "-cq", "28"};
    if (encoder == "h264_qsv") return {"-c:v", "h264_qsv", "-preset", "veryfast", "-global_quality", "28"};
    if (encoder == "h264_amf")
        return {"-c:v", "h264_amf", "-quality", "speed", "-rc", "cqp", "-qp_i", "28", "-qp_p", "30"};
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "28"};
}

std::string seconds_text(double seconds) { return fmt::format("{:.3f}", seconds); }

// An extract may end this far short of what was asked before the file counts as unreadable past
// that point: the streams of a sound file end a few frames apart and a variable frame rate leaves
// its last picture long, but a cut-off file loses a large part.
constexpr double shortfall_floor_sec = 1.0;
constexpr double shortfall_share = 0.05;

// The highest sample the mono sum of a surround track may reach. Its weights keep a centred voice
// at its level, so sound that plays in every channel at once adds up to more than full scale;
// such a sum is turned down as a whole until its peak sits here.
constexpr double downmix_ceiling_db = -1.0;

// The channels of the layouts with a centre channel, in ffmpeg's order.
struct CentredLayout {
    std::string_view name;
    std::array<std::string_view, 8> channels;
};
constexpr CentredLayout centred_layouts[] = {
    {"3.0", {"FL", "FR", "FC"}},
    {"3.1", {"FL", "FR", "FC", "LFE"}},
    {"4.0", {"FL", "FR", "FC", "BC"}},
    {"4.1", {"FL", "FR", "FC", "LFE", "BC"}},
    {"5.0", {"FL", "FR", "FC", "BL", "BR"}},
    {"5.0(side)", {"FL", "FR", "FC", "SL", "SR"}},
    {"5.1", {"FL", "FR", "FC", "LFE", "BL", "BR"}},
    {"5.1(side)", {"FL", "FR", "FC", "LFE", "SL", "SR"}},
    {"6.0", {"FL", "FR", "FC", "BC", "SL", "SR"}},
    {"6.1", {"FL", "FR", "FC", "LFE", "BC", "SL", "SR"}},
    {"7.0", {"FL", "FR", "FC", "BL", "BR", "SL", "SR"}},
    {"7.1", {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}},
    {"7.1(wide)", {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC"}},
    {"7.1(wide-side)", {"FL", "FR", "FC", "LFE", "FLC", "FRC", "SL", "SR"}},
};

// The weight of a channel in the mono sum of a centred layout.
double mono_weight(std::string_view channel) {
    if (channel == "FC") return 1.0;
    if (channel == "LFE") return 0.0;
    if (channel == "FL" || channel == "FR" || channel == "FLC" || channel == "FRC" || channel == "BC") return 0.5;
    return 0.354;  // a surround, 3 dB below the fronts
}

// The layout of the first audio stream of a probe report: its name, or the one ffmpeg assumes for
// its channel count when the file names none.
std::string first_audio_layout(std::string_view probe_json) {
    auto report = nlohmann::json::parse(probe_json, nullptr, /*allow_exceptions=*/false);
    if (!report.is_object()) return "";
    auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array()) return "";
    for (const auto& stream : *streams) {
        if (!stream.is_object() || stream.value("codec_type", "") != "audio") continue;
        std::string layout = stream.value("channel_layout", "");
        if (!layout.empty() && layout != "unknown") return layout;
        const int channels = stream.value("channels", 0);
        if (channels == 6) return "5.1";
        if (channels == 8) return "7.1";
        return "";
    }
    return "";
}

double start_time_of(const nlohmann::json& object) {
    if (!object.is_object()) return 0.0;
    auto start = object.find("start_time");
    if (start == object.end() || !start->is_string()) return 0.0;
    const auto& text = start->get_ref<const std::string&>();
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

}  // namespace

double picture_start_sec(std::string_view probe_json) {
    auto report = nlohmann::json::parse(probe_json, nullptr, /*allow_exceptions=*/false);
    if (!report.is_object()) return 0.0;
    auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array()) return 0.0;
    const double file_start = report.contains("format") ? start_time_of(report.at("format")) : 0.0;
    for (const auto& stream : *streams) {
        if (!stream.is_object() || stream.value("codec_type", "") != "video") continue;
        auto disposition = stream.find("disposition");
        if (disposition != stream.end() && disposition->is_object() && disposition->value("attached_pic", 0) == 1)
            continue;
        return std::max(start_time_of(stream) - file_start, 0.0);
    }
    return 0.0;
}

int read_video_rotation(std::string_view probe_json) {
    auto report = nlohmann::json::parse(probe_json, nullptr, /*allow_exceptions=*/false);
    if (report.is_discarded() || !report.is_object()) return 0;
    auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array()) return 0;
    const nlohmann::json* video = nullptr;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        auto type = stream.find("codec_type");
        if (type != stream.end() && type->is_string() && *type == "video") {
            video = &stream;
            break;
        }
    }
    if (!video) return 0;
    // ffprobe 5.1 reports a phone's orientation only as the display matrix's rotation.
    auto side = video->find("side_data_list");
    if (side != video->end() && side->is_array() && !side->empty()) {
        for (const auto& entry : *side) {
            if (!entry.is_object()) continue;
            auto rotation = entry.find("rotation");
            if (rotation != entry.end() && rotation->is_number()) return rotation_of_number(rotation->get<double>());
        }
    }
    auto tags = video->find("tags");
    if (tags != video->end() && tags->is_object()) {
        auto rotate = tags->find("rotate");
        if (rotate != tags->end() && rotate->is_string()) return rotation_of_tag(rotate->get_ref<const std::string&>());
    }
    return 0;
}

Result<SourceInfo> probe_autoedit_source(AppState& state, std::string_view path) {
    fs::path file{std::string(path)};
    std::error_code ec;
    if (!file.is_absolute() || !fs::exists(file, ec) || fs::is_directory(file, ec))
        return fail(AppError::not_found(fmt::format("File does not exist: {}", path)));
    auto ffprobe = TRY(settings::ffprobe_path(state));
    auto probe = TRY(ffmpeg::probe_media_file(ffprobe, file));
    if (probe.video_streams == 0)
        return fail(AppError::invalid("The file has no picture \u2013 AI edit needs a video."));
    if (probe.audio_streams == 0)
        return fail(AppError::invalid("The video has no audio track \u2013 AI edit cuts by speech."));
    double duration = probe.duration_sec.value_or(0.0);
    if (!(duration >= shortest_source_sec)) return fail(AppError::invalid("The video is shorter than 1 second."));

    SourceInfo info;
    info.path = std::string(path);
    info.duration = duration;
    auto side = [](const std::optional<std::int64_t>& v) -> std::uint32_t {
        return v && *v > 0 && *v <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(*v) : 0;
    };
    info.width = side(probe.width);
    info.height = side(probe.height);
    info.fps = probe.fps.value_or(30.0);
    info.has_audio = true;
    info.rotation = read_video_rotation(probe.probe_json);
    if (info.rotation % 180 == 90) std::swap(info.width, info.height);
    return info;
}

std::string ingest_stamp_text(const fs::path& source, double start, double end) {
    // Path and range alone would take a recording replaced under the same name for the old one
    // and hand its stale extracts to every later step.
    std::error_code ec;
    auto size = fs::file_size(source, ec);
    long long size_value = ec ? -1 : static_cast<long long>(size);
    auto modified = fs::last_write_time(source, ec);
    long long modified_value = ec ? 0 : static_cast<long long>(modified.time_since_epoch().count());
    return fmt::format("{}|{:.3f}|{:.3f}|{}|{}", source.string(), start, end, size_value, modified_value);
}

std::optional<std::string> centred_downmix(std::string_view probe_json) {
    const auto layout = first_audio_layout(probe_json);
    for (const auto& centred : centred_layouts) {
        if (centred.name != layout) continue;
        std::string sum;
        for (std::size_t k = 0; k < centred.channels.size() && !centred.channels[k].empty(); ++k) {
            const double weight = mono_weight(centred.channels[k]);
            if (weight == 0.0) continue;
            if (!sum.empty()) sum += '+';
            sum += fmt::format("{}*c{}", weight, k);
        }
        // The sum is taken in floating point: summed in 16 bits, sound in several channels at
        // once would be flattened at full scale inside the filter, before any gain could help.
        return fmt::format("aformat=sample_fmts=flt,pan=mono|c0={},aformat=sample_fmts=flt", sum);
    }
    return std::nullopt;
}

std::string speech_extract_filter(std::string_view probe_json, double gain_db) {
    // ffmpeg's timestamps after an input seek count from the file's start and the seek, which is
    // the clock the renderer reads the picture on; first_pts=0 lays the samples on that clock.
    const std::string on_clock = "aresample=first_pts=0";
    auto downmix = centred_downmix(probe_json);
    if (!downmix) return on_clock;
    if (gain_db < 0.0) *downmix += fmt::format(",volume={:.2f}dB", gain_db);
    return *downmix + "," + on_clock;
}

std::optional<double> overall_peak_db(std::string_view stderr_text) {
    constexpr std::string_view key = "Peak level dB:";
    const auto at = stderr_text.rfind(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = base::trim(stderr_text.substr(at + key.size()));
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    if (rest == "-inf") return -std::numeric_limits<double>::infinity();
    double value = 0.0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

Result<double> downmix_gain_db(const fs::path& ffmpeg, std::string_view probe_json,
                               const std::vector<std::string>& input_args, const IsCancelled& is_cancelled) {
    auto downmix = centred_downmix(probe_json);
    if (!downmix) return 0.0;
    std::vector<std::string> args = {"-loglevel", "info"};
    args.insert(args.end(), input_args.begin(), input_args.end());
    args.insert(args.end(),
                {"-map", "0:a:0", "-vn", "-af", *downmix + ",astats=measure_perchannel=none:measure_overall=Peak_level",
                 "-f", "null", "-"});
    std::string reported;
    TRY(run_ffmpeg_cancellable(ffmpeg, args, is_cancelled, &reported));
    const auto peak = overall_peak_db(reported);
    if (!peak) return fail(AppError::tool("FFmpeg did not report the peak of the sound's mono sum."));
    return std::min(0.0, downmix_ceiling_db - *peak);
}

double shortest_whole_extract_sec(double expected) {
    return expected - std::max(shortfall_floor_sec, shortfall_share * expected);
}

Status check_extract_length(double got, double expected, double start, double total) {
    if (got >= shortest_whole_extract_sec(expected)) return {};
    return fail(AppError::invalid(fmt::format(
        "Only {:.1f} s of the {:.1f} s in this file can be read \u2013 the file may be damaged or incomplete.",
        start + got, total)));
}

std::optional<std::string> short_sound_warning(double got, double expected, double start, double total) {
    if (got >= shortest_whole_extract_sec(expected)) return std::nullopt;
    return fmt::format("Sound only for {:.1f} s of the {:.1f} s in this file \u2013 the rest has no sound to edit by",
                       start + got, total);
}

Result<bool> picture_reaches(const fs::path& ffmpeg, const std::string& source, double at, const fs::path& dir,
                             const IsCancelled& is_cancelled) {
    const auto frame = dir / "picture-check.jpg";
    std::error_code ec;
    fs::remove(frame, ec);
    std::vector<std::string> args = {"-ss",         seconds_text(at),
                                     "-i",          ffmpeg::input_file_arg(fs::path(source)),
                                     "-map",        "0:v:0",
                                     "-frames:v",   "1",
                                     "-update",     "1",
                                     frame.string()};
    // Past the data ffmpeg writes nothing and still ends well; only a frame on disk counts.
    auto ran = run_ffmpeg_cancellable(ffmpeg, args, is_cancelled);
    if (!ran && ran.error().kind() == ErrorKind::Cancelled) return fail(ran.error());
    const bool reached = fs::file_size(frame, ec) > 0 && !ec;
    fs::remove(frame, ec);
    return reached;
}

void seek_input_args(std::vector<std::string>& args, double start, double length, const std::string& source) {
    args.insert(args.end(), {"-ss", seconds_text(start), "-t", seconds_text(length), "-i",
                             ffmpeg::input_file_arg(fs::path(source))});
}

std::vector<std::string> proxy_encode_args(std::string_view scale_filter, const fs::path& proxy,
                                           std::string_view encoder) {
    std::vector<std::string> args = {"-map", "0:v:0", "-an", "-vf", fmt::format("{},fps=30,format=nv12", scale_filter)};
    auto codec = codec_args(encoder);
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-g", "30", "-movflags", "+faststart", proxy.string()});
    return args;
}

std::string pick_h264_encoder(AppState& state) {
    auto listed = ffmpeg::cached_hw_encoders(state.hw_encoders, [&]() { return settings::ffmpeg_path(state); });
    for (std::string_view wanted : {"h264_qsv", "h264_nvenc", "h264_amf"})
        for (const auto& name : listed)
            if (name == wanted) return name;
    return "libx264";
}

namespace {

// The last three non-blank lines of an error output, in their order, joined by " | ".
std::string last_error_lines(std::string_view stderr_text) {
    std::vector<std::string_view> lines;
    while (!stderr_text.empty()) {
        auto cut = stderr_text.find('\n');
        auto line = stderr_text.substr(0, cut);
        stderr_text = cut == std::string_view::npos ? std::string_view() : stderr_text.substr(cut + 1);
        while (!line.empty() && (line.back() == '\r')) line.remove_suffix(1);
        if (!base::trim(line).empty()) lines.push_back(line);
    }
    std::string joined;
    auto first = lines.size() > 3 ? lines.size() - 3 : 0;
    for (auto k = first; k < lines.size(); ++k) {
        if (!joined.empty()) joined += " | ";
        joined += lines[k];
    }
    return joined;
}

}  // namespace

std::string cancellable_failure_message(std::string_view stderr_text) {
    return fmt::format("FFmpeg failed: {}", last_error_lines(stderr_text));
}

Status run_ffmpeg_cancellable(const fs::path& ffmpeg, const std::vector<std::string>& args,
                              const IsCancelled& is_cancelled, std::string* reported) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y"});
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::mutex stderr_mutex;
    std::string stderr_text;
    auto child = platform::Child::start(
        spec, [](std::string_view) {},
        [&](std::string_view bytes) {
            std::lock_guard lock(stderr_mutex);
            stderr_text.append(bytes);
        });
    if (!child) return fail(AppError::tool(fmt::format("Cannot start FFmpeg: {}", child.error().display())));
    std::optional<platform::ProcessExit> exit;
    while (!(exit = (*child)->wait_for(cancel_poll))) {
        if (is_cancelled && is_cancelled()) {
            // No grace: a cancelled proxy is thrown away, so there is nothing for ffmpeg to finish.
            (*child)->kill(std::chrono::milliseconds(0));
            (*child)->wait();
            return fail(AppError::cancelled());
        }
    }
    std::lock_guard lock(stderr_mutex);
    if (exit->success()) {
        if (reported) *reported = base::utf8_lossy(stderr_text);
        return {};
    }
    return fail(AppError::tool(cancellable_failure_message(stderr_text)));
}

Result<IngestMedia> prepare_autoedit_media(AppState& state, const SourceInfo& source, double start, double end,
                                           const fs::path& dir, const IsCancelled& is_cancelled,
                                           const IngestNote& note) {
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec));

    const double effective_start = std::max(start, 0.0);
    double effective_end = end;
    if (!std::isnan(source.duration)) effective_end = std::min(effective_end, source.duration);
    effective_end = std::max(effective_end, start + shortest_extract_sec);
    const double length = effective_end - effective_start;

    IngestMedia media{dir / "audio16.wav", dir / "audio48.wav", dir / "proxy.mp4", effective_start, length};
    const auto stamp_file = dir / "ingest.stamp";
    const auto stamp = ingest_stamp_text(fs::path(source.path), effective_start, effective_end);
    auto stored = base::read_file(stamp_file);
    const bool unchanged = stored && *stored == stamp;
    auto say = [&](std::string_view line) {
        if (note) note(line);
    };
    // ffmpeg reads past damaged data without failing; what it said about it goes to the log.
    auto report_damage = [&](std::string_view reported) {
        if (auto lines = last_error_lines(reported); !lines.empty())
            say(fmt::format("FFmpeg reported damaged data in the recording: {}", lines));
    };

    if (!(unchanged && exists_as_file(media.audio16) && exists_as_file(media.audio48))) {
        say("Preparing audio: 16 kHz for transcription + 48 kHz for the edit");
        auto ffprobe = TRY(settings::ffprobe_path(state));
        auto probe = TRY(ffmpeg::probe_media_file(ffprobe, fs::path(source.path)));
        std::vector<std::string> args;
        seek_input_args(args, effective_start, length, source.path);
        const double gain = TRY(downmix_gain_db(ffmpeg, probe.probe_json, args, is_cancelled));
        if (gain < 0.0)
            say(fmt::format("The surround sound's mono sum peaks above full scale \u2013 turned down by {:.1f} dB",
                            -gain));
        const auto filter = speech_extract_filter(probe.probe_json, gain);
        for (auto [rate, file] : {std::pair{"16000", &media.audio16}, std::pair{"48000", &media.audio48}})
            args.insert(args.end(), {"-map", "0:a:0", "-vn", "-af", filter, "-ac", "1", "-ar", rate, "-c:a",
                                     "pcm_s16le", file->string()});
        std::string reported;
        TRY(run_ffmpeg_cancellable(ffmpeg, args, is_cancelled, &reported));
        report_damage(reported);
    }

    if (!(unchanged && exists_as_file(media.proxy))) {
        auto encoder = pick_h264_encoder(state);
        std::string_view scale = source.width < source.height ? "scale=540:-2" : "scale=-2:540";
        say(fmt::format("Preview video 540p ({})", encoder));
        auto encode = [&](std::string_view with) -> Status {
            std::vector<std::string> args;
            seek_input_args(args, effective_start, length, source.path);
            auto rest = proxy_encode_args(scale, media.proxy, with);
            args.insert(args.end(), rest.begin(), rest.end());
            std::string reported;
            TRY(run_ffmpeg_cancellable(ffmpeg, args, is_cancelled, &reported));
            report_damage(reported);
            return {};
        };
        auto encoded = encode(encoder);
        if (!encoded) {
            if (encoded.error().kind() == ErrorKind::Cancelled || encoder == "libx264") return fail(encoded.error());
            say(fmt::format("Hardware encoder {} failed ({}) \u2013 trying libx264", encoder,
                            encoded.error().display()));
            TRY(encode("libx264"));
        }
        // A picture that stops early would leave the edit's later cuts without one.
        auto ffprobe = TRY(settings::ffprobe_path(state));
        auto proxy = TRY(ffmpeg::probe_media_file(ffprobe, media.proxy));
        TRY(check_extract_length(proxy.duration_sec.value_or(0.0), length, effective_start, source.duration));
    }

    // A microphone that stopped early leaves a picture worth editing: the edit goes on with the
    // sound there is (a picture cut short too was refused above). Measured every time, so that
    // an ingest reused from its stamp still tells of it.
    media.sound_warning =
        short_sound_warning(wav16_length_sec(media.audio16), length, effective_start, source.duration);
    if (media.sound_warning) say(*media.sound_warning);

    TRY(base::write_file_atomic(stamp_file, stamp));
    return media;
}

}  // namespace qb::autoedit
