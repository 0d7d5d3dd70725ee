#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

constexpr std::uint64_t hook_max_span = 40;
constexpr double no_zoom_up_to = 1.02;
constexpr double lowest_zoom_bound = 1.06;
constexpr double zoom_step = 0.05;
constexpr double emphasis_sec = 9.0;
constexpr double least_minutes = 0.25;
constexpr double broll_overlap_sec = 0.05;
constexpr double cue_spacing_sec = 1.5;
constexpr double punch_after_start_sec = 0.3;
constexpr double punch_before_end_sec = 0.2;
constexpr double section_spacing_share = 0.7;
constexpr double target_tolerance = 1.15;

struct CutSlot {
    std::string reason;
    std::optional<std::string> note;
};

std::string normalized_cut_reason(std::string_view reason) {
    const std::string lower = base::to_lower(reason);
    if (lower == "filler" || lower == "retake" || lower == "silence") return lower;
    if (lower == "offtopic" || lower == "off_topic" || lower == "off-topic") return "offtopic";
    return "other";
}

bool is_plan_query(std::string_view query) {
    if (query.size() < 3 || query.size() > 60) return false;
    return std::all_of(query.begin(), query.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-';
    });
}

std::optional<double> time_at(const WordTimes& times, std::uint64_t word) {
    auto it = times.find(word);
    if (it == times.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> segment_at(const WordSegments& segments, std::uint64_t word) {
    auto it = segments.find(word);
    if (it == segments.end()) return std::nullopt;
    return it->second;
}

std::size_t ceil_count(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    return static_cast<std::size_t>(std::ceil(std::min(value, 1e12)));
}

void sort_unique(std::vector<std::uint64_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The zoom of segment k from the model's request (or the level cycle) and the previous zoom.
double segment_zoom(std::optional<double> requested, std::size_t k, std::optional<double> prev,
                    std::span<const double> levels, double punch_in_min) {
    const double max_level = levels.empty() ? 1.0 : *std::max_element(levels.begin(), levels.end());
    const double low = std::min(punch_in_min, lowest_zoom_bound);
    double z = 1.0;
    if (requested)
        z = *requested <= no_zoom_up_to ? 1.0 : std::min(std::max(*requested, low), std::max(low, max_level));
    else if (!levels.empty())
        z = levels[k % levels.size()];
    if (prev && std::abs(z - *prev) < zoom_step) {
        std::optional<double> best;
        for (double level : levels) {
            if (std::abs(level - *prev) < zoom_step) continue;
            if (!best || std::abs(level - z) < std::abs(*best - z)) best = level;
        }
        z = best.value_or(1.0);
    }
    return z;
}

}  // namespace

std::string nearest_aspect_label(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return "?";
    struct Label {
        std::string_view text;
        double ratio;
    };
    const std::array<Label, 7> labels = {{{"9:16", 0.5625},
                                          {"3:4", 0.75},
                                          {"4:5", 0.8},
                                          {"1:1", 1.0},
                                          {"4:3", 4.0 / 3.0},
                                          {"16:9", 16.0 / 9.0},
                                          {"21:9", 7.0 / 3.0}}};
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    const Label* best = &labels[0];
    for (const auto& label : labels)
        if (std::abs(label.ratio - ratio) < std::abs(best->ratio - ratio)) best = &label;
    return std::string(best->text);
}

std::vector<WordRange> kept_segments(const std::vector<bool>& kept, const std::vector<Word>& words,
                                     double cut_pause_sec, std::uint64_t first, std::uint64_t last) {
    std::vector<WordRange> runs;
    if (last < first || words.empty()) return runs;
    last = std::min<std::uint64_t>(last, words.size() - 1);
    bool open = false;
    std::uint64_t start = 0;
    for (std::uint64_t w = first; w <= last; ++w) {
        const bool is_kept = w < kept.size() && kept[w];
        if (!is_kept) {
            if (open) runs.push_back(WordRange{start, w - 1});
            open = false;
            continue;
        }
        if (!open) {
            open = true;
            start = w;
        } else if (words[w].start - words[w - 1].end > cut_pause_sec) {
            runs.push_back(WordRange{start, w - 1});
            start = w;
        }
    }
    if (open) runs.push_back(WordRange{start, last});
    return runs;
}

EditPlan parse_edit_plan(EditPlan unchecked, const Transcript& transcript, std::span<const std::uint64_t> filler_sounds,
                         const AutoEditOptions& options, std::span<const ::qb::json::Any> catalogue) {
    const auto& words = transcript.words;
    const std::uint64_t n = words.size();
    std::vector<std::string> checker_notes;

    // Style.
    const std::string style_id = options.style == "auto" ? unchecked.style.id : options.style;
    auto found = find_edit_style(style_id);
    if (!found) {
        checker_notes.push_back(fmt::format("Unknown style \"{}\" – using educational.", style_id));
        found = edit_style_or_default("educational-clean");
    }
    const EditStylePreset preset = *found;
    EditPlan plan;
    plan.style.id = std::string(preset.id);
    plan.style.name = std::string(preset.title);
    plan.style.reasons = std::move(unchecked.style.reasons);
    plan.provider = std::move(unchecked.provider);
    if (n == 0) {
        plan.notes = {"No speech was heard in the recording."};
        return plan;
    }

    // Kept flags from the keep ranges.
    std::vector<bool> kept(n, false);
    bool marked = false;
    for (const auto& range : unchecked.keep) {
        const auto lo = std::min(range.from, range.to);
        if (lo >= n) continue;
        const auto hi = std::min<std::uint64_t>(std::max(range.from, range.to), n - 1);
        for (auto w = lo; w <= hi; ++w) kept[w] = true;
        marked = true;
    }
    if (!marked) {
        std::fill(kept.begin(), kept.end(), true);
        checker_notes.emplace_back("The plan kept no segments – keeping everything except the cut parts.");
    }

    // Cut slots.
    std::vector<std::optional<CutSlot>> slots(n);
    for (const auto& cut : unchecked.cuts) {
        const auto lo = std::min(cut.from_word, cut.to_word);
        if (lo >= n) continue;
        const auto hi = std::min<std::uint64_t>(std::max(cut.from_word, cut.to_word), n - 1);
        const CutSlot slot{normalized_cut_reason(cut.reason), cut.note};
        for (auto w = lo; w <= hi; ++w) {
            kept[w] = false;
            slots[w] = slot;
        }
    }
    for (auto f : filler_sounds)
        if (f < n && kept[f]) {
            kept[f] = false;
            slots[f] = CutSlot{"filler", std::string("Filler sound")};
        }
    for (std::uint64_t w = 0; w < n; ++w)
        if (!kept[w] && !slots[w]) slots[w] = CutSlot{"other", std::nullopt};

    // Cut list: runs of adjacent cut words with one reason and note.
    for (std::uint64_t w = 0; w < n; ++w) {
        if (kept[w]) continue;
        const CutSlot& slot = *slots[w];
        if (!plan.cuts.empty() && w > 0 && plan.cuts.back().to_word == w - 1 &&
            plan.cuts.back().reason == slot.reason && plan.cuts.back().note == slot.note) {
            plan.cuts.back().to_word = w;
        } else {
            plan.cuts.push_back(PlanCut{w, w, slot.reason, slot.note});
        }
    }

    // Hook and segments.
    const double cut_pause = preset.cut_pause_sec;
    std::vector<WordRange> segments;
    if (unchecked.hook) {
        const auto [from, to] = *unchecked.hook;
        bool usable = from <= to && to < n && from >= 1 && to - from <= hook_max_span;
        for (auto w = from; usable && w <= to; ++w) usable = kept[w];
        if (usable) {
            plan.hook = WordRange{from, to};
            segments = kept_segments(kept, words, cut_pause, from, to);
            auto before = kept_segments(kept, words, cut_pause, 0, from - 1);
            segments.insert(segments.end(), before.begin(), before.end());
            if (to + 1 < n) {
                auto after = kept_segments(kept, words, cut_pause, to + 1, n - 1);
                segments.insert(segments.end(), after.begin(), after.end());
            }
        } else {
            checker_notes.emplace_back(
                "The suggested hook could not be used (it contained cut words) – the video starts from the beginning.");
        }
    }
    if (!plan.hook) segments = kept_segments(kept, words, cut_pause, 0, n - 1);
    plan.keep = segments;

    // Output timing and the segment of every kept word.
    WordTimes times;
    WordSegments segment_of;
    double total = 0.0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const auto [a, b] = segments[k];
        for (auto w = a; w <= b; ++w) {
            times[w] = total + words[w].start - words[a].start;
            segment_of[w] = k;
        }
        total += words[b].end - words[a].start + preset.pause_keep_sec;
    }

    // Zooms: one cue per segment.
    std::vector<std::optional<double>> requested(segments.size());
    for (const auto& cue : unchecked.zooms)
        if (auto k = segment_at(segment_of, cue.at_word)) requested[*k] = cue.zoom;
    std::optional<double> prev;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const double z = segment_zoom(requested[k], k, prev, preset.zoom_levels, preset.punch_in_min);
        plan.zooms.push_back(ZoomCue{segments[k].from, std::round(z * 1000.0) / 1000.0});
        prev = z;
    }

    // Emphasis.
    {
        auto candidates = valid_kept_word_indices(unchecked.emphasis, n, kept, transcript);
        std::erase_if(candidates, [&](std::uint64_t e) { return words[e].kind != WordKind::word; });
        sort_unique(candidates);
        const auto kept_count = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true));
        const std::size_t limit =
            std::min(std::max<std::size_t>(1, ceil_count(total / emphasis_sec)), std::max<std::size_t>(1, kept_count));
        if (candidates.size() > limit) candidates.resize(limit);
        plan.emphasis = std::move(candidates);
    }

    // Graphics.
    const double minutes = std::max(total / 60.0, least_minutes);
    PlanCatalogue by_name = plan_catalogue(catalogue);
    std::vector<std::string> overlay = select_overlay_components(catalogue);
    if (options.graphics)
        plan.graphics = check_graphic_cues(unchecked.graphics, times, segment_of, kept, n, minutes, preset, by_name,
                                           overlay, checker_notes);

    // B-roll.
    if (options.broll) {
        const std::size_t max_broll = ceil_count(preset.broll_per_min * minutes);
        double last_end = -std::numeric_limits<double>::infinity();
        for (auto& cue : unchecked.broll) {
            auto from = time_at(times, cue.from_word);
            auto to = time_at(times, cue.to_word);
            const std::string query(base::trim(cue.query));
            if (!from || !to || !is_plan_query(query)) continue;
            if (*from > *to || *from < last_end - broll_overlap_sec) continue;
            if (plan.broll.size() >= max_broll) continue;
            if (!segments.empty() && cue.from_word == segments.front().from) continue;
            cue.mode = cue.mode == "split" ? "split" : "cutaway";
            plan.broll.push_back(std::move(cue));
            last_end = *to;
        }
    }

    // Sound effects.
    if (options.sfx) {
        const auto names = plan_sound_effect_names();
        const std::size_t max_sfx = ceil_count(preset.sfx_per_min * minutes);
        double last_t = -std::numeric_limits<double>::infinity();
        for (auto& cue : unchecked.sfx) {
            auto t = time_at(times, cue.at_word);
            if (!t || !base::is_one_of(names, cue.name) || *t - last_t < cue_spacing_sec) continue;
            if (plan.sfx.size() >= max_sfx) continue;
            plan.sfx.push_back(std::move(cue));
            last_t = *t;
        }
    }

    // Punches: at most one per segment, clear of its edges.
    {
        auto candidates = valid_kept_word_indices(unchecked.punches, n, kept, transcript);
        std::erase_if(candidates, [&](std::uint64_t e) { return words[e].kind != WordKind::word; });
        sort_unique(candidates);
        std::vector<bool> used(segments.size(), false);
        double last_t = -std::numeric_limits<double>::infinity();
        for (auto w : candidates) {
            auto k = segment_at(segment_of, w);
            auto t = time_at(times, w);
            if (!k || !t || used[*k]) continue;
            const auto [a, b] = segments[*k];
            const double segment_end = times[b] + words[b].end - words[b].start;
            if (*t - times[a] < punch_after_start_sec || *t - last_t < cue_spacing_sec ||
                segment_end - *t < punch_before_end_sec)
                continue;
            used[*k] = true;
            last_t = *t;
            plan.punches.push_back(w);
        }
    }

    // Sections.
    if (preset.transition_spacing_sec > 0) {
        std::vector<std::uint64_t> numbers;
        for (auto w : unchecked.sections)
            if (auto k = segment_at(segment_of, w); k && *k >= 1) numbers.push_back(*k);
        sort_unique(numbers);
        double last_t = 0.0;
        for (auto k : numbers) {
            const double t = times[segments[k].from];
            if (t - last_t < section_spacing_share * preset.transition_spacing_sec || total - t < cue_spacing_sec)
                continue;
            plan.sections.push_back(segments[k].from);
            last_t = t;
        }
    }

    // Enlivening.
    PlanTiming timing{transcript, preset, segments, segment_of, times, std::move(by_name), std::move(overlay), total};
    const std::size_t graphics_before = plan.graphics.size();
    std::size_t added =
        liven_up_plan(timing, plan.emphasis, plan.punches, plan.sections, options.broll ? &plan.broll : nullptr,
                      options.graphics ? &plan.graphics : nullptr);
    // The pass only appends graphics. The note tells the user what the edit gains, so the added
    // graphics the builder never lays over the edit are not counted.
    const auto appended = std::span(plan.graphics).subspan(graphics_before);
    added -= appended.size();
    added += placed_graphic_count(appended, options.captions);
    if (added != 0)
        checker_notes.push_back(fmt::format(
            "Added {} elements for a livelier edit (punch-ins on key words, transitions, graphics).", added));

    // Music mood, title and notes.
    const auto moods = plan_music_moods();
    plan.music_mood = options.music && base::is_one_of(moods, unchecked.music_mood) ? unchecked.music_mood : "none";
    plan.title = unchecked.title.empty() ? std::string("AI edit")
                                         : std::string(base::first_scalars(unchecked.title, plan_title_scalars));
    plan.notes = std::move(unchecked.notes);
    plan.notes.insert(plan.notes.end(), checker_notes.begin(), checker_notes.end());
    if (options.target_sec && total > target_tolerance * *options.target_sec)
        plan.notes.push_back(fmt::format("The result ({:.0f} s) is longer than the target length ({:.0f} s).", total,
                                         *options.target_sec));
    return plan;
}

}  // namespace qb::autoedit::plan
