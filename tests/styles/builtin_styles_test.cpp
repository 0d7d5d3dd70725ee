// The built-in styles as a list, their fixed caption values, their JSON round trip, and the
// strict reader of a style on the forms and mistakes the interface and the store can send.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "profiles/video_types.hpp"
#include "styles/styles.hpp"

namespace qb::styles {
namespace {

using nlohmann::json;

// Pins the list of built-in styles and the behaviour of the reader that turns JSON back into a
// style. The order checked first matters to the later tests, which pick styles by index, such as 2
// for the documentary. Styles go through the serializer and come back through two readers, one for
// text and one for a parsed value. The mistake and equivalence tests start from the serialized
// documentary style and change it before reading. The last test ties the video type catalogue to
// the built-in ids.
TEST(BuiltinStyles, FourteenInTheirFixedOrderWithTheirNames) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"motion-pro", "Dynamic Motion"},     {"minimal-cinematic", "Minimal Cinematic"},
        {"documentary", "Modern Documentary"}, {"bold-viral", "Bold Viral"},
        {"educational", "Clean Explainer"},    {"gaming", "Gaming"},
        {"luxury", "Luxury"},                  {"podcast", "Podcast"},
        {"high-energy", "High Energy"},        {"mystery", "Mystery"},
        {"countdown-pop", "Countdown"},        {"cinematic-story", "Cinematic Story"},
        {"motivation-bold", "Motivation"},     {"news-clean", "Clean News"},
    };
    auto styles = builtin_styles();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(styles.size(), expected.size());
    for (std::size_t i = 0; i < styles.size(); ++i) {
        SCOPED_TRACE(styles[i].id);
        EXPECT_EQ(styles[i].id, expected[i].first);
        EXPECT_EQ(styles[i].name, expected[i].second);
        EXPECT_TRUE(is_builtin_style_id(styles[i].id));
    }
    // Ids are matched with their case, and neither a user style's id nor an empty one counts as
    // built-in.
    EXPECT_FALSE(is_builtin_style_id("Motion-pro"));
    EXPECT_FALSE(is_builtin_style_id("user-1a2b3c4d"));
    EXPECT_FALSE(is_builtin_style_id(""));
}

TEST(BuiltinStyles, EveryBuiltinCarriesTheSharedCaptionValues) {
    for (const auto& style : builtin_styles()) {
        SCOPED_TRACE(style.id);
        EXPECT_TRUE(style.builtin);
        EXPECT_TRUE(style.captions.weight_bold);
        EXPECT_EQ(style.captions.max_lines, 2u);
        EXPECT_EQ(style.captions.outline_color, "#000000");
        // The two boxed styles draw a background box in place of outline and shadow, so both of
        // those are 0; the others have a shadow of 2.
        bool boxed = style.id == "educational" || style.id == "news-clean";
        EXPECT_EQ(style.captions.background_box, boxed);
        EXPECT_EQ(style.captions.shadow, boxed ? 0.0 : 2.0);
        if (boxed) {
            EXPECT_EQ(style.captions.outline, 0.0);
        }
        EXPECT_LT(style.sound.duck_db, 0.0);
        // Each built-in passes the checks a user copy of it must pass.
        EXPECT_TRUE(check_user_style(style)) << check_user_style(style).error().display();
    }
}

TEST(BuiltinStyles, EachCallBuildsFreshEqualRecords) {
    auto first = builtin_styles();
    first[0].name = "changed";
    // A string and a nested list are both changed, so the second call is checked at both depths.
    first[0].transitions.primary.clear();
    auto second = builtin_styles();
    EXPECT_EQ(second[0].name, "Dynamic Motion");
    EXPECT_EQ(second[0].transitions.primary.size(), 8u);
    EXPECT_EQ(builtin_styles(), builtin_styles());
}

