// The reply format of the AI editor: the strict schema against its golden file, and the lenient
// reading of a reply into an unchecked plan.
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::plan {
namespace {

using nlohmann::json;

// Tests the two sides of the reply format: the schema sent out by edit_plan_schema and the reading
// of an answer by read_plan_reply. The schema is compared with a golden document and then walked
// node by node. The reading tests mix sound and malformed entries in one reply, and the expected
// plan shows which entries are dropped, which fields fall back and which are passed on unjudged.
// The reader is given no transcript, so it cannot tell whether a position exists; that is left to
// the plan check.
json golden_schema() {
    std::ifstream in(std::filesystem::path(qb::test::fixtures_dir) / "autoedit" / "edit_plan_schema.json");
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Every object node: closed, and its required list is its properties in the golden order.
void expect_closed(const json& node, const std::string& where) {
    // Applies to every JSON object, also to the maps under "properties", so a reply field named
    // "description" or "default" would fail the check below.
    if (node.is_object()) {
        // value() throws if "type" is present but not a string, so a node with a list of types
        // would stop the test here.
        if (node.value("type", "") == "object") {
            EXPECT_EQ(node.at("additionalProperties"), false) << where;
            // Equal sizes together with the lookup of each required key make the two sets the
            // same, as long as no key is listed twice.
            EXPECT_EQ(node.at("required").size(), node.at("properties").size()) << where;
            for (const auto& key : node.at("required")) EXPECT_TRUE(node.at("properties").contains(key)) << where;
        }
        for (const char* banned : {"minimum", "maximum", "description", "default"})
            EXPECT_FALSE(node.contains(banned)) << where << " holds " << banned;
        for (const auto& [key, value] : node.items()) expect_closed(value, where + "/" + key);
    } else if (node.is_array()) {
        for (const auto& value : node) expect_closed(value, where);
    }
}

TEST(EditPlanSchema, MatchesTheGoldenDocument) {
    // The two component names are part of the golden document and must change together with it.
    const auto schema = edit_plan_schema({"lowerThird", "statCounter"});
    // Object keys compare without regard to order, but arrays such as "required" and "enum" must
    // match in order too.
    EXPECT_EQ(schema, golden_schema()) << schema.dump(2);
    expect_closed(schema, "");
    EXPECT_EQ(schema.at("required").size(), 15u);
}

TEST(EditPlanSchema, TheComponentEnumIsTheGivenListAndMayBeEmpty) {
    const auto schema = edit_plan_schema({});
    const auto& component = schema["properties"]["graphics"]["items"]["properties"]["component"];
    // An empty list still writes an "enum", one that no component can satisfy, instead of leaving
    // the limit out.
    EXPECT_EQ(component, (json{{"type", "string"}, {"enum", json::array()}}));
    const auto& styles = schema["properties"]["style"]["enum"];
    EXPECT_EQ(styles, json(edit_style_ids()));
}

TEST(PlanReply, AReplyThatIsNoObjectGivesTheDefaults) {
    // An array, a string and null stand for replies of the wrong shape; each must give a usable
    // default plan and not throw.
    for (const auto& reply : {json::array({1, 2}), json("plan"), json(nullptr)}) {
        const auto plan = read_plan_reply(reply);
        EXPECT_TRUE(plan.keep.empty());
        EXPECT_TRUE(plan.cuts.empty());
        EXPECT_EQ(plan.style.id, "");
        EXPECT_EQ(plan.title, "");
        // A missing mood reads as "none", while one written as "" stays empty, as a later test
        // shows.
        EXPECT_EQ(plan.music_mood, "none");
        EXPECT_EQ(plan.provider, "claude");
        EXPECT_FALSE(plan.hook);
    }
}

TEST(PlanReply, IndicesMustBeWrittenAsNonNegativeIntegers) {
    const auto plan = read_plan_reply(json::parse(R"({
        "keep": [{"from": 0, "to": 4}, {"from": 1, "to": 2.0}, {"from": -1, "to": 3},
                 {"from": 5, "to": 9223372036854775807}, {"from": 5, "to": 9223372036854775808}],
        "emphasis": [3, 3.0, -1, 7, 1e2, "4", 18446744073709551615],
        "punches": [2], "sections": [9, 9]
    })"));
    // One bad end drops the whole range. The largest signed 64-bit value is accepted and the next
    // number up is not.
    EXPECT_EQ(plan.keep, (std::vector<WordRange>{
                             {0, 4}, {5, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())}}));
    // 3.0 and 1e2 are whole numbers in value but written as floating point, so they are dropped
    // along with the negative, the string and the too large one.
    EXPECT_EQ(plan.emphasis, (std::vector<std::uint64_t>{3, 7}));
    EXPECT_EQ(plan.punches, (std::vector<std::uint64_t>{2}));
    // Repeated positions are passed on; the reader does not remove duplicates.
    EXPECT_EQ(plan.sections, (std::vector<std::uint64_t>{9, 9}));
}

TEST(PlanReply, TextsAreReadAsTheyStandExceptTheTrimmedTitle) {
    const auto plan = read_plan_reply(json::parse(R"({
        "style": " vlog ", "styleReasons": ["calm", 3, "clear"], "title": "  Hello there \n",
        "musicMood": "", "notes": ["a", null, "b"]
    })"));
    // The style id keeps its spaces, since only the title is trimmed.
    EXPECT_EQ(plan.style.id, " vlog ");
    // Entries that are not strings are skipped one by one; the rest of the list survives in order.
    EXPECT_EQ(plan.style.reasons, (std::vector<std::string>{"calm", "clear"}));
    // The reader does no style lookup, so the display name stays unset until the check resolves
    // the id.
    EXPECT_FALSE(plan.style.name);
    EXPECT_EQ(plan.title, "Hello there");
    EXPECT_EQ(plan.music_mood, "");
    EXPECT_EQ(plan.notes, (std::vector<std::string>{"a", "b"}));
}

TEST(PlanReply, TheHookNeedsTheBooleanTrue) {
    struct Case {
        const char* hook;
        std::optional<WordRange> expected;
    };
    // Only the first passes. The others fail on a false flag, a flag written as text, a position
    // written as 3.0, a missing end, and a hook that is no object.
    const Case cases[] = {
        {R"({"use": true, "from": 3, "to": 8})", WordRange{3, 8}},
        {R"({"use": false, "from": 3, "to": 8})", std::nullopt},
        {R"({"use": "true", "from": 3, "to": 8})", std::nullopt},
        {R"({"use": true, "from": 3.0, "to": 8})", std::nullopt},
        {R"({"use": true, "from": 3})", std::nullopt},
        {R"(true)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_plan_reply(json{{"hook", json::parse(c.hook)}}).hook, c.expected) << c.hook;
}

TEST(PlanReply, CutsKeepTheirReasonAndDropAnEmptyNote) {
    const auto plan = read_plan_reply(json::parse(R"({"cuts": [
        {"fromWord": 1, "toWord": 2, "reason": "filler", "note": "um"},
        {"fromWord": 3, "toWord": 3, "reason": "", "note": ""},
        {"fromWord": 4, "toWord": 5},
        {"fromWord": 4, "toWord": -5, "reason": "filler"}
    ]})"));
    ASSERT_EQ(plan.cuts.size(), 3u);
    EXPECT_EQ(plan.cuts[0], (PlanCut{1, 2, "filler", "um"}));
    // An empty note becomes no note, but an empty reason stays as written; only a missing reason
    // is filled in with "other".
    EXPECT_EQ(plan.cuts[1], (PlanCut{3, 3, "", std::nullopt}));
    EXPECT_EQ(plan.cuts[2], (PlanCut{4, 5, "other", std::nullopt}));
}

TEST(PlanReply, GraphicsZoomsBrollAndEffects) {
    const auto plan = read_plan_reply(json::parse(R"({
        "zooms": [{"atWord": 2, "zoom": 2}, {"atWord": 3, "zoom": 1.12}, {"atWord": 4, "zoom": "1.2"}],
        "graphics": [
            {"atWord": 1, "toWord": 3, "component": "statCounter", "propsJson": "{\"value\": 5}"},
            {"atWord": 2, "toWord": -1, "component": "lowerThird", "propsJson": "{broken"},
            {"atWord": 3, "toWord": 7.0, "component": "checklist"},
            {"atWord": 4, "component": 7}
        ],
        "broll": [
            {"fromWord": 1, "toWord": 2, "query": "  coffee cup ", "mode": "Split"},
            {"fromWord": 3, "toWord": 4, "query": "laptop", "mode": "split"},
            {"fromWord": 3, "toWord": 4}
        ],
        "sfx": [{"atWord": 1, "name": "Whoosh"}, {"atWord": 2}]
    })"));
    // A whole number is accepted as a zoom, and 2 becomes 2.0; a number written as text drops the
    // cue.
    EXPECT_EQ(plan.zooms, (std::vector<ZoomCue>{{2, 2.0}, {3, 1.12}}));
    ASSERT_EQ(plan.graphics.size(), 3u);
    EXPECT_EQ(plan.graphics[0].to_word, 3u);
    EXPECT_EQ(plan.graphics[0].props.get(), (json{{"value", 5}}));
    // An unusable end word only leaves the end unset and keeps the graphic, whereas a component
    // that is not a string, as in the fourth entry, drops it.
    EXPECT_FALSE(plan.graphics[1].to_word);
    // Broken props give null and missing props an empty object, so later steps can tell the two
    // apart.
    EXPECT_TRUE(plan.graphics[1].props.get().is_null());
    EXPECT_FALSE(plan.graphics[2].to_word);
    EXPECT_EQ(plan.graphics[2].props.get(), json::object());
    ASSERT_EQ(plan.broll.size(), 2u);
    // The reader trims the query, and an entry without one is dropped.
    EXPECT_EQ(plan.broll[0].query, "coffee cup");
    EXPECT_EQ(plan.broll[0].mode, "cutaway");
    EXPECT_EQ(plan.broll[1].mode, "split");
    EXPECT_FALSE(plan.broll[0].path);
    // Effect names are not judged here: "Whoosh" passes as written and is refused only by the plan
    // check.
    EXPECT_EQ(plan.sfx, (std::vector<SfxCue>{{1, "Whoosh"}}));
}

}  // namespace
}  // namespace qb::autoedit::plan
