// The graphic elements and their dispatch: where each kind puts its parts, what its blank texts
// leave out, when it counts as moving, and the time filter of the overlay's frames.
#include "motion/motion.hpp"

#include <array>

#include <gtest/gtest.h>

#include "drawing_fixture.hpp"
#include "motion/test_seam.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion {
namespace {

using timeline::Graphic;
using namespace fixture;

TEST(MotionCurves, ExitWindowAndKineticStagger) {
    // 0.1 s graphics exit in their last 0.05 s, long ones in their last 0.35 s.
    EXPECT_EQ(exit_progress(0.05f, 0.1f), 0);
    EXPECT_NEAR(exit_progress(0.075f, 0.1f), 0.5f, 1e-5);
    EXPECT_EQ(exit_progress(9.65f, 10), 0);
    EXPECT_NEAR(exit_progress(9.825f, 10), 0.5f, 1e-4);
    EXPECT_EQ(exit_progress(10, 10), 1);
    EXPECT_NEAR(kinetic_word_stagger(2, 4), 0.2f, 1e-6);
    EXPECT_NEAR(kinetic_word_stagger(20, 4), (2.2f - 0.28f) / 19, 1e-5);
    EXPECT_NEAR(kinetic_word_stagger(20, 1), 0.05f, 1e-6);
    EXPECT_EQ(ease_out_expo(1), 1);
    EXPECT_NEAR(ease_out_bounce(1), 1, 1e-6);
    EXPECT_GT(ease_out_back(0.6f, 2.2f), 1);  // overshoots before settling
}

TEST(MotionCurves, ArcPointsCloseAnEllipse) {
    auto points = arc_points(0, 1, 96, 0, {100, 50}, 20, 10);
    ASSERT_EQ(points.size(), 97u);
    EXPECT_NEAR(points.front().x, 120, 1e-4);
    EXPECT_NEAR(points.back().x, 120, 1e-3);
    EXPECT_NEAR(points.back().y, 50, 1e-3);
    EXPECT_NEAR(points[24].y, 60, 1e-3);  // a quarter turn: straight below the centre
}

TEST(MotionWrap, LinesBreakAtWhiteSpaceWithinTheWidth) {
    auto font = load_system_font("Segoe UI", true);
    ASSERT_TRUE(font);
    const float one = measure_text(**font, "word", 40, 0);
    auto lines = wrap_text_lines(**font, "word word\tword\n word", 40, one * 2.6f, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"word word", "word word"}));
    EXPECT_TRUE(wrap_text_lines(**font, "  \t ", 40, 100, 0).empty());
    // A word wider than the width stands alone and whole.
    EXPECT_EQ(wrap_text_lines(**font, "a extraordinarily b", 40, one, 0),
              (std::vector<std::string>{"a", "extraordinarily", "b"}));
}

TEST(MotionDispatch, GraphicsAreDrawnFromTheirStartToTheirEndInclusive) {
    const auto title = graphic_of(timeline::GraphicKindTitle{"Hello", "there", 0.5});
    EXPECT_FALSE(empty(drawn(title, 0.3f)));
    EXPECT_FALSE(empty(drawn(title, 3.0f - 0.001f)));
    EXPECT_TRUE(empty(drawn(title, -0.01f)));
    EXPECT_TRUE(empty(drawn(title, 3.01f)));
    const auto callout = graphic_of(timeline::GraphicKindCallout{"here", 0.5, 0.5});
    EXPECT_FALSE(empty(drawn(callout, 0)));  // the pulse ring starts at once
}

TEST(MotionDispatch, KindsDrawnElsewhereLeaveTheCanvasAndNeverMove) {
    const timeline::GraphicKind kinds[] = {
        timeline::GraphicKindHighlightBox{0.1, 0.1, 0.5, 0.5}, timeline::GraphicKindDateStamp{"1969"},
        timeline::GraphicKindProgressBar{0, 1}, timeline::GraphicKindComponent{"mapZoom", {}}};
    for (const auto& kind : kinds) {
        auto g = graphic_of(kind);
        EXPECT_FALSE(is_natively_drawn(g.kind));
        EXPECT_TRUE(empty(drawn(g, 1.0f)));
        EXPECT_FALSE(graphic_in_motion(g, 0.1f));
        EXPECT_FALSE(graphic_in_motion(g, 2.9f));
    }
    EXPECT_TRUE(is_natively_drawn(timeline::GraphicKind{timeline::GraphicKindShape{}}));
}

