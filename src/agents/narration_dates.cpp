// Dates said in narration and the check of timeline graphics against them.
#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

#include "agents/narration_numbers.hpp"
#include "base/text.hpp"

namespace qb::agents {

namespace {

using nlohmann::json;

// Finds calendar dates in spoken text and judges whether a timeline graphic fits its narration.
// find_dates passes three times over the whitespace-separated tokens, sharing a list of taken
// tokens so that none serves two dates: full numeric dates, then month words with their
// neighbours, then lone years. timeline_graphic_problem sends the narration, the event dates, and
// the title with the kicker through that same reader, matches the results with shows_date, and
// returns the first problem as a phrase, or nothing when there is none.
bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// `token` without the characters at either end that are not ASCII digits.
std::string_view digit_core(std::string_view token) {
    auto begin = std::find_if(token.begin(), token.end(), is_digit_char);
    // Past this point at least one digit exists, so the search from the back is sure to succeed.
    if (begin == token.end()) return {};
    auto last = std::find_if(token.rbegin(), token.rend(), is_digit_char);
    // The base of a reverse iterator lies one past the character it refers to, so the difference
    // is already the length: "(12.3.1945)," gives "12.3.1945".
    return token.substr(static_cast<std::size_t>(begin - token.begin()), static_cast<std::size_t>(last.base() - begin));
}

// The month words: English names and their 3- and 4-letter beginnings, Czech nominative,
// genitive and locative forms.
struct MonthWord {
    std::string_view word;
    std::uint8_t month;
};

// Entries must be in lower case, because month_of_word lowers the token and then compares whole
// words. No word is listed twice, so the order of entries does not matter.
constexpr std::array<MonthWord, 69> month_words = {{
    {"january", 1},   {"jan", 1},      {"janu", 1},      {"leden", 1},     {"ledna", 1},      {"lednu", 1},
    {"february", 2},  {"feb", 2},      {"febr", 2},      {"únor", 2},      {"února", 2},      {"únoru", 2},
    {"march", 3},     {"mar", 3},      {"marc", 3},      {"březen", 3},    {"března", 3},     {"březnu", 3},
    {"april", 4},     {"apr", 4},      {"apri", 4},      {"duben", 4},     {"dubna", 4},      {"dubnu", 4},
    {"may", 5},       {"květen", 5},   {"května", 5},    {"květnu", 5},    {"june", 6},       {"jun", 6},
    {"červen", 6},    {"června", 6},   {"červnu", 6},    {"july", 7},      {"jul", 7},        {"červenec", 7},
    {"července", 7},  {"červenci", 7}, {"august", 8},    {"aug", 8},       {"augu", 8},       {"srpen", 8},
    {"srpna", 8},     {"srpnu", 8},    {"september", 9}, {"sep", 9},       {"sept", 9},       {"září", 9},
    {"october", 10},  {"oct", 10},     {"octo", 10},     {"říjen", 10},    {"října", 10},     {"říjnu", 10},
    {"november", 11}, {"nov", 11},     {"nove", 11},     {"listopad", 11}, {"listopadu", 11}, {"december", 12},
    {"dec", 12},      {"dece", 12},    {"prosinec", 12}, {"prosince", 12}, {"prosinci", 12},
}};

std::optional<std::uint8_t> month_of_word(std::string_view token) {
    auto word = base::to_lower(alphanumeric_core(token));
    if (base::scalar_count(word) < 3) return std::nullopt;
    for (const auto& [name, month] : month_words)
        if (word == name) return month;
    return std::nullopt;
}

// An unsigned number of ASCII digits; one too large for 64 bits saturates, so that it fails
// every range test as the number it is would.
std::optional<std::uint64_t> digits_value(std::string_view digits) {
    // An empty part, as between the dots of "12..1945", is no number, which makes numeric_date
    // refuse the token.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit_char)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    return value;
}

// find_dates repeats these bounds as literals for years that stand as separate tokens; change them
// together.
bool is_year_value(std::uint64_t value) { return value >= 1000 && value <= 2199; }

// A token such as "12.3.1945", "3/4/1945" or "(12-3-1945)": day, month and year, the year last.
std::optional<DateMention> numeric_date(std::string_view token) {
    auto core = digit_core(token);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part, which no separator follows, is stored too:
    // "3/4/1945" gives "3", "4" and "1945".
    for (std::size_t i = 0; i <= core.size(); ++i) {
        if (i < core.size() && core[i] != '.' && core[i] != '/' && core[i] != '-') continue;
        parts.push_back(core.substr(start, i - start));
        start = i + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    auto first = digits_value(parts[0]);
    auto second = digits_value(parts[1]);
    auto third = digits_value(parts[2]);
    if (!first || !second || !third || !is_year_value(*third)) return std::nullopt;
    std::uint64_t day = *first;
    std::uint64_t month = *second;
    // With slashes the order is told by the numbers: a first part of 13 or more is a day, a
    // second part above 12 makes the first one the month.
    if (core.find('/') != std::string_view::npos && *first < 13 && *second > 12) std::swap(day, month);
    // Tested after the swap: "3/14/1945" has become day 14 of month 3, "3/4/1945" stays day 3 of
    // month 4, and "3-14-1945", which has no slash, is refused for its month 14.
    if (month < 1 || month > 12) return std::nullopt;
    DateMention mention;
    mention.year = static_cast<std::int32_t>(*third);
    mention.month = static_cast<std::uint8_t>(month);
    // An impossible day does not spoil the date: "45.3.1945" still yields month 3 of 1945, without
    // a day.
    if (day >= 1 && day <= 31) mention.day = static_cast<std::uint8_t>(day);
    return mention;
}

// A missing value counts as out of range, so callers can pass the result of small_number
// unchecked.
bool in_range(std::optional<std::uint32_t> value, std::uint32_t low, std::uint32_t high) {
    return value && *value >= low && *value <= high;
}

std::string decimal_text(std::uint64_t value) {
    std::array<char, 24> buffer{};
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), written.ptr);
}

// The text of an event's date: a text trimmed, a number in decimal, anything else empty.
std::string event_date_text(const json& value) {
    if (value.is_string()) return std::string(base::trim(value.get_ref<const std::string&>()));
    // Must precede the signed test, which in nlohmann::json also accepts unsigned numbers; a value
    // above the signed 64-bit maximum would otherwise be misread.
    if (value.is_number_unsigned()) return decimal_text(value.get<std::uint64_t>());
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        std::array<char, 24> buffer{};
        auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        return std::string(buffer.data(), written.ptr);
    }
    if (value.is_number()) return format_number(value.get<double>());
    return {};
}

