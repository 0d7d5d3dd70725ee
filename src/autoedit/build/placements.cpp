/*
 * Places a plan's graphics and b-roll on the timeline of the finished cut and decides which
 * "behind" titles can stay behind a head. Cues name transcript words; each is looked up in the
 * edit's slots, and a cue whose first word has no slot is dropped. Overlays must be placed before
 * b-roll, because place_broll reads that list, yields to a ctaButton and removes other overlays it
 * covers. place_behind_titles changes the beats in place and returns both the spans that hold and
 * the matte ranges it asks for.
 */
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

// A value of another type counts as missing, so callers fall back to their default.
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
        // shortest wins over longest: without the inner max, clamp could get a lower bound above
        // the upper one, which is undefined. A full-frame cue with shortest 3.0 and longest 2.8
        // gets 3.0 s before the limits below.
        double end = s + std::clamp(wanted_end - s, shortest, std::max(shortest, longest));
        end = std::min(end, edit.total - 0.05);
        // Stops at the first section start past s + 0.3, which is the nearest one only if
        // section_starts is in ascending order.
        for (double section : edit.section_starts) {
            if (section > s + 0.3) {
                end = std::min(end, section - 0.05);
                break;
            }
        }
        // The previous overlay gives way but keeps 1.0 s: one from 10.0 to 14.0 is cut to 11.85 by
        // a cue starting at 12.0. Only the last one placed is looked at, so the cues need to come
        // in time order.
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
        // Snapping can move the end by up to 0.35 s either way, so the length is tested
        // afterwards: 12.15 with a cut at 12.4 becomes 12.4, while a start and end on the same cut
        // give zero and drop the clip.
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
        // Comes after every rejection above, so a dropped clip removes no overlay.
        std::erase_if(overlays, [&](const OverlayPlacement& o) { return o.start < end && start < o.end; });
        placed.push_back({*cue.path, start, end, cue.mode != "cutaway" && portrait});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const BrollPlacement& a, const BrollPlacement& b) { return a.start < b.start; });
    // Needs the sort above. Gaps under 0.35 s are closed by moving the earlier end: 4.0 before a
    // start of 4.2 becomes 4.2. A small overlap is cut back the same way.
    for (std::size_t k = 1; k < placed.size(); ++k) {
        if (placed[k].start - placed[k - 1].end < 0.35) placed[k - 1].end = placed[k].start;
    }
    return placed;
}

