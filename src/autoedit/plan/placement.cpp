#include "autoedit/plan/plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "motion_design/prop_schema.hpp"

namespace qb::autoedit::plan {

namespace {

constexpr double target_spacing_factor = 1.15;
constexpr double gap_factor = 0.8;
constexpr double exempt_gap_sec = 1.6;
constexpr double latest_start_before_end_sec = 1.2;
constexpr double cutaway_window_sec = 2.0;
constexpr double full_frame_distance_sec = 6.0;
constexpr double repeat_gap_factor = 2.6;

constexpr std::array<std::string_view, 6> headline_variants = {"scale", "split", "rise", "tracking", "stack", "wave"};
constexpr std::array<std::string_view, 4> underline_marks = {"circle", "underline", "highlight", "double"};

bool is_exempt(std::string_view component) { return component == "talkCta" || component == "behindTitle"; }

bool ignores_cutaways(std::string_view component) {
    return component == "behindTitle" || component == "ctaButton" || component == "talkCta";
}

}  // namespace

std::size_t place_graphic_candidates(const PlanTiming& timing, std::vector<GraphicCandidate> candidates,
                                     std::vector<GraphicCue>& graphics, const std::vector<BusyInterval>& busy) {
    auto time_of = [&](std::uint64_t word) { return word_time(timing, word).value_or(0.0); };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const GraphicCandidate& a, const GraphicCandidate& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return time_of(a.at_word) < time_of(b.at_word);
    });

    const double every = timing.preset.graphic_spacing_sec;
    std::size_t target = std::numeric_limits<std::size_t>::max();
    if (every > 0) {
        const double count = std::floor(timing.duration / (every * target_spacing_factor));
        target = std::isfinite(count) && count >= 1 ? static_cast<std::size_t>(std::min(count, 1e12)) : 1;
    }
    const double gap = gap_factor * every;
    const double repeat_distance = repeat_gap_factor * gap;
    const double latest_start = timing.duration - latest_start_before_end_sec;
    std::size_t look = 0;
    std::size_t added = 0;

    for (GraphicCandidate& candidate : candidates) {
        const std::string& component = candidate.component;
        const double t = time_of(candidate.at_word);
        const bool exempt = is_exempt(component);
        if (exempt) {
            if (std::any_of(graphics.begin(), graphics.end(),
                            [&](const GraphicCue& g) { return g.component == component; }))
                continue;
        } else if (graphics.size() >= target) {
            continue;
        }
        const double own_gap = exempt ? exempt_gap_sec : gap;
        if (t > latest_start) continue;
        auto near = [&](double distance, auto&& which) {
            return std::any_of(graphics.begin(), graphics.end(), [&](const GraphicCue& g) {
                return which(g) && std::abs(time_of(g.at_word) - t) < distance;
            });
        };
        auto any_graphic = [](const GraphicCue&) { return true; };
        if (near(own_gap, any_graphic)) continue;
        if (!ignores_cutaways(component)) {
            const bool covered = std::any_of(busy.begin(), busy.end(), [&](const BusyInterval& interval) {
                return interval.end > t && t + cutaway_window_sec > interval.start;
            });
            if (covered) continue;
        }
        if (is_full_frame_cutaway(component) &&
            near(full_frame_distance_sec, [](const GraphicCue& g) { return is_full_frame_cutaway(g.component); }))
            continue;
        if (near(repeat_distance, [&](const GraphicCue& g) { return g.component == component; })) continue;

        nlohmann::json& props = candidate.props.get();
        if (!props.is_object()) props = nlohmann::json::object();
        // One look counter varies the treatments; only a headline's variant moves it on.
        if (component == "kineticHeadline" && !props.contains("variant")) {
            props["variant"] = headline_variants[look % headline_variants.size()];
            ++look;
        } else if (component == "underlineWord") {
            props["mark"] = underline_marks[look % underline_marks.size()];
        } else if (component == "keywordSlam") {
            props["variant"] = look % 2 == 0 ? "fill" : "block";
        }

        auto entry = timing.catalogue.find(component);
        if (entry != timing.catalogue.end() && component_accepts_safe_rect(entry->second.get()))
            props["safeRect"] = safe_rect_value();
        if (entry == timing.catalogue.end() || !base::is_one_of(timing.overlay_components, component)) continue;
        const nlohmann::json& described = entry->second.get();
        const nlohmann::json schema =
            described.is_object() && described.contains("props") ? described.at("props") : nlohmann::json(nullptr);
        if (motion_design::validate_against_schema(schema, props, component)) continue;
        graphics.push_back(GraphicCue{candidate.at_word, candidate.end_word, component, candidate.props});
        ++added;
    }

    std::stable_sort(graphics.begin(), graphics.end(),
                     [&](const GraphicCue& a, const GraphicCue& b) { return time_of(a.at_word) < time_of(b.at_word); });
    return added;
}

}  // namespace qb::autoedit::plan