TEST(MotionDispatch, WhenEachKindIsInMotion) {
    using namespace timeline;
    struct Case {
        GraphicKind kind;
        float t;
        bool moving;
    };
    const float d = 3;
    const Case cases[] = {
        {GraphicKindTitle{}, 0.44f, true},
        {GraphicKindTitle{}, 0.46f, false},
        {GraphicKindTitle{}, d - 0.3f, true},
        {GraphicKindTitle{}, d + 0.01f, false},
        {GraphicKindTitle{}, -0.01f, false},
        {GraphicKindCounter{}, 0.2f, true},
        {GraphicKindStatCard{}, 1.0f, false},
        {GraphicKindCallout{}, 0.59f, true},
        {GraphicKindLowerThird{}, 0.61f, false},
        {GraphicKindLowerThird{}, d, true},
        {GraphicKindFrame{"letterbox"}, 0.5f, true},
        {GraphicKindFrame{"film"}, 0, false},
        {GraphicKindFrame{"film"}, d, false},
        {GraphicKindKineticText{{"one", "two"}, "typewriter"}, 0.1f, false},
        {GraphicKindKineticText{{"one", "two"}, "typewriter"}, d - 0.1f, true},
        // Two words over 3 s: stagger 0.2 s, so the words are still arriving until 0.85 s.
        {GraphicKindKineticText{{"one", "two"}, "pop"}, 0.84f, true},
        {GraphicKindKineticText{{"one", "two"}, "pop"}, 0.86f, false},
        {GraphicKindKineticText{{}, "pop"}, 0.6f, true},
        {GraphicKindLocationPin{}, 0.74f, true},
        {GraphicKindLocationPin{}, 0.76f, false},
        {GraphicKindShape{}, 0.1f, false},
    };
    for (const auto& c : cases) {
        auto g = graphic_of(c.kind, 0, d);
        EXPECT_EQ(graphic_in_motion(g, c.t), c.moving) << "kind " << g.kind.index() << " at " << c.t;
    }
}

TEST(MotionElements, BlankTitleDrawsOnlyItsAccentBar) {
    auto ctx = context();
    const auto blank = graphic_of(timeline::GraphicKindTitle{"   ", std::nullopt, 0.5});
    auto canvas = drawn(blank, 1.5f);
    auto [first, last] = painted_rows(canvas);
    // The bar is 8s wide with round caps, centred 34s above the block's top (the middle here).
    const float s = ctx.scale, bar_y = 0.5f * frame_h - 34 * s;
    EXPECT_GE(first, int(bar_y - 5 * s));
    EXPECT_LE(last, int(bar_y + 5 * s));
}

TEST(MotionElements, BlankSubtitlesAreLeftOut) {
    EXPECT_TRUE(same_pixels(drawn(graphic_of(timeline::GraphicKindTitle{"Title", " \t", 0.5}), 1.5f),
                            drawn(graphic_of(timeline::GraphicKindTitle{"Title", std::nullopt, 0.5}), 1.5f)));
    // A lower third without a subtitle also keeps its bar short.
    auto blank = drawn(graphic_of(timeline::GraphicKindLowerThird{"Name", "  "}), 1.5f);
    EXPECT_TRUE(same_pixels(blank, drawn(graphic_of(timeline::GraphicKindLowerThird{"Name", std::nullopt}), 1.5f)));
    auto full = drawn(graphic_of(timeline::GraphicKindLowerThird{"Name", "Role"}), 1.5f);
    EXPECT_GT(painted_rows(full).second, painted_rows(blank).second);
}

