// Kinetic words over the picture under them: the plate or white accent a beat needs to read.
#include "autoedit/kinetic_contrast.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/contrast.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"

namespace qb::autoedit {

namespace {

constexpr std::uint32_t white_rgb = 0xFFFFFF;
constexpr std::string_view white_hex = "#FFFFFF";
// The dark box of a "hud" beat, which its words already stand on.
constexpr double hud_box = 0.55;
// The side margins of the component's blocks, per 1080 pixels of the frame's short side.
constexpr double block_margin = 84.0;
// The picture is judged at this long side.
constexpr std::uint32_t grab_long_side = 192;
constexpr auto grab_time_limit = std::chrono::seconds(30);
// The frame reads that run at once: each is a short ffmpeg run seeking one frame.
constexpr std::size_t grab_threads = 4;
// The block of the title behind the head: from this far above the head top (never above the
// least top), this high, as fractions of the frame height.
constexpr double behind_lift = 0.05;
constexpr double behind_top_least = 0.04;
constexpr double behind_band = 0.26;

// The worst contrast of the colours a beat draws over `rgb` under a plate of `alpha`.
double worst_over(std::span<const std::uint8_t> rgb, double alpha, std::span<const std::uint32_t> colours) {
    const std::vector<std::uint8_t> seen = alpha > 0.0 ? base::under_plate(rgb, kinetic_plate_colour, alpha)
                                                       : std::vector<std::uint8_t>(rgb.begin(), rgb.end());
    double worst = 21.0;
    for (std::uint32_t c : colours) worst = std::min(worst, base::contrast_over_pixels(seen, c));
    return worst;
}

std::string text_of(const nlohmann::json& value, std::string_view key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_of(const nlohmann::json& value, std::string_view key, double otherwise) {
    auto it = value.find(key);
    return it != value.end() && it->is_number() ? it->get<double>() : otherwise;
}

}  // namespace

WordsOnPicture stand_words_out(std::span<const std::uint8_t> rgb, const std::string& accent, bool accent_words,
                               bool plain_words) {
    const std::uint32_t accent_rgb = base::parse_rgb_hex(accent).value_or(white_rgb);
    WordsOnPicture out;
    for (const bool white_accent : {false, true}) {
        if (white_accent && !accent_words) break;
        std::vector<std::uint32_t> colours;
        if (accent_words) colours.push_back(white_accent ? white_rgb : accent_rgb);
        if (plain_words) colours.push_back(white_rgb);
        if (colours.empty()) return out;
        out.accent = white_accent ? std::string(white_hex) : accent;
        // No plate, then plates from the least to the most.
        const auto plate = base::least_plate(rgb, kinetic_plate_colour, kinetic_plate_least, kinetic_plate_most,
                                             [&](std::span<const std::uint8_t> seen) {
                                                 return worst_over(seen, 0.0, colours) >= base::legible_contrast;
                                             });
        out.plate = plate.value_or(kinetic_plate_most);
        out.worst = worst_over(rgb, out.plate, colours);
        if (plate) return out;
    }
    return out;
}

std::optional<ShownSource> speaker_shown_at(const timeline::Scene& scene, double t) {
    std::optional<ShownSource> shown;
    for (const timeline::Layer& layer : scene.layers) {
        if (!layer.id.starts_with("seg")) continue;
        const auto* video = std::get_if<timeline::LayerSourceVideo>(&layer.source);
        if (!video) continue;
        const double local = t - layer.start;
        if (local < 0.0 || local >= layer.duration.value_or(scene.duration - layer.start)) continue;
        ShownSource s;
        s.path = video->path;
        s.src_time = std::max(video->in_sec, 0.0) + local * video->speed;
        // The keys hold the window's centre in source fractions; a layer without them shows the
        // middle of the source.
        const auto camera = layer.camera_path ? timeline::sample_camera_path(*layer.camera_path, local) : std::nullopt;
        const timeline::Camera cam = camera.value_or(timeline::Camera{});
        s.key = timeline::CameraKey{local, cam.zoom, cam.cx, cam.cy};
        shown = s;
    }
    return shown;
}

KineticContrastReport stand_kinetic_words_out(timeline::Timeline& timeline, std::uint32_t out_w, std::uint32_t out_h,
                                              const OutputFrameGrab& grab) {
    KineticContrastReport report;
    if (!grab || out_w == 0 || out_h == 0) return report;
    const double scale = static_cast<double>(grab_long_side) / std::max(out_w, out_h);
    const auto gw = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(out_w * scale)), 8);
    const auto gh = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(out_h * scale)), 8);
    const double margin = block_margin * std::min(out_w, out_h) / 1080.0 / out_w;
    // Each beat (or title behind the head) to judge: the band from `top`, `height` high, over the
    // picture its speaker layer shows at scene time `t`. The looks are gathered first and their
    // frames read side by side, as each is an ffmpeg run of its own.
    struct Look {
        nlohmann::json* item = nullptr;
        std::string accent;
        std::string layout;
        double top = 0.0;
        double height = 0.0;
        bool accent_words = false;
        bool plain_words = false;
        ShownSource shown;
        std::optional<FramePixels> frame;
    };
    std::vector<Look> looks;
    const auto judge = [&](const timeline::Scene& scene, nlohmann::json& item, const std::string& accent,
                           const std::string& layout, double top, double height, double t) {
        Look look{.item = &item, .accent = accent, .layout = layout, .top = top, .height = height};
        if (auto words = item.find("words"); words != item.end() && words->is_array())
            for (const auto& w : *words) (text_of(w, "role") == "lead" ? look.accent_words : look.plain_words) = true;
        if (!look.accent_words && !look.plain_words) return;
        const auto shown = speaker_shown_at(scene, t);
        if (!shown) return;
        look.shown = *shown;
        looks.push_back(std::move(look));
    };
    // Writes a look's plate and accent into its item, from the picture under its band.
    const auto apply = [&](Look& look) {
        const auto& frame = look.frame;
        if (!frame || frame->rgb.size() < std::size_t{frame->width} * frame->height * 3) return;
        const double top = std::clamp(look.top, 0.0, 1.0);
        const double height = std::clamp(look.height, 0.0, 1.0 - top);
        std::vector<std::uint8_t> region;
        const auto y0 = static_cast<std::uint32_t>(top * frame->height);
        const auto y1 = std::min(frame->height, static_cast<std::uint32_t>(std::ceil((top + height) * frame->height)));
        const auto x0 = static_cast<std::uint32_t>(margin * frame->width);
        const auto x1 = frame->width - x0;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (std::uint32_t c = 0; c < 3; ++c)
                    region.push_back(
                        static_cast<std::uint8_t>(frame->rgb[(std::size_t{y} * frame->width + x) * 3 + c]));
        if (region.empty()) return;
        ++report.beats;
        if (look.layout == "hud") region = base::under_plate(region, kinetic_plate_colour, hud_box);
        const WordsOnPicture words = stand_words_out(region, look.accent, look.accent_words, look.plain_words);
        const bool white_accent = look.accent_words && words.accent != look.accent;
        nlohmann::json& item = *look.item;
        if (words.plate > 0.0) item["plate"] = words.plate;
        if (white_accent) item["accent"] = words.accent;
        if (words.plate > 0.0 || white_accent) ++report.changed;
    };
    for (timeline::Scene& scene : timeline.scenes) {
        for (timeline::Graphic& graphic : scene.graphics) {
            auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
            if (!component || component->name != "talkType") continue;
            nlohmann::json& props = component->props.get();
            if (!props.is_object()) continue;
            const std::string accent = text_of(props, "accent");
            // The title behind the head: its block from just above the head top, judged once
            // its words are in.
            if (text_of(props, "layout") == "behind") {
                const double head_top = number_of(props, "headTop", 0.2);
                const double shown = std::min(number_of(props, "tailEnd", graphic.duration), graphic.duration);
                judge(scene, props, accent, "behind", std::max(behind_top_least, head_top - behind_lift), behind_band,
                      graphic.start + 0.6 * shown);
                continue;
            }
            if (!props.contains("beats") || !props["beats"].is_array()) continue;
            for (nlohmann::json& beat : props["beats"]) {
                if (!beat.is_object()) continue;
                const std::string layout = text_of(beat, "layout");
                // A "neg" beat stands on its own white card.
                if (layout == "neg") continue;
                double top = 0.5, height = 0.22;
                if (auto band = beat.find("band"); band != beat.end() && band->is_object()) {
                    top = number_of(*band, "y", top);
                    height = number_of(*band, "h", height);
                }
                // The picture under the band in the middle of the beat (one frame a beat: a beat
                // lasts a second or two, and each look is an ffmpeg run).
                const double t0 = graphic.start + number_of(beat, "t0", 0.0);
                const double t1 = graphic.start + std::min(number_of(beat, "t1", graphic.duration), graphic.duration);
                judge(scene, beat, text_of(beat, "accent").empty() ? accent : text_of(beat, "accent"), layout, top,
                      height, (t0 + t1) / 2.0);
            }
        }
    }
    // The frames, a few ffmpeg runs at a time (the walk above changed nothing, so the items
    // stay where they are), then judged in the timeline's order.
    std::atomic<std::size_t> next{0};
    const auto read_frames = [&] {
        for (std::size_t i = next++; i < looks.size(); i = next++)
            looks[i].frame = grab(looks[i].shown.path, looks[i].shown.src_time, looks[i].shown.key, gw, gh);
    };
    {
        const std::size_t threads = std::min<std::size_t>(looks.size(), grab_threads);
        std::vector<std::jthread> readers;
        for (std::size_t k = 1; k < threads; ++k) readers.emplace_back(read_frames);
        read_frames();
    }
    for (Look& look : looks) apply(look);
    return report;
}

