// Burned captions over the picture under them: each cue's word colours judged against the pixels
// of the rows its page takes in the output frame, and the plate a cue needs to stand out. The
// render reads one small frame a cue from the scene segments it has just made, which hold the
// output's picture as it will be seen, with every layer and graphic but the captions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/contrast.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "render/render.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// The most a plate gets: solid.
constexpr double caption_plate_most = 1.0;
// The frames are read at this long side: the colours of a caption's rows, not their details.
constexpr std::uint32_t caption_grab_long_side = 240;
constexpr auto caption_grab_time_limit = std::chrono::seconds(60);
// The average width of a letter over the font size, for a plain style without its own figure.
constexpr double plain_caption_char_width = 0.55;
constexpr double plain_caps_caption_char_width = 0.7;
// The widest a caption's lines stand, as a share of the frame's width.
constexpr double caption_widest = 0.8;

// One colour a cue's words are drawn in, at its opacity (below 1 for the faint words not yet
// spoken).
struct CaptionInk {
    std::uint32_t colour = 0xFFFFFF;
    double opacity = 1.0;
};

// What a cue of a style draws over the picture: its word colours, the ring around the letters
// when it is wide enough to be their surround, the box behind the page, and the size of its
// letters.
struct CaptionCueLook {
    std::vector<CaptionInk> inks;
    std::optional<CaptionInk> ring;
    std::optional<CaptionInk> box;
    double size_px = 0;
    double char_width = plain_caption_char_width;
};

std::uint32_t caption_hex_rgb(std::string_view hex) { return base::parse_rgb_hex(hex).value_or(0xFFFFFF); }

double caption_alpha_opacity(std::uint8_t alpha) { return (255.0 - alpha) / 255.0; }

CaptionCueLook caption_cue_look(const timeline::CaptionStyle& style, const timeline::CaptionCue& cue, double width,
                                double height) {
    const bool timed = !cue.words.empty();
    const bool key_words =
        std::any_of(cue.words.begin(), cue.words.end(), [](const timeline::CaptionWord& w) { return w.emphasis; });
    CaptionCueLook look;
    const CaptionPreset* row =
        style.preset.starts_with("pro:") ? find_caption_preset(std::string_view(style.preset).substr(4)) : nullptr;
    if (row) {
        const CaptionColours colours = pro_caption_colours(style, *row);
        look.size_px = height * row->size / 100.0;
        look.char_width = row->char_width;
        look.inks.push_back({caption_hex_rgb(colours.text)});
        // Words lit up as they are spoken show faint until then.
        if (row->highlight == HighlightMode::light_up && row->dim_alpha > 0)
            look.inks.push_back({caption_hex_rgb(colours.text), caption_alpha_opacity(row->dim_alpha)});
        // The spoken word of a word-box look stands on its own box, where its colour reads.
        if (row->highlight != HighlightMode::word_box) look.inks.push_back({caption_hex_rgb(colours.highlight)});
        if (key_words) look.inks.push_back({caption_hex_rgb(colours.emphasis)});
        if (row->page_box)
            look.box = CaptionInk{caption_hex_rgb(row->page_box->colour), caption_alpha_opacity(row->page_box->alpha)};
        else if (!row->word_box && row->outline >= caption_ring_least)
            look.ring = CaptionInk{caption_hex_rgb(row->outline_colour), caption_alpha_opacity(row->outline_alpha)};
        return look;
    }
    const CaptionColours colours = plain_caption_colours(style);
    look.size_px = legible_caption_px(style, width, height);
    look.char_width = style.uppercase ? plain_caps_caption_char_width : plain_caption_char_width;
    look.inks.push_back({caption_hex_rgb(colours.text)});
    const bool spoken_lit = timed && (style.animation == timeline::CaptionAnimation::karaoke ||
                                      style.animation == timeline::CaptionAnimation::wordByWord);
    if (spoken_lit || key_words) look.inks.push_back({caption_hex_rgb(colours.highlight)});
    if (style.background_box)
        look.box = CaptionInk{0x000000, caption_alpha_opacity(caption_box_alpha)};
    else if (style.outline * width / 1080.0 >= caption_ring_least * look.size_px)
        look.ring = CaptionInk{caption_hex_rgb(style.outline_color)};
    return look;
}