TEST(BuiltinStyles, SpotValuesOfTheTable) {
    auto styles = builtin_styles();
    // The indexes used here (0, 5, 6 and 13) follow the order pinned by the first test; inserting
    // a style earlier in the list shifts them.
    const auto& motion = styles[0];
    // Comparing through JSON checks the written names of the transitions as well as their order.
    // Plain `json` is nlohmann's type here, so the project's own namespace has to be spelled
    // qb::json.
    EXPECT_EQ(json::parse(qb::json::write_compact(motion.transitions).value())["primary"],
              json::parse(R"(["zoomThrough","whipBlur","lightLeak","dissolve","circleReveal","blur","shapeReveal","bloom"])"));
    EXPECT_EQ(motion.pace.avg_shot_sec, 2.1);
    EXPECT_EQ(motion.captions.font, "Segoe UI Black");
    EXPECT_EQ(motion.captions.animation, timeline::CaptionAnimation::karaoke);
    const auto& gaming = styles[5];
    EXPECT_EQ(json::parse(qb::json::write_compact(gaming.transitions).value())["primary"],
              json::parse(R"(["whip","zoomIn","wipeLeft"])"));
    EXPECT_EQ(gaming.grade.temperature, -0.1);
    EXPECT_EQ(gaming.captions.animation, timeline::CaptionAnimation::pop);
    const auto& luxury = styles[6];
    EXPECT_EQ(luxury.captions.font, "Segoe UI Light");
    EXPECT_EQ(luxury.captions.position_y, 0.8);
    const auto& news = styles[13];
    EXPECT_EQ(news.captions.font, "Segoe UI Semibold");
    EXPECT_EQ(news.sound.duck_db, -17.0);
    EXPECT_EQ(news.ending_style, "what comes next, matter-of-fact");
}

TEST(BuiltinStyles, EachWritesAndReadsBackEqualFromTextAndFromAValue) {
    for (const auto& style : builtin_styles()) {
        SCOPED_TRACE(style.id);
        auto text = styles::serialize_style_preset(style);
        auto from_text = styles::parse_style_preset(text);
        ASSERT_TRUE(from_text) << from_text.error().text();
        EXPECT_EQ(*from_text, style);
        // json::parse stores object keys sorted, so the value reader gets them in another order
        // than the text has and must find fields by name.
        auto from_value = styles::parse_style_preset_value(json::parse(text));
        ASSERT_TRUE(from_value) << from_value.error().text();
        EXPECT_EQ(*from_value, style);
        // Writing the style again must give the same text byte for byte, which also covers key
        // order and number format.
        EXPECT_EQ(styles::serialize_style_preset(*from_text), text);
    }
}

TEST(BuiltinStyles, TheWrittenFormKeepsKeyOrderAndWholeNumbersKeepTheirFraction) {
    auto text = styles::serialize_style_preset(builtin_styles()[3]);  // bold-viral
    // rfind with position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind(R"({"id":"bold-viral","name":"Bold Viral","builtin":true,"description":)", 0), 0u) << text;
    // A float field keeps its fraction when whole, here 1.0, while the integer size below is
    // written as plain 78.
    EXPECT_NE(text.find(R"("zoomFrequency":1.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("size":78,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("animation":"wordByWord")"), std::string::npos) << text;
    // The fragment runs from the end of the sound object to the hookStyle key, so it pins the
    // order of these neighbours too.
    EXPECT_NE(text.find(R"("duckDb":-12.0},"graphics":{"density":0.6,"titleStyle":"big kinetic words"},"hookStyle")"),
              std::string::npos)
        << text;
}

// The documentary built-in as a value, for changing one thing at a time.
json documentary_value() {
    // Index 2 is the documentary style, and going through the serializer gives the readers' object
    // form with all its fields.
    return json::parse(styles::serialize_style_preset(builtin_styles()[2]));
}

// The same style as the 13-value array form.
json documentary_array() {
    auto object = documentary_value();
    json array = json::array();
    // An array has no keys, so position alone says which field a value belongs to. The keys are
    // listed in declaration order because iterating the parsed object would give them
    // alphabetically.
    for (const char* key : {"id", "name", "builtin", "description", "pace", "transitions", "motion", "captions",
                            "grade", "sound", "graphics", "hookStyle", "endingStyle"})
        array.push_back(object[key]);
    return array;
}