std::string string_member(const json& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One decimal, as the reading-time reason prints its seconds.
std::string one_decimal(double value) {
    // Fixed notation writes out every digit, and the largest double has 309 before the point, so a
    // small buffer would not do.
    std::array<char, 400> buffer{};
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    return std::string(buffer.data(), written.ptr);
}

constexpr std::size_t timeline_min_dates = 3;
constexpr std::size_t timeline_max_read_events = 4;
constexpr double timeline_base_read_sec = 0.8;
constexpr double timeline_event_read_sec = 0.6;

}  // namespace

// Reads a token of one to four digits with punctuation around it, so "1945." gives 1945. A colon
// marks a clock time and is refused, as are digits with anything between them, such as "12.5".
std::optional<std::uint32_t> small_number(std::string_view token) {
    if (token.find(':') != std::string_view::npos) return std::nullopt;
    auto core = digit_core(token);
    if (core.empty() || core.size() > 4 || !std::all_of(core.begin(), core.end(), is_digit_char)) return std::nullopt;
    auto first = alphanumeric_core(token);
    // Letters standing before the digits make the token a code or a name, not a number.
    if (first.empty() || !is_digit_char(first.front())) return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(core.data(), core.data() + core.size(), value);
    return value;
}

// Dates come back grouped by pass, not in spoken order: "in 1939 and on 5 May 1945" yields the May
// date first. Repeated dates are kept.
std::vector<DateMention> find_dates(std::string_view text) {
    auto tokens = base::split_white(text);
    std::vector<bool> taken(tokens.size(), false);
    std::vector<DateMention> dates;

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (auto date = numeric_date(tokens[i])) {
            dates.push_back(*date);
            taken[i] = true;
        }
    }

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (taken[i]) continue;
        auto month = month_of_word(tokens[i]);
        if (!month) continue;
        DateMention date;
        date.month = month;
        std::size_t year_at = i + 1;
        // A free day before the month wins over one after it, which moves the year one token
        // further on. "5 May 1945" and "May 5, 1945" give the same date; in "May 1945" neither
        // neighbour is a day, so the next token is tried as the year.
        if (i > 0 && !taken[i - 1] && in_range(small_number(tokens[i - 1]), 1, 31)) {
            date.day = static_cast<std::uint8_t>(*small_number(tokens[i - 1]));
            taken[i - 1] = true;
        } else if (i + 1 < tokens.size() && in_range(small_number(tokens[i + 1]), 1, 31)) {
            date.day = static_cast<std::uint8_t>(*small_number(tokens[i + 1]));
            taken[i + 1] = true;
            year_at = i + 2;
        }
        if (year_at < tokens.size() && in_range(small_number(tokens[year_at]), 1000, 2199)) {
            date.year = static_cast<std::int32_t>(*small_number(tokens[year_at]));
            taken[year_at] = true;
        }
        // A month word alone is as likely a verb ("may") as a date.
        if (!date.day && !date.year) continue;
        dates.push_back(date);
        taken[i] = true;
    }

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (taken[i]) continue;
        auto year = small_number(tokens[i]);
        if (in_range(year, 1000, 2199)) dates.push_back({static_cast<std::int32_t>(*year), std::nullopt, std::nullopt});
    }
    return dates;
}