// Whether every ink of `look` reads over `seen` (the picture, through any plate), with the
// look's own ring and box laid over it.
bool cue_reads_over(std::span<const std::uint8_t> seen, const CaptionCueLook& look) {
    std::vector<std::uint8_t> shown(seen.begin(), seen.end());
    if (look.ring) shown = base::under_plate(shown, look.ring->colour, look.ring->opacity);
    if (look.box) shown = base::under_plate(shown, look.box->colour, look.box->opacity);
    return std::all_of(look.inks.begin(), look.inks.end(), [&](const CaptionInk& ink) {
        return base::contrast_of_veil(shown, ink.colour, ink.opacity) >= base::legible_contrast;
    });
}

// The pixels of `frame` under the cue's page: its rows, and the columns its longest line takes
// with the plate's margin.
std::vector<std::uint8_t> pixels_under_cue(const CaptionFrame& frame, const timeline::CaptionStyle& style,
                                           const timeline::CaptionCue& cue, const CaptionCueLook& look, double width,
                                           double height) {
    const auto [top, bottom] = caption_rows(style, width, height, cue.position_y);
    const double chars = static_cast<double>(base::scalar_count(cue.text));
    const double line_px =
        std::min(caption_widest * width, chars * look.char_width * look.size_px) + 0.6 * look.size_px;
    const double left = std::clamp(0.5 - line_px / width / 2.0, 0.0, 0.5);
    const auto fw = frame.width, fh = frame.height;
    const auto y0 = static_cast<std::uint32_t>(std::clamp(top, 0.0, 1.0) * fh);
    const auto y1 = std::min(fh, static_cast<std::uint32_t>(std::ceil(std::clamp(bottom, 0.0, 1.0) * fh)));
    const auto x0 = static_cast<std::uint32_t>(left * fw);
    const auto x1 = std::max(x0 + 1, fw - x0);
    std::vector<std::uint8_t> region;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1 && x < fw; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                region.push_back(static_cast<std::uint8_t>(frame.rgb[(std::size_t{y} * fw + x) * 3 + c]));
    return region;
}

}  // namespace

std::uint8_t caption_plate_alpha(double opacity) {
    return static_cast<std::uint8_t>(std::clamp(std::lround((1.0 - opacity) * 255.0), 0L, 255L));
}

std::vector<double> caption_judge_times(const timeline::CaptionTrack& track) {
    std::vector<double> times;
    times.reserve(track.cues.size());
    for (const auto& cue : track.cues) times.push_back((cue.start + cue.end) / 2.0);
    return times;
}

std::vector<double> caption_plates(const timeline::CaptionTrack& track, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::optional<CaptionFrame>> frames) {
    std::vector<double> plates(track.cues.size(), 0.0);
    if (width == 0 || height == 0) return plates;
    for (std::size_t c = 0; c < track.cues.size() && c < frames.size(); ++c) {
        const auto& frame = frames[c];
        if (!frame || frame->width == 0 || frame->height == 0 ||
            frame->rgb.size() < std::size_t{frame->width} * frame->height * 3)
            continue;
        const auto& cue = track.cues[c];
        const CaptionCueLook look = caption_cue_look(track.style, cue, width, height);
        const auto region = pixels_under_cue(*frame, track.style, cue, look, width, height);
        if (region.empty()) continue;
        const auto plate =
            base::least_plate(region, caption_plate_colour, caption_plate_least, caption_plate_most,
                              [&](std::span<const std::uint8_t> seen) { return cue_reads_over(seen, look); });
        // A colour that not even a solid plate makes read (one about as dark as the plate) gets
        // the solid plate, the most that can be done for it.
        plates[c] = plate.value_or(caption_plate_most);
    }
    return plates;
}

