// The one entry through which every overlay graphic is drawn, and the question whether it is
// animating (which decides the motion blur of its frames).
#include "motion/motion.hpp"

#include <type_traits>

namespace qb::motion {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

bool is_natively_drawn(const timeline::GraphicKind& kind) {
    // Highlight boxes, date stamps and progress bars are drawn by the caption pass; components
    // are pages of the motion library, captured in the browser.
    return !std::holds_alternative<timeline::GraphicKindHighlightBox>(kind) &&
           !std::holds_alternative<timeline::GraphicKindDateStamp>(kind) &&
           !std::holds_alternative<timeline::GraphicKindProgressBar>(kind) &&
           !std::holds_alternative<timeline::GraphicKindComponent>(kind);
}

Status draw_graphic(Canvas& canvas, const MotionContext& ctx, const timeline::Graphic& graphic, float t) {
    const float d = static_cast<float>(graphic.duration);
    if (t < 0 || t > d) return {};
    return std::visit(
        Overloaded{
            [&](const timeline::GraphicKindTitle& k) { return draw_title(canvas, ctx, k, t, d); },
            [&](const timeline::GraphicKindLowerThird& k) { return draw_lower_third(canvas, ctx, k, t, d); },
            [&](const timeline::GraphicKindCallout& k) { return draw_callout(canvas, ctx, k, t, d); },
            [&](const timeline::GraphicKindLocationPin& k) { return draw_location_pin(canvas, ctx, k, t, d); },
            // FIXME: kinetic text, the counter and statistic card, shapes and frames are not drawn
            // yet; their elements come with the second set of motion graphics.
            [&](const auto&) { return Status{}; },
        },
        graphic.kind);
}

bool graphic_in_motion(const timeline::Graphic& graphic, float t) {
    const float d = static_cast<float>(graphic.duration);
    if (t < 0 || t > d) return false;
    const bool exit = t > d - 0.35f;
    return std::visit(
        Overloaded{
            [&](const timeline::GraphicKindTitle&) { return t < 0.45f || exit; },
            [&](const timeline::GraphicKindCounter&) { return t < 0.45f || exit; },
            [&](const timeline::GraphicKindStatCard&) { return t < 0.45f || exit; },
            [&](const timeline::GraphicKindCallout&) { return t < 0.6f || exit; },
            [&](const timeline::GraphicKindLowerThird&) { return t < 0.6f || exit; },
            [&](const timeline::GraphicKindFrame& k) { return k.style == "letterbox" && (t < 0.6f || exit); },
            [&](const timeline::GraphicKindKineticText& k) {
                if (k.style == "typewriter") return exit;
                const std::size_t n = std::max<std::size_t>(k.words.size(), 1);
                return t < kinetic_word_stagger(n, d) * static_cast<float>(n) + 0.45f || exit;
            },
            [&](const timeline::GraphicKindLocationPin&) { return t < 0.75f || exit; },
            [&](const auto&) { return false; },
        },
        graphic.kind);
}

}  // namespace qb::motion
