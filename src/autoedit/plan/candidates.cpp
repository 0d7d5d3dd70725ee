#include "autoedit/plan/plan.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

constexpr double title_window_sec = 5.0;  // behind-the-head titles belong to the opening
constexpr std::size_t cta_card_chars = 30;
constexpr std::size_t list_item_chars = 26;
constexpr std::size_t list_items_max = 5;
constexpr std::size_t title_chars_limit = 15;
constexpr std::size_t name_tag_chars_limit = 23;
constexpr double list_item_lead_sec = 0.08;

const std::string& candidate_word_text(const PlanTiming& timing, std::uint64_t word) {
    static const std::string empty;
    return word < timing.transcript.words.size() ? timing.transcript.words[word].text : empty;
}

std::size_t core_length(const PlanTiming& timing, std::uint64_t word) {
    return base::scalar_count(core_text(candidate_word_text(timing, word)));
}

// A number as JSON: whole values as integers, anything not finite as null.
nlohmann::json number_value(double value) {
    if (!std::isfinite(value)) return nullptr;
    if (value == std::trunc(value) && std::abs(value) < 9e15) return static_cast<std::int64_t>(value);
    return value;
}

bool is_czech(std::string_view language) {
    const std::string lower = base::to_lower(language);
    return lower.starts_with("cs") || lower.starts_with("cz") || lower.starts_with("ces");
}

// Among the sentence's emphasis words from `from_position` on that satisfy `fits`, the one with the
// highest score; ties go to the later word.
std::optional<std::uint64_t> best_scored(const PlanTiming& timing, const std::vector<std::uint64_t>& sentence,
                                         std::size_t from_position, const std::vector<std::uint64_t>& emphasis,
                                         std::size_t min_core_chars) {
    std::optional<std::uint64_t> best;
    int best_score = -1;
    for (std::size_t i = from_position; i < sentence.size(); ++i) {
        const std::uint64_t word = sentence[i];
        if (std::find(emphasis.begin(), emphasis.end(), word) == emphasis.end()) continue;
        if (core_length(timing, word) < min_core_chars) continue;
        const int score = score_emphasis_word(timing, word);
        if (score >= best_score) best = word, best_score = score;
    }
    return best;
}

std::string behind_title_key(const PlanTiming& timing) {
    auto entry = timing.catalogue.find("behindTitle");
    if (entry == timing.catalogue.end() || !entry->second.get().is_object()) return "text";
    const nlohmann::json& component = entry->second.get();
    auto props = component.find("props");
    if (props == component.end() || !props->is_object()) return "text";
    auto properties = props->find("properties");
    if (properties == props->end() || !properties->is_object()) return "text";
    for (const char* key : {"text", "word", "title"})
        if (properties->contains(key)) return key;
    return "text";
}

struct CandidateList {
    std::vector<GraphicCandidate>& out;
    void add(std::string component, nlohmann::json props, std::uint64_t at, std::optional<std::uint64_t> end,
             std::uint32_t priority) {
        out.push_back(GraphicCandidate{std::move(component), json::Any(props), at, priority, end});
    }
};

}  // namespace

