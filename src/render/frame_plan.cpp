// What a render settles before it encodes anything: whole frames per scene, the facts about
// every source file, the fonts folder the subtitle filters read and the render's work folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "render/render.hpp"
#include "sound/mix.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// What the source check found for one file, and the file as it was then.
struct CheckedSource {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    SourceMedia media;
};

// The findings of earlier source checks in this process, by path. A render checks only the files
// that are new or changed since (another size or modification time): a timeline of hundreds of
// files is checked once, not at every render.
struct CheckedSources {
    std::mutex mutex;
    std::unordered_map<std::string, CheckedSource> by_path;
};

CheckedSources& checked_sources() {
    static auto* s = new CheckedSources();
    return *s;
}

// Set once every caption preset font has been found; never cleared.
std::atomic<bool> preset_fonts_available{false};

// Half away from zero, saturating at 0 and at the type's maximum.
std::uint64_t plan_round(double x) {
    if (!(x > 0)) return 0;
    const double r = std::round(x);
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

std::uint32_t plan_even_size(std::uint32_t size, double s) {
    std::uint64_t v = plan_round(static_cast<double>(size) * s);
    v = std::clamp<std::uint64_t>(v, 2, std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(v) & ~std::uint32_t{1};
}

bool regular_file_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frame plan

FramePlan scene_frame_plan(const timeline::Timeline& timeline, double scale) {
    FramePlan plan;
    const auto& scenes = timeline.scenes;
    const double fps = timeline.fps;
    plan.fps = timeline.fps;
    for (const auto& scene : scenes)
        plan.frames.push_back(std::max<std::uint64_t>(plan_round(scene.duration * fps), 2));
    plan.overlaps.assign(scenes.size(), 0);
    for (std::size_t i = 1; i < scenes.size(); ++i) {
        const auto& in = scenes[i].transition_in;
        if (in.kind == timeline::TransitionKind::cut) continue;
        std::uint64_t o = std::max<std::uint64_t>(plan_round(in.duration * fps), 1);
        o = std::min({o, plan.frames[i - 1] / 2, plan.frames[i] / 2});
        plan.overlaps[i] = std::max<std::uint64_t>(o, 1);
    }
    // Signed so that an overlap larger than what came before cannot wrap around.
    long double c = scenes.empty() ? 0 : static_cast<long double>(plan.frames[0]);
    if (!scenes.empty()) plan.starts.push_back(0.0);
    for (std::size_t i = 1; i < scenes.size(); ++i) {
        c -= static_cast<long double>(plan.overlaps[i]);
        plan.starts.push_back(static_cast<double>(std::max<long double>(c, 0)) / fps);
        c += static_cast<long double>(plan.frames[i]);
    }
    plan.total_sec = static_cast<double>(std::max<long double>(c, 1)) / fps;
    for (auto f : plan.frames) plan.durations.push_back(static_cast<double>(f) / fps);
    const double s = std::isfinite(scale) ? std::clamp(scale, 0.1, 1.0) : 1.0;
    plan.out_width = plan_even_size(timeline.width, s);
    plan.out_height = plan_even_size(timeline.height, s);
    return plan;
}

// ---------------------------------------------------------------------------------------------
// Source check

SourceMedia read_source_banner(std::string_view stderr_text) {
    SourceMedia media;
    std::string_view rest = stderr_text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::string_view trimmed = base::trim(line);
        if (!media.duration_sec && trimmed.starts_with("Duration: "))
            media.duration_sec = sound::banner_duration(trimmed);
        if (line.find("Stream #") == std::string_view::npos) continue;
        if (line.find("Audio:") != std::string_view::npos) media.has_audio = true;
        if (line.find("Video:") != std::string_view::npos && line.find("attached pic") == std::string_view::npos)
            media.has_video = true;
    }
    return media;
}

Result<SourceMap> check_timeline_sources(const fs::path& ffmpeg, const timeline::Timeline& timeline) {
    std::set<std::string> paths;
    for (const auto& scene : timeline.scenes)
        for (const auto& layer : scene.layers) {
            if (const auto* v = std::get_if<timeline::LayerSourceVideo>(&layer.source)) paths.insert(v->path);
            if (const auto* i = std::get_if<timeline::LayerSourceImage>(&layer.source)) paths.insert(i->path);
        }
    for (const auto& clip : timeline.audio) paths.insert(clip.path);

    SourceMap sources;
    auto& checked = checked_sources();
    for (const auto& path : paths) {
        if (!regular_file_at(path))
            return fail(AppError::not_found(fmt::format("A file used in the timeline is missing: {}", path)));
        std::error_code size_ec;
        std::error_code time_ec;
        const auto size = fs::file_size(path, size_ec);
        const auto modified = fs::last_write_time(path, time_ec);
        const bool known_state = !size_ec && !time_ec;
        if (known_state) {
            std::lock_guard lock(checked.mutex);
            auto it = checked.by_path.find(path);
            if (it != checked.by_path.end() && it->second.size == size && it->second.modified == modified) {
                sources.emplace(path, it->second.media);
                continue;
            }
        }
        auto spec = ffmpeg::hidden_command(ffmpeg);
        // The file is named as a file, so that no path acts as an ffmpeg protocol.
        spec.argv.insert(spec.argv.end(), {"-hide_banner", "-nostdin", "-i", ffmpeg::input_file_arg(path)});
        // ffmpeg exits with an error because no output is named; only its report counts.
        auto run = platform::run_process(spec, std::chrono::minutes(2));
        if (!run) return fail(AppError::io(run.error().message()));
        SourceMedia media = read_source_banner(base::utf8_lossy(run->stderr_text));
        if (!media.has_audio && !media.has_video)
            return fail(AppError::invalid(fmt::format("Can't read the file as media: {}", path)));
        if (known_state) {
            std::lock_guard lock(checked.mutex);
            checked.by_path[path] = CheckedSource{size, modified, media};
        }
        sources.emplace(path, media);
    }
    return sources;
}

// ---------------------------------------------------------------------------------------------
// Folders

void install_preset_fonts(const fs::path& fonts_dir) {
    const std::optional<fs::path> library = motion::find_motion_library();
    if (!library) return;
    bool all_present = true;
    for (const auto& preset : caption_presets()) {
        for (auto file : preset.font_files) {
            const fs::path relative(file);
            const fs::path name = relative.filename();
            if (name.empty()) continue;
            if (regular_file_at(fonts_dir / name)) continue;
            if (!regular_file_at(*library / relative)) {
                all_present = false;
                continue;
            }
            std::error_code ec;
            fs::copy_file(*library / relative, fonts_dir / name, fs::copy_options::skip_existing, ec);
            if (ec) all_present = false;
        }
    }
    if (all_present) preset_fonts_available.store(true);
}

PresetFonts preset_fonts_state() {
    return preset_fonts_available.load() ? PresetFonts::available : PresetFonts::unavailable;
}

Result<fs::path> render_fonts_dir(const fs::path& render_dir) {
    const fs::path fonts = render_dir / "fonts";
    std::error_code ec;
    fs::create_directories(fonts, ec);
    if (ec) return fail(AppError::io(ec));
    // The subtitle filters find the system's faces through fontconfig, which the font-name table
    // maps the styles' families onto; only the presets' own faces are copied in.
    install_preset_fonts(fonts);
    return fonts;
}

Status write_render_file(const fs::path& path, std::string_view text) {
    auto written = base::write_file_atomic(path, text);
    if (!written) return fail(AppError::io(written.error().message()));
    return {};
}

std::string frame_normaliser(std::uint32_t fps) {
    return fmt::format("scale=in_range=auto:out_range=tv,format=yuv420p,setsar=1,fps={},settb=AVTB", fps);
}

Result<fs::path> render_work_dir(const fs::path& render_dir) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string seed = fmt::format("{}|{}|{}", ticks, ::getpid(), base::hex_lower(base::random_bytes(8)));
    const fs::path work = render_dir / "work" / base::sha256_hex(seed).substr(0, 16);
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return fail(AppError::io(ec));
    return work;
}

}  // namespace qb::render