TEST(MotionElements, LongTitleWordsStayOnOneLine) {
    auto one = drawn(graphic_of(timeline::GraphicKindTitle{"Supercalifragilistic", std::nullopt, 0.5}), 1.5f);
    auto two = drawn(graphic_of(timeline::GraphicKindTitle{"Super califragilistic", std::nullopt, 0.5}), 1.5f);
    auto rows_one = painted_rows(one), rows_two = painted_rows(two);
    EXPECT_GT(rows_two.second - rows_two.first, (rows_one.second - rows_one.first) * 3 / 2);
}

// Where a callout puts its label at rest: to the side and above or below of the point.
struct CalloutPlace {
    bool label_right;
    bool label_above;
};

CalloutPlace callout_place(double x, double y) {
    auto canvas = drawn(graphic_of(timeline::GraphicKindCallout{"Label", x, y}), 1.5f);
    const float px = float(x) * frame_w, py = float(y) * frame_h;
    const float s = frame_w / 1080.0f;
    // The label box sits 160s to the side and 70s above or below the point.
    int right = painted_in(canvas, px + 120 * s, 0, frame_w, frame_h);
    int left = painted_in(canvas, 0, 0, px - 120 * s, frame_h);
    int above = painted_in(canvas, 0, 0, frame_w, py - 50 * s);
    int below = painted_in(canvas, 0, py + 50 * s, frame_w, frame_h);
    return {right > left, above > below};
}

TEST(MotionElements, CalloutLabelsStandAwayFromTheFrameEdges) {
    EXPECT_FALSE(callout_place(0.56, 0.5).label_right);
    EXPECT_TRUE(callout_place(0.54, 0.5).label_right);
    EXPECT_TRUE(callout_place(0.4, 0.31).label_above);
    EXPECT_FALSE(callout_place(0.4, 0.29).label_above);
}

TEST(MotionElements, CalloutsAndPinsOutsideTheFrameArePulledInside) {
    auto ctx = context();
    auto canvas = drawn(graphic_of(timeline::GraphicKindCallout{"x", 3.0, -2.0}), 1.5f);
    // The dot sits at the clamped point (0.86 W, 0.15 H): accent around a white centre.
    auto centre = straight_pixel(canvas, int(0.86f * frame_w), int(0.15f * frame_h));
    EXPECT_EQ(rgb(centre[0], centre[1], centre[2]), white);
    auto px = straight_pixel(canvas, int(0.86f * frame_w) + 3, int(0.15f * frame_h));
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(rgb(px[0], px[1], px[2]), ctx.accent);
    auto pin = drawn(graphic_of(timeline::GraphicKindLocationPin{"Prague", -1.0, 5.0}), 1.5f);
    EXPECT_GT(painted_in(pin, 0.08f * frame_w - 10, 0.78f * frame_h - 40, 0.08f * frame_w + 10, 0.78f * frame_h + 4),
              0);
}

TEST(MotionElements, ABlankCalloutStillOpensAnEmptyBox) {
    const float s = frame_w / 1080.0f;
    auto canvas = drawn(graphic_of(timeline::GraphicKindCallout{"  ", 0.3, 0.5}), 1.5f);
    // The box is 44s wide and 1.2 × 22s high, right of the leader's end F = P + (160s, -70s).
    const float fx = 0.3f * frame_w + 160 * s, fy = 0.5f * frame_h - 70 * s;
    const float bx = fx + 8 * s;
    int white_pixels = 0;
    for (int y = int(fy - 20 * s); y < int(fy + 20 * s); ++y)
        for (int x = int(bx - 2); x < int(bx + 60 * s); ++x) {
            auto p = straight_pixel(canvas, x, y);
            if (p[3] > 200 && p[0] > 250 && p[1] > 250 && p[2] > 250) ++white_pixels;
        }
    const float area = 44 * s * 1.2f * 22 * s;
    EXPECT_GT(white_pixels, area * 0.6f);
    EXPECT_LT(white_pixels, area * 1.4f);
}

