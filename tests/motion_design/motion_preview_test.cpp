// The motion component preview's length, timeline and cache key.
#include "motion_design/motion_preview.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"

namespace qb::motion_design {
namespace {

TEST(MotionPreview, LengthFollowsTheEntrysMinimumWithinItsBounds) {
    struct Case {
        const char* entry;
        double length;
    };
    // A numeric minimum is held between 2.5 and 6.0 seconds, so 10 becomes 6.0, 1.2 becomes 2.5
    // and 3.5 passes through. A missing key, a number given as a string and an entry that is not
    // an object all yield 2.5 instead of throwing.
    const Case cases[] = {
        {R"({"min_duration":10})", 6.0},  {R"({"min_duration":1.2})", 2.5},
        {R"({"min_duration":3.5})", 3.5}, {R"({})", 2.5},
        {R"({"min_duration":"4"})", 2.5}, {R"([])", 2.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(motion_preview_length(nlohmann::json::parse(c.entry)), c.length) << c.entry;
}

TEST(MotionPreview, TimelineIsOnePortraitSceneWithTwelvePlaceholderWords) {
    const auto props = nlohmann::json::parse(R"({"title":"T"})");
    const auto film = motion_preview_timeline("barChart", props, 3.5);
    EXPECT_EQ(film.width, 1080u);
    EXPECT_EQ(film.height, 1920u);
    EXPECT_EQ(film.fps, 30u);
    EXPECT_TRUE(film.audio.empty());
    EXPECT_FALSE(film.captions.has_value());
    ASSERT_EQ(film.scenes.size(), 1u);
    const auto& scene = film.scenes[0];
    EXPECT_EQ(scene.id, "preview");
    EXPECT_DOUBLE_EQ(scene.duration, 3.5);
    // Word i starts at 0.2 + 0.35 * i and lasts 0.3 s, leaving 0.05 s before the next. The count
    // does not depend on the length: word 11 runs from 4.05 to 4.35, past the end of this 3.5 s
    // scene.
    ASSERT_EQ(scene.words.size(), 12u);
    EXPECT_EQ(scene.words[0].text, "slovo0");
    EXPECT_DOUBLE_EQ(scene.words[0].t, 0.2);
    EXPECT_DOUBLE_EQ(scene.words[0].end, 0.5);
    EXPECT_EQ(scene.words[11].text, "slovo11");
    EXPECT_NEAR(scene.words[11].t, 0.2 + 0.35 * 11, 1e-9);
    EXPECT_NEAR(scene.words[11].end, 0.5 + 0.35 * 11, 1e-9);
    ASSERT_EQ(scene.layers.size(), 1u);
    EXPECT_EQ(scene.layers[0].id, "bg");
    // std::get throws if the variant holds another alternative, so this also checks that the
    // background is a plain colour.
    EXPECT_EQ(std::get<timeline::LayerSourceColor>(scene.layers[0].source).hex, "#1B1F27");
    ASSERT_EQ(scene.graphics.size(), 1u);
    const auto& graphic = scene.graphics[0];
    EXPECT_EQ(graphic.id, "c");
    EXPECT_DOUBLE_EQ(graphic.duration, 3.5);
    EXPECT_EQ(graphic.animation, timeline::GraphicAnimation::none);
    const auto& component = std::get<timeline::GraphicKindComponent>(graphic.kind);
    EXPECT_EQ(component.name, "barChart");
    EXPECT_EQ(component.props.get(), props);
}

TEST(MotionPreview, KeyIsTheShortDigestOfNameAndSortedCompactProps) {
    // Both texts hold the same values and differ only in key order, at both levels, and in
    // whitespace. nlohmann::json keeps object keys sorted, while array order still counts.
    const auto a = nlohmann::json::parse(R"({"b":1,"a":{"y":[1,2],"x":"é"}})");
    const auto b = nlohmann::json::parse(R"({ "a" : { "x" : "é", "y" : [1, 2] }, "b" : 1 })");
    const auto key = motion_preview_key("barChart", a);
    // Pins the exact hashed text: name, a bar, then JSON without spaces and with é as raw UTF-8,
    // not an escape. Changing any of these changes every key. The 20 characters kept are 80 of the
    // digest's 256 bits.
    EXPECT_EQ(key, base::sha256_hex(R"(barChart|{"a":{"x":"é","y":[1,2]},"b":1})").substr(0, 20));
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(motion_preview_key("barChart", b), key);
    EXPECT_NE(motion_preview_key("lineChart", a), key);
    EXPECT_NE(motion_preview_key("barChart", nlohmann::json::object()), key);
}

}  // namespace
}  // namespace qb::motion_design
