// The simple scene graphics as subtitle events: a highlight box around part of the picture, a
// date stamp in the upper left corner and a progress bar along the top, in one fixed look (a DIN
// heading face with a humanist sans, white on soft black shadows, the accent "#F5B83D").
#include "render/ass.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "base/text.hpp"
#include "fonts/fonts.hpp"
#include "timeline/timeline.hpp"

namespace qb::render {

namespace {

constexpr std::string_view graphics_accent = "#F5B83D";
constexpr std::string_view graphics_heading_font = "Bahnschrift";
constexpr std::string_view graphics_body_font = "Segoe UI";

bool graphic_has_ass_form(const timeline::Graphic& graphic) {
    return std::holds_alternative<timeline::GraphicKindHighlightBox>(graphic.kind) ||
           std::holds_alternative<timeline::GraphicKindDateStamp>(graphic.kind) ||
           std::holds_alternative<timeline::GraphicKindProgressBar>(graphic.kind) ||
           std::holds_alternative<timeline::GraphicKindComponent>(graphic.kind);
}

// A w x h rectangle as a drawing from its top left corner.
std::string graphics_rectangle(double w, double h) {
    return fmt::format("m 0 0 l {} 0 l {} {} l 0 {}", ass_fixed(w, 1), ass_fixed(w, 1), ass_fixed(h, 1),
                       ass_fixed(h, 1));
}

// The six styles of every graphics document, always all of them and in this order.
void graphics_styles(std::vector<std::string>& styles, double e) {
    const std::string white = ass_colour_alpha("#FFFFFF", 0);
    const std::string soft_outline = ass_colour_alpha("#000000", 160);
    const std::string soft_shadow = ass_colour_alpha("#000000", 96);
    const std::string heading = fonts::installed_face_name(graphics_heading_font);
    const std::string body = fonts::installed_face_name(graphics_body_font);
    ass_style_line(styles, "Title", heading, 104 * e, white, soft_outline, soft_shadow, true, ass_border_outline, 2 * e,
                   4 * e);
    ass_style_line(styles, "Sub", body, 46 * e, white, soft_outline, soft_shadow, false, ass_border_outline, 1.5 * e,
                   3 * e);
    ass_style_line(styles, "Counter", heading, 170 * e, white, soft_outline, soft_shadow, true, ass_border_outline,
                   2 * e, 5 * e);
    ass_style_line(styles, "Label", body, 44 * e, white, soft_outline, soft_shadow, true, ass_border_outline, 1.5 * e,
                   3 * e);
    // The tag's text stands on a translucent black box whose margin is the outline.
    ass_style_line(styles, "Tag", heading, 50 * e, white, ass_colour_alpha("#000000", 80), soft_shadow, true,
                   ass_border_box, 16 * e, 0);
    ass_style_line(styles, "Shape", body, 20, white, ass_colour_alpha(graphics_accent, 0),
                   ass_colour_alpha("#000000", 255), false, ass_border_outline, 0, 0);
}

}  // namespace

std::string graphic_entrance_tags(timeline::GraphicAnimation animation, double x, double y, double duration_sec,
                                  double e) {
    const int out_ms = duration_sec > 1.2 ? 220 : 120;
    switch (animation) {
        case timeline::GraphicAnimation::rise:
            // The line rises 46 x e pixels into place over 420 ms while it sharpens.
            return fmt::format("\\an{}\\move({},{},{},{},0,420)\\fad(200,{})\\blur6\\t(0,380,0.5,\\blur0)", 7,
                               ass_fixed(x, 0), ass_fixed(y + 46 * e, 0), ass_fixed(x, 0), ass_fixed(y, 0), out_ms);
        case timeline::GraphicAnimation::pop:
            // It grows from 72 % past 106 % to 100 %.
            return fmt::format(
                "\\an{}\\pos({},{})\\fscx72\\fscy72\\t(0,190,0.45,\\fscx106\\fscy106)"
                "\\t(190,330,1.6,\\fscx100\\fscy100)\\fad(90,{})",
                7, ass_fixed(x, 0), ass_fixed(y, 0), out_ms);
        default: return fmt::format("\\an{}\\pos({},{})", 7, ass_fixed(x, 0), ass_fixed(y, 0));
    }
}

std::optional<std::string> write_graphics_ass(const timeline::Scene& scene, std::uint32_t width, std::uint32_t height) {
    if (std::none_of(scene.graphics.begin(), scene.graphics.end(), graphic_has_ass_form)) return std::nullopt;
    const double w = width;
    const double h = height;
    const double e = w / 1080.0;
    const double left = 0.08 * w;
    const double tag_top = 0.12 * h;
    const double bar_top = 0.05 * h;
    const double bar_width = 0.84 * w;
    const double bar_height = 9 * e;
    const std::string accent = ass_colour(graphics_accent);

    AssDocument document;
    document.width = width;
    document.height = height;
    graphics_styles(document.styles, e);
    for (const auto& graphic : scene.graphics) {
        const double start = graphic.start;
        const double end = graphic.start + graphic.duration;
        if (const auto* box = std::get_if<timeline::GraphicKindHighlightBox>(&graphic.kind)) {
            const double box_w = w * std::clamp(box->w, 0.02, 1.0);
            const double box_h = h * std::clamp(box->h, 0.02, 1.0);
            // The outline fades in while it settles from 118 % to 100 % over 260 ms; the inside
            // stays transparent. Only the outline's alpha moves: libass eases every tag of a
            // transition in turn, so fading all alphas in and the fill's back out in one
            // transition would flash a translucent fill while it runs.
            ass_dialogue_line(document.events, 2, start, end, "Shape",
                              fmt::format("{{\\an5\\pos({},{})\\1a&HFF&\\3c{}\\bord{}\\shad0\\fscx118\\fscy118\\3a&HFF&"
                                          "\\t(0,260,0.5,\\fscx100\\fscy100\\3a&H00&)\\fad(0,200)\\p1}}{}{{\\p0}}",
                                          ass_fixed(box->x * w + box_w / 2, 0), ass_fixed(box->y * h + box_h / 2, 0),
                                          accent, ass_fixed(7 * e, 1), graphics_rectangle(box_w, box_h)));
        } else if (const auto* stamp = std::get_if<timeline::GraphicKindDateStamp>(&graphic.kind)) {
            const std::string text = base::to_upper(stamp->text);
            if (graphic.animation == timeline::GraphicAnimation::fade ||
                graphic.animation == timeline::GraphicAnimation::typewriter) {
                tag_reveal_events(document, start, end,
                                  fmt::format("\\an7\\pos({},{})", ass_fixed(left, 0), ass_fixed(tag_top, 0)), text);
            } else {
                ass_dialogue_line(document.events, 2, start, end, "Tag",
                                  "{" + graphic_entrance_tags(graphic.animation, left, tag_top, graphic.duration, e) +
                                      "}" + escape_ass_text(text));
            }
        } else if (const auto* bar = std::get_if<timeline::GraphicKindProgressBar>(&graphic.kind)) {
            const std::string drawing = graphics_rectangle(bar_width, bar_height);
            const double from_x = left + bar_width * std::clamp(bar->from, 0.0, 1.0);
            const double to_x = left + bar_width * std::clamp(bar->to, 0.0, 1.0);
            const double fill_ms = std::max(0.0, std::trunc(graphic.duration * 1000));
            ass_dialogue_line(document.events, 1, start, end, "Shape",
                              fmt::format("{{\\an7\\pos({},{})\\1c&HFFFFFF&\\1a&HB0&\\bord0\\shad0\\fad(200,200)"
                                          "\\p1}}{}{{\\p0}}",
                                          ass_fixed(left, 0), ass_fixed(bar_top, 0), drawing));
            // The fill is revealed by a clip that widens from the from mark to the to mark over the
            // whole duration.
            ass_dialogue_line(document.events, 2, start, end, "Shape",
                              fmt::format("{{\\an7\\pos({},{})\\1c{}\\bord0\\shad0\\clip({},0,{},{})"
                                          "\\t(0,{},\\clip({},0,{},{}))\\fad(200,200)\\p1}}{}{{\\p0}}",
                                          ass_fixed(left, 0), ass_fixed(bar_top, 0), accent, ass_fixed(left, 0),
                                          ass_fixed(from_x, 0), ass_fixed(h, 0), ass_fixed(fill_ms, 0),
                                          ass_fixed(left, 0), ass_fixed(to_x, 0), ass_fixed(h, 0), drawing));
        }
    }
    return render_ass_document(std::move(document));
}

}  // namespace qb::render