TEST(MotionElements, ThePinsHeadAndPointAreOneSolidShape) {
    auto ctx = context();
    const float s = ctx.scale;
    auto canvas = drawn(graphic_of(timeline::GraphicKindLocationPin{"", 0.5, 0.5}), 1.5f);
    // At rest the tip stands on the point; where head and point overlap the fill is solid.
    const float r = 34 * s, hy = 0.5f * frame_h - 66 * s;
    auto overlap = straight_pixel(canvas, int(0.5f * frame_w), int(hy + 0.75f * r));
    EXPECT_EQ(overlap[3], 255);
    EXPECT_EQ(rgb(overlap[0], overlap[1], overlap[2]), ctx.accent);
    auto dot = straight_pixel(canvas, int(0.5f * frame_w), int(hy));
    EXPECT_EQ(rgb(dot[0], dot[1], dot[2]), white);
}

TEST(MotionOverlayTiming, ActiveGraphicsIncludeBothEndsOfTheirSpan) {
    std::vector<Graphic> graphics = {graphic_of(timeline::GraphicKindTitle{"a"}, 1.0, 2.0),
                                     graphic_of(timeline::GraphicKindTitle{"b"}, 0.0, 1.0)};
    EXPECT_EQ(active_graphics_at(graphics, 1.0f), (std::vector<const Graphic*>{&graphics[0], &graphics[1]}));
    EXPECT_EQ(active_graphics_at(graphics, 3.0f), (std::vector<const Graphic*>{&graphics[0]}));
    EXPECT_TRUE(active_graphics_at(graphics, 3.04f).empty());
    EXPECT_EQ(active_graphics_at(graphics, 0.5f), (std::vector<const Graphic*>{&graphics[1]}));
    graphics[0].start = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(active_graphics_at(graphics, 1.0f), (std::vector<const Graphic*>{&graphics[1]}));
    EXPECT_FLOAT_EQ(motion_frame_time(4, 25), 0.16f);
    EXPECT_EQ(drop_shadow_radius(1.0f), 7);
    EXPECT_EQ(drop_shadow_offset(1.0f), 6);
    EXPECT_EQ(drop_shadow_radius(1.0f / 3.0f), 2);
    EXPECT_FLOAT_EQ(drop_shadow_offset(1.0f / 3.0f), 2);
}

TEST(MotionOverlayTiming, OnlyNativeKindsOfSomeLengthAreDrawn) {
    timeline::Scene scene;
    scene.graphics = {graphic_of(timeline::GraphicKindHighlightBox{}), graphic_of(timeline::GraphicKindComponent{}),
                      graphic_of(timeline::GraphicKindTitle{"zero"}, 0, 0), graphic_of(timeline::GraphicKindTitle{"a"}),
                      graphic_of(timeline::GraphicKindLowerThird{"b"})};
    auto graphics = overlay_graphics(scene);
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_EQ(graphics[0], scene.graphics[3]);
    EXPECT_EQ(graphics[1], scene.graphics[4]);
}

TEST(MotionOverlayTiming, TheCacheKeyCoversEverythingThatShapesTheClip) {
    std::vector<Graphic> graphics = {graphic_of(timeline::GraphicKindTitle{"a"})};
    const timeline::GraphicsTheme theme;
    const auto key = motion_overlay_key(theme, graphics, 360, 640, 25, 10);
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(motion_overlay_key(theme, graphics, 360, 640, 25, 10), key);
    EXPECT_NE(motion_overlay_key(theme, graphics, 360, 640, 30, 10), key);
    EXPECT_NE(motion_overlay_key(theme, graphics, 360, 640, 25, 11), key);
    EXPECT_NE(motion_overlay_key(theme, graphics, 640, 360, 25, 10), key);
    auto accent = theme;
    accent.accent = "#FF0000";
    EXPECT_NE(motion_overlay_key(accent, graphics, 360, 640, 25, 10), key);
    auto moved = graphics;
    std::get<timeline::GraphicKindTitle>(moved[0].kind).y = 0.4;
    EXPECT_NE(motion_overlay_key(theme, moved, 360, 640, 25, 10), key);
}

