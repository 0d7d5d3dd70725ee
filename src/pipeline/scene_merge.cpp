// The short-scene merge of the assets stage: a scene too short to show its picture would only
// flash by, so it is joined with a neighbour into one longer shot before the edit is built.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "base/text.hpp"
#include "jobs/jobs.hpp"
#include "profiles/profile.hpp"
#include "profiles/tarn.hpp"

namespace qb::pipeline {

namespace {

using production::StoryScene;

// A scene without a picture needs at least this long to read as a graphic.
constexpr double graphic_min_sec = 2.5;
// A picture may fall this far below the type's minimum shot length before it counts as short.
constexpr double picture_tolerance_sec = 0.3;
constexpr double merged_limit_sec = 8.0;
constexpr double merged_graphics_limit_sec = 7.0;
// Two film shots joined into one longer than this would hold one still too long.
constexpr double film_shots_limit_sec = 4.5;

bool has_visual_plan(const StoryScene& s) { return s.cine && !s.cine->visual_type.empty(); }

bool drawn_source(const StoryScene& s) {
    return s.cine && (s.cine->source == "portrait" || s.cine->source == "graphic");
}

bool has_cine_graphic(const StoryScene& s) { return s.cine && !s.cine->graphic.empty(); }

bool alike(const StoryScene& a, const StoryScene& b) {
    return a.asset.has_value() == b.asset.has_value() && has_cine_graphic(a) == has_cine_graphic(b);
}

std::string joined(std::string_view a, std::string_view b, std::string_view between) {
    return fmt::format("{}{}{}", a, between, b);
}

template <class List>
void append_missing(List& into, const List& from, std::size_t keep_adding_while_at_most) {
    for (const auto& item : from) {
        if (into.size() > keep_adding_while_at_most) break;
        if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
    }
}

// Moves what the removed scene `r` brings into the kept scene `k`; lengths are measured before.
void absorb(StoryScene& k, StoryScene r, double combined) {
    double k_length = scene_length_sec(k);
    double r_length = scene_length_sec(r);
    if (r.asset && (!k.asset || k_length < r_length)) {
        if (k.asset) k.alternatives.push_back(k.asset->candidate);
        k.asset = std::move(r.asset);
        k.asset_kind = r.asset_kind;
        k.camera = r.camera;
        k.extra_assets = std::move(r.extra_assets);
        k.layout = r.layout;
    } else if (r.asset) {
        k.alternatives.push_back(r.asset->candidate);
    }
    auto k_words = base::trim(k.narration);
    auto r_words = base::trim(r.narration);
    k.narration = k_words.empty()   ? std::string(r_words)
                  : r_words.empty() ? std::string(k_words)
                                    : joined(k_words, r_words, " ");
    k.duration_sec = combined;
    k.visual = joined(k.visual, r.visual, " / ");
    k.purpose = joined(k.purpose, r.purpose, " / ");
    k.intensity = std::max(k.intensity, r.intensity);
    append_missing(k.search_queries, r.search_queries, 5);
    append_missing(k.secondary_queries, r.secondary_queries, 3);
    append_missing(k.sfx, r.sfx, static_cast<std::size_t>(-1));
    if (k.kinetic_words.empty()) {
        k.kinetic_words = std::move(r.kinetic_words);
        k.emphasis = std::move(r.emphasis);
        k.kinetic_style = std::move(r.kinetic_style);
    }
    if (!k.graphic) {
        k.graphic = std::move(r.graphic);
        k.motion_graphics = std::move(r.motion_graphics);
    }
    if (!k.footage_note) k.footage_note = std::move(r.footage_note);
    // The joined narration needs a recording of its own, and the motion design a new pass.
    k.voice.reset();
    k.components.clear();
    k.motion_key.clear();
    if (k.cine && r.cine && r_length > k_length) {
        k.cine = std::move(r.cine);
        k.asset_kind = r.asset_kind;
        k.camera = r.camera;
    }
    if (k.asset) {
        k.visual_mode = "footage";
    } else if (!k.cine || has_cine_graphic(k) || drawn_source(k)) {
        k.visual_mode = "graphic";
        k.asset_kind = "graphic";
    }
}

// The neighbour scene `i` may merge with, if any, by the rank (same section, alike, length).
std::optional<std::size_t> merge_partner(const std::vector<StoryScene>& scenes, std::size_t i,
                                         const std::set<std::string>& protected_ids, bool within_sections) {
    const auto& shorty = scenes[i];
    std::vector<std::size_t> candidates;
    if (i > 0) candidates.push_back(i - 1);
    if (i + 1 < scenes.size()) candidates.push_back(i + 1);
    std::optional<std::size_t> best;
    std::tuple<int, int, long long> best_rank;
    for (auto c : candidates) {
        const auto& other = scenes[c];
        if (protected_ids.count(other.id)) continue;
        if (within_sections && other.section_id != shorty.section_id) continue;
        double combined = scene_length_sec(shorty) + scene_length_sec(other);
        double limit = shorty.asset || other.asset ? merged_limit_sec : merged_graphics_limit_sec;
        if (combined > limit) continue;
        bool film_shot = shorty.cine && shorty.cine->graphic.empty() && !drawn_source(shorty);
        if (film_shot && other.cine && other.cine->graphic.empty() && combined > film_shots_limit_sec &&
            !drawn_source(other))
            continue;
        std::tuple<int, int, long long> rank{other.section_id == shorty.section_id ? 0 : 1,
                                             alike(shorty, other) ? 0 : 1,
                                             static_cast<long long>(std::trunc(scene_length_sec(other) * 10.0))};
        if (!best || rank < best_rank) {
            best = c;
            best_rank = rank;
        }
    }
    return best;
}

}  // namespace

double scene_length_sec(const StoryScene& s) { return s.voice ? s.voice->duration_sec : s.duration_sec; }

SceneMergeOutcome merge_scene_list(std::vector<StoryScene>& scenes, double min_shot_sec,
                                   const std::set<std::string>& protected_ids, bool within_sections) {
    SceneMergeOutcome outcome;
    if (scenes.size() < 2 || std::any_of(scenes.begin(), scenes.end(), has_visual_plan)) return outcome;
    std::size_t i = 0;
    while (i < scenes.size() && scenes.size() >= 2) {
        const auto& scene = scenes[i];
        double length = scene_length_sec(scene);
        bool is_short = scene.asset ? length < min_shot_sec - picture_tolerance_sec : length < graphic_min_sec;
        if (!is_short || protected_ids.count(scene.id)) {
            ++i;
            continue;
        }
        auto partner = merge_partner(scenes, i, protected_ids, within_sections);
        if (!partner) {
            ++i;
            continue;
        }
        auto kept = std::min(i, *partner);
        auto removed = std::max(i, *partner);
        double combined = scene_length_sec(scenes[kept]) + scene_length_sec(scenes[removed]);
        outcome.messages.push_back(
            fmt::format("{} + {}: short scenes merged into one ({:.1f} s) \u2013 nothing may flash by", scenes[kept].id,
                        scenes[removed].id, combined));
        if (scenes[kept].voice || scenes[removed].voice) outcome.voice_dropped = true;
        StoryScene gone = std::move(scenes[removed]);
        scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(removed));
        absorb(scenes[kept], std::move(gone), combined);
        // The joined scene is looked at again: it may still be short enough to take in another.
        i = kept;
    }
    return outcome;
}

