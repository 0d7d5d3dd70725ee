#include "base/contrast.hpp"

#include <gtest/gtest.h>

namespace qb::base {
namespace {

TEST(Contrast, RatiosOfKnownPairs) {
    struct Case {
        std::uint32_t a, b;
        double ratio;
    };
    const Case cases[] = {
        {0x000000, 0xFFFFFF, 21.0},
        {0xFFFFFF, 0x000000, 21.0},
        {0x777777, 0x777777, 1.0},
        // The grey that just reaches 4.5 on white.
        {0x767676, 0xFFFFFF, 4.54},
        {0x777777, 0xFFFFFF, 4.48},
        // A yellow accent on a white card, and the same accent on a near-black box.
        {0xF5D547, 0xFFFFFF, 1.45},
        {0xF5D547, 0x05070A, 13.92},
        {0xFFFFFF, 0x6C4BFF, 5.14},
        {0x3FA9F5, 0x000000, 8.21},
        {0xFF0000, 0xFFFFFF, 4.00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rgb_hex(c.a) + " on " + rgb_hex(c.b));
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.005);
    }
    EXPECT_DOUBLE_EQ(relative_luminance(0x000000), 0.0);
    EXPECT_DOUBLE_EQ(relative_luminance(0xFFFFFF), 1.0);
}

TEST(Contrast, TextKeepsItsColourWhenItReadsAndOtherwiseFallsBack) {
    struct Case {
        const char* wanted;
        const char* box;
        const char* fallback;
        const char* drawn;
    };
    const Case cases[] = {
        // A passing colour stays, however much better the fallback would be.
        {"#FFD23F", "#05070A", "#FFFFFF", "#FFD23F"},
        {"#0B0B0B", "#FFFFFF", "#FFFFFF", "#0B0B0B"},
        {"#767676", "#FFFFFF", "#000000", "#767676"},
        // Yellow on a white card takes the card's own text colour.
        {"#F5D547", "#FFFFFF", "#0B0B0B", "#0B0B0B"},
        {"#E9C46A", "#FFFFFF", "#0B0B0B", "#0B0B0B"},
        {"#777777", "#FFFFFF", "#111111", "#111111"},
        // When the fallback fails as well: the better of black and white.
        {"#F5D547", "#FFFFFF", "#FFFFFF", "#000000"},
        {"#111111", "#3F2BAA", "#222222", "#FFFFFF"},
        {"#333333", "#000000", "#444444", "#FFFFFF"},
        {"#808080", "#808080", "#808080", "#000000"},
        // Either case of the digits reads; the answer keeps the caller's text when it stays.
        {"#f5d547", "#ffffff", "#0b0b0b", "#0b0b0b"},
        {"#ffd23f", "#05070a", "#ffffff", "#ffd23f"},
        // What is not a colour is left alone: the wanted text as it is, a box that is not one.
        {"yellow", "#FFFFFF", "#000000", "yellow"},
        {"#F5D547", "", "#000000", "#F5D547"},
        {"#F5D547", "#FFFFFF", "ink", "#000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wanted) + " on " + c.box);
        const std::string drawn = legible_on(c.wanted, c.box, c.fallback);
        EXPECT_EQ(drawn, c.drawn);
        const auto text = parse_rgb_hex(drawn), box = parse_rgb_hex(c.box);
        if (text && box) EXPECT_GE(contrast_ratio(*text, *box), legible_contrast);
    }
}

TEST(Contrast, EveryBoxHasALegibleChoice) {
    // Whatever the box, black or white reaches the mark, so the rule never gives up.
    for (std::uint32_t level = 0; level < 256; level += 5)
        for (std::uint32_t box : {level * 0x010101, level << 16, level << 8, level, level * 0x010100 + 0xFF}) {
            const std::uint32_t drawn = legible_on(box, box, box);
            EXPECT_GE(contrast_ratio(drawn, box), legible_contrast) << rgb_hex(box);
        }
}

TEST(Contrast, HexTextsReadOnlyAsSevenCharacters) {
    EXPECT_EQ(parse_rgb_hex("#A0b1C2"), 0xA0B1C2U);
    EXPECT_EQ(parse_rgb_hex("#000000"), 0U);
    for (const char* bad : {"", "#", "A0B1C2", "#A0B1C", "#A0B1C2FF", "##A0B1C", "#G0B1C2", " #A0B1C2"})
        EXPECT_FALSE(parse_rgb_hex(bad)) << bad;
    EXPECT_EQ(rgb_hex(0x0a0b0c), "#0A0B0C");
}

}  // namespace
}  // namespace qb::base