std::vector<std::optional<std::size_t>> caption_judge_scenes(const timeline::CaptionTrack& track,
                                                             const FramePlan& plan) {
    const auto times = caption_judge_times(track);
    std::vector<std::optional<std::size_t>> scenes(times.size());
    for (std::size_t c = 0; c < times.size(); ++c) {
        std::optional<std::size_t> scene;
        for (std::size_t k = 0; k < plan.starts.size() && k < plan.frames.size(); ++k)
            if (plan.starts[k] <= times[c] + 1e-9) scene = k;
        if (!scene || plan.frames[*scene] == 0) continue;
        // A cue past the end of the video has nothing under it.
        if (times[c] > plan.starts[*scene] + plan.durations[*scene] + 1.0 / std::max(plan.fps, 1u)) continue;
        scenes[c] = scene;
    }
    return scenes;
}

std::vector<double> caption_plates_over_segments(const fs::path& ffmpeg, const timeline::Timeline& timeline,
                                                 const FramePlan& plan, std::span<const fs::path> segments) {
    if (!timeline.captions || timeline.captions->cues.empty()) return {};
    const auto& track = *timeline.captions;
    const auto times = caption_judge_times(track);
    std::vector<std::optional<CaptionFrame>> frames(times.size());
    const double long_side = std::max(std::max(plan.out_width, plan.out_height), 1u);
    const double scale = std::min(1.0, caption_grab_long_side / long_side);
    const auto gw = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(std::lround(plan.out_width * scale)));
    const auto gh = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(std::lround(plan.out_height * scale)));
    const auto scenes = caption_judge_scenes(track, plan);
    // The frames each segment is asked for, by frame number, and the cues that look at each.
    std::map<std::size_t, std::map<std::uint64_t, std::vector<std::size_t>>> wanted;
    for (std::size_t c = 0; c < times.size(); ++c) {
        const auto scene = scenes[c];
        if (!scene || *scene >= segments.size() || segments[*scene].empty()) continue;
        const double local = std::max(times[c] - plan.starts[*scene], 0.0);
        const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(local * plan.fps), plan.frames[*scene] - 1);
        wanted[*scene][n].push_back(c);
    }
    for (const auto& [scene, numbers] : wanted) {
        // One decode of the segment hands over every frame its cues look at.
        std::string select;
        for (const auto& [n, cues] : numbers) select += fmt::format("{}eq(n\\,{})", select.empty() ? "" : "+", n);
        auto out = platform::run_process(
            platform::ProcessSpec{.argv = {ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-i",
                                           ffmpeg::input_file_arg(segments[scene]), "-vf",
                                           fmt::format("select='{}',scale={}:{}:flags=area", select, gw, gh),
                                           "-fps_mode", "passthrough", "-frames:v", std::to_string(numbers.size()),
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}},
            caption_grab_time_limit);
        const std::size_t frame_bytes = std::size_t{gw} * gh * 3;
        if (!out || !out->exit.success() || out->stdout_text.size() < frame_bytes * numbers.size()) {
            log::warn(render_log_target, "render: the picture under the captions of scene {} could not be read ({})",
                      scene + 1,
                      !out ? out.error().display() : std::string(base::trim(out->stderr_text)).substr(0, 300));
            continue;
        }
        std::size_t k = 0;
        for (const auto& [n, cues] : numbers) {
            CaptionFrame frame{gw, gh, out->stdout_text.substr(k * frame_bytes, frame_bytes)};
            for (std::size_t c : cues) frames[c] = frame;
            ++k;
        }
    }
    return caption_plates(track, timeline.width, timeline.height, frames);
}

}  // namespace qb::render
