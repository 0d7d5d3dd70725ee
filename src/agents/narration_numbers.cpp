#include "agents/narration_numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/numerals.hpp"

namespace qb::agents {

namespace {

using nlohmann::json;

bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// Digits with at most one full stop, read as the nearest double; a value beyond the double range
// is infinity (a digit string below the smallest double reads as 0).
double read_decimal_digits(std::string_view digits) {
    double value = 0.0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        auto integer_part = digits.substr(0, digits.find('.'));
        bool large = std::any_of(integer_part.begin(), integer_part.end(), [](char c) { return c >= '1' && c <= '9'; });
        return large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return error == std::errc() ? value : 0.0;
}

// One piece of a token: digits only, else nothing.
std::optional<double> read_digit_piece(std::string_view piece) {
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_digit_byte)) return std::nullopt;
    return read_decimal_digits(piece);
}

// The spaces that may stand between the digit groups of one number.
bool is_group_space(char32_t c) { return c == U' ' || c == U'\u00A0' || c == U'\u2009' || c == U'\u202F'; }

// The multiplier of the word that follows a digit token: thousands, millions and billions in
// English and Czech, by stem or by the exact abbreviation. The stems are compared byte for byte
// on the lower-cased word, so "tisíc" needs its six bytes.
double multiplier_after(std::string_view rest) {
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t next = pos;
        if (!base::is_white_space(base::next_scalar(rest, next))) break;
        pos = next;
    }
    std::size_t end = pos;
    while (end < rest.size()) {
        std::size_t next = end;
        if (base::is_white_space(base::next_scalar(rest, next))) break;
        end = next;
    }
    auto word = base::to_lower(alphanumeric_core(rest.substr(pos, end - pos)));
    if (word.empty()) return 1.0;
    struct Stem {
        std::string_view stem;
        double multiplier;
    };
    static constexpr std::array<Stem, 6> stems = {{
        {"thousand", 1e3},
        {"tisíc", 1e3},
        {"million", 1e6},
        {"milion", 1e6},
        {"billion", 1e9},
        {"miliard", 1e9},
    }};
    for (const auto& [stem, multiplier] : stems)
        if (word.starts_with(stem)) return multiplier;
    static constexpr std::array<Stem, 5> abbreviations = {{
        {"m", 1e6},
        {"bn", 1e9},
        {"tis", 1e3},
        {"mil", 1e6},
        {"mld", 1e9},
    }};
    for (const auto& [abbreviation, multiplier] : abbreviations)
        if (word == abbreviation) return multiplier;
    return 1.0;
}

struct NumberWordValue {
    std::string_view word;
    double value;
};

// English number words, each read alone ("twenty one" is 20 and 1); "half" is fifty per cent.
constexpr std::array<NumberWordValue, 26> english_number_words = {{
    {"one", 1},        {"two", 2},       {"three", 3},   {"four", 4},      {"five", 5},      {"six", 6},
    {"seven", 7},      {"eight", 8},     {"nine", 9},    {"ten", 10},      {"eleven", 11},   {"twelve", 12},
    {"dozen", 12},     {"twenty", 20},   {"thirty", 30}, {"hundred", 100}, {"million", 1e6}, {"half", 50},
    {"forty", 40},     {"fifty", 50},    {"sixty", 60},  {"seventy", 70},  {"eighty", 80},   {"ninety", 90},
    {"thousand", 1e3}, {"billion", 1e9},
}};

// The text with its Czech number words written in digits, words joined by single spaces.
std::string digits_for_number_words(std::string_view text) {
    std::vector<profiles::WordTiming> words;
    for (auto word : base::split_white(text)) words.push_back({0.0, 0.0, std::string(word)});
    std::string prepared;
    for (const auto& word : profiles::numbers_to_digits(words)) {
        if (!prepared.empty()) prepared.push_back(' ');
        prepared += word.text;
    }
    return prepared;
}

// Where the digit token that starts at `pos` ends, with the token itself: digits, and between
// two digits one ",", "." or group space (written as a plain space).
std::pair<std::string, std::size_t> digit_token_at(std::string_view text, std::size_t pos) {
    std::string token;
    while (pos < text.size()) {
        char c = text[pos];
        if (is_digit_byte(c)) {
            token.push_back(c);
            ++pos;
            continue;
        }
        if (c == ',' || c == '.') {
            if (pos + 1 < text.size() && is_digit_byte(text[pos + 1])) {
                token.push_back(c);
                ++pos;
                continue;
            }
            break;
        }
        std::size_t next = pos;
        if (is_group_space(base::next_scalar(text, next)) && next < text.size() && is_digit_byte(text[next])) {
            token.push_back(' ');
            pos = next;
            continue;
        }
        break;
    }
    return {std::move(token), pos};
}

