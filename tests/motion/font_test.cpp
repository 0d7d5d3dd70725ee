// Fonts of the motion graphics: the faces each theme family stands for among the installed
// fonts, the variable axes of the heading face, the process-wide cache, and single-line layout
// with legacy kerning and tracking.
#include "motion/font.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "font_fixture.hpp"
#include "motion/test_seam.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion {
namespace {

// A null handle yields "(none)", so a failed comparison prints a readable name instead of
// dereferencing nothing.
std::string file_name(const FontHandle& font) { return font ? font->file().filename().string() : "(none)"; }

// Gives the coordinate set for one axis tag, or -1 when the face has no such axis. The weights
// compared below are positive, so -1 cannot be mistaken for one of them.
float axis(const FontHandle& font, std::string_view tag) {
    for (const auto& [name, value] : font->variation_coordinates())
        if (name == tag) return value;
    return -1;
}

TEST(MotionFontCandidates, FamiliesChooseTheirFaceThenShareTheFallbacks) {
    // The list every family ends with, in order of preference. Vector equality compares order too,
    // so swapping two entries in the implementation fails every case below.
    const std::vector<FontCandidate> fallbacks = {
        {{"Lato", 700}}, {{"Liberation Sans", 700}}, {{"Liberation Sans", 400}}, {{"DejaVu Sans", 700}}};
    // Puts a family's own face ahead of the shared list. The copy keeps a fallback that equals the
    // first face, so "Segoe UI" expects Lato 700 twice in a row.
    auto with_first = [&](FontCandidate first) {
        std::vector<FontCandidate> all{first};
        all.insert(all.end(), fallbacks.begin(), fallbacks.end());
        return all;
    };
    struct Case {
        const char* family;
        bool body;
        std::vector<FontCandidate> expected;
    };
    // The rows pin down the matching: case is ignored, "bahnschrift SemiCondensed" gets the same
    // faces as "Bahnschrift", and the shorter "Bahnschrif" gets only the fallbacks. The body flag
    // shows for Bahnschrift, where it turns 700 and 80 into 600 and 100.
    const Case cases[] = {
        {"Bahnschrift", false, with_first({{"Inter", 700}, true, 700, 80})},
        {"Bahnschrift", true, with_first({{"Inter", 600}, true, 600, 100})},
        {"bahnschrift SemiCondensed", false, with_first({{"Inter", 700}, true, 700, 80})},
        {"Bahnschrif", false, fallbacks},
        {"Segoe UI Black", false, with_first({{"Lato", 900}})},
        {"Segoe UI Light", true, with_first({{"Lato", 300}})},
        {"Segoe UI Semilight", false, with_first({{"Lato", 300}})},
        {"Segoe UI", false, with_first({{"Lato", 700}})},
        {"SEGOE UI", true, with_first({{"Lato", 700}})},
        {"Segoe UI Semibold", false, with_first({{"Lato", 700}})},
        {"Impact", false, with_first({{"Liberation Sans Narrow", 700}})},
        {"Arial Black", false, with_first({{"Lato", 900}})},
        {"Arial Narrow", false, with_first({{"Liberation Sans", 700}})},
        {" Segoe UI", false, fallbacks},  // nothing is trimmed
        {"Verdana", false, fallbacks},
        {"", false, fallbacks},
    };
    for (const auto& c : cases) EXPECT_EQ(font_candidates(c.family, c.body), c.expected) << c.family << " " << c.body;
}

TEST(MotionFonts, TheHeadingFamilyIsAVariableFaceWithItsAxesSet) {
    auto heading = load_system_font("Bahnschrift", false);
    auto body = load_system_font("Bahnschrift", true);
    ASSERT_TRUE(heading) << heading.error().display();
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_NE(file_name(*heading).find(".var."), std::string::npos) << file_name(*heading);
    EXPECT_EQ(axis(*heading, "wght"), 700);
    EXPECT_EQ(axis(*body, "wght"), 600);
    // The stand-in has no width axis, so only the weight is set.
    EXPECT_EQ(axis(*heading, "wdth"), -1);
    // The weight axis changes what is drawn: the bolder face is wider.
    EXPECT_GT(measure_text(**heading, "HEADING", 100, 0), measure_text(**body, "HEADING", 100, 0));
}

TEST(MotionFonts, EverySpellingOfSegoeUiLoadsTheBoldStandIn) {
    // Verdana has no face of its own, but its first fallback is Lato 700, the same face that Segoe
    // UI chooses, so one file name fits all four.
    for (const char* family : {"Segoe UI", "segoe ui", "SEGOE UI", "Verdana"}) {
        auto font = load_system_font(family, false);
        ASSERT_TRUE(font) << font.error().display();
        EXPECT_EQ(file_name(*font), "Lato-Bold.ttf") << family;
    }
    auto light = load_system_font("Segoe UI Semilight", true);
    ASSERT_TRUE(light);
    EXPECT_EQ(file_name(*light), "Lato-Light.ttf");
    auto impact = load_system_font("Impact", false);
    ASSERT_TRUE(impact);
    EXPECT_EQ(file_name(*impact), "LiberationSansNarrow-Bold.ttf");
}

// Handles are compared by address, which tells a cache hit from a second load of the same file.
// The family text is not folded for the cache: the lower-case spelling gets its own font object
// even though both come from one file.
TEST(MotionFonts, TheCacheKeepsOneFontPerFamilyTextAndBodyFlag) {
    auto a = load_system_font("Segoe UI Black", false);
    auto again = load_system_font("Segoe UI Black", false);
    auto body = load_system_font("Segoe UI Black", true);
    auto other_case = load_system_font("segoe ui black", false);
    ASSERT_TRUE(a && again && body && other_case);
    EXPECT_EQ(a->get(), again->get());
    EXPECT_NE(a->get(), body->get());
    EXPECT_NE(a->get(), other_case->get());
    EXPECT_EQ(file_name(*a), file_name(*other_case));
}

using MotionLayout = WithSegoeUi;

TEST_F(MotionLayout, KerningFromTheLegacyTableMovesTheSecondGlyph) {
    // Font units become pixels through this factor; a face with 2000 units per em, for example,
    // would give 0.05 pixels per unit at size 100.
    const float size = 100, unit = size / font_->units_per_em();
    auto run = layout_text_run(*font_, "AV", size, 0);
    ASSERT_EQ(run.glyphs.size(), 2u);
    const auto a = font_->glyph_index('A'), v = font_->glyph_index('V');
    // Kerning is looked up for the ordered pair, left glyph first, and comes in font units, so it
    // needs the same scaling as the advances.
    const float kern = font_->kerning(a, v);
    EXPECT_LT(kern, 0);
    EXPECT_FLOAT_EQ(run.glyphs[0].pen_x, 0);
    EXPECT_FLOAT_EQ(run.glyphs[1].pen_x, font_->advance(a) * unit + kern * unit);
    EXPECT_FLOAT_EQ(run.width, run.glyphs[1].pen_x + font_->advance(v) * unit);
    // Measured separately, the letters form no pair and get no kerning, so their sum must exceed
    // the width of the run.
    EXPECT_LT(run.width, measure_text(*font_, "A", size, 0) + measure_text(*font_, "V", size, 0));
}

TEST_F(MotionLayout, TrackingGoesBetweenCharactersOnly) {
    // Tracking is a fraction of the size: 0.1 × 50 = 5 pixels per gap, and three characters have
    // two gaps, hence 10.
    EXPECT_NEAR(measure_text(*font_, "abc", 50, 0.1f) - measure_text(*font_, "abc", 50, 0), 10.0f, 1e-3);
    EXPECT_NEAR(measure_text(*font_, "a", 50, 0.1f), measure_text(*font_, "a", 50, 0), 1e-4);
    EXPECT_EQ(measure_text(*font_, "", 50, 0.1f), 0);
    EXPECT_TRUE(layout_text_run(*font_, "", 50, 0).glyphs.empty());
}

TEST_F(MotionLayout, SpacesAdvanceWithoutOutlinesAndMissingCharactersShowTheMissingGlyph) {
    auto run = layout_text_run(*font_, "a b", 40, 0);
    ASSERT_EQ(run.glyphs.size(), 3u);
    EXPECT_TRUE(run.glyphs[0].outline);
    // A space keeps its entry in the run with a null outline, so code that draws the glyphs has to
    // check for null.
    EXPECT_FALSE(run.glyphs[1].outline);
    EXPECT_GT(run.glyphs[2].pen_x, run.glyphs[1].pen_x);
    EXPECT_EQ(run.glyphs[1].character, U' ');
    // A no-break space is white space too; a private-use character gets glyph 0 and is drawn.
    auto odd = layout_text_run(*font_, "\u00A0\uE000", 40, 0);
    EXPECT_FALSE(odd.glyphs[0].outline);
    EXPECT_EQ(font_->glyph_index(U'\uE000'), 0u);
    EXPECT_TRUE(odd.glyphs[1].outline);
    // Comparing addresses shows that the layout shares the font's outline rather than building
    // another.
    EXPECT_EQ(odd.glyphs[1].outline.get(), font_->outline(0).get());  // one cached outline
}

TEST_F(MotionLayout, OutlinesAreInEmUnitsWithYDownward) {
    auto h = font_->outline(font_->glyph_index('H'));
    ASSERT_TRUE(h);
    // The baseline is y = 0 and y grows downward, so the top of a flat capital lies at minus the
    // cap height.
    EXPECT_NEAR(h->top(), -font_->cap_height(), 1e-4);
    EXPECT_NEAR(h->bottom(), 0, 1e-4);
    EXPECT_GT(font_->cap_height(), 0.6f);
    EXPECT_LT(font_->cap_height(), 0.8f);
    EXPECT_EQ(h->verbs().front(), PathVerb::move);
    EXPECT_EQ(h->verbs().back(), PathVerb::close);
}

// With every installed face unreadable, loading fails with its own message instead of handing
// out an empty font.
class MotionFontsUnreadable : public ::testing::Test {
protected:
    void SetUp() override {
        garbage_ = dir_.path() / "broken.ttf";
        std::ofstream(garbage_) << "this is not a font";
        // Fonts loaded by earlier tests would otherwise be served from the process-wide cache
        // without asking the finder.
        test_seam::clear_font_cache();
        // Every candidate resolves to the same broken file, so no fallback can rescue the load.
        // The lambda captures this, so it must be replaced before the fixture is destroyed.
        test_seam::set_font_file_finder([this](const FontCandidate&) { return FontFile{garbage_, 0}; });
    }
    // The finder and the cache outlive the fixture, so both are reset here to keep later tests
    // from seeing the broken file.
    void TearDown() override {
        test_seam::set_font_file_finder({});
        test_seam::clear_font_cache();
    }
    test::TempDir dir_;
    std::filesystem::path garbage_;
};

TEST_F(MotionFontsUnreadable, LoadingFailsWithAClearError) {
    EXPECT_FALSE(font_file_candidates("Segoe UI", false));
    auto font = load_system_font("Bahnschrift", false);
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().kind(), ErrorKind::Tool);
    EXPECT_NE(font.error().message().find("No usable font"), std::string::npos) << font.error().message();
    // DejaVu Sans is the last shared fallback, so finding it in the message shows that the error
    // names more than the requested family.
    EXPECT_NE(font.error().message().find("DejaVu Sans"), std::string::npos);
}

}  // namespace
}  // namespace qb::motion