std::vector<GraphicCandidate> propose_graphic_candidates(const PlanTiming& timing, const PlanWords& words,
                                                         const std::vector<std::uint64_t>& emphasis) {
    std::vector<GraphicCandidate> candidates;
    CandidateList list{candidates};
    auto available = [&](std::string_view name) { return base::is_one_of(timing.overlay_components, name); };
    auto in_emphasis = [&](std::uint64_t w) {
        return std::find(emphasis.begin(), emphasis.end(), w) != emphasis.end();
    };
    auto time_or_zero = [&](std::uint64_t w) { return word_time(timing, w).value_or(0.0); };

    // The call to action: a card and a headline with the kicker of the transcript's language.
    if (words.cta_sentence) {
        const auto& sentence = words.sentences[*words.cta_sentence];
        std::uint64_t anchor = sentence.back();
        for (auto it = sentence.rbegin(); it != sentence.rend(); ++it) {
            if (in_emphasis(*it)) {
                anchor = *it;
                break;
            }
        }
        const auto phrase = phrase_before_word(timing, words, anchor, 3);
        const std::string text = phrase_text(timing, phrase);
        const bool czech = is_czech(timing.transcript.language);
        if (available("talkCta"))
            list.add("talkCta", {{"text", std::string(base::first_scalars(text, cta_card_chars))}}, phrase.front(),
                     sentence.back(), 10);
        list.add("kineticHeadline",
                 {{"text", text},
                  {"kicker", czech ? "ODKAZ POD VIDEEM" : "LINK BELOW"},
                  {"variant", "stack"},
                  {"accentWords", nlohmann::json::array({phrase.size() - 1})}},
                 phrase.front(), sentence.back(), 9);
    }

    // One giant word behind the speaker's head in the opening seconds.
    if (available("behindTitle") && timing.preset.behind_titles > 0 && !words.sentences.empty()) {
        std::uint32_t proposed = 0;
        const std::string key = behind_title_key(timing);
        for (const auto& sentence : words.sentences) {
            if (proposed >= timing.preset.behind_titles) break;
            auto start = word_time(timing, sentence.front());
            const bool opening = !start || *start < title_window_sec;
            if (proposed == 0 && !opening) continue;
            std::optional<std::size_t> first;
            for (std::size_t i = 0; i < sentence.size() && !first; ++i)
                if (in_emphasis(sentence[i]) && core_length(timing, sentence[i]) > 3) first = i;
            if (!first) continue;
            const auto title = best_scored(timing, sentence, *first, emphasis, 4);
            if (!title) continue;
            const std::string key_text = base::to_upper(core_text(candidate_word_text(timing, *title)));
            if (base::scalar_count(key_text) >= title_chars_limit) continue;
            list.add("behindTitle", {{key, key_text}}, *title, *title, opening ? 11 : 4);
            ++proposed;
        }
    }

    // A name tag for the first short run of capitalised words after a sentence's first word.
    if (available("trackTag")) {
        for (const auto& sentence : words.sentences) {
            std::vector<std::uint64_t> names;
            for (std::size_t i = 1; i < sentence.size(); ++i) {
                const std::string core = core_text(candidate_word_text(timing, sentence[i]));
                std::size_t pos = 0;
                if (core.empty() || !base::is_upper_case_letter(base::next_scalar(core, pos))) continue;
                if (base::scalar_count(core) < 3) continue;
                names.push_back(sentence[i]);
            }
            if (names.empty()) continue;
            std::string text;
            for (const std::string& core : core_word_texts(timing, names)) text += (text.empty() ? "" : " ") + core;
            if (base::scalar_count(text) >= name_tag_chars_limit) continue;
            list.add("trackTag", {{"text", text}, {"variant", "label"}}, names.front(), names.back(), 7);
            break;
        }
    }

    for (const auto& sentence : words.sentences) {
        // Enumerations.
        std::size_t commas = 0;
        auto groups = split_item_groups(timing, sentence, commas);
        for (auto& group : groups) {
            std::erase_if(group, [&](std::uint64_t w) { return is_stop_word(candidate_word_text(timing, w)); });
            if (group.size() > 2) group.erase(group.begin(), group.end() - 2);
        }
        std::erase_if(groups, [](const auto& group) { return group.empty(); });
        if (commas >= 2 && groups.size() >= 3) {
            const double start = time_or_zero(groups.front().front()) - list_item_lead_sec;
            const std::size_t count = std::min(groups.size(), list_items_max);
            if (available("listBuilder")) {
                nlohmann::json items = nlohmann::json::array();
                for (std::size_t g = 0; g < count; ++g) {
                    const double at =
                        std::round(std::max(0.0, time_or_zero(groups[g].front()) - start) * 100.0) / 100.0;
                    items.push_back(
                        {{"text", std::string(base::first_scalars(phrase_text(timing, groups[g]), list_item_chars))},
                         {"at", std::isfinite(at) ? nlohmann::json(at) : nlohmann::json(nullptr)}});
                }
                list.add("listBuilder", {{"items", items}}, groups.front().front(), sentence.back(), 9);
            }
            nlohmann::json items = nlohmann::json::array();
            for (std::size_t g = 0; g < count; ++g)
                items.push_back(
                    {{"text", phrase_text(timing, groups[g])}, {"state", "done"}, {"atWord", groups[g].front()}});
            list.add("checklist", {{"items", items}}, groups.front().front(), sentence.back(), 8);
        }

        // Numbers, labelled by the two words after them inside their sentence (a label that ran
        // on into the next sentence would name the wrong thing).
        for (std::uint64_t word : sentence) {
            auto value = is_number_word(candidate_word_text(timing, word));
            if (!value) continue;
            const auto label = label_words_after(sentence, word, 1, 2, timing.transcript);
            if (label.empty()) continue;
            const std::string label_text = phrase_text(timing, label);
            if (available("statPop"))
                list.add("statPop", {{"value", number_value(*value)}, {"label", label_text}}, word, label.back(), 8);
            list.add("statCounter", {{"value", number_value(*value)}, {"label", label_text}, {"variant", "plain"}},
                     word, label.back(), 7);
        }

        // Icons for concrete nouns.
        if (available("iconPop")) {
            for (std::uint64_t word : sentence) {
                auto icon = icon_for_word(candidate_word_text(timing, word));
                if (!icon) continue;
                const auto phrase = phrase_before_word(timing, words, word, 2);
                list.add("iconPop", {{"icon", *icon}, {"text", phrase_text(timing, phrase)}}, word, word, 6);
            }
        }

        // The sentence's key word in several treatments.
        const auto key = best_scored(timing, sentence, 0, emphasis, 0);
        if (!key) continue;
        const auto phrase = phrase_before_word(timing, words, *key, 3);
        const std::span<const std::uint64_t> tail(phrase.data() + (phrase.size() > 2 ? phrase.size() - 2 : 0),
                                                  std::min<std::size_t>(phrase.size(), 2));
        const std::string tail_text = phrase_text(timing, tail);
        const std::string key_core = core_text(candidate_word_text(timing, *key));
        const std::string phrase_words = phrase_text(timing, phrase);
        const std::size_t n = phrase.size();
        if (available("keywordSlam") && base::scalar_count(tail_text) <= 18)
            list.add("keywordSlam", {{"text", tail_text}, {"accentWord", tail.size() - 1}}, tail.front(), *key, 7);
        if (available("underlineWord") && base::scalar_count(key_core) <= 20)
            list.add("underlineWord", {{"text", key_core}}, *key, *key, 6);
        list.add("kineticHeadline", {{"text", phrase_words}, {"accentWords", nlohmann::json::array({n - 1})}},
                 phrase.front(), *key, 5);
        if (base::scalar_count(key_core) > 5)
            list.add("keywordSpace", {{"word", base::to_upper(key_core)}}, *key, *key, 4);
        if (n > 1)
            list.add("highlightMarker",
                     {{"text", phrase_words}, {"highlight", nlohmann::json::array({n - 1})}, {"variant", "marker"}},
                     phrase.front(), *key, 3);
    }
    return candidates;
}

}  // namespace qb::autoedit::plan