TEST(StyleReader, MistakesFailWithTheReadersText) {
    struct Case {
        const char* what;
        json value;
        std::string error;
    };
    // Each call starts from a new documentary value, so one case can't affect another.
    auto without = [](std::initializer_list<const char*> keys) {
        auto v = documentary_value();
        for (const char* key : keys) v.erase(key);
        return v;
    };
    // The JSON pointer reaches nested fields: "/pace/avgShotSec" replaces one number and leaves
    // the rest of the pace alone.
    auto with = [](const char* pointer, json value) {
        auto v = documentary_value();
        v[json::json_pointer(pointer)] = std::move(value);
        return v;
    };
    auto twelve = documentary_array();
    twelve.erase(twelve.end() - 1);
    auto fourteen = documentary_array();
    fourteen.push_back("extra");
    // Exact texts are compared, so rewording a reader message breaks this table. A short array is
    // reported with the 13 elements expected, while a long one is reported as having too many.
    // With two fields missing, the one declared first is named, whatever order they were erased
    // in.
    const Case cases[] = {
        {"no ending", without({"endingStyle"}), "missing field `endingStyle`"},
        {"no name and no ending: the first in declaration order", without({"endingStyle", "name"}),
         "missing field `name`"},
        {"a shot length as text", with("/pace/avgShotSec", "3"), "invalid type: string \"3\", expected f64"},
        {"null builtin", with("/builtin", nullptr), "invalid type: null, expected a boolean"},
        {"twelve values", twelve, "invalid length 12, expected struct StylePreset with 13 elements"},
        {"fourteen values in an argument", fourteen, "invalid length 14, expected fewer elements in array"},
        {"an unknown animation", with("/captions/animation", "bounce"),
         "unknown variant `bounce`, expected one of `none`, `fade`, `karaoke`, `wordByWord`, `pop`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = styles::parse_style_preset_value(c.value);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), c.error);
    }
}

TEST(StyleReader, FourteenValuesInStoredTextAreTrailingCharacters) {
    auto fourteen = documentary_array();
    fourteen.push_back("extra");
    // The same 14 values that give an invalid length as a parsed value give trailing characters as
    // text.
    auto read = styles::parse_style_preset(fourteen.dump());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "trailing characters");
    EXPECT_NE(read.error().text().find(" at line 1 column "), std::string::npos) << read.error().text();
}

TEST(StyleReader, EquivalentFormsReadTheSame) {
    const auto expected = builtin_styles()[2];
    // The whole style as an array, text and value.
    auto array = styles::parse_style_preset_value(documentary_array());
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(*array, expected);
    // An unknown key is skipped with its value.
    auto extra = documentary_value();
    // The nested list makes the reader skip a whole structure, not just a single scalar.
    extra["mood"] = {{"nested", {1, 2, 3}}};
    auto with_extra = styles::parse_style_preset(extra.dump());
    ASSERT_TRUE(with_extra) << with_extra.error().text();
    EXPECT_EQ(*with_extra, expected);
    // A whole shot length given as an integer reads as a float; the pace as a two-value array.
    auto integer = documentary_value();
    // The pace array holds the shot length first and the variance second, so [3, 0.35] reads as
    // 3.0 and 0.35.
    integer["pace"] = json::array({3, 0.35});
    auto pace_array = styles::parse_style_preset_value(integer);
    ASSERT_TRUE(pace_array) << pace_array.error().text();
    EXPECT_EQ(pace_array->pace.avg_shot_sec, 3.0);
    EXPECT_EQ(pace_array->pace.variance, 0.35);
    auto pace_object = documentary_value();
    pace_object["pace"] = {{"avgShotSec", 2.0}, {"variance", 0.3}};
    auto pace_from_array = documentary_value();
    pace_from_array["pace"] = json::array({2.0, 0.3});
    // The whole styles are compared, so the pace's form may not disturb any other field either.
    EXPECT_EQ(styles::parse_style_preset_value(pace_object).value(),
              styles::parse_style_preset_value(pace_from_array).value());
}

TEST(BuiltinStyles, EveryStyleTheVideoTypesNameIsABuiltin) {
    for (const auto& type : profiles::video_type_catalogue()) {
        SCOPED_TRACE(type.id);
        // Removing or renaming a built-in that a video type still names fails here. An empty
        // default id fails as well, since it is no built-in.
        EXPECT_TRUE(is_builtin_style_id(type.default_style_id)) << type.default_style_id;
        for (const auto& id : type.recommended_style_ids) EXPECT_TRUE(is_builtin_style_id(id)) << id;
    }
}

}  // namespace
}  // namespace qb::styles
