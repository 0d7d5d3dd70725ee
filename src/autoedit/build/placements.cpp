#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "autoedit/plan/plan.hpp"
#include "motion_design/component_rules.hpp"

namespace qb::autoedit::build {
namespace {

std::optional<double> placement_number(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

const WordSlot* placement_slot(const KeptEdit& edit, std::uint64_t word) {
    auto it = edit.slots.find(word);
    return it == edit.slots.end() ? nullptr : &it->second;
}

// The nearest cut within 0.35 s of `t`: a segment start (the first on a tie) or the edit's end
// when strictly nearer; `t` itself without one.
double snap_to_cut(const KeptEdit& edit, double t) {
    std::optional<double> best;
    double best_distance = 0.0;
    for (const KeptSegment& seg : edit.segments) {
        const double d = std::abs(seg.out_start - t);
        if (d > 0.35) continue;
        if (!best || d < best_distance) {
            best = seg.out_start;
            best_distance = d;
        }
    }
    const double to_end = std::abs(edit.total - t);
    if (to_end <= 0.35 && (!best || to_end < best_distance)) best = edit.total;
    return best.value_or(t);
}

}  // namespace

std::vector<OverlayPlacement> place_overlays(const EditPlan& plan, const KeptEdit& edit,
                                             std::span<const json::Any> catalog, bool captions) {
    std::vector<OverlayPlacement> placed;
    if (plan.graphics.empty() || edit.slots.empty()) return placed;
    for (const GraphicCue& cue : plan.graphics) {
        const WordSlot* at = placement_slot(edit, cue.at_word);
        if (!at) continue;
        const double s = std::max(at->out_start - 0.08, 0.0);
        if (!plan::builder_places_graphic(cue.component, captions)) continue;
        const bool full_frame = plan::is_full_frame_cutaway(cue.component);
        const nlohmann::json* entry = catalog_entry_named(catalog, cue.component);
        double shortest = 2.0;
        if (entry) shortest = placement_number(*entry, "min_duration").value_or(2.0);
        shortest = std::max({shortest, motion_design::component_min_seconds(cue.component, cue.props.get()), 1.6});
        const bool safe_rect = entry && plan::component_accepts_safe_rect(*entry);
        double longest = 4.5;
        if (full_frame) {
            longest = 2.8;
        } else if (entry) {
            longest = std::min(placement_number(*entry, "max_duration").value_or(4.5), 4.5);
        }
        double wanted_end = s + 2.6;
        if (cue.to_word) {
            if (const WordSlot* to = placement_slot(edit, *cue.to_word)) wanted_end = to->out_end + 0.4;
        }
        double end = s + std::clamp(wanted_end - s, shortest, std::max(shortest, longest));
        end = std::min(end, edit.total - 0.05);
        for (double section : edit.section_starts) {
            if (section > s + 0.3) {
                end = std::min(end, section - 0.05);
                break;
            }
        }
        if (!placed.empty() && s - 0.15 < placed.back().end)
            placed.back().end = std::max(s - 0.15, placed.back().start + 1.0);
        if (end - s < 1.2) continue;
        OverlayPlacement overlay;
        overlay.component = cue.component;
        overlay.props = cue.props;
        overlay.start = s;
        overlay.end = end;
        overlay.at_word = cue.at_word;
        overlay.full_frame = full_frame;
        overlay.safe_rect = safe_rect;
        placed.push_back(std::move(overlay));
    }
    std::erase_if(placed, [](const OverlayPlacement& o) { return o.end - o.start < 1.0; });
    return placed;
}

std::vector<BrollPlacement> place_broll(const EditPlan& plan, const KeptEdit& edit,
                                        std::vector<OverlayPlacement>& overlays, bool portrait) {
    std::vector<BrollPlacement> placed;
    for (const BrollCue& cue : plan.broll) {
        if (!cue.path) continue;
        const WordSlot* from = placement_slot(edit, cue.from_word);
        const WordSlot* to = placement_slot(edit, cue.to_word);
        if (!from || !to) continue;
        const double start = snap_to_cut(edit, from->out_start);
        double end = start + std::clamp(to->out_end - start + 0.15, 0.5, 3.0);
        end = std::min(end, edit.total - 0.05);
        end = std::min(snap_to_cut(edit, end), edit.total);
        if (end - start < 0.45) continue;
        const bool over_cta = std::any_of(overlays.begin(), overlays.end(), [&](const OverlayPlacement& o) {
            return o.component == "ctaButton" && end > o.start && start < o.end;
        });
        if (over_cta) continue;
        const bool over_earlier = std::any_of(placed.begin(), placed.end(), [&](const BrollPlacement& b) {
            return end - 0.05 > b.start && start + 0.05 < b.end;
        });
        if (over_earlier) continue;
        std::erase_if(overlays, [&](const OverlayPlacement& o) { return o.start < end && start < o.end; });
        placed.push_back({*cue.path, start, end, cue.mode != "cutaway" && portrait});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const BrollPlacement& a, const BrollPlacement& b) { return a.start < b.start; });
    for (std::size_t k = 1; k < placed.size(); ++k) {
        if (placed[k].start - placed[k - 1].end < 0.35) placed[k - 1].end = placed[k].start;
    }
    return placed;
}

bool matte_file_usable(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

BehindPass place_behind_titles(std::vector<KineticBeat>& beats, const KeptEdit& edit, std::span<const Shot> shots,
                               std::span<const PersonMatte> mattes) {
    BehindPass pass;
    std::vector<MatteRequest> requests;
    for (KineticBeat& beat : beats) {
        if (beat.layout != "behind") continue;
        bool any = false;
        bool covered = true;
        for (const Shot& shot : shots) {
            if (!(shot.out_start < beat.hold_end - 0.02 && shot.out_start + shot.duration > beat.start + 0.02))
                continue;
            any = true;
            const double src = edit.segments[shot.segment].src_start + shot.offset;
            requests.push_back({std::max(src - 0.08, 0.0), src + shot.duration + 0.5});
            const bool has_matte = std::any_of(mattes.begin(), mattes.end(), [&](const PersonMatte& m) {
                return m.start <= src + 0.021 && src + shot.duration - 0.021 <= m.end && matte_file_usable(m.path);
            });
            if (!has_matte) covered = false;
        }
        if (any && covered) {
            pass.spans.push_back({beat.start, beat.hold_end});
        } else {
            beat.layout = "stack";
            beat.align = "left";
            beat.tilt = -7.0;
            beat.hold_end = beat.end;
        }
    }
    std::stable_sort(requests.begin(), requests.end(),
                     [](const MatteRequest& a, const MatteRequest& b) { return a.start < b.start; });
    for (const MatteRequest& r : requests) {
        if (!pass.requests.empty() && r.start <= pass.requests.back().end + 0.3) {
            pass.requests.back().end = std::max(pass.requests.back().end, r.end);
        } else {
            pass.requests.push_back(r);
        }
    }
    return pass;
}

const nlohmann::json* catalog_entry_named(std::span<const json::Any> catalog, std::string_view name) {
    for (const auto& entry : catalog) {
        const nlohmann::json& value = entry.get();
        if (!value.is_object()) continue;
        auto it = value.find("name");
        if (it != value.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &value;
    }
    return nullptr;
}

}  // namespace qb::autoedit::build
