// The script as prompt lines, the check of a model's scene list against its script, the
// re-spreading of the script's words over the scenes, and the storyboard made by rules when the
// model fails twice.
#include "agents/storyboard.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/text.hpp"

namespace qb::agents {

namespace {

using production::Script;
using production::ScriptSection;
using production::StoryScene;

// The words of all section texts, in section order.
std::vector<std::string_view> script_words(std::span<const ScriptSection> sections) {
    std::vector<std::string_view> words;
    for (const auto& section : sections) {
        auto runs = base::split_white(section.text);
        words.insert(words.end(), runs.begin(), runs.end());
    }
    return words;
}

std::string join_words(std::span<const std::string_view> words) {
    std::string out;
    for (auto word : words) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

bool ends_with_any(std::string_view word, std::string_view marks) {
    return !word.empty() && marks.find(word.back()) != std::string_view::npos;
}

// The fewest scenes a script of `estimated_sec` in `section_count` sections may have: a third
// of the scenes its length calls for, at least two above 12 seconds, at most one per section.
// Computed in floating point throughout, so that a length that is no number cannot overflow.
std::size_t minimum_scene_count(double estimated_sec, std::size_t section_count, double scene_sec) {
    double wanted = std::floor(std::fmax(estimated_sec / std::fmax(scene_sec, 1.0), 1.0) / 3.0);
    double least = std::fmax(wanted, estimated_sec > 12.0 ? 2.0 : 1.0);
    double most = static_cast<double>(std::max<std::size_t>(section_count, 1));
    return static_cast<std::size_t>(std::fmin(least, most));
}

// The cut point near `target` for a scene whose words start at `start`: the first of target,
// target - 1, target + 1, ... target ± 4 that lies strictly inside the unassigned words and
// follows a word ending in one of `marks`.
std::optional<std::size_t> cut_near(std::span<const std::string_view> words, std::size_t start, std::size_t target,
                                    std::string_view marks) {
    auto qualifies = [&](std::size_t p) { return start < p && p < words.size() && ends_with_any(words[p - 1], marks); };
    for (std::size_t d = 0; d <= 4; ++d) {
        if (d == 0) {
            if (qualifies(target)) return target;
            continue;
        }
        if (target >= d && qualifies(target - d)) return target - d;
        if (qualifies(target + d)) return target + d;
    }
    return std::nullopt;
}

}  // namespace

std::string format_section_list(std::span<const ScriptSection> sections) {
    std::string out;
    for (const auto& section : sections) {
        if (!out.empty()) out.push_back('\n');
        auto label = section.label ? " " + *section.label : std::string();
        out +=
            fmt::format("[{} | {}{} | ~{:.1f}s] {}", section.id, section.purpose, label, section.est_sec, section.text);
    }
    return out;
}

std::optional<std::string> check_storyboard_scenes(std::span<const StoryScene> scenes, const Script& script,
                                                   double scene_sec) {
    if (scenes.empty()) return "no scenes";

    auto minimum = minimum_scene_count(script.estimated_sec, script.sections.size(), scene_sec);
    if (scenes.size() < minimum)
        return fmt::format("{} scene(s) for a {:.0f} s script, at least {} expected", scenes.size(),
                           script.estimated_sec, minimum);

    std::size_t script_word_count = 0;
    for (const auto& section : script.sections) script_word_count += count_words(section.text);
    std::size_t narration_words = 0;
    for (const auto& scene : scenes) narration_words += count_words(scene.narration);
    if (script_word_count > 0 && 0.8 * static_cast<double>(script_word_count) > static_cast<double>(narration_words))
        return fmt::format("the scenes contain only {} of {} script words", narration_words, script_word_count);

    std::size_t without_footage = 0;
    std::size_t silent = 0;
    for (const auto& scene : scenes) {
        bool searchable_kind = scene.asset_kind == "video" || scene.asset_kind == "image";
        if (searchable_kind && scene.search_queries.empty()) ++without_footage;
        if (base::trim(scene.narration).empty()) ++silent;
    }
    if (2 * without_footage > scenes.size() || 3 * silent > scenes.size())
        return "most scenes are empty (no narration / search queries)";
    return std::nullopt;
}

void fit_narration_to_script(std::span<StoryScene> scenes, std::span<const ScriptSection> sections) {
    auto words = script_words(sections);
    const std::size_t w = words.size();
    std::vector<std::size_t> counts;
    std::size_t total = 0;
    for (const auto& scene : scenes) {
        counts.push_back(count_words(scene.narration));
        total += counts.back();
    }

    std::size_t start = 0;
    std::size_t cumulative = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        cumulative += counts[i];
        bool last = i + 1 == scenes.size();
        std::size_t target = w;
        if (!last) {
            // Without any narration words the share is no number and counts as nothing.
            double share =
                std::round(static_cast<double>(w) * static_cast<double>(cumulative) / static_cast<double>(total));
            target = std::isfinite(share) && share > 0.0 ? static_cast<std::size_t>(share) : 0;
        }
        std::size_t end = std::clamp(target, start, w);
        if (!last) {
            auto cut = cut_near(words, start, target, ".!?");
            if (!cut) cut = cut_near(words, start, target, ",;:");
            if (cut) end = *cut;
            end = std::max(end, start + 1);
            std::size_t later = scenes.size() - i - 1;
            end = std::min(end, w > later ? w - later : 0);
        }
        end = std::min(std::max(end, start), w);
        scenes[i].narration = join_words(std::span(words).subspan(start, end - start));
        start = end;
    }
}

std::vector<StoryScene> split_script_into_scenes(const Script& script, double scene_sec) {
    // A rate that is no number or implausibly slow would make every scene endless.
    const double wps = std::isnan(script.words_per_sec) ? 1.5 : std::max(script.words_per_sec, 1.5);
    std::vector<StoryScene> scenes;

    auto emit = [&](const ScriptSection& section, std::span<const std::string_view> words) {
        StoryScene scene;
        scene.id = fmt::format("sc{}", scenes.size() + 1);
        scene.section_id = section.id;
        scene.duration_sec = std::max(static_cast<double>(words.size()) / wps, 1.2);
        scene.narration = join_words(words);
        scene.purpose = section.purpose;
        scene.asset_kind = "graphic";
        scene.camera = "slowPushIn";
        scene.transition = timeline::TransitionKind::cut;
        scene.intensity = 0.5;
        scene.layout = "full";
        scenes.push_back(std::move(scene));
    };

    for (const auto& section : script.sections) {
        auto words = base::split_white(section.text);
        std::size_t scene_start = 0;
        for (std::size_t j = 0; j < words.size(); ++j) {
            const std::size_t k = j + 1 - scene_start;
            const double spoken = static_cast<double>(k) / wps;
            const std::size_t left = words.size() - j - 1;
            // A tail shorter than two seconds stays with the scene before it.
            const bool short_tail = left > 0 && static_cast<double>(left) / wps < 2.0;
            bool cut = left == 0;
            if (!cut && ends_with_any(words[j], ".!?;:"))
                cut = spoken >= 0.8 * scene_sec && !short_tail;
            else if (!cut && ends_with_any(words[j], ","))
                cut = spoken >= 1.4 * scene_sec && !short_tail;
            if (!cut) continue;
            emit(section, std::span(words).subspan(scene_start, k));
            scene_start = j + 1;
        }
    }
    return scenes;
}

}  // namespace qb::agents
