// Kinetic text: how the words are sized and broken into lines, and what the styles draw at the
// moments that matter (nothing before a word starts, the typed cursor, the highlight boxes), and
// that a highlighted word reads on its accent box.
#include "motion/motion.hpp"

#include <gtest/gtest.h>

#include "base/contrast.hpp"
#include "drawing_fixture.hpp"
#include "styles/styles.hpp"
#include "support/text_on_box.hpp"

namespace qb::motion {
namespace {

using namespace fixture;
using timeline::GraphicKindKineticText;

std::vector<WordBox> kinetic_layout(const GraphicKindKineticText& kinetic) {
    auto font = heading_font(context());
    EXPECT_TRUE(font) << font.error().display();
    return layout_kinetic_words(**font, context(), kinetic);
}

std::size_t lines_of(const std::vector<WordBox>& words) { return words.empty() ? 0 : words.back().line + 1; }

// Pixels close to the theme's accent, fully covered.
int accent_pixels_in(const Canvas& canvas, float left, float top, float right, float bottom) {
    const Color accent = context().accent;
    int count = 0;
    for (int y = std::max(0, int(top)); y < std::min(canvas.height(), int(bottom)); ++y)
        for (int x = std::max(0, int(left)); x < std::min(canvas.width(), int(right)); ++x) {
            auto p = straight_pixel(canvas, x, y);
            if (p[3] == 255 && std::abs(p[0] - red_of(accent)) < 8 && std::abs(p[1] - green_of(accent)) < 8 &&
                std::abs(p[2] - blue_of(accent)) < 8)
                ++count;
        }
    return count;
}

TEST(KineticLayout, SizesAreClampedAndEmphasisEnlarges) {
    const float s = context().scale;
    auto small = kinetic_layout({{"hi"}, "slam", {}, 0.5, 20u});
    ASSERT_EQ(small.size(), 1u);
    EXPECT_FLOAT_EQ(small[0].size, 40 * s);
    EXPECT_EQ(small[0].text, "HI");
    auto large = kinetic_layout({{"hi"}, "slam", {}, 0.5, 400u});
    EXPECT_FLOAT_EQ(large[0].size, 260 * s);
    auto chosen = kinetic_layout({{"hi", "there"}, "slam", {1, 7}, 0.5, std::nullopt});
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_FLOAT_EQ(chosen[0].size, 150 * s);
    EXPECT_FALSE(chosen[0].emphasised);
    EXPECT_TRUE(chosen[1].emphasised);
    EXPECT_FLOAT_EQ(chosen[1].size, 1.25f * 150 * s);
    // Typed words keep their case and are a fifth smaller.
    auto typed = kinetic_layout({{"Hi"}, "typewriter", {}, 0.5, 100u});
    EXPECT_EQ(typed[0].text, "Hi");
    EXPECT_FLOAT_EQ(typed[0].size, 80 * s);
    // An index past the last word changes nothing.
    auto beyond = kinetic_layout({{"hi", "there"}, "wave", {9}, 0.5, std::nullopt});
    auto plain = kinetic_layout({{"hi", "there"}, "wave", {}, 0.5, std::nullopt});
    ASSERT_EQ(beyond.size(), plain.size());
    for (std::size_t k = 0; k < plain.size(); ++k) {
        EXPECT_EQ(beyond[k].size, plain[k].size);
        EXPECT_EQ(beyond[k].x, plain[k].x);
        EXPECT_FALSE(beyond[k].emphasised);
    }
}

TEST(KineticLayout, AnOverWideWordShrinksToFitOnOneLine) {
    const float s = context().scale;
    auto words = kinetic_layout({{"Incomprehensibilities"}, "slam", {}, 0.5, std::nullopt});
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].line, 0u);
    EXPECT_LT(words[0].size, 150 * s);
    EXPECT_NEAR(words[0].width, 0.97f * 860 * s, 0.01f * 860 * s);
    EXPECT_NEAR(words[0].x, frame_w / 2.0f, 0.5f);
}

TEST(KineticLayout, LongPhrasesShrinkUntilThreeLinesInAtMostSixSteps) {
    const float s = context().scale;
    // Ten words that would take five lines at the base size.
    const std::vector<std::string> ten = {"gold", "salt", "iron", "wool", "silk",
                                          "corn", "rice", "wine", "flax", "teak"};
    auto words = kinetic_layout({ten, "slam", {}, 0.5, std::nullopt});
    ASSERT_EQ(words.size(), 10u);
    EXPECT_LE(lines_of(words), 3u);
    EXPECT_LT(words[0].size, 150 * s);
    // Each step is 0.86 of the one before.
    const float steps = std::log(words[0].size / (150 * s)) / std::log(0.86f);
    EXPECT_NEAR(steps, std::round(steps), 1e-3);
    // Every line is centred and stays within the line width.
    for (std::size_t j = 0; j < lines_of(words); ++j) {
        float left = 1e9f, right = -1e9f;
        for (const auto& w : words)
            if (w.line == j) {
                left = std::min(left, w.x - w.width / 2);
                right = std::max(right, w.x + w.width / 2);
            }
        EXPECT_NEAR((left + right) / 2, frame_w / 2.0f, 0.5f);
        EXPECT_LE(right - left, 860 * s + 0.5f);
    }
    // A phrase too long for three lines even after six steps keeps the sixth size.
    std::vector<std::string> forty;
    for (int i = 0; i < 4; ++i) forty.insert(forty.end(), ten.begin(), ten.end());
    auto crowded = kinetic_layout({forty, "slam", {}, 0.5, std::nullopt});
    EXPECT_NEAR(crowded[0].size, 150 * s * std::pow(0.86f, 6), 1e-3);
    EXPECT_GE(lines_of(crowded), 4u);
}

