// Validation of `videoTypeOptions`, the prompt lines made from them and the item count.
#include "profiles/video_types.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/profile.hpp"

namespace qb::profiles {

namespace {

// The refusal messages spell out 12 and 200 in their text, so a changed limit needs a changed
// message. The key limit is in bytes while the text limit is in characters, so an accented letter
// uses up more of the key limit than a plain one.
constexpr std::size_t max_option_entries = 12;
constexpr std::size_t max_option_key_bytes = 40;
constexpr std::size_t max_option_text_chars = 200;
// Free text reaches the prompt cut to this many characters.
constexpr std::size_t max_prompt_text_chars = 120;

// The choices of each select option, its default first.
struct SelectField {
    // The fallback is taken from default_value alone; the position of a choice in values has no
    // effect. A field with fewer than three choices leaves a slot empty, which chosen_select_value
    // passes over.
    std::string_view key;
    std::string_view default_value;
    std::array<std::string_view, 3> values;
};
constexpr SelectField select_fields[] = {
    {"order", "countdown", {"countdown", "ranking", ""}}, {"perspective", "third", {"first", "third", ""}},
    {"ending", "open", {"open", "solved", ""}},           {"tone", "intense", {"calm", "intense", ""}},
    {"period", "week", {"today", "week", "month"}},
};

// Returns null when the options are not an object or lack the key. Otherwise the pointer leads
// into options and may be to a value of any type, JSON null included, so each caller checks the
// type before reading it.
const nlohmann::json* option_value(const nlohmann::json& options, std::string_view key) {
    if (!options.is_object()) return nullptr;
    auto it = options.find(key);
    return it == options.end() ? nullptr : &*it;
}

// A number option: a JSON number, or a text holding a decimal number (blanks around it allowed).
// Anything else, and numbers that are not finite, count as not given.
std::optional<double> number_option_value(const nlohmann::json& options, std::string_view key) {
    const auto* value = option_value(options, key);
    if (!value) return std::nullopt;
    if (value->is_number()) {
        auto number = value->get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    auto text = base::trim(value->get_ref<const std::string&>());
    // from_chars does not accept a leading plus, so one is removed. The sign is kept in "+-5",
    // which then fails to parse instead of being read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double number = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must use up the whole text, so "5 items" counts as not given. The finite check is
    // needed because from_chars also reads "inf" and "nan".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// A free-text option: only a text counts, cut to its first characters.
std::optional<std::string> text_option_value(const nlohmann::json& options, std::string_view key) {
    const auto* value = option_value(options, key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string(base::first_scalars(value->get_ref<const std::string&>(), max_prompt_text_chars));
}

// A free-text option that holds more than blanks.
std::optional<std::string> filled_text_option(const nlohmann::json& options, std::string_view key) {
    auto text = text_option_value(options, key);
    // The blank test looks at the text after it has been cut, so one that opens with 120 blanks
    // counts as empty. What is returned keeps its outer blanks.
    if (!text || base::trim(*text).empty()) return std::nullopt;
    return text;
}

// Rounds half away from zero, as counts are rounded everywhere in the prompts.
double round_half_away(double value) { return std::round(value); }

// A count written as digits (1–99) or as a number word of English or Czech ("ten", "pět").
std::optional<int> count_word_value(std::string_view word) {
    // Two digits at most, which keeps years such as "1969" from being taken for counts. "07" gives
    // 7, while "0" and "00" give nothing.
    if (!word.empty() && word.size() <= 2 && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int value = 0;
        std::from_chars(word.data(), word.data() + word.size(), value);
        return value > 0 ? std::optional<int>(value) : std::nullopt;
    }
    // Compared exactly, so the caller must pass a lower-cased word without punctuation.
    static constexpr std::pair<std::string_view, int> words[] = {
        {"three", 3}, {"four", 4},    {"five", 5},  {"six", 6},    {"seven", 7},    {"eight", 8},
        {"nine", 9},  {"ten", 10},    {"tři", 3},   {"čtyři", 4},  {"pět", 5},      {"šest", 6},
        {"sedm", 7},  {"osm", 8},     {"devět", 9}, {"deset", 10}, {"twelve", 12},  {"dvanáct", 12},
    };
    for (const auto& [text, value] : words)
        if (word == text) return value;
    return std::nullopt;
}

}  // namespace

bool is_rank_card(std::string_view name, const nlohmann::json& props) {
    // This component is a rank card whatever its props hold, while a chapter title is one only in
    // its "bigNumber" variant.
    if (name == "rankCountdown") return true;
    if (name != "chapterTitle" || !props.is_object()) return false;
    auto variant = props.find("variant");
    return variant != props.end() && *variant == "bigNumber";
}

// Finds the count in two passes: first a ranking word followed by a count anywhere in the topic,
// then a count that opens it. The order matters: "3 reasons the top 10 failed" gives 10, not 3.
// Without a match the caller falls back to the video's length.
std::optional<std::uint32_t> topic_item_count(std::string_view topic) {
    // Lower-cased words with their punctuation cut off; "top5" and "top-5" read as "top 5".
    std::vector<std::string> words;
    const auto lowered = base::to_lower(topic);
    for (auto raw : base::split_white(lowered)) {
        std::string word(raw);
        while (!word.empty() && std::string_view(",.:;!?\"'()").find(word.back()) != std::string_view::npos) word.pop_back();
        while (!word.empty() && std::string_view("\"'(#").find(word.front()) != std::string_view::npos) word.erase(0, 1);
        // The character after "top" must be a hyphen or a digit, so "topic" stays whole. "top-10"
        // becomes "top" and "10", "top5" becomes "top" and "5". The cast matters because isdigit
        // is undefined for negative values, which the bytes of accented letters can be where char
        // is signed.
        if (word.starts_with("top") && word.size() > 3 && (word[3] == '-' || std::isdigit(static_cast<unsigned char>(word[3])))) {
            words.emplace_back("top");
            word.erase(0, word[3] == '-' ? 4 : 3);
        }
        // Words made only of punctuation, and the rest of a bare "top-", are empty by now; kept,
        // they would stand between a ranking word and its count.
        if (!word.empty()) words.push_back(std::move(word));
    }
    // Written as i + 1 < size because size - 1 would wrap around for an empty topic. A ranking
    // word without a count after it does not end the search.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        // "Top 5 …", "top ten …", "žebříček 7 …"
        if (words[i] == "top" || words[i].starts_with("žebříč"))
            if (auto value = count_word_value(words[i + 1])) return static_cast<std::uint32_t>(*value);
    }
    // "7 reasons …", "Ten facts …", "The 5 tallest …": a count that opens the topic.
    std::size_t first = !words.empty() && (words[0] == "the" || words[0] == "my" || words[0] == "our") ? 1 : 0;
    // The count needs a word after it, so a topic of just "7" or "the 5" states none.
    if (first + 1 < words.size())
        if (auto value = count_word_value(words[first])) return static_cast<std::uint32_t>(*value);
    return std::nullopt;
}

// Returns the message for the first violation, or nothing when the options are acceptable. Values
// may be text, numbers, booleans or null; whether a key is known or its value makes sense is not
// checked here, since the readers of the options fall back to defaults.
std::optional<std::string> validate_video_type_options(const nlohmann::json& options) {
    if (!options.is_object() || options.size() > max_option_entries)
        return std::string("Video type options must be an object (max 12 entries).");
    // The object keeps its keys in byte order, so the first violation is the one whose key
    // sorts first.
    for (const auto& [key, value] : options.items()) {
        // Tested before the value, so an overlong key is never copied into one of the messages
        // below.
        if (key.size() > max_option_key_bytes) return std::string("Invalid video type option key.");
        if (value.is_string() && base::scalar_count(value.get_ref<const std::string&>()) > max_option_text_chars)
            return fmt::format("Option {} is too long (max 200 characters).", key);
        if (value.is_array() || value.is_object()) return fmt::format("Option {} must be text or a number.", key);
    }
    return std::nullopt;
}

// Returns one of the field's listed choices or its default, so callers can compare against fixed
// words. The match is exact: "Calm" for the tone is not a choice and gives "intense". A key that
// is not a select field gives an empty string.
std::string chosen_select_value(const nlohmann::json& options, std::string_view key) {
    for (const auto& field : select_fields) {
        if (field.key != key) continue;
        const auto* value = option_value(options, key);
        if (value && value->is_string()) {
            const auto& text = value->get_ref<const std::string&>();
            for (auto choice : field.values)
                if (!choice.empty() && choice == text) return text;
        }
        return std::string(field.default_value);
    }
    return {};
}

std::uint32_t video_type_item_count(std::string_view video_type, double duration_sec, const nlohmann::json& options,
                                    std::string_view topic) {
    // One item for every 9 s after the first 8 s, kept between 3 and 10: 60 s gives 52 / 9,
    // rounded to 6, while 30 s gives 2 and is raised to 3.
    double base = std::clamp(round_half_away((duration_sec - 8.0) / 9.0), 3.0, 10.0);
    // A count the topic states ("Top 5 …") is the user's own, ahead of the length's default.
    const auto stated = topic_item_count(topic);
    double value = 0.0;
    if (video_type == "facts") {
        auto fallback = stated ? static_cast<double>(*stated) : std::min(base, 6.0);
        // The option wins over the count in the topic, which wins over the length. The bounds
        // apply to all three, so a topic that states 12 facts still gives 8.
        value = std::clamp(number_option_value(options, "factCount").value_or(fallback), 3.0, 8.0);
    } else if (video_type == "top_list") {
        // The length alone yields at most 5 entries: a 60 s video starts from 6 and gets 5. An
        // option or a stated count can go up to 10, so "Top 20" gives 10.
        auto fallback = stated ? static_cast<double>(*stated) : std::min(base, 5.0);
        value = std::clamp(number_option_value(options, "itemCount").value_or(fallback), 3.0, 10.0);
    } else {
        // Zero means that the type has no item count, not that the list is empty.
        return 0;
    }
    // Options may hold fractions, so 4.5 becomes 5. Both bounds are whole numbers, so rounding
    // after the clamp cannot leave the range.
    return static_cast<std::uint32_t>(round_half_away(value));
}

std::string video_type_option_lines(std::string_view video_type, double duration_sec, const nlohmann::json& options,
                                    std::string_view topic) {
    const auto& profile = video_type_profile(video_type);
    auto lines = fmt::format("VIDEO FORMAT: {} – structure: {}", profile.label, profile.structure);
    // The branches below follow the id of the profile that was looked up, not the argument, so the
    // added lines always match the label and structure already written.
    const std::string_view id = profile.id;
    if (id == "top_list") {
        auto count = video_type_item_count(id, duration_sec, options, topic);
        auto order = chosen_select_value(options, "order") == "countdown"
                         ? fmt::format("counted DOWN from #{} to #1 (the best last)", count)
                         : std::string("from #1 downwards (the best first, keep a surprise for the end)");
        // An empty criterion field is not a criterion: the writer picks one instead.
        auto criterion =
            filled_text_option(options, "criterion").value_or("the most fitting measurable criterion for the topic");
        lines += fmt::format("\nList of exactly {} items, {}. Ranking criterion: {}.", count, order, criterion);
    } else if (id == "facts") {
        lines += fmt::format("\nExactly {} facts.", video_type_item_count(id, duration_sec, options, topic));
    } else if (id == "story") {
        lines += chosen_select_value(options, "perspective") == "first"
                     ? "\nNarrated in the FIRST person ('I…') as if the narrator lived it – but only true events or "
                       "clearly a retelling; never invent real people's private details."
                     : "\nNarrated by a storyteller in the third person, vivid and cinematic.";
    } else if (id == "mystery") {
        lines += chosen_select_value(options, "ending") == "solved"
                     ? "\nEnd with the known/official solution, clearly stated."
                     : "\nEnd open: what is known vs. what remains unexplained.";
    } else if (id == "motivation") {
        // Blank text counts as no author, so the line about a verified quote is left out and only
        // the tone is added.
        if (auto author = filled_text_option(options, "quoteAuthor"))
            lines += fmt::format("\nBuild around a verified quote of: {} (exact wording, attributed).", *author);
        lines += chosen_select_value(options, "tone") == "calm" ? "\nTone: calm, warm, reflective."
                                                                : "\nTone: intense, direct, rising to an epic payoff.";
    } else if (id == "news") {
        auto period = chosen_select_value(options, "period");
        std::string_view period_text = period == "today"   ? "the last 24-48 hours"
                                       : period == "month" ? "the last month"
                                                           : "the last 7 days";
        // Clamped to 1 to 5 before the conversion, which keeps a huge number from overflowing the
        // int. A missing or unreadable value gives 1, and 2.5 becomes 3.
        auto stories = static_cast<int>(
            round_half_away(std::clamp(number_option_value(options, "storyCount").value_or(1.0), 1.0, 5.0)));
        auto count_line =
            stories < 2
                ? std::string("One news story.")
                : fmt::format("Summarise {} separate news stories, one section each, most important first.", stories);
        lines += fmt::format("\nTime window: {}. {}", period_text, count_line);
    }
    // A type without a branch of its own gets only the format line.
    return lines;
}

}  // namespace qb::profiles
