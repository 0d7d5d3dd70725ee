// The stored form of the motion history: its strict reading and the time of an entry.
#include <chrono>

#include <gtest/gtest.h>

#include "motion_design/motion_history.hpp"

namespace qb::motion_design {
namespace {

using namespace std::chrono;

TEST(MotionHistoryText, TheStrictReading) {
    struct Row {
        const char* stored;
        std::size_t entries;  // 0: the whole history reads as empty
    };
    const Row rows[] = {
        {R"([{"id":"a","lang":"chalk","comps":["barChart"],"at":"2025-03-01T12:34:56+00:00"}])", 1},
        // Missing "comps" and "at" read as an empty list and an empty text.
        {R"([{"id":"a","lang":"chalk"},{"id":"b","lang":"neon","comps":[]}])", 2},
        // Other keys are ignored.
        {R"([{"id":"a","lang":"chalk","extra":{"x":1}}])", 1},
        {"[]", 0},
        // One bad element empties the whole history.
        {R"([{"id":"a","lang":"chalk"},{"id":"b"}])", 0},
        {R"([{"lang":"chalk"}])", 0},
        {R"([{"id":"a","lang":"chalk","id":"b"}])", 0},
        {R"([{"id":"a","lang":7}])", 0},
        {R"([{"id":"a","lang":"chalk","comps":"barChart"}])", 0},
        {R"([{"id":"a","lang":"chalk","comps":[1]}])", 0},
        {R"([{"id":"a","lang":"chalk","at":null}])", 0},
        {R"({"id":"a","lang":"chalk"})", 0},
        {R"(["a"])", 0},
        {"", 0},
        {"[", 0},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_motion_history(row.stored).size(), row.entries) << row.stored;
    const auto read = parse_motion_history(R"([{"id":"a","lang":"chalk"}])");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], (HistEntry{"a", "chalk", {}, ""}));
}

TEST(MotionHistoryText, TimesCarryTheOffsetAndAsManyFractionDigitsAsNeeded) {
    const sys_seconds base = sys_days(2025y / 3 / 1) + 12h + 34min + 56s;
    EXPECT_EQ(history_time_text(base), "2025-03-01T12:34:56+00:00");
    EXPECT_EQ(history_time_text(base + 789ms), "2025-03-01T12:34:56.789+00:00");
    EXPECT_EQ(history_time_text(base + 789123us), "2025-03-01T12:34:56.789123+00:00");
    EXPECT_EQ(history_time_text(base + 789123400ns), "2025-03-01T12:34:56.789123400+00:00");
    EXPECT_EQ(history_time_text(base + 1ns), "2025-03-01T12:34:56.000000001+00:00");
    EXPECT_EQ(history_time_text(base + 100ms), "2025-03-01T12:34:56.100+00:00");
    EXPECT_EQ(history_time_text(sys_days(1969y / 12 / 31) + 23h + 59min + 59s + 500ms),
              "1969-12-31T23:59:59.500+00:00");
}

}  // namespace
}  // namespace qb::motion_design