TEST(KineticText, NothingIsDrawnForNoWordsOrBeforeTheFirstWord) {
    EXPECT_TRUE(empty(drawn(graphic_of(GraphicKindKineticText{{}, "slam"}), 1.0f)));
    for (const char* style : {"slam", "wave", "split", "highlight", "typewriter", "stack"}) {
        SCOPED_TRACE(style);
        auto g = graphic_of(GraphicKindKineticText{{"one", "two", "three"}, style});
        EXPECT_TRUE(empty(drawn(g, 0)));
        EXPECT_FALSE(empty(drawn(g, 1.0f)));
    }
}

TEST(KineticText, AnUnknownStyleMovesAsSlam) {
    for (float t : {0.1f, 0.3f, 1.5f, 2.9f}) {
        EXPECT_TRUE(same_pixels(drawn(graphic_of(GraphicKindKineticText{{"big", "news"}, "pop", {1}}), t),
                                drawn(graphic_of(GraphicKindKineticText{{"big", "news"}, "slam", {1}}), t)))
            << t;
    }
}

TEST(KineticText, TheTypewriterCursorIsSteadyWhileTypingAndBlinksAfter) {
    // Ten characters type in 0.55 s.
    const auto g = graphic_of(GraphicKindKineticText{{"Hello", "world"}, "typewriter"});
    auto typing_early = drawn(g, 0.1f), typing_late = drawn(g, 0.4f);
    EXPECT_LT(painted(typing_early), painted(typing_late));
    auto shown = drawn(g, 1.0f);   // 2.2 t = 2.2: in the visible part of the blink
    auto hidden = drawn(g, 1.3f);  // 2.2 t = 2.86: in the dark part
    EXPECT_GT(painted(shown), painted(hidden));
    // The cursor stands after the last word, in the accent.
    auto words = kinetic_layout({{"Hello", "world"}, "typewriter", {}, 0.5, std::nullopt});
    const auto& last = words.back();
    const float right = last.x + last.width / 2;
    EXPECT_GT(accent_pixels_in(shown, right, last.baseline - last.size, right + 0.2f * last.size, last.baseline), 0);
    EXPECT_EQ(accent_pixels_in(hidden, 0, 0, frame_w, frame_h), 0);
}

TEST(KineticText, HighlightBoxesMarkTheEmphasisOrEveryWord) {
    const std::vector<std::string> phrase = {"one", "two"};
    auto boxes = [&](std::vector<std::size_t> emphasis) {
        auto canvas = drawn(graphic_of(GraphicKindKineticText{phrase, "highlight", emphasis}), 1.5f);
        auto words = kinetic_layout({phrase, "highlight", emphasis, 0.5, std::nullopt});
        std::vector<int> accent;
        for (const auto& w : words)
            accent.push_back(accent_pixels_in(canvas, w.x - w.width / 2, w.baseline - w.size, w.x + w.width / 2,
                                              w.baseline + 0.1f * w.size));
        return accent;
    };
    auto every = boxes({});
    EXPECT_GT(every[0], 50);
    EXPECT_GT(every[1], 50);
    auto second = boxes({1});
    EXPECT_EQ(second[0], 0);
    EXPECT_GT(second[1], 50);
}

// The highlight style's words stand on boxes of the theme's accent, which a production takes
// from its editing style's highlight colour: with every built-in style's colour and with dark
// colours a user style may hold, the letters' solid colour reads against the box as drawn.
TEST(KineticHighlight, WordsOnTheirAccentBoxReadAgainstIt) {
    std::vector<std::pair<std::string, std::string>> accents;
    for (const auto& style : styles::builtin_styles()) accents.emplace_back(style.id, style.captions.highlight_color);
    accents.emplace_back("user-violet", "#3F2BAA");
    accents.emplace_back("user-charcoal", "#1E1E24");
    constexpr std::uint32_t picture = 0x808080;
    for (const auto& [name, accent] : accents) {
        SCOPED_TRACE(name + " " + accent);
        auto theme = timeline::default_graphics_theme();
        theme.accent = accent;
        const auto ctx = make_motion_context(theme, frame_w, frame_h);
        Canvas canvas(frame_w, frame_h);
        auto status =
            draw_graphic(canvas, ctx, graphic_of(GraphicKindKineticText{{"READ", "THIS"}, "highlight", {}}), 1.5f);
        ASSERT_TRUE(status) << status.error().display();
        std::string rgba;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                for (std::uint8_t v : straight_pixel(canvas, x, y)) rgba.push_back(static_cast<char>(v));
        const auto frame = test::over_colour(rgba, frame_w, frame_h, picture);
        const auto measured = test::measure_text_on_box(frame, picture, {0, 0, frame_w, frame_h});
        ASSERT_FALSE(measured.text.empty()) << "no letters on the box: " << measured.describe();
        EXPECT_GT(measured.text_pixels, 50U) << measured.describe();
        EXPECT_GE(measured.worst_ratio(), base::legible_contrast) << measured.describe();
    }
}

}  // namespace
}  // namespace qb::motion
