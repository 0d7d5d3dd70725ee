// Numbers and dates as the narration says them, and the checks that keep number and timeline
// graphics true to it. A graphic may only show what the narration or the research states, so
// numbers are compared by value however they are written ("1,500", "1 500", "1.500", "dvacet
// pět tisíc", "twelve", "2 mld."), and a timeline must show the dates its line speaks. The
// visual plan and the film mode's direction both call these checks; everything here is a pure
// function of its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qb::agents {

// ---------------------------------------------------------------- numbers in text

// `word` without the characters at either end that are neither letters nor digits (Unicode),
// the form in which words are compared with number words, multipliers and month names.
std::string_view alphanumeric_core(std::string_view word);

// Every number of `text`, never negative: first those written in digits (Czech number words are
// rewritten to digits first; a multiplier word behind the digits adds the multiplied value after
// the plain one), in text order, then the English number words standing alone, in text order.
// A digit string too long for a double reads as infinity.
std::vector<double> find_numbers(std::string_view text);

// The values of one digit token of the scan (digits with single ",", "." or " " between them):
// thousands groups as one value, else one decimal mark as one value, else a run of numbers.
std::vector<double> parse_grouped_number(std::string_view token);

// A value as the checks write it: a whole value as a (clamped) 64-bit integer, any other as the
// shortest decimal that reads back to the same double, never with an exponent; "inf" for
// infinity.
std::string format_number(double value);

// Whether `x` is `reference` within a millionth of the larger of |reference| and 1.
bool same_number(double x, double reference);

// ---------------------------------------------------------------- number graphics

// What the number check of a graphic found and changed.
struct NumberCheck {
    // What was changed, in the order of the check's steps.
    std::vector<std::string> notes;
    // The numbers of the props that neither the narration nor the facts hold, each text once.
    std::vector<std::string> unsupported_numbers;
    // Why the graphic cannot show a comparison.
    std::optional<std::string> drop_reason;
    // The main value is in neither source.
    bool drop_graphic = false;
    bool operator==(const NumberCheck&) const = default;
};

// The narration around idea `index` whose numbers a graphic is checked against: the idea itself
// when it holds a number, else the previous, the current and the next idea joined by spaces
// (missing ones empty).
std::string number_context_line(std::span<const std::string> ideas, std::size_t index);

// Checks and repairs the props of a graphic drawn by `component` against the numbers of the
// narration (`context`) and of the research (`facts`): a main value the narration does not say
// becomes the nearest one it does say, comparisons that are ungrounded or only repeat the main
// value go, a list of equal items and a main value nobody states are reported, a "coreNumber"
// label loses a leading repeat of its unit, and unsupported numbers are listed. Props that are
// not an object are left as they are.
NumberCheck number_graphic_props(std::string_view component, nlohmann::json& props, std::string_view context,
                                 std::string_view facts);

// ---------------------------------------------------------------- dates in text

// A partial date: any of its parts may be absent. Those that `find_dates` finds always have a
// year (1000 to 2199) or a month (1 to 12), and a day is 1 to 31.
struct DateMention {
    std::optional<std::int32_t> year;
    std::optional<std::uint8_t> month;
    std::optional<std::uint8_t> day;
    bool operator==(const DateMention&) const = default;
};

// The dates of `text`, English or Czech: numeric dates ("12.3.1945", "3/4/1945"), then dates with
// a month name ("12. března 1945", "March 5th, 1945", "May 1945"), then bare years ("1940s"), each
// group in text order; a word counts towards one date only.
std::vector<DateMention> find_dates(std::string_view text);

// The number a short token stands for: 1 to 4 digits once the non-digits at both ends are gone,
// the first letter or digit being a digit, and no ":" anywhere (a clock time).
std::optional<std::uint32_t> small_number(std::string_view token);

// One event of a timeline graphic.
struct TimelineEvent {
    std::string date;
    std::string label;
    bool operator==(const TimelineEvent&) const = default;
};

// The events of a timeline's props ("events", an array of objects), their dates read from
// `date_key` (a text trimmed, a number in decimal); events without a date are left out.
std::vector<TimelineEvent> timeline_events(const nlohmann::json& props, std::string_view date_key);

// The dates of the events' date texts, in event order.
std::vector<DateMention> event_dates(std::span<const TimelineEvent> events);

// Whether the known date `shown` (on a graphic) covers the date `said`: they share at least one
// part (year, month, day) and every shared part is equal. A date without parts covers nothing and
// is covered by nothing.
bool shows_date(const DateMention& shown, const DateMention& said);

// The dates of `candidates`, in order, that no known date covers (`shows_date`): a date with a day
// is compared with `known` only, one without a day with `known` and `also_known` (say, a
// graphic's title, where a year or a month may stand but a day would not be read as an event).
std::vector<DateMention> unmentioned_dates(std::span<const DateMention> candidates, std::span<const DateMention> known,
                                           std::span<const DateMention> also_known);

// A date in a log reason: its present parts joined by blanks, "12 month 3 1945" (a negative year
// with its minus sign); empty for a date without parts.
std::string date_phrase(const DateMention& date);

// Why a timeline graphic ("coreTimeline" or "timelineFlow") does not fit the narration line it
// illustrates: fewer than three distinct dates, a date the line says that the timeline does not
// show, or more events than the line's `duration_sec` gives time to read. Nothing when it fits,
// and for any other component or props that are not an object.
std::optional<std::string> timeline_graphic_problem(std::string_view component, const nlohmann::json& props,
                                                    std::string_view narration, double duration_sec);

}  // namespace qb::agents