// An event without a usable date is dropped, while one without a label is kept with an empty
// label. Malformed props give an empty list, not an error.
std::vector<TimelineEvent> timeline_events(const json& props, std::string_view date_key) {
    std::vector<TimelineEvent> events;
    if (!props.is_object()) return events;
    auto list = props.find("events");
    if (list == props.end() || !list->is_array()) return events;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        TimelineEvent event;
        if (auto date = element.find(date_key); date != element.end()) event.date = event_date_text(*date);
        if (event.date.empty()) continue;
        event.label = std::string(base::trim(string_member(element, "label")));
        events.push_back(std::move(event));
    }
    return events;
}

// One event can add several dates, as "1939 – 1945" does, or none when its text holds no readable
// date.
std::vector<DateMention> event_dates(std::span<const TimelineEvent> events) {
    std::vector<DateMention> dates;
    for (const auto& event : events)
        for (const auto& date : find_dates(event.date)) dates.push_back(date);
    return dates;
}

// A part absent on either side does not count against the match, but at least one part must be
// present on both. A shown 1945 matches a spoken 5 May 1945; a shown 5 May does not match a spoken
// 1945.
bool shows_date(const DateMention& shown, const DateMention& said) {
    bool shared = false;
    auto part = [&shared](const auto& a, const auto& b) {
        if (!a || !b) return true;
        shared = true;
        return *a == *b;
    };
    bool equal = part(shown.year, said.year) && part(shown.month, said.month) && part(shown.day, said.day);
    return equal && shared;
}

// The first list can cover any candidate, the second only those said without a day. With 1945 in
// the title alone, a spoken "May 1945" is covered and "5 May 1945" is missing.
std::vector<DateMention> unmentioned_dates(std::span<const DateMention> candidates, std::span<const DateMention> known,
                                           std::span<const DateMention> also_known) {
    auto covered_by = [](std::span<const DateMention> dates, const DateMention& said) {
        return std::any_of(dates.begin(), dates.end(), [&](const auto& date) { return shows_date(date, said); });
    };
    std::vector<DateMention> missing;
    for (const auto& said : candidates)
        if (!covered_by(known, said) && (said.day || !covered_by(also_known, said))) missing.push_back(said);
    return missing;
}

std::string date_phrase(const DateMention& date) {
    std::string text;
    auto add = [&text](std::string part) {
        if (!text.empty()) text.push_back(' ');
        text += part;
    };
    if (date.day) add(decimal_text(*date.day));
    if (date.month) add("month " + decimal_text(*date.month));
    if (date.year) add(std::to_string(*date.year));
    return text;
}

// Components other than the two named here pass unchecked. The checks run in order: number of
// dates, dates the narration says, reading time.
std::optional<std::string> timeline_graphic_problem(std::string_view component, const json& props,
                                                    std::string_view narration, double duration_sec) {
    std::string_view date_key;
    if (component == "coreTimeline")
        date_key = "when";
    else if (component == "timelineFlow")
        date_key = "date";
    else
        return std::nullopt;
    if (!props.is_object()) return std::nullopt;

    auto events = timeline_events(props, date_key);
    std::set<std::string> distinct;
    // Compares lowered text, not parsed dates: "May 1945" and "may 1945" count once, "1945" and
    // "in 1945" twice.
    for (const auto& event : events) distinct.insert(base::to_lower(event.date));
    if (distinct.size() < timeline_min_dates)
        return "only " + std::to_string(distinct.size()) + " date(s) – a timeline needs at least " +
               std::to_string(timeline_min_dates);

    // A date said with its day must be among the events; a year or a month may also stand in the
    // title or the kicker.
    auto shown = event_dates(events);
    // The space keeps the title's last word and the kicker's first from merging into one token.
    auto titled = find_dates(string_member(props, "title") + " " + string_member(props, "kicker"));
    std::string missing;
    for (const auto& said : unmentioned_dates(find_dates(narration), shown, titled)) {
        if (!missing.empty()) missing += ", ";
        missing += date_phrase(said);
    }
    if (!missing.empty()) return "the narration says " + missing + " but the timeline does not show it";

    // Counts events, not distinct dates, and stops at four: three events need 0.8 + 3 × 0.6 = 2.6
    // s, four or more need 3.2 s.
    auto read_events = std::min(events.size(), timeline_max_read_events);
    double needed_sec = timeline_base_read_sec + timeline_event_read_sec * static_cast<double>(read_events);
    // The small allowance keeps floating-point rounding from rejecting a line that lasts exactly
    // as long as needed.
    if (needed_sec > duration_sec + 0.000001)
        return std::to_string(read_events) + " dates need ≈ " + one_decimal(needed_sec) + " s, the line lasts ≈ " +
               one_decimal(duration_sec) + " s";
    return std::nullopt;
}

}  // namespace qb::agents
