// The word tests of the plan passes: core text, stop words, numbers and the stem tables.
#include <gtest/gtest.h>

#include "autoedit/plan/plan.hpp"

namespace qb::autoedit::plan {
namespace {

// Trimming works only from the two ends, so a mark inside the word survives: the apostrophe of
// "That's" and the no-break space between the digits stay. A minus sign is trimmed like other
// marks, and a text made of marks alone becomes empty.
TEST(PlanWordTables, CoreTextTrimsEverythingButLettersDigitsAndPercent) {
    struct Case {
        std::string_view text;
        std::string_view core;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"  Ahoj!  ", "Ahoj"},
             {"(the)", "the"},
             {"„střih“,", "střih"},
             {"50%.", "50%"},
             {"-5", "5"},
             {"That's", "That's"},
             {"1\u00a0000", "1\u00a0000"},
             {"\u2026", ""},
             {"", ""},
             {"Žluťoučký…", "Žluťoučký"},
         })
        EXPECT_EQ(core_text(c.text), c.core) << c.text;
}

TEST(PlanWordTables, StopWordsIgnoreCaseAndSurroundingPunctuation) {
    for (std::string_view word : {"Je", "že,", "(the)", "TO", "on", "On.", "přesně", "our"})
        EXPECT_TRUE(is_stop_word(word)) << word;
    // "toto" begins with the stop word "to" but is not one, since the whole core text has to
    // match.
    for (std::string_view word : {"jsi", "That's", "kamera", "", "toto"}) EXPECT_FALSE(is_stop_word(word)) << word;
}

// A space groups digits while a comma or a point is read as the decimal mark, so "1 000" is 1000
// but "10.000" is 10. The whole core text has to be a number: "3x" and "2.5.1" give nothing, and
// so does "1e999", which does not fit a double.
TEST(PlanWordTables, NumberWordsReadWrittenNumbersAndTheCzechTable) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1 000", 1000},
             {"1\u00a0000", 1000},
             {"2,5", 2.5},
             {"50%", 50},
             {"30.", 30},
             {"-5", 5},
             {"10.000", 10},
             {"Tisíc", 1000},
             {"dvě", 2},
             {"sto!", 100},
             {"1e3", 1000},
             {"3x", std::nullopt},
             {"2.5.1", std::nullopt},
             {"%", std::nullopt},
             {"jedna", std::nullopt},
             {"million", std::nullopt},
             {"1e999", std::nullopt},
             {"nan1", std::nullopt},
         })
        EXPECT_EQ(is_number_word(c.text), c.value) << c.text;
}

// Only the beginning of the word is compared, so inflected forms match, and so does "firmware",
// which gets the office query. "kamarád" shares just "kam" with "Kameru" and finds nothing.
TEST(PlanWordTables, StockQueriesMatchStemsAsBytePrefixes) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> query;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"Kameru", "video camera filming"},
             {"peníze!", "counting money"},
             {"klientům", "business client meeting"},
             {"firmware", "modern office team"},
             {"Střih,", "video editing timeline"},
             {"aplikace", "mobile app on phone"},
             {"kamarád", std::nullopt},
             {"video", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(stock_query_for_word(c.text), c.query) << c.text;
}

// The icons have stems of their own: "Videoklip" has an icon, although "video" gives no stock
// query.
TEST(PlanWordTables, IconStemsGiveTheirIcons) {
    EXPECT_EQ(icon_for_word("Videoklip"), "video");
    EXPECT_EQ(icon_for_word("e-mailem"), "mail");
    EXPECT_EQ(icon_for_word("korunách,"), "banknote");
    EXPECT_EQ(icon_for_word("kamarád"), std::nullopt);
}

}  // namespace
}  // namespace qb::autoedit::plan
