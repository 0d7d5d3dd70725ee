// The dates a timeline still has to show and the text they are named by in a reason.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/narration_numbers.hpp"

namespace qb::agents {
namespace {

using Year = std::optional<std::int32_t>;
using Part = std::optional<std::uint8_t>;

DateMention date(Year year, Part month, Part day) { return {year, month, day}; }

constexpr auto none = std::nullopt;

TEST(DateSelection, CoveredByOneKnownDateFollowsThePartsTheCandidateHas) {
    struct Case {
        const char* what;
        DateMention candidate;
        DateMention known;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"year by a full date of that year", date(1969, none, none), date(1969, 7, 20), true},
        {"year by another year", date(1969, none, none), date(1970, none, none), false},
        {"year by a month and day without year", date(1969, none, none), date(none, 7, 20), false},
        {"month and year by the year alone", date(1969, 7, none), date(1969, none, none), true},
        {"month and year by another month", date(1969, 7, none), date(1969, 8, none), false},
        {"month and year by the month without year", date(1969, 7, none), date(none, 7, 3), true},
        {"month without year by a year of that month", date(none, 7, none), date(1969, 7, none), true},
        {"month without year by a year alone", date(none, 7, none), date(1969, none, none), false},
        {"day alone by the same day", date(none, none, 20), date(2001, 3, 20), true},
        {"day alone by another day", date(none, none, 20), date(none, none, 21), false},
        {"day and month by the month alone", date(none, 7, 20), date(none, 7, none), true},
        {"day and month by another day of the month", date(none, 7, 20), date(none, 7, 21), false},
        {"day and month by the year alone", date(none, 7, 20), date(1969, none, none), false},
        {"day and month by the day alone", date(none, 7, 20), date(none, none, 20), true},
        {"day and year by the year alone", date(1969, none, 20), date(1969, none, none), true},
        {"day and year by the day alone", date(1969, none, 20), date(none, none, 20), true},
        {"day and year by another year", date(1969, none, 20), date(1970, none, 20), false},
        {"full date by the same date", date(1969, 7, 20), date(1969, 7, 20), true},
        {"full date by the year alone", date(1969, 7, 20), date(1969, none, none), true},
        {"full date by the year and another month", date(1969, 7, 20), date(1969, 8, none), false},
        {"full date by the day alone", date(1969, 7, 20), date(none, none, 20), true},
        {"full date by the month and day", date(1969, 7, 20), date(none, 7, 20), true},
        {"full date by the month and another day", date(1969, 7, 20), date(none, 7, 21), false},
        {"a date without parts by a full date", date(none, none, none), date(1969, 7, 20), false},
        {"a full date by a date without parts", date(1969, 7, 20), date(none, none, none), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DateMention> known = {c.known};
        auto missing = unmentioned_dates(std::vector<DateMention>{c.candidate}, known, {});
        EXPECT_EQ(missing.empty(), c.covered);
    }
}

TEST(DateSelection, ADateWithADayIsComparedWithTheFirstKnownListOnly) {
    const std::vector<DateMention> candidates = {date(1969, 7, 20), date(1969, 7, none), date(1945, none, none),
                                                 date(1812, none, none)};
    const std::vector<DateMention> events = {date(1812, 6, 24)};
    const std::vector<DateMention> title = {date(1969, 7, none), date(1945, none, none)};
    EXPECT_EQ(unmentioned_dates(candidates, events, title), (std::vector<DateMention>{date(1969, 7, 20)}));
    EXPECT_EQ(unmentioned_dates(candidates, {}, {}), candidates);
}

TEST(DateSelection, APhraseNamesThePresentPartsDayFirst) {
    struct Case {
        DateMention date;
        const char* phrase;
    };
    const std::vector<Case> cases = {
        {date(none, 11, 5), "5 month 11"},    {date(1945, 3, 12), "12 month 3 1945"}, {date(1969, none, none), "1969"},
        {date(-44, 3, 15), "15 month 3 -44"}, {date(2001, none, 9), "9 2001"},        {date(none, none, none), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(date_phrase(c.date), c.phrase);
}

}  // namespace
}  // namespace qb::agents
