/*
 * Checks how numbers_to_digits turns spoken number words into digits while keeping word timings,
 * and how number_text writes an integer. Word lists come either from a JSON fixture, spaced evenly
 * by timed_words, or from hand-written timings, and the whole result list is compared with the
 * expected one.
 */
#include "profiles/numerals.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/case_file.hpp"

namespace qb::profiles {

// Failures show the words as text with their timings.
void PrintTo(const WordTiming& word, std::ostream* os) {
    *os << '"' << word.text << "\" [" << word.start << ", " << word.end << "]";
}

namespace {

// Word k of the case is heard from k to k + 0.5 seconds.
std::vector<WordTiming> timed_words(const std::string& text) {
    std::vector<WordTiming> words;
    std::istringstream in(text);
    std::string word;
    // k is the start time as well as the counter, so words 1 and 2 run from 1 to 1.5 s and from 2
    // to 2.5 s, and a group made of both spans 1 to 2.5 s.
    for (double k = 0; in >> word; ++k) words.push_back({k, k + 0.5, word});
    return words;
}

TEST(Numerals, SpokenNumbersBecomeDigitsWithTheTimingsOfTheirWords) {
    auto cases = test::read_json_fixture("production/numerals_cases.json");
    for (const auto& c : cases.at("cases")) {
        auto input = c.at("words").get<std::string>();
        std::vector<WordTiming> expected;
        // A fixture row is text, start, end but WordTiming takes start, end, text, hence the
        // indexes 1, 2, 0.
        for (const auto& w : c.at("out"))
            expected.push_back({w.at(1).get<double>(), w.at(2).get<double>(), w.at(0).get<std::string>()});
        EXPECT_EQ(numbers_to_digits(timed_words(input)), expected) << "case: " << input;
    }
}

TEST(Numerals, WordsKeepTheirOwnTimingsWhenNothingIsReplaced) {
    std::vector<WordTiming> words = {{0.12, 0.48, "Pět"}, {0.5, 0.93, "jablek,"}, {1.01, 1.6, "prosím."}};
    EXPECT_EQ(numbers_to_digits(words), words);
}

TEST(Numerals, GroupsSpanFromTheFirstStartToTheLastEnd) {
    std::vector<WordTiming> words = {
        {3.25, 3.5, "ve"}, {3.55, 3.8, "dvacet"}, {3.82, 4.1, "dva"}, {4.2, 4.75, "hodin"}};
    std::vector<WordTiming> expected = {{3.25, 3.5, "ve"}, {3.55, 4.1, "22"}, {4.2, 4.75, "hodin"}};
    EXPECT_EQ(numbers_to_digits(words), expected);
}

TEST(Numerals, NumberTextGroupsThousandsFromTenThousandUp) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    // 9999 stays whole and 10000 is split; the separator is a no-break space, so a plain one would
    // fail.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {1989, "1989"},
        {9999, "9999"},
        {10000, "10\u00a0000"},
        {1200000, "1\u00a0200\u00a0000"},
        {999999999999, "999\u00a0999\u00a0999\u00a0999"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace qb::profiles