// The clip outlives the render, so the faces it was drawn with are part of its key: another font
// file for the theme's families, or the same file changed, is another clip.
TEST(MotionOverlayTiming, TheCacheKeyFollowsTheFontFilesOfTheTheme) {
    const timeline::GraphicsTheme theme;
    std::vector<Graphic> graphics = {graphic_of(timeline::GraphicKindTitle{"a"})};
    auto installed = load_system_font(theme.heading_font, false);
    ASSERT_TRUE(installed) << installed.error().display();
    test::TempDir dir;
    const auto first = dir.path() / "first.ttf", second = dir.path() / "second.ttf";
    std::filesystem::copy_file((*installed)->file(), first);
    std::filesystem::copy_file((*installed)->file(), second);
    auto key_with = [&](const std::filesystem::path& file) {
        test_seam::set_font_file_finder([file](const FontCandidate&) { return FontFile{file, 0}; });
        test_seam::clear_font_cache();
        const auto faces = motion_faces_text(theme);
        EXPECT_NE(faces.find(file.string()), std::string::npos) << faces;
        return motion_overlay_key(theme, graphics, 360, 640, 25, 10);
    };
    const auto with_first = key_with(first);
    EXPECT_EQ(key_with(first), with_first);
    EXPECT_NE(key_with(second), with_first);
    std::filesystem::last_write_time(first, std::filesystem::last_write_time(first) - std::chrono::hours(1));
    EXPECT_NE(key_with(first), with_first);
    test_seam::set_font_file_finder({});
    test_seam::clear_font_cache();
}

TEST(MotionFrames, EmptyFramesAreNothingAndVisibleOnesGetAShadow) {
    auto ctx = context();
    // At its very start a lower third shows nothing yet (its bar has no height, its name is still
    // behind the bar), and at this rate the blur's later sample is too close to change that.
    std::vector<Graphic> blank = {graphic_of(timeline::GraphicKindLowerThird{"Name", "Role"}, 0, 3)};
    auto none = render_motion_frame(ctx, blank, 0, 100000);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    std::vector<Graphic> none_active = {graphic_of(timeline::GraphicKindTitle{"late"}, 5, 1)};
    EXPECT_FALSE(*render_motion_frame(ctx, none_active, 1, 25));

    std::vector<Graphic> title = {graphic_of(timeline::GraphicKindTitle{"Shadow"}, 0, 3)};
    auto frame = render_motion_frame(ctx, title, 1.5f, 25);
    ASSERT_TRUE(frame && *frame);
    auto plain = drawn(title[0], 1.5f);
    // Below the text the shadow is black and soft where the text itself left nothing.
    int shadow_only = 0;
    for (int y = 0; y < frame_h; ++y)
        for (int x = 0; x < frame_w; ++x) {
            auto with = straight_pixel(**frame, x, y);
            if ((plain.row(y)[x] >> 24) == 0 && with[3] > 0) {
                ++shadow_only;
                EXPECT_EQ(with[0] + with[1] + with[2], 0);
                EXPECT_LE(with[3], 158);
            }
        }
    EXPECT_GT(shadow_only, 100);
    auto bytes = motion_frame_thread(ctx, title, 1, 25);  // t = 0.04: the title is rising in
    ASSERT_TRUE(bytes && *bytes);
    EXPECT_EQ((*bytes)->size(), std::size_t(frame_w) * frame_h * 4);
}

TEST(MotionFrames, BatchesKeepTheOrderOfTheirIndices) {
    auto ctx = context();
    std::vector<Graphic> title = {graphic_of(timeline::GraphicKindTitle{"Order"}, 0, 3)};
    const std::uint64_t indices[] = {30, 2, 90};
    auto batch = render_frame_batch(indices, ctx, title, 25);
    ASSERT_EQ(batch.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto alone = motion_frame_thread(ctx, title, indices[i], 25);
        ASSERT_TRUE(batch[i] && alone);
        EXPECT_EQ(*batch[i], *alone) << indices[i];
    }
    EXPECT_FALSE(*batch[2]);  // 3.6 s: after the title's end
}

}  // namespace
}  // namespace qb::motion