OutputFrameGrab ffmpeg_output_frame_grab(const std::filesystem::path& ffmpeg, std::uint32_t src_w, std::uint32_t src_h,
                                         std::uint32_t out_w, std::uint32_t out_h) {
    return [=](const std::string& source, double src_time, const timeline::CameraKey& key, std::uint32_t width,
               std::uint32_t height) -> std::optional<FramePixels> {
        const double a = static_cast<double>(std::max<std::uint32_t>(src_h, 1)) * std::max<std::uint32_t>(out_w, 1) /
                         std::max<std::uint32_t>(out_h, 1);
        const double sw = std::max<std::uint32_t>(src_w, 1);
        const double z = std::clamp(key.zoom, 1.0, 4.0);
        const double cw = std::min(a / sw, 1.0) / z;
        const double ch = std::min(sw / a, 1.0) / z;
        const double x0 = std::clamp(key.cx - cw / 2.0, 0.0, 1.0 - cw);
        const double y0 = std::clamp(key.cy - ch / 2.0, 0.0, 1.0 - ch);
        const std::string filter =
            fmt::format("crop=w=iw*{:.5f}:h=ih*{:.5f}:x=iw*{:.5f}:y=ih*{:.5f},scale={}:{}:flags=area", cw, ch, x0, y0,
                        width, height);
        auto out = platform::run_process(
            platform::ProcessSpec{.argv = {ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-ss",
                                           fmt::format("{:.3f}", std::max(src_time, 0.0)), "-i",
                                           ffmpeg::input_file_arg(source), "-frames:v", "1", "-vf", filter, "-f",
                                           "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}},
            grab_time_limit);
        if (!out || out->stdout_text.size() < std::size_t{width} * height * 3) return std::nullopt;
        return FramePixels{width, height, std::move(out->stdout_text)};
    };
}

}  // namespace qb::autoedit
