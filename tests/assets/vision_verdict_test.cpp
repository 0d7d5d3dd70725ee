// The reading of the vision check's answer, as a table of answer items and the verdicts they give.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/vision_check.hpp"

namespace qb::assets::vision {
namespace {

using nlohmann::json;

// Checks how the model's JSON answer becomes verdicts. parse_vision_verdict reads one item and
// read_vision_verdicts a whole answer; both take the numbered list, which turns the model's
// numbers from 1 up into candidate indices, and a context text that other events are measured
// against. The item helper supplies an answer that passes, and the cases change single fields of
// it. The tests for mentions_other_event and the answer schema stand apart and need none of these
// shared values.
std::vector<AssetCandidate> candidates() {
    std::vector<AssetCandidate> list(4);
    for (std::size_t i = 0; i < list.size(); ++i) list[i].title = "Crew of the mission";
    return list;
}

// Numbers 1, 2 and 3 show candidates 1, 2 and 3; candidate 0 had no picture.
const std::vector<std::size_t> numbered = {1, 2, 3};
// Names Apollo 11, so a picture described with Apollo 12 alone conflicts with it, while "a
// capsule" has no number to compare.
constexpr std::string_view context = "Apollo 11 the landing the capsule under parachutes";

// Lays the given fields over an item that passes with 80.
json item(json fields) {
    json base = {{"n", 1},         {"score", 80},  {"sees", "a capsule"}, {"subject", true},
                 {"action", true}, {"real", true}, {"other_event", false}};
    for (auto& [key, value] : fields.items()) {
        // A null removes the key, so a case can test a missing flag. For n and score the null is
        // stored as a value instead.
        if (value.is_null() && key != "score" && key != "n")
            base.erase(key);
        else
            base[key] = value;
    }
    return base;
}

TEST(VisionVerdict, ItemsGiveTheirCappedScoresAndNotes) {
    struct Case {
        std::string what;
        json item;
        // Turns the limits off: a portrait with real false keeps its 90.
        bool portrait;
        // Empty when the item is dropped altogether, which differs from a verdict with score 0.
        std::optional<VisionVerdict> expected;
    };
    // Longer than the 90 characters kept of sees. The cut comes before the note is appended, so
    // the note survives whole.
    const std::string long_sees(200, 'x');
    // The verdicts are written as sees, candidate, score. Numbers must be JSON integers: n as 2.0
    // drops the item and a score of 85.0 counts as 0. Limits only lower a score, and the note
    // keeps the old one: not real takes 80 to 40, another event takes 80 to 50, and subject and
    // action both false take 90 to 50 with both reasons named. A score of 64 with the wrong action
    // is already low enough, so it gets no note.
    const std::vector<Case> cases = {
        {"n 0 names nobody", item({{"n", 0}}), false, std::nullopt},
        {"n past the numbered list", item({{"n", 4}}), false, std::nullopt},
        {"n as text", item({{"n", "1"}}), false, std::nullopt},
        {"n as 2.0", item({{"n", 2.0}}), false, std::nullopt},
        {"not an object", json::array({1, 80}), false, std::nullopt},
        {"n maps through the numbered list", item({{"n", 1}}), false, VisionVerdict{"a capsule", 1, 80}},
        {"score 150 reads as 100", item({{"score", 150}}), false, VisionVerdict{"a capsule", 1, 100}},
        {"score 85.0 reads as 0", item({{"score", 85.0}}), false, VisionVerdict{"a capsule", 1, 0}},
        {"score -5 reads as 0", item({{"score", -5}}), false, VisionVerdict{"a capsule", 1, 0}},
        {"score as text reads as 0", item({{"score", "85"}}), false, VisionVerdict{"a capsule", 1, 0}},
        {"no subject and wrong action", item({{"score", 90}, {"subject", false}, {"action", false}}), false,
         VisionVerdict{"a capsule [90 % before: subject not visible, wrong action]", 1, 50}},
        {"wrong action at 64 changes nothing", item({{"score", 64}, {"action", false}}), false,
         VisionVerdict{"a capsule", 1, 64}},
        {"not real", item({{"sees", "a crowd at a parade"}, {"real", false}}), false,
         VisionVerdict{"a crowd at a parade [80 % before: not real]", 1, 40}},
        {"another numbered event seen, flag missing", item({{"sees", "Apollo 12 crew"}, {"other_event", nullptr}}),
         false, VisionVerdict{"Apollo 12 crew [80 % before: other event]", 1, 50}},
        {"another numbered event seen, flag false", item({{"sees", "Apollo 12 crew"}}), false,
         VisionVerdict{"Apollo 12 crew [80 % before: other event]", 1, 50}},
        {"the same number is no conflict", item({{"sees", "Apollo 12 and Apollo 11"}}), false,
         VisionVerdict{"Apollo 12 and Apollo 11", 1, 80}},
        {"the model's other event", item({{"other_event", true}}), false,
         VisionVerdict{"a capsule [80 % before: other event]", 1, 50}},
        {"unknown flags never limit", item({{"subject", "no"}, {"real", nullptr}}), false,
         VisionVerdict{"a capsule", 1, 80}},
        {"portraits ignore every limit", item({{"score", 90}, {"real", false}}), true,
         VisionVerdict{"a capsule", 1, 90}},
        {"sees is cut before the note", item({{"sees", long_sees}, {"real", false}}), false,
         VisionVerdict{std::string(90, 'x') + " [80 % before: not real]", 1, 40}},
    };
    auto list = candidates();
    for (const auto& c : cases)
        EXPECT_EQ(parse_vision_verdict(c.item, numbered, list, context, c.portrait), c.expected) << c.what;
}

TEST(VisionVerdict, TheListIsSortedStablyAndAdjacentRepeatsGo) {
    auto list = candidates();
    // Builds a whole answer from pairs of number and score. The number doubles as the sees text,
    // so an expected verdict shows which item it came from.
    auto answer = [](std::vector<std::pair<int, int>> items) {
        json array = json::array();
        for (auto [n, score] : items) array.push_back(item({{"n", n}, {"score", score}, {"sees", std::to_string(n)}}));
        return json{{"items", array}};
    };
    // Numbers 2, 2, 3 are candidates 2, 2, 3.
    auto twice = read_vision_verdicts(answer({{2, 70}, {2, 70}, {3, 50}}), numbered, list, context, false);
    // The two items with 70 stand next to each other after sorting, and one of them goes.
    EXPECT_EQ(twice, (std::vector<VisionVerdict>{{"2", 2, 70}, {"3", 3, 50}}));
    auto apart = read_vision_verdicts(answer({{2, 70}, {3, 60}, {2, 50}}), numbered, list, context, false);
    // Sorted as 70, 60, 50, the two verdicts for candidate 2 have candidate 3 between them, so
    // both stay. Callers can therefore meet a candidate twice.
    EXPECT_EQ(apart, (std::vector<VisionVerdict>{{"2", 2, 70}, {"3", 3, 60}, {"2", 2, 50}}));
    auto better_first = read_vision_verdicts(answer({{1, 79}, {1, 80}}), numbered, list, context, false);
    // Sorting puts 80 before 79 and the first of the neighbours is kept, so the better score wins
    // although it came later in the answer. Repeats need not have equal scores.
    EXPECT_EQ(better_first, (std::vector<VisionVerdict>{{"1", 1, 80}}));
    auto ties = read_vision_verdicts(answer({{3, 60}, {1, 60}, {2, 90}}), numbered, list, context, false);
    // Candidates 3 and 1 tie at 60 and keep the order of the answer, behind the 90.
    EXPECT_EQ(ties, (std::vector<VisionVerdict>{{"2", 2, 90}, {"3", 3, 60}, {"1", 1, 60}}));

    // A missing items key, items that are no array and an answer that is no object each give an
    // empty list instead of an exception.
    EXPECT_TRUE(read_vision_verdicts(json{{"verdicts", json::array()}}, numbered, list, context, false).empty());
    EXPECT_TRUE(read_vision_verdicts(json{{"items", "none"}}, numbered, list, context, false).empty());
    EXPECT_TRUE(read_vision_verdicts(json::array(), numbered, list, context, false).empty());
}

TEST(VisionVerdict, OtherEventsAreNumberedNamesTheContextNamesOnlyWithOtherNumbers) {
    struct Case {
        std::string text;
        std::string context;
        bool other;
    };
    // A conflict needs a name from the context with a different number, and no mention of the
    // context's own number. Apollo 12 alone conflicts with Apollo 11, but a text with both does
    // not, in either order. Gemini is not named in the context, and "Apollo program" has no
    // number, so neither conflicts. Names match whatever their case, while Roman numerals must be
    // upper case.
    const std::vector<Case> cases = {
        {"Apollo 12 on the pad", "the flight of Apollo 11", true},
        {"apollo 11 crew", "the flight of Apollo 11", false},
        {"Apollo 12 and then Apollo 11", "the flight of Apollo 11", false},
        {"Apollo 11 and then Apollo 12", "the flight of Apollo 11", false},
        {"Louis XIV at court", "the reign of Louis XVI", true},
        {"Louis xiv at court", "the reign of Louis XVI", false},  // lower-case letters are no numeral
        {"Gemini 4 spacewalk", "the flight of Apollo 11", false},
        {"Apollo program", "the flight of Apollo 11", false},
        {"Apollo 1234 ", "Apollo 11", false},  // four digits are no number
        {"Ap 12", "Ap 11", false},             // names have at least three letters
    };
    for (const auto& c : cases) EXPECT_EQ(mentions_other_event(c.text, c.context), c.other) << c.text;
}

TEST(VisionVerdict, TheAnswerSchemaIsStrictWithEveryPropertyRequired) {
    auto schema = vision_answer_schema();
    EXPECT_EQ(schema["required"], json::array({"items"}));
    EXPECT_EQ(schema["additionalProperties"], false);
    // The first "items" is the answer's property of that name; the second is the JSON Schema
    // keyword for the entries of an array.
    const auto& entry = schema["properties"]["items"]["items"];
    // JSON arrays compare in order, so reordering the required names in the schema fails here too.
    EXPECT_EQ(entry["required"], json::array({"n", "score", "sees", "subject", "action", "real", "other_event"}));
    EXPECT_EQ(entry["properties"]["other_event"]["type"], "boolean");
    EXPECT_EQ(entry["properties"]["n"]["type"], "integer");
}

}  // namespace
}  // namespace qb::assets::vision