// ---------------------------------------------------------------- the graphic check's steps

bool year_like(double value) {
    return std::isfinite(value) && value == std::trunc(value) && value >= 1000 && value < 2200;
}

bool same_as_any(double x, std::span<const double> references) {
    return std::any_of(references.begin(), references.end(), [x](double r) { return same_number(x, r); });
}

// The number `value` of an object, as a double.
std::optional<double> number_value_of(const json& element) {
    if (!element.is_object()) return std::nullopt;
    auto found = element.find("value");
    if (found == element.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::vector<double> compare_values(const json& props) {
    std::vector<double> values;
    auto compare = props.find("compare");
    if (compare == props.end()) return values;
    if (compare->is_array()) {
        for (const auto& element : *compare)
            if (auto value = number_value_of(element)) values.push_back(*value);
    } else if (auto value = number_value_of(*compare)) {
        values.push_back(*value);
    }
    return values;
}

// Removes the comparison entries whose value `drop` picks, and with them every entry without a
// number value; when no entry is left, the comparison and its label go.
template <typename Drop>
void drop_compare(json& props, Drop drop) {
    auto compare = props.find("compare");
    if (compare == props.end()) return;
    bool remove = true;
    if (compare->is_array()) {
        json kept = json::array();
        for (auto& element : *compare) {
            auto value = number_value_of(element);
            if (value && !drop(*value)) kept.push_back(std::move(element));
        }
        remove = kept.empty();
        if (!remove) *compare = std::move(kept);
    } else if (auto value = number_value_of(*compare)) {
        remove = drop(*value);
    }
    if (remove) {
        props.erase("compare");
        props.erase("compareLabel");
    }
}

// The narration values that may replace the main value `v`: a year for a year, the same side of
// zero, and none that is already a comparison.
std::vector<double> replacement_candidates(std::span<const double> narration, double v,
                                           std::span<const double> comparisons) {
    std::vector<double> kept;
    for (double c : narration) {
        if (year_like(c) != year_like(v) || (c > 0) != (v > 0)) continue;
        if (std::any_of(comparisons.begin(), comparisons.end(), [c](double e) { return same_number(c, e); })) continue;
        kept.push_back(c);
    }
    return kept;
}

// The candidate nearest to `v` by ratio (by difference at zero); ties go to the earlier one.
double nearest_candidate(std::span<const double> candidates, double v) {
    auto distance = [v](double c) {
        if (v == 0) return std::abs(c);
        if (c == 0) return std::abs(c - v);
        return std::abs(std::log(std::abs(c / v)));
    };
    double best = candidates.front();
    double best_distance = distance(best);
    for (double c : candidates.subspan(1)) {
        double d = distance(c);
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::vector<double> item_values(const json& items) {
    std::vector<double> values;
    for (const auto& element : items)
        if (auto value = number_value_of(element)) values.push_back(*value);
    return values;
}

bool is_hidden_key(std::string_view key) { return key.starts_with("__"); }

// Keys whose values are positions, sizes, timings or media, never numbers the graphic states.
constexpr std::array<std::string_view, 16> non_number_keys = {
    "r",    "x",     "y",     "src",    "lat",    "lon",     "path",     "zoom",
    "span", "image", "start", "atWord", "atTime", "variant", "decimals", "duration",
};

void collect_prop_numbers(std::string_view key, const json& value, bool top_level, std::vector<double>& numbers,
                          std::vector<std::string>& texts) {
    if (is_hidden_key(key) || base::is_one_of(non_number_keys, key)) return;
    if (value.is_number()) {
        if (key == "values" || (!top_level && key == "value")) numbers.push_back(value.get<double>());
    } else if (value.is_string()) {
        texts.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& element : value) collect_prop_numbers(key, element, false, numbers, texts);
    } else if (value.is_object()) {
        for (const auto& [member_key, member] : value.items())
            collect_prop_numbers(member_key, member, false, numbers, texts);
    }
}

// Whether the character before `at` lets a number start there: not a digit, nor a full stop or
// comma that follows a digit.
bool number_starts_at(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    char before = text[at - 1];
    if (is_digit_byte(before)) return false;
    return !((before == '.' || before == ',') && at >= 2 && is_digit_byte(text[at - 2]));
}

// Whether a number may end just before `at`: no digit follows, nor a full stop or comma followed
// by a digit.
bool number_ends_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return true;
    char after = text[at];
    if (is_digit_byte(after)) return false;
    return !((after == '.' || after == ',') && at + 1 < text.size() && is_digit_byte(text[at + 1]));
}

// `text` with every occurrence of the number `old_text` that stands alone replaced by `new_text`.
std::string replace_number_text(std::string_view text, std::string_view old_text, std::string_view new_text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        auto at = text.find(old_text, from);
        if (at == std::string_view::npos) break;
        if (number_starts_at(text, at) && number_ends_at(text, at + old_text.size())) {
            out.append(text.substr(copied, at - copied));
            out.append(new_text);
            copied = from = at + old_text.size();
        } else {
            from = at + 1;
        }
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string_view alphanumeric_core(std::string_view word) {
    std::size_t begin = word.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < word.size();) {
        std::size_t here = pos;
        if (base::is_alphanumeric(base::next_scalar(word, pos))) {
            begin = std::min(begin, here);
            end = pos;
        }
    }
    return begin < end ? word.substr(begin, end - begin) : std::string_view();
}

std::vector<double> parse_grouped_number(std::string_view token) {
    std::vector<double> values;
    std::string separators;
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (is_digit_byte(token[i])) continue;
        separators.push_back(token[i]);
        pieces.push_back(token.substr(piece_start, i - piece_start));
        piece_start = i + 1;
    }
    pieces.push_back(token.substr(piece_start));
    if (separators.empty()) {
        if (auto value = read_digit_piece(token)) values.push_back(*value);
        return values;
    }
    bool one_kind = std::all_of(separators.begin(), separators.end(), [&](char c) { return c == separators[0]; });
    bool groups_of_three = !pieces[0].empty() && pieces[0].size() <= 3 &&
                           std::all_of(pieces.begin() + 1, pieces.end(), [](auto piece) { return piece.size() == 3; });
    if (one_kind && groups_of_three) {
        std::string joined;
        for (auto piece : pieces) joined.append(piece);
        if (auto value = read_digit_piece(joined)) values.push_back(*value);
        return values;
    }
    if (separators.size() == 1 && (separators[0] == ',' || separators[0] == '.')) {
        if (read_digit_piece(pieces[0]) && read_digit_piece(pieces[1])) {
            std::string decimal = std::string(pieces[0]) + "." + std::string(pieces[1]);
            values.push_back(read_decimal_digits(decimal));
        }
        return values;
    }
    if (token.find(' ') != std::string_view::npos) {
        std::size_t start = 0;
        while (start <= token.size()) {
            auto space = token.find(' ', start);
            auto part = token.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
            if (part != token)
                for (double value : parse_grouped_number(part)) values.push_back(value);
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        return values;
    }
    for (auto piece : pieces)
        if (auto value = read_digit_piece(piece)) values.push_back(*value);
    return values;
}

std::vector<double> find_numbers(std::string_view text) {
    std::vector<double> values;
    // Digits, in the text with its Czech number words rewritten.
    auto prepared = digits_for_number_words(text);
    std::string_view scan = prepared;
    std::size_t pos = 0;
    while (pos < scan.size()) {
        if (!is_digit_byte(scan[pos])) {
            ++pos;
            continue;
        }
        auto [token, end] = digit_token_at(scan, pos);
        double multiplier = multiplier_after(scan.substr(end));
        for (double value : parse_grouped_number(token)) {
            values.push_back(value);
            if (multiplier != 1.0) values.push_back(value * multiplier);
        }
        pos = end;
    }
    // English number words, in the text as given.
    for (auto word : base::split_white(text)) {
        auto core = alphanumeric_core(word);
        if (core.empty()) continue;
        auto lower = base::to_lower(core);
        for (const auto& [number_word, value] : english_number_words)
            if (lower == number_word) values.push_back(value);
    }
    return values;
}

std::string format_number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::array<char, 400> buffer{};
    std::to_chars_result written{};
    if (value == std::trunc(value)) {
        std::int64_t whole = 0;
        if (value >= 9223372036854775807.0)
            whole = std::numeric_limits<std::int64_t>::max();
        else if (value <= -9223372036854775808.0)
            whole = std::numeric_limits<std::int64_t>::min();
        else
            whole = static_cast<std::int64_t>(value);
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), whole);
    } else {
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    }
    return std::string(buffer.data(), written.ptr);
}

