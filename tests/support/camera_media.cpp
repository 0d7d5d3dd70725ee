#include "support/camera_media.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "support/media_maker.hpp"

namespace qb::test {

namespace fs = std::filesystem;

namespace {

const fs::path photo_dir = opencv_photo_dir;

// Raised whenever the making changes, so that a build folder's older files are not taken.
constexpr int camera_recipe = 2;

Status run_camera_ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv = {system_ffmpeg().string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = TRY(platform::run_process({.argv = argv}, std::chrono::seconds(300)));
    if (!out.exit.success()) return fail(AppError::tool("making a camera recording failed: " + out.stderr_text));
    return {};
}

// The length of a 16 kHz mono 16-bit WAV with a 44-byte header, as the made recordings write it.
double wav16_seconds(const fs::path& wav) {
    std::error_code ec;
    const auto bytes = fs::file_size(wav, ec);
    return ec || bytes < 44 ? 0.0 : static_cast<double>(bytes - 44) / (16000.0 * 2);
}

int even(double v) { return std::max(2, static_cast<int>(std::lround(v / 2)) * 2); }

std::string extension_of(const CameraMediaSpec& spec) { return fs::path(spec.name).extension().string(); }

// A photograph (one decoded picture) held for as long as the output runs, at `fps`: decoding
// the JPEG once instead of once a frame makes a half hour in a second.
std::string held(int input, std::string_view filters, int fps) {
    return fmt::format("[{}:v]{},loop=loop=-1:size=1,fps={}", input, filters, fps);
}

// The picture over the street (input 0) with the faces of input 1, as the filter graph's "[v]".
std::string picture_graph(const CameraMediaSpec& spec, double duration) {
    const int w = spec.width, h = spec.height;
    std::string graph = held(0, fmt::format("scale={}:{},setsar=1", w, h), spec.fps) + "[bg];";
    const int side = even(std::min(w, h) * 0.45);
    const int top = h / 6;
    const auto face = [&](int size) { return held(1, fmt::format("{},scale={}:{}", face_photo_crop, size, size), spec.fps); };
    switch (spec.scene) {
        case CameraScene::face:
            graph += fmt::format("{}[f];[bg][f]overlay=x={}:y={}", face(side), (w - side) / 2, top);
            break;
        case CameraScene::two_faces: {
            const int small = even(std::min(w, h) * 0.32);
            graph += fmt::format("{},split[f1][f2];[bg][f1]overlay=x={}:y={}[one];[one][f2]overlay=x={}:y={}",
                                 face(small), w / 4 - small / 2, top, 3 * w / 4 - small / 2, top);
            break;
        }
        case CameraScene::face_leaving:
            // Still for the first third, then out of the right edge within a second.
            graph += fmt::format("{}[f];[bg][f]overlay=x='{}+max(0,t-{:.3f})*{}':y={}:eval=frame", face(side),
                                 (w - side) / 2, duration / 3, w, top);
            break;
        case CameraScene::no_face: graph += "[bg]null"; break;
    }
    if (spec.variable_fps) graph += ",select='lt(t\\,1)+not(mod(n\\,3))'";
    graph += spec.codec == CameraCodec::prores ? ",format=yuv422p10le" : ",format=yuv420p";
    // Stored sideways, the way a phone's sensor writes it; the display matrix turns it back.
    if (spec.rotation == 90) graph += ",transpose=clock";
    if (spec.rotation == 270) graph += ",transpose=cclock";
    return graph + "[v]";
}

std::vector<std::string> video_codec_args(CameraCodec codec) {
    switch (codec) {
        case CameraCodec::h264: return {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "30"};
        case CameraCodec::hevc:
            return {"-c:v", "libx265",      "-preset",         "ultrafast", "-crf",
                    "32",   "-x265-params", "log-level=error", "-tag:v",    "hvc1"};
        case CameraCodec::vp9: return {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "300k"};
        case CameraCodec::mpeg4: return {"-c:v", "mpeg4", "-q:v", "8"};
        case CameraCodec::prores: return {"-c:v", "prores_ks", "-profile:v", "0"};
    }
    return {};
}

// The sound codec each container carries in practice: Opus in WebM, FLAC in Matroska, PCM beside
// ProRes, AAC elsewhere.
std::vector<std::string> audio_codec_args(const CameraMediaSpec& spec) {
    const auto ext = extension_of(spec);
    if (ext == ".webm") return {"-c:a", "libopus", "-b:a", "32k"};
    if (ext == ".mkv") return {"-c:a", "flac"};
    if (spec.codec == CameraCodec::prores && ext == ".mov") return {"-c:a", "pcm_s16le"};
    return {"-c:a", "aac", "-b:a", "48k"};
}

Status make_camera_media(const fs::path& speech, const CameraMediaSpec& spec, const fs::path& out) {
    const bool audio_only = extension_of(spec) == ".m4a";
    const double talk = wav16_seconds(speech);
    const double duration = spec.duration > 0 ? spec.duration : talk;
    const auto length = fmt::format("{:.3f}", duration);
    std::vector<std::string> args;
    if (!audio_only) {
        args = {"-i", (photo_dir / "building.jpg").string(), "-i", (photo_dir / "messi5.jpg").string()};
    }
    const int speech_input = audio_only ? 0 : 2;
    if (spec.audio_rate > 0) args.insert(args.end(), {"-i", speech.string()});
    std::string graph = audio_only ? std::string() : picture_graph(spec, duration);
    if (spec.audio_rate > 0) {
        if (!graph.empty()) graph += ";";
        // Longer than the talk: silence after it.
        graph += fmt::format("[{}:a]apad=whole_dur={}[a]", speech_input, length);
    }
    args.insert(args.end(), {"-filter_complex", graph});
    if (!audio_only) {
        args.insert(args.end(), {"-map", "[v]"});
        auto codec = video_codec_args(spec.codec);
        args.insert(args.end(), codec.begin(), codec.end());
        if (spec.variable_fps) args.insert(args.end(), {"-fps_mode", "vfr"});
    }
    if (spec.audio_rate > 0) {
        args.insert(args.end(), {"-map", "[a]", "-ar", std::to_string(spec.audio_rate), "-ac",
                                 std::to_string(spec.audio_channels)});
        auto codec = audio_codec_args(spec);
        args.insert(args.end(), codec.begin(), codec.end());
    }
    const bool rotated = spec.rotation != 0 && !audio_only;
    const auto made = rotated ? out.parent_path() / ("stored-" + out.filename().string()) : out;
    args.insert(args.end(), {"-t", length, made.string()});
    TRY(run_camera_ffmpeg(std::move(args)));
    if (!rotated) return {};
    // ffmpeg 5.1 writes a display matrix only when it copies the stream, from the "rotate" tag.
    TRY(run_camera_ffmpeg({"-i", made.string(), "-map", "0", "-c", "copy", "-metadata:s:v:0",
                           fmt::format("rotate={}", spec.rotation), out.string()}));
    std::error_code ec;
    fs::remove(made, ec);
    return {};
}

}  // namespace

Result<fs::path> shared_camera_media(const fs::path& speech, const CameraMediaSpec& spec) {
    const auto recipe =
        fmt::format("{}|{}|{}|{}x{}|{}|{}|{}|{}|{}|{}|{}|{:.3f}", camera_recipe, speech.string(), spec.name, spec.width,
                    spec.height, spec.fps, spec.variable_fps, spec.rotation, static_cast<int>(spec.codec),
                    static_cast<int>(spec.scene), spec.audio_rate, spec.audio_channels, spec.duration);
    const auto stem = fs::path(spec.name).stem().string();
    const auto folder = TRY(shared_media_folder(
        stem, recipe, [&](const fs::path& own) -> Status { return make_camera_media(speech, spec, own / spec.name); }));
    return folder / spec.name;
}

}  // namespace qb::test