// The error_code overload reports a failed lookup as false instead of throwing.
bool matte_file_usable(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

const PersonMatte* covering_matte(std::span<const PersonMatte> mattes, double src, double duration) {
    for (const PersonMatte& m : mattes) {
        // Allows 0.021 s at each end: a shot from 10.0 lasting 2.0 accepts a matte from 10.02 to
        // 11.98. The disk is touched last, for a matte whose times fit.
        if (m.start <= src + 0.021 && src + duration - 0.021 <= m.end && matte_file_usable(m.path)) return &m;
    }
    return nullptr;
}

// Turns the head top from a share of the source height into a share of the output frame, using the
// key with the lowest zoom. A 1920x1080 source in a 1080x1920 frame at zoom 2 shows ch = 0.5 of
// the height; with cy 0.5 the crop starts at 0.25, so a head top of 0.4 becomes 0.3. Without a
// found head or keys the subject box is used.
double head_top_in_frame(const Shot& shot, const PersonMatte* matte, const FrameSizes& sizes) {
    if (matte && matte->head_found && !shot.keys.empty()) {
        const timeline::CameraKey* key = &shot.keys.front();
        for (const auto& k : shot.keys) {
            if (k.zoom < key->zoom) key = &k;
        }
        const double z = std::clamp(key->zoom, 1.0, 4.0);
        const double a = static_cast<double>(sizes.src_h) * sizes.out_w / sizes.out_h;
        const double ch = std::min(static_cast<double>(sizes.src_w) / a, 1.0) / z;
        return std::clamp((matte->head_top - (key->cy - ch / 2.0)) / ch, 0.0, 1.0);
    }
    return shot.subject_box.y + 0.03;
}

namespace {

// Whether every word of a beat stays legible beside and above the head in every shot: the
// title is laid out at the head top the scene gives it (the highest over the shots), and each
// word is looked up against the matte's outline through each camera key of each shot.
bool behind_words_legible(const KineticBeat& beat, std::span<const std::pair<const Shot*, const PersonMatte*>> shots,
                          const FrameSizes& sizes) {
    std::optional<double> head;
    for (const auto& [shot, matte] : shots) {
        const double top = head_top_in_frame(*shot, matte, sizes);
        head = head ? std::min(*head, top) : top;
    }
    // No shots means nothing to judge, so the answer is no. Each matte in the list must be
    // non-null: the loop below reads its rows without a test.
    if (!head) return false;
    const auto letters = behind_title_letters(beat.words, *head, sizes.out_w, sizes.out_h);
    for (const auto& [shot, matte] : shots) {
        if (matte->rows.empty()) return false;
        const std::vector<timeline::CameraKey> keys =
            shot->keys.empty() ? std::vector<timeline::CameraKey>{timeline::CameraKey{}} : shot->keys;
        for (const timeline::CameraKey& key : keys) {
            const auto seen = behind_title_words_seen(beat.words, letters, matte->rows, key, sizes);
            if (std::any_of(seen.begin(), seen.end(), [](double f) { return f < behind_word_legible; })) return false;
        }
    }
    return true;
}

}  // namespace

BehindPass place_behind_titles(std::vector<KineticBeat>& beats, const KeptEdit& edit, std::span<const Shot> shots,
                               std::span<const PersonMatte> mattes, const FrameSizes& sizes) {
    BehindPass pass;
    std::vector<MatteRequest> requests;
    for (KineticBeat& beat : beats) {
        if (beat.layout != "behind") continue;
        std::vector<std::pair<const Shot*, const PersonMatte*>> covered;
        bool any = false;
        bool faces = true;
        bool matted = true;
        std::vector<MatteRequest> wanted;
        for (const Shot& shot : shots) {
            if (!(shot.out_start < beat.hold_end - 0.02 && shot.out_start + shot.duration > beat.start + 0.02))
                continue;
            any = true;
            // A title behind the head needs a head: over footage where no face was seen the
            // matte work would cut out no one.
            if (!shot.face_box) faces = false;
            // shot.segment must be a valid index into edit.segments. This turns the shot's offset
            // into source time, which the mattes are matched in.
            const double src = edit.segments[shot.segment].src_start + shot.offset;
            wanted.push_back({std::max(src - 0.08, 0.0), src + shot.duration + 0.5});
            const PersonMatte* matte = covering_matte(mattes, src, shot.duration);
            if (matte && matte->head_found)
                covered.emplace_back(&shot, matte);
            else
                matted = false;
        }
        // Requests go out for covered shots too, so the list does not depend on which mattes
        // already exist.
        if (any && faces) requests.insert(requests.end(), wanted.begin(), wanted.end());
        // The order matters: with matted true, covered holds every shot the beat touches, each
        // with its matte.
        if (any && faces && matted && behind_words_legible(beat, covered, sizes)) {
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
        // Merging looks at the last range only, so it relies on the sort. 4.0 to 6.5 and 6.7 to
        // 9.0 become 4.0 to 9.0; max keeps the longer end when one lies inside another.
        if (!pass.requests.empty() && r.start <= pass.requests.back().end + 0.3) {
            pass.requests.back().end = std::max(pass.requests.back().end, r.end);
        } else {
            pass.requests.push_back(r);
        }
    }
    return pass;
}

// The first match wins and malformed entries are passed over. The pointer leads into catalog,
// which must outlive it.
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