bool same_number(double x, double reference) {
    return std::abs(x - reference) <= std::max(std::abs(reference), 1.0) * 0.000001;
}

std::string number_context_line(std::span<const std::string> ideas, std::size_t index) {
    auto idea_at = [&](std::size_t i) { return i < ideas.size() ? ideas[i] : std::string(); };
    auto current = idea_at(index);
    if (!find_numbers(current).empty()) return current;
    auto previous = index == 0 ? std::string() : idea_at(index - 1);
    return previous + " " + current + " " + idea_at(index + 1);
}

NumberCheck number_graphic_props(std::string_view component, json& props, std::string_view context,
                                 std::string_view facts) {
    NumberCheck check;
    if (!props.is_object()) return check;
    const auto narration = find_numbers(context);
    const auto research = find_numbers(facts);
    auto in_sources = [&](double x) { return same_as_any(x, narration) || same_as_any(x, research); };
    auto list_unsupported = [&](double x) {
        auto text = format_number(x);
        if (!base::is_one_of(check.unsupported_numbers, text)) check.unsupported_numbers.push_back(std::move(text));
    };

    // The main value: kept when the narration says it, else replaced by the nearest number the
    // narration says, else kept only when the facts hold it.
    std::optional<double> main_value;
    if (auto value = props.find("value"); value != props.end() && value->is_number()) {
        double v = value->get<double>();
        double t = v;
        const auto comparisons = compare_values(props);
        auto candidates = narration.empty() || same_as_any(v, narration)
                              ? std::vector<double>()
                              : replacement_candidates(narration, v, comparisons);
        if (!candidates.empty()) {
            double w = nearest_candidate(candidates, v);
            props["value"] = std::isfinite(w) ? json(w) : json(nullptr);
            auto old_text = format_number(v);
            auto new_text = format_number(w);
            for (auto& [key, member] : props.items()) {
                if (key == "value" || is_hidden_key(key) || !member.is_string()) continue;
                const auto& text = member.get_ref<const std::string&>();
                if (text.find(old_text) == std::string::npos) continue;
                member = replace_number_text(text, old_text, new_text);
            }
            check.notes.push_back("number " + old_text + " → " + new_text + " (what the narration says)");
            t = w;
        } else if (!same_as_any(v, narration) && !same_as_any(v, research)) {
            list_unsupported(v);
            check.drop_graphic = true;
        }
        main_value = t;
    }

    // Comparisons that neither source holds.
    for (double c : compare_values(props)) {
        if (in_sources(c)) continue;
        drop_compare(props, [c](double x) { return same_number(x, c); });
        check.notes.push_back("comparison " + format_number(c) + " dropped (not in the narration or the facts)");
    }

    // Comparisons that only repeat the main value.
    if (main_value) {
        for (double c : compare_values(props)) {
            if (!same_number(c, *main_value)) continue;
            drop_compare(props, [c](double x) { return same_number(x, c); });
            check.notes.push_back("comparison " + format_number(c) +
                                  " dropped (the same value as the main number – nothing to compare)");
        }
    }

    // Items that all carry one value leave nothing to compare.
    if (auto items = props.find("items"); items != props.end() && items->is_array()) {
        auto values = item_values(*items);
        std::vector<double> distinct;
        for (double value : values)
            if (std::none_of(distinct.begin(), distinct.end(),
                             [value](double kept) { return same_number(kept, value); }))
                distinct.push_back(value);
        if (values.size() >= 2 && distinct.size() == 1)
            check.drop_reason = "all " + std::to_string(values.size()) + " values are " + format_number(distinct[0]) +
                                " – nothing to compare";
    }

    // A big number's label need not start with its unit again ("% of households" under "%").
    if (component == "coreNumber") {
        auto unit = props.find("unit");
        auto label = props.find("label");
        std::string u = unit != props.end() && unit->is_string()
                            ? base::to_lower(base::trim(unit->get_ref<const std::string&>()))
                            : std::string();
        if (!u.empty() && label != props.end() && label->is_string()) {
            const auto& text = label->get_ref<const std::string&>();
            if (base::to_lower(text).starts_with(u + " ")) {
                auto skipped = base::first_scalars(text, base::scalar_count(u)).size();
                auto rest = std::string(base::trim(std::string_view(text).substr(skipped)));
                if (!rest.empty()) {
                    *label = rest;
                    check.notes.push_back("label no longer repeats the unit \"" + u + "\"");
                }
            }
        }
    }

    // Every other number the props show must come from a source.
    std::vector<double> numbers;
    std::vector<std::string> texts;
    for (const auto& [key, member] : props.items()) collect_prop_numbers(key, member, true, numbers, texts);
    for (const auto& text : texts)
        for (double value : find_numbers(text)) numbers.push_back(value);
    for (double x : numbers) {
        if (main_value && same_number(x, *main_value)) continue;
        if (in_sources(x)) continue;
        list_unsupported(x);
    }
    return check;
}

}  // namespace qb::agents
