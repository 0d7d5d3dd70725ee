// The font-name table: every family a built-in style names has an installed stand-in, and the
// patterns and CSS lists that the text-drawing parts take are formed correctly.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fonts/fonts.hpp"
#include "styles/styles.hpp"

namespace qb::fonts {
namespace {

// The set holds the requested names as spelled in the table, so a style whose font differs from
// its table entry only in letter case fails here, although resolve_font itself ignores case.
TEST(FontTable, EveryBuiltinCaptionFontIsInTheTable) {
    std::set<std::string> requested;
    for (const auto& alias : font_aliases()) requested.insert(std::string(alias.requested));
    for (const auto& style : styles::builtin_styles())
        EXPECT_TRUE(requested.count(style.captions.font)) << style.id << ": " << style.captions.font;
}

TEST(FontTable, FacesOfTheBuiltinFamilies) {
    struct Case {
        const char* requested;
        bool bold;
        FontFace face;
    };
    // The first two rows show the bold flag choosing 400 or 700 for a plain name. Names that carry
    // a weight keep it: "Segoe UI Semibold" with bold set stays at 600.
    const Case cases[] = {
        {"Segoe UI", false, {"Lato", 400}},
        {"Segoe UI", true, {"Lato", 700}},
        {"Segoe UI Black", true, {"Lato", 900}},
        {"Segoe UI Light", true, {"Lato", 300}},  // the name's weight wins over the bold flag
        {"Segoe UI Semibold", true, {"Lato", 600}},
        {"segoe ui black", false, {"Lato", 900}},
        {"Arial", true, {"Liberation Sans", 700}},
        {"Montserrat", true, {"Montserrat", 700}},  // unknown names pass through
        {"Montserrat", false, {"Montserrat", 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(resolve_font(c.requested, c.bold), c.face);
    }
}

TEST(FontTable, SubtitleStylesNameTheInstalledFace) {
    EXPECT_EQ(installed_face_name("Segoe UI Black"), "Lato Black");
    EXPECT_EQ(installed_face_name("segoe ui semibold"), "Lato Semibold");
    // The result must be the installed face's own spelling, which can differ from the requested
    // one by as little as a space.
    EXPECT_EQ(installed_face_name("Inter Display SemiBold"), "Inter Display Semi Bold");
    EXPECT_EQ(installed_face_name("Bahnschrift"), "Inter");
    EXPECT_EQ(installed_face_name("Georgia"), "DejaVu Serif");
    EXPECT_EQ(installed_face_name("Playfair Display"), "Playfair Display");  // brought by the render
}

TEST(FontTable, FontconfigWeightsAndPatterns) {
    EXPECT_EQ(fontconfig_weight(100), 0);
    EXPECT_EQ(fontconfig_weight(300), 50);
    EXPECT_EQ(fontconfig_weight(400), 80);
    EXPECT_EQ(fontconfig_weight(600), 180);
    EXPECT_EQ(fontconfig_weight(700), 200);
    EXPECT_EQ(fontconfig_weight(900), 210);
    EXPECT_EQ(fontconfig_weight(950), 210);
    // A weight between two steps takes the lower one without interpolation: 450 gives 80, the same
    // as 400.
    EXPECT_EQ(fontconfig_weight(450), 80);
    EXPECT_EQ(fontconfig_weight(0), 0);
    EXPECT_EQ(fontconfig_pattern({"Lato", 900}), "Lato:weight=210");
    // The C++ literal holds a single backslash. Hyphen, colon, comma and backslash have a meaning
    // in fontconfig's pattern syntax, so each gets a backslash in front to stay part of the family
    // name.
    EXPECT_EQ(fontconfig_pattern({"My-Font:x,y\\z", 400}), "My\\-Font\\:x\\,y\\\\z:weight=80");
}

TEST(FontTable, CssListsNameTheStyleFamilyThenItsStandInThenTheFallback) {
    EXPECT_EQ(css_font_family("Segoe UI Black"), "'Segoe UI Black', 'Lato', 'DejaVu Sans', sans-serif");
    EXPECT_EQ(css_font_family("Montserrat"), "'Montserrat', 'DejaVu Sans', sans-serif");
    // An unescaped apostrophe would end the quoted CSS name early.
    EXPECT_EQ(css_font_family("It's"), "'It\\'s', 'DejaVu Sans', sans-serif");
}

}  // namespace
}  // namespace qb::fonts