std::set<std::string> protected_scene_ids(const production::Production& production) {
    std::set<std::string> ids;
    auto type = profiles::effective_video_type_id(production);
    if ((type != "story" && type != "documentary") || !production.storyboard) return ids;
    const auto& scenes = production.storyboard->scenes;
    if (std::none_of(scenes.begin(), scenes.end(), [](const StoryScene& s) { return s.cine.has_value(); })) return ids;
    std::vector<double> lengths;
    std::vector<double> intensities;
    for (const auto& s : scenes) {
        lengths.push_back(std::max(0.0, scene_length_sec(s)));
        intensities.push_back(s.intensity);
    }
    auto flags = profiles::fast_scene_flags(lengths, intensities);
    for (std::size_t i = 0; i < scenes.size(); ++i)
        if (flags[i]) ids.insert(scenes[i].id);
    return ids;
}

bool merges_within_sections(const production::Production& production) {
    // Each entry of a list opens with its own rank: two entries never share a scene.
    return profiles::effective_video_type_id(production) == "top_list";
}

SceneMergeOutcome merge_short_scenes(StageContext& ctx) {
    auto& p = ctx.production;
    if (!p.storyboard) return {};
    double min_shot = profiles::video_type_profile(profiles::effective_video_type_id(p)).min_shot_sec;
    auto outcome = merge_scene_list(p.storyboard->scenes, min_shot, protected_scene_ids(p), merges_within_sections(p));
    for (const auto& message : outcome.messages) jobs::append_job_log(ctx.job, "info", message);
    return outcome;
}

}  // namespace qb::pipeline
