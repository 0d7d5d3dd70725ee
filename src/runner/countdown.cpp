// The countdown of a top list. Its entries are the script's sections labelled with their rank
// ("#5" … "#1"); each opens on screen with a rank card that shows its own rank and the number of
// entries. The motion design step numbers the cards from the script (whatever a model wrote into
// them), gives an entry without a card one over its first scene's picture, and takes a rank card off a scene outside
// the entries; the review reads the finished timeline and reports a list without entries, ranks with gaps and cards
// that do not count down.
#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "cinematic/film_mode.hpp"
#include "profiles/video_types.hpp"
#include "runner/runner.hpp"
#include "timeline/timeline.hpp"

namespace qb::runner {

namespace {

constexpr std::string_view rank_card = "rankCountdown";
// The longest item name a rank card holds on its two lines.
constexpr std::size_t card_title_chars = 28;
// How long a card the studio adds stays up at the start of its entry's first scene.
constexpr double added_card_sec = 3.0;

std::optional<std::int64_t> label_rank(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    auto text = base::trim(*label);
    if (!text.starts_with('#')) return std::nullopt;
    text.remove_prefix(1);
    std::int64_t rank = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rank);
    if (ec != std::errc() || end != text.data() + text.size() || rank < 1 || rank > 99) return std::nullopt;
    return rank;
}

std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    auto value = it->get<double>();
    if (value != std::floor(value)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

using profiles::is_rank_card;

std::string_view rank_key(std::string_view name) { return name == rank_card ? "rank" : "number"; }

// The entry's name: what its opening sentence says after the spoken rank ("Number five: the
// Olympus Mons." names "The Olympus Mons"), cut at a word to fit the card.
std::string entry_title(const production::ScriptSection& section) {
    auto sentences = agents::split_sentences(section.text);
    std::string_view first = sentences.empty() ? std::string_view(section.text) : std::string_view(sentences.front());
    if (auto colon = first.find(':'); colon != std::string_view::npos && colon < 24) first = first.substr(colon + 1);
    first = base::trim(first);
    while (!first.empty() && (first.back() == '.' || first.back() == '!' || first.back() == '?'))
        first.remove_suffix(1);
    std::string title;
    for (auto word : base::split_white(first)) {
        if (base::scalar_count(title) + 1 + base::scalar_count(word) > card_title_chars) break;
        title += (title.empty() ? "" : " ") + std::string(word);
    }
    if (title.empty()) title = section.label.value_or("");
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

// The look a design gave its graphics (the props that begin with "__": theme, palette, font),
// taken from a rank card of the storyboard, else from any graphic that carries a theme, so that
// an added card looks like the others.
nlohmann::json design_props(const production::Storyboard& storyboard) {
    auto look_of = [](const nlohmann::json& props) {
        auto out = nlohmann::json::object();
        if (props.is_object())
            for (const auto& [key, value] : props.items())
                if (key.starts_with("__")) out[key] = value;
        return out;
    };
    for (bool cards : {true, false})
        for (const auto& scene : storyboard.scenes)
            for (const auto& component : scene.components) {
                const auto& props = component.props.get();
                if (cards != is_rank_card(component.name, props) || !props.is_object() || !props.contains("__theme"))
                    continue;
                auto look = look_of(props);
                // A picture's own variant is no part of the look.
                look.erase("__variant");
                return look;
            }
    return nlohmann::json::object();
}

std::string rank_list(std::span<const std::int64_t> ranks) {
    std::vector<std::string> texts;
    for (auto rank : ranks) texts.push_back(fmt::format("#{}", rank));
    return texts.empty() ? std::string("none") : fmt::format("{}", fmt::join(texts, ", "));
}

production::QcIssue countdown_issue(std::string code, std::string message, std::string suggestion,
                                    std::optional<std::string> scene = std::nullopt) {
    production::QcIssue issue;
    issue.code = std::move(code);
    issue.severity = "error";
    issue.scene_id = std::move(scene);
    issue.message = std::move(message);
    issue.suggestion = std::move(suggestion);
    return issue;
}

}  // namespace

bool is_top_list(const production::Production& production) {
    return profiles::effective_video_type_id(production) == "top_list";
}

std::vector<CountdownEntry> countdown_entries(const production::Production& production) {
    std::vector<CountdownEntry> entries;
    if (!production.script) return entries;
    for (const auto& section : production.script->sections)
        if (auto rank = label_rank(section.label)) entries.push_back({section.id, *rank, entry_title(section)});
    return entries;
}

std::vector<std::string> number_countdown_cards(production::Production& production,
                                                std::span<const json::Any> catalog) {
    std::vector<std::string> changes;
    if (!is_top_list(production) || !production.storyboard) return changes;
    const auto entries = countdown_entries(production);
    if (entries.empty()) return changes;
    const auto of = static_cast<std::int64_t>(entries.size());
    const nlohmann::json* card_entry = nullptr;
    for (const auto& item : catalog)
        if (item.get().is_object() && item.get().value("name", "") == rank_card) card_entry = &item.get();

    auto& scenes = production.storyboard->scenes;
    auto entry_of = [&](std::string_view section) -> const CountdownEntry* {
        for (const auto& entry : entries)
            if (entry.section_id == section) return &entry;
        return nullptr;
    };
    std::set<std::string, std::less<>> carded;
    for (auto& scene : scenes) {
        const auto* entry = entry_of(scene.section_id);
        auto& components = scene.components;
        for (auto it = components.begin(); it != components.end();) {
            auto& props = it->props.get();
            if (!is_rank_card(it->name, props)) {
                ++it;
                continue;
            }
            // A card outside the entries, or a second card of one entry, would show a rank the
            // countdown does not have or show one rank twice.
            if (!entry || carded.contains(entry->section_id)) {
                changes.push_back(fmt::format("{}: rank card removed (no entry of the list of its own)", scene.id));
                it = components.erase(it);
                continue;
            }
            carded.insert(entry->section_id);
            const auto key = rank_key(it->name);
            const bool right = integer_member(props, key) == entry->rank &&
                               (it->name != rank_card || integer_member(props, "of") == of);
            if (!right) {
                changes.push_back(fmt::format("{}: rank card shows #{} of {}", scene.id, entry->rank, of));
                props[std::string(key)] = entry->rank;
                if (it->name == rank_card) props["of"] = of;
            }
            ++it;
        }
        // The planned graphic of a film shot is what the next design starts from.
        if (entry && scene.cine && scene.cine->graphic == rank_card && scene.cine->graphic_props.get().is_object()) {
            auto& planned = scene.cine->graphic_props.get();
            planned["rank"] = entry->rank;
            planned["of"] = of;
        }
    }
    // An entry without a card gets one at the start of its first scene.
    const auto look = design_props(*production.storyboard);
    for (const auto& entry : entries) {
        if (carded.contains(entry.section_id) || !card_entry) continue;
        auto first = std::find_if(scenes.begin(), scenes.end(),
                                  [&](const auto& scene) { return scene.section_id == entry.section_id; });
        if (first == scenes.end()) continue;
        const double length = first->voice ? first->voice->duration_sec : first->duration_sec;
        const std::size_t words = first->voice ? first->voice->words.size() : 0;
        nlohmann::json props = {{"rank", entry.rank}, {"of", of}, {"title", entry.title}};
        auto spec =
            cinematic::validate_planned_component(*card_entry, rank_card, std::move(props), length, words, false);
        if (!spec) {
            changes.push_back(fmt::format("{}: no rank card for #{} ({})", first->id, entry.rank, spec.error()));
            continue;
        }
        for (const auto& [key, value] : look.items()) spec->props.get()[key] = value;
        spec->at_word.reset();
        spec->start = 0;
        spec->duration = std::min(spec->duration, added_card_sec);
        // Last, so that it is drawn over the scene's own picture for its seconds.
        first->components.push_back(std::move(*spec));
        changes.push_back(fmt::format("{}: rank card #{} of {} added", first->id, entry.rank, of));
    }
    return changes;
}

std::vector<std::string> number_chapter_cards(production::Production& production) {
    std::vector<std::string> changes;
    if (!production.storyboard) return changes;
    const bool top = is_top_list(production);
    const auto entries = top ? countdown_entries(production) : std::vector<CountdownEntry>{};
    // Chapters are counted by the sections that open with a card; a second card of one section
    // repeats its number.
    std::vector<std::string> numbered_sections;
    for (auto& scene : production.storyboard->scenes)
        for (auto& component : scene.components) {
            auto& props = component.props.get();
            if (component.name != "chapterTitle" || is_rank_card(component.name, props) || !props.is_object() ||
                !props.contains("number"))
                continue;
            std::optional<std::int64_t> number;
            if (top) {
                // In a top list the chapters are its entries; a card outside them has no number.
                for (const auto& entry : entries)
                    if (entry.section_id == scene.section_id) number = entry.rank;
            } else {
                auto seen = std::find(numbered_sections.begin(), numbered_sections.end(), scene.section_id);
                if (seen == numbered_sections.end()) seen = numbered_sections.insert(seen, scene.section_id);
                number = static_cast<std::int64_t>(seen - numbered_sections.begin()) + 1;
            }
            if (!number) {
                props.erase("number");
                changes.push_back(fmt::format("{}: chapter card shown without a number (no entry of its own)", scene.id));
            } else if (integer_member(props, "number") != number) {
                props["number"] = *number;
                changes.push_back(fmt::format("{}: chapter card numbered {}", scene.id, *number));
            }
        }
    return changes;
}

std::vector<production::QcIssue> countdown_issues(const production::Production& production) {
    std::vector<production::QcIssue> issues;
    if (!is_top_list(production) || !production.script) return issues;
    const auto entries = countdown_entries(production);
    if (entries.empty()) {
        issues.push_back(
            countdown_issue("countdown_entries",
                            "The top list's script has no ranked entries – it reads as one story, not as a countdown.",
                            "Write the script again as a list: one section per entry, each opened by its rank."));
        return issues;
    }
    const auto n = static_cast<std::int64_t>(entries.size());
    std::vector<std::int64_t> ranks;
    for (const auto& entry : entries) ranks.push_back(entry.rank);
    std::vector<std::int64_t> down(ranks.size());
    std::vector<std::int64_t> up(ranks.size());
    for (std::int64_t i = 0; i < n; ++i) {
        down[static_cast<std::size_t>(i)] = n - i;
        up[static_cast<std::size_t>(i)] = i + 1;
    }
    if (ranks != down && ranks != up) {
        issues.push_back(countdown_issue(
            "countdown_entries",
            fmt::format("The script ranks its entries {} – a list of {} needs every rank from #{} to #1 once.",
                        rank_list(ranks), n, n),
            "Number the entries again in order, without gaps."));
        return issues;
    }
    const auto options = [&] {
        auto out = nlohmann::json::object();
        for (const auto& [key, value] : production.settings.video_type_options) out[key] = value.get();
        return out;
    }();
    const auto& topic = production.prompt;
    if (auto asked = profiles::video_type_item_count("top_list", production.settings.duration_sec, options, topic);
        asked > 0 && static_cast<std::int64_t>(asked) != n &&
        (options.contains("itemCount") || profiles::topic_item_count(topic)))
        issues.push_back(countdown_issue("countdown_entries",
                                         fmt::format("The script has {} entries; the list was asked for {}.", n, asked),
                                         "Write the script again with the number of entries asked for."));

    if (!production.timeline) return issues;
    std::vector<std::int64_t> shown;
    std::vector<std::string> wrong_of;
    std::optional<std::string> first_scene;
    for (const auto& scene : production.timeline->scenes)
        for (const auto& graphic : scene.graphics) {
            const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
            if (!component || !is_rank_card(component->name, component->props.get())) continue;
            const auto& props = component->props.get();
            shown.push_back(integer_member(props, rank_key(component->name)).value_or(0));
            if (!first_scene) first_scene = scene.id;
            if (component->name == rank_card && integer_member(props, "of") != n) {
                auto of = integer_member(props, "of");
                wrong_of.push_back(of ? fmt::format("#{} of {}", shown.back(), *of)
                                      : fmt::format("#{} without the count", shown.back()));
            }
        }
    if (shown != ranks || !wrong_of.empty()) {
        std::string message =
            shown.empty() ? fmt::format("No rank is on screen: the script counts {} entries, #{} to #{}.", n,
                                        ranks.front(), ranks.back())
                          : fmt::format("The countdown on screen shows {}; the script counts {} entries, #{} to #{}.",
                                        rank_list(shown), n, ranks.front(), ranks.back());
        if (!wrong_of.empty()) message += fmt::format(" Cards with another count: {}.", fmt::join(wrong_of, ", "));
        issues.push_back(countdown_issue("countdown_ranks", std::move(message),
                                         "Run the edit again so that every entry opens with its own rank card.",
                                         first_scene));
    }
    return issues;
}

}  // namespace qb::runner
