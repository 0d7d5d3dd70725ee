// Which graphics of a scene are seen: a graphic placed past its scene's end, one without the
// text it was made to show, or a component boxed into a place outside the frame is on the
// timeline but nobody sees it, and a summary that counted it would promise what the video lacks.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "timeline/graphic.hpp"

namespace qb::timeline {

namespace {

// The least time on screen and the least share of the frame a graphic is seen in.
constexpr double least_seen_sec = 0.1;
constexpr double least_frame_share = 0.1;

bool has_text(std::string_view text) { return !base::trim(text).empty(); }

double rect_member(const nlohmann::json& rect, const char* key) {
    auto it = rect.find(key);
    if (it == rect.end() || !it->is_number()) return std::nan("");
    return it->get<double>();
}

// A component's own box, when it has one, holds enough of the frame.
bool component_in_frame(const GraphicKindComponent& component) {
    const auto& props = component.props.get();
    if (!props.is_object()) return true;
    auto it = props.find("safeRect");
    if (it == props.end() || !it->is_object()) return true;
    const double x = rect_member(*it, "x"), y = rect_member(*it, "y");
    const double w = rect_member(*it, "w"), h = rect_member(*it, "h");
    // A box without its numbers is not used: the component places itself.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return true;
    const double across = std::min(x + w, 1.0) - std::max(x, 0.0);
    const double down = std::min(y + h, 1.0) - std::max(y, 0.0);
    return across >= least_frame_share - 1e-9 && down >= least_frame_share - 1e-9;
}

bool draws_something(const GraphicKind& kind) {
    return std::visit(
        [](const auto& k) -> bool {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, GraphicKindTitle> || std::is_same_v<K, GraphicKindCallout> ||
                          std::is_same_v<K, GraphicKindDateStamp>)
                return has_text(k.text);
            else if constexpr (std::is_same_v<K, GraphicKindLowerThird>)
                return has_text(k.title);
            else if constexpr (std::is_same_v<K, GraphicKindLocationPin>)
                return has_text(k.label);
            else if constexpr (std::is_same_v<K, GraphicKindKineticText>)
                return std::any_of(k.words.begin(), k.words.end(), [](const auto& w) { return has_text(w); });
            else if constexpr (std::is_same_v<K, GraphicKindHighlightBox>)
                return k.w > 0.0 && k.h > 0.0;
            else if constexpr (std::is_same_v<K, GraphicKindComponent>)
                return has_text(k.name) && component_in_frame(k);
            else
                return true;
        },
        kind);
}

}  // namespace

bool graphic_shows(const Graphic& graphic, double scene_sec) {
    const double seen = std::min(graphic.start + graphic.duration, scene_sec) - std::max(graphic.start, 0.0);
    return std::isfinite(seen) && seen >= least_seen_sec - 1e-9 && draws_something(graphic.kind);
}

}  // namespace qb::timeline
