// The fit, grade, camera path and scene effect filters run by ffmpeg over a small clip: exact
// frame counts and sizes, and pictures that change where and how each filter says.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "filtergraph/fit.hpp"
#include "render/expr.hpp"
#include "render/filter_run.hpp"
#include "render/filters.hpp"
#include "timeline/motion.hpp"

namespace qb::render {
namespace {

using test_run::clip_frames;
using test_run::clip_h;
using test_run::clip_w;
using test_run::FilterRun;
using test_run::Frames;
using timeline::CameraKey;
using timeline::Effect;
using timeline::EffectKind;
using timeline::LayerFit;

// True when every luma sample of columns [x0, x1) of a frame is black (16).
bool columns_black(const Frames& f, std::size_t frame, int x0, int x1) {
    for (int row = 0; row < f.height; ++row)
        for (int x = x0; x < x1; ++x)
            if (f.y(frame, x, row) != 16) return false;
    return true;
}

// The mean luma of the outer ring of a frame, `width` pixels deep.
double ring_luma(const Frames& f, std::size_t frame, int width) {
    double sum = 0;
    int count = 0;
    for (int row = 0; row < f.height; ++row)
        for (int x = 0; x < f.width; ++x)
            if (x < width || x >= f.width - width || row < width || row >= f.height - width) {
                sum += f.y(frame, x, row);
                ++count;
            }
    return sum / count;
}

TEST_F(FilterRun, FitsFillTheirBoxes) {
    // The clip is portrait, so a cover crop has room to the sides only in a narrower box.
    Frames left = run_and_read(filtergraph::fit_filters(LayerFit::cover, "0:v", "out", 20, 80, "f", 0.0),
                               "cover_focus0", clip_frames, 20, 80);
    Frames right = run_and_read(filtergraph::fit_filters(LayerFit::cover, "0:v", "out", 20, 80, "f", 1.0),
                                "cover_focus1", clip_frames, 20, 80);
    // Scaled to cover 20 x 80 the picture is 45 x 80: focus 0 crops at x 0, focus 1 at x 25.
    Frames left_ref =
        run_and_read("[0:v]scale=45:80:flags=lanczos,crop=20:80:0:0,setsar=1[out]", "cover_ref0", clip_frames, 20, 80);
    Frames right_ref =
        run_and_read("[0:v]scale=45:80:flags=lanczos,crop=20:80:25:0,setsar=1[out]", "cover_ref1", clip_frames, 20, 80);
    Frames cover = run_and_read(filtergraph::fit_filters(LayerFit::cover, "0:v", "out", 40, 40, "f", std::nullopt),
                                "cover", clip_frames, 40, 40);
    Frames contain = run_and_read(filtergraph::fit_filters(LayerFit::contain, "0:v", "out", 40, 40, "f", std::nullopt),
                                  "contain", clip_frames, 40, 40);
    Frames blur = run_and_read(filtergraph::fit_filters(LayerFit::blurFill, "0:v", "out", 40, 40, "bf", std::nullopt),
                               "blurfill", clip_frames, 40, 40);
    ASSERT_EQ(blur.count(), clip_frames);
    for (const char* name : {"cover_focus0", "cover_focus1", "cover", "contain", "blurfill"}) keep_grab(name, 25);

    for (std::size_t f : {0u, 25u, 49u}) {
        EXPECT_TRUE(test_run::same_bytes(left.pictures[f], left_ref.pictures[f])) << f;
        EXPECT_TRUE(test_run::same_bytes(right.pictures[f], right_ref.pictures[f])) << f;
        EXPECT_GT(test_run::frame_diff(left, f, right, f), 5.0) << f;
        // A contained portrait picture leaves black bars at both sides; blurFill fills them with
        // its blurred copy and shows the same picture in the middle.
        EXPECT_TRUE(columns_black(contain, f, 0, 8)) << f;
        EXPECT_TRUE(columns_black(contain, f, 32, 40)) << f;
        EXPECT_FALSE(columns_black(contain, f, 12, 28)) << f;
        EXPECT_FALSE(columns_black(blur, f, 0, 4)) << f;
        EXPECT_FALSE(columns_black(blur, f, 36, 40)) << f;
        for (int row = 0; row < 40; ++row)
            for (int x = 12; x < 28; ++x) EXPECT_NEAR(blur.y(f, x, row), contain.y(f, x, row), 1) << f;
        // Cover fills everything.
        EXPECT_FALSE(columns_black(cover, f, 0, 2)) << f;
    }
}

TEST_F(FilterRun, GradesChangeThePictureAsTheySay) {
    const Frames& src = source().frames;

    ASSERT_TRUE(grade_filters(timeline::ColorGrade{}).empty());
    Frames neutral =
        run_and_read(test_run::chain("0:v", grade_filters({}), "out"), "neutral", clip_frames, clip_w, clip_h);
    ASSERT_EQ(neutral.count(), clip_frames);
    for (std::size_t f = 0; f < clip_frames; ++f)
        EXPECT_TRUE(test_run::same_bytes(neutral.pictures[f], src.pictures[f])) << f;

    timeline::ColorGrade warm;
    warm.temperature = 0.5;
    Frames warmed =
        run_and_read(test_run::chain("0:v", grade_filters(warm), "out"), "warm", clip_frames, clip_w, clip_h);
    ASSERT_EQ(warmed.count(), clip_frames);
    // Blue difference down by 6, red difference up by 5, luma untouched (a few samples clip).
    EXPECT_NEAR(test_run::mean(warmed.plane(10, 1)) - test_run::mean(src.plane(10, 1)), -6.0, 1.0);
    EXPECT_NEAR(test_run::mean(warmed.plane(10, 2)) - test_run::mean(src.plane(10, 2)), 5.0, 1.0);
    EXPECT_TRUE(test_run::same_bytes(warmed.plane(10, 0), src.plane(10, 0)));

    timeline::ColorGrade vignette;
    vignette.vignette = 1;
    Frames vignetted =
        run_and_read(test_run::chain("0:v", grade_filters(vignette), "out"), "vignette", clip_frames, clip_w, clip_h);
    ASSERT_EQ(vignetted.count(), clip_frames);
    for (std::size_t f : {0u, 30u, 49u}) {
        // The centre keeps its picture; the edges darken toward black.
        EXPECT_NEAR(vignetted.y(f, clip_w / 2, clip_h / 2), src.y(f, clip_w / 2, clip_h / 2), 1) << f;
        double before = ring_luma(src, f, 6) - 16;
        double after = ring_luma(vignetted, f, 6) - 16;
        EXPECT_LT(after, 0.85 * before) << f;
        EXPECT_GT(after, 0.4 * before) << f;
    }

    timeline::ColorGrade full{0.3, 1.4, 0.6, 0.5, 1.0, 0.5};
    auto filters = grade_filters(full);
    ASSERT_EQ(filters.size(), 3u);
    Frames graded = run_and_read(test_run::chain("0:v", filters, "out"), "full", clip_frames, clip_w, clip_h);
    ASSERT_EQ(graded.count(), clip_frames);
    // Less saturated: chroma closer to 128 than the source's; grain changes from frame to frame.
    auto spread = [](std::string_view plane) {
        double sum = 0;
        for (unsigned char b : plane) sum += std::abs(b - 128);
        return sum / plane.size();
    };
    EXPECT_LT(spread(graded.plane(20, 2)), 0.8 * spread(src.plane(20, 2)));
    EXPECT_GT(test_run::frame_diff(graded, 20, src, 20), 3.0);
    for (const char* name : {"warm", "vignette", "full"}) keep_grab(name, 20);
}

TEST_F(FilterRun, CameraPathsStillAndMoving) {
    const Frames& src = source().frames;
    // A still path: the window of zoom 2 at the centre, 54 x 96 at (27, 48), even-aligned to 56 x 96
    // at (26, 48), for 40 frames.
    std::vector<CameraKey> still = {{0.0, 2.0, 0.5, 0.5}};
    auto still_text = camera_path_filter("0:v", "out", source().clip, still, clip_w, clip_h, 25, 40);
    ASSERT_TRUE(still_text) << still_text.error().display();
    EXPECT_EQ(*still_text,
              "[0:v]crop=56:96:26:48,scale=108:192:flags=lanczos,setsar=1,trim=end_frame=40,setpts=PTS-STARTPTS[out]");
    Frames held = run_and_read(*still_text, "still", 40, clip_w, clip_h);
    Frames reference = run_and_read("[0:v]crop=56:96:26:48,scale=108:192:flags=lanczos,setsar=1[out]", "still_ref",
                                    clip_frames, clip_w, clip_h);
    ASSERT_EQ(held.count(), 40u);
    for (std::size_t f = 0; f < 40; ++f)
        EXPECT_TRUE(test_run::same_bytes(held.pictures[f], reference.pictures[f])) << f;

    // A push from the whole picture to zoom 2 over 1.6 s, then held.
    std::vector<CameraKey> push = {{0.0, 1.0, 0.5, 0.5}, {1.6, 2.0, 0.5, 0.5}};
    auto moving_text = camera_path_filter("0:v", "out", source().clip, push, clip_w, clip_h, 25, clip_frames);
    ASSERT_TRUE(moving_text) << moving_text.error().display();
    EXPECT_NE(moving_text->find("perspective="), std::string::npos);
    Frames moving = run_and_read(*moving_text, "moving", clip_frames, clip_w, clip_h);
    ASSERT_EQ(moving.count(), clip_frames);
    for (std::size_t f : {0u, 20u, 45u}) keep_grab("moving", f);
    // It starts on the whole picture and ends on the zoom-2 window, and is neither in between.
    // The per-frame resampling softens the test card's hard edges a little, so the
    // frames are near their references, not equal to them.
    double start_to_source = test_run::frame_diff(moving, 0, src, 0);
    double end_to_window = test_run::frame_diff(moving, 45, reference, 45);
    RecordProperty("start_to_source", std::to_string(start_to_source));
    RecordProperty("end_to_window", std::to_string(end_to_window));
    EXPECT_LT(start_to_source, 10.0);
    EXPECT_LT(end_to_window, 10.0);
    EXPECT_GT(test_run::frame_diff(moving, 45, src, 45), 3 * end_to_window);
    EXPECT_GT(test_run::frame_diff(moving, 20, src, 20), 2 * start_to_source);
    EXPECT_GT(test_run::frame_diff(moving, 20, reference, 20), 2 * end_to_window);
}

// A moving path that holds its first framing for 0.4 s, moves to its last one by 1.4 s and holds it
// to the end of the clip; a portrait target of the clip's shape unless the case names another.
struct EdgePathCase {
    const char* name;
    CameraKey from;
    CameraKey to;
    std::uint32_t width = 270;
    std::uint32_t height = 480;
};

TEST_F(FilterRun, CameraPathsAtTheEdgesPlayEveryFrame) {
    // The clip is 108 x 192, so at zoom 1 a 9:16 window spans the whole picture on both axes and
    // a 16:9 one its whole width. Zooms of 1.7 and 1.15 are values whose cubic comes back to 1 a
    // hair below it in floating point, so the window there is a fraction of a pixel larger than
    // the picture.
    const EdgePathCase cases[] = {
        {"zoom_out_to_whole", {0, 1.7, 0.5, 0.5}, {0, 1.0, 0.5, 0.5}},
        {"zoom_out_at_top", {0, 1.15, 0.5, 0.3}, {0, 1.0, 0.5, 0.0}},
        {"whole_picture_wanders", {0, 1.0, 0.1, 0.05}, {0, 1.0, 0.9, 0.95}},
        {"left_edge", {0, 2.0, 0.5, 0.5}, {0, 2.0, 0.0, 0.5}},
        {"right_edge", {0, 2.0, 0.5, 0.5}, {0, 2.0, 1.0, 0.5}},
        {"top_edge", {0, 1.5, 0.5, 0.5}, {0, 1.5, 0.5, 0.0}},
        {"bottom_edge", {0, 1.5, 0.5, 0.5}, {0, 1.5, 0.5, 1.0}},
        {"out_past_a_corner", {0, 1.5, 0.5, 0.5}, {0, 1.5, -0.4, 1.3}},
        {"zoom_in_to_limit_at_corner", {0, 1.0, 0.5, 0.5}, {0, 4.0, 1.0, 0.0}},
        {"zoom_beyond_both_limits", {0, 0.5, 0.5, 0.5}, {0, 6.0, 0.5, 0.5}},
        {"landscape_out_at_bottom", {0, 1.7, 0.5, 0.0}, {0, 1.0, 0.5, 1.2}, 480, 270},
        {"landscape_zoom_out_at_top", {0, 1.15, 0.5, 0.5}, {0, 1.0, 0.5, -0.1}, 480, 270},
        // A key computed from nothing plays the whole picture's zoom and the middle.
        {"not_a_number_plays_the_middle", {0, std::nan(""), std::nan(""), 0.3}, {0, 2.0, 0.5, 0.5}},
    };
    constexpr std::uint32_t fps = 25;
    // A lambda per case, so that a failed case stops only itself.
    auto check = [&](const EdgePathCase& c) {
        CameraKey first = c.from, last = c.to;
        first.t = 0.0;
        last.t = 1.4;
        CameraKey first_held = first, last_held = last;
        first_held.t = 0.4;
        last_held.t = 2.0;
        const std::vector<CameraKey> path = {first, first_held, last, last_held};
        auto text = camera_path_filter("0:v", "out", source().clip, path, c.width, c.height, fps, clip_frames);
        ASSERT_TRUE(text) << text.error().display();
        ASSERT_NE(text->find("perspective="), std::string::npos);
        const std::string name = c.name;
        Frames moving = run_and_read(*text, name, clip_frames, c.width, c.height);
        ASSERT_EQ(moving.count(), clip_frames);

        // The held stretches show the still framings of the first and the last key.
        auto start_text = camera_path_filter("0:v", "out", source().clip, {first}, c.width, c.height, fps, clip_frames);
        auto end_text = camera_path_filter("0:v", "out", source().clip, {last}, c.width, c.height, fps, clip_frames);
        ASSERT_TRUE(start_text && end_text);
        Frames start = run_and_read(*start_text, name + "_start", clip_frames, c.width, c.height);
        Frames end = run_and_read(*end_text, name + "_end", clip_frames, c.width, c.height);
        ASSERT_EQ(start.count(), clip_frames);
        ASSERT_EQ(end.count(), clip_frames);
        for (std::size_t f : {0u, 25u, 49u}) keep_grab(name, f);
        for (std::size_t f : {2u, 8u}) EXPECT_LT(test_run::frame_diff(moving, f, start, f), 8.0) << "frame " << f;
        for (std::size_t f : {38u, 49u}) EXPECT_LT(test_run::frame_diff(moving, f, end, f), 8.0) << "frame " << f;
        // Where the two framings differ, each held stretch is clearly the one it should be.
        const double start_to_end = test_run::frame_diff(start, 25, end, 25);
        if (start_to_end > 8.0) {
            EXPECT_GT(test_run::frame_diff(moving, 49, start, 49), 2 * test_run::frame_diff(moving, 49, end, 49));
            EXPECT_GT(test_run::frame_diff(moving, 2, end, 2), 2 * test_run::frame_diff(moving, 2, start, 2));
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

// The column where a bright bar's luma weight lies in one row, in pixel units with pixel x
// covering [x, x + 1).
double bar_centre(const Frames& f, std::size_t frame, int row) {
    double weight = 0, moment = 0;
    for (int x = 0; x < f.width; ++x) {
        const double w = std::max(f.y(frame, x, row) - 16, 0);
        weight += w;
        moment += w * (x + 0.5);
    }
    return weight > 0 ? moment / weight : -1;
}

// The row where a bright bar's luma weight lies in one column, in pixel units.
double bar_row_centre(const Frames& f, std::size_t frame, int column) {
    double weight = 0, moment = 0;
    for (int row = 0; row < f.height; ++row) {
        const double w = std::max(f.y(frame, column, row) - 16, 0);
        weight += w;
        moment += w * (row + 0.5);
    }
    return weight > 0 ? moment / weight : -1;
}

TEST_F(FilterRun, CameraPathPansWhereItsKeysSayOnEveryFrame) {
    // A 4-pixel white bar across the middle of the picture (a column at x 160 of 320 x 180, or a
    // row at y 160 of 180 x 320), panned across by a window of zoom 1.2 (84.375 x 150 of the
    // 101.25 x 180 base window, or its turn) into a 270 x 480 portrait or 480 x 270 landscape
    // frame: each frame must show the bar where the sampled path puts it, within half a pixel, so
    // a picture that lags or leads its keys by a frame (4 pixels here), that moves in whole source
    // pixels (3.2 pixels here), whose box inside the crop and window inside the box disagree, or
    // that is stretched or shifted shows.
    constexpr std::uint32_t fps = 25;
    struct Pan {
        const char* name;
        bool across_rows;
        std::uint32_t W, H, sw, sh;
        std::vector<CameraKey> keys;
        const char* bar;
    };
    const Pan pans[] = {
        {"bar_pan", false, 270, 480, 320, 180, {{0.0, 1.2, 0.4, 0.5}, {2.0, 1.2, 0.6, 0.5}}, "x=158:y=0:w=4:h=180"},
        {"bar_tilt", true, 480, 270, 180, 320, {{0.0, 1.2, 0.5, 0.4}, {2.0, 1.2, 0.5, 0.6}}, "x=0:y=158:w=180:h=4"},
    };
    for (const auto& pan : pans) {
        SCOPED_TRACE(pan.name);
        auto chain =
            camera_path_filter_for_size("src", "out", pan.sw, pan.sh, pan.keys, pan.W, pan.H, fps, clip_frames);
        ASSERT_TRUE(chain) << chain.error().display();
        // The window is smaller than the union of the windows, so a box follows it inside the crop.
        EXPECT_NE(chain->find(",crop="), std::string::npos);
        const std::string graph = "color=c=black:s=" + std::to_string(pan.sw) + "x" + std::to_string(pan.sh) +
                                  ":r=25:d=2,drawbox=" + pan.bar + ":color=white:t=fill,format=yuv420p[src];" + *chain;
        Frames panned = run_and_read(graph, pan.name, clip_frames, pan.W, pan.H, false);
        ASSERT_EQ(panned.count(), clip_frames);
        for (std::size_t f : {0u, 25u, 49u}) keep_grab(pan.name, f);
        const double extent = pan.across_rows ? pan.sh : pan.sw;
        const double out = pan.across_rows ? pan.H : pan.W;
        const double window = 101.25 / 1.2;
        double previous = 0;
        for (std::size_t f = 0; f < clip_frames; ++f) {
            auto camera = timeline::sample_camera_path(pan.keys, static_cast<double>(f) / fps);
            ASSERT_TRUE(camera);
            const double centre = pan.across_rows ? camera->cy : camera->cx;
            const double expected = (160.0 - (centre * extent - window / 2)) * out / window;
            const double seen = pan.across_rows ? bar_row_centre(panned, f, static_cast<int>(pan.W / 2))
                                                : bar_centre(panned, f, static_cast<int>(pan.H / 2));
            EXPECT_NEAR(seen, expected, 0.5) << "frame " << f;
            // A pan onward moves the bar steadily back, never forth.
            if (f > 0) EXPECT_LT(seen, previous) << "frame " << f;
            previous = seen;
        }
    }
}

// The peak signal-to-noise ratio of two frames' luma, in dB (99 for equal pictures).
double luma_psnr(const Frames& a, const Frames& b, std::size_t frame) {
    const std::string_view pa = a.plane(frame, 0);
    const std::string_view pb = b.plane(frame, 0);
    double squares = 0;
    for (std::size_t k = 0; k < pa.size() && k < pb.size(); ++k) {
        const double d = static_cast<unsigned char>(pa[k]) - static_cast<double>(static_cast<unsigned char>(pb[k]));
        squares += d * d;
    }
    const double mse = squares / static_cast<double>(std::max<std::size_t>(pa.size(), 1));
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// A reference for a path of two keys played linearly over one second: the whole source upscaled
// four times, the exact window of each frame taken from it with cubic sampling and scaled to the
// target, the most careful form of the camera's resampling that ffmpeg offers.
std::string reference_camera(const CameraKey& from, const CameraKey& to, double sw, double sh, std::uint32_t W,
                             std::uint32_t H, std::uint32_t fps) {
    const std::string u = "clip((on-1)/" + std::to_string(fps) + ",0,1)";
    const auto lerp = [&](double a, double b) {
        return "(" + format_expr_number(a) + "+(" + format_expr_number(b - a) + ")*" + u + ")";
    };
    const double cw = std::min(sw, sh * W / H);
    const double ch = cw * H / W;
    const std::string zoom = lerp(from.zoom, to.zoom);
    const auto edges = [&](double c0, double c1, double base, double extent) {
        const std::string size = "(" + format_expr_number(base) + "/" + zoom + ")";
        const std::string start = "clip(" + lerp(c0, c1) + "*" + format_expr_number(extent) + "-" + size + "/2,0," +
                                  format_expr_number(extent) + "-" + size + ")";
        return std::pair{"(" + start + ")*4", "(" + start + "+" + size + ")*4"};
    };
    const auto [x0, x1] = edges(from.cx, to.cx, cw, sw);
    const auto [y0, y1] = edges(from.cy, to.cy, ch, sh);
    return "scale=" + format_expr_number(4 * sw) + ":" + format_expr_number(4 * sh) +
           ":flags=bicubic,perspective=x0='" + x0 + "':y0='" + y0 + "':x1='" + x1 + "':y1='" + y0 + "':x2='" + x0 +
           "':y2='" + y1 + "':x3='" + x1 + "':y3='" + y1 +
           "':sense=source:eval=frame:interpolation=cubic,scale=" + std::to_string(W) + ":" + std::to_string(H) +
           ":flags=bicubic";
}

TEST_F(FilterRun, MovingCameraPathsMatchACarefulReferenceOnEveryFrame) {
    // A softened test card (hard edges, text, gradients) moved by a pan, a slow drift and pushes
    // to zoom 2 and 4 into a portrait frame. Every frame of the camera's chain must stay within
    // 40 dB of the reference: a window resampled bilinearly where it is stretched to several
    // times its size, or off by a pixel or a frame, falls below it.
    constexpr std::uint32_t fps = 12, W = 270, H = 480, sw = 320, sh = 180;
    constexpr std::uint64_t frames = 12;
    const std::string card = "testsrc2=s=320x180:r=12:d=1,gblur=sigma=0.8,format=yuv420p";
    struct Move {
        const char* name;
        CameraKey from;
        CameraKey to;
    };
    const Move moves[] = {{"pan", {0.0, 1.2, 0.35, 0.5}, {1.0, 1.2, 0.65, 0.45}},
                          {"drift", {0.0, 1.1, 0.48, 0.5}, {1.0, 1.15, 0.52, 0.5}},
                          {"push2", {0.0, 1.0, 0.5, 0.5}, {1.0, 2.0, 0.5, 0.5}},
                          {"push4", {0.0, 1.0, 0.5, 0.5}, {1.0, 4.0, 0.5, 0.5}}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        auto chain = camera_path_filter_for_size("src", "out", sw, sh, {move.from, move.to}, W, H, fps, frames);
        ASSERT_TRUE(chain) << chain.error().display();
        Frames played = run_and_read(card + "[src];" + *chain, std::string(move.name) + "_played", frames, W, H, false);
        Frames reference =
            run_and_read(card + "," + reference_camera(move.from, move.to, sw, sh, W, H, fps) + ",setsar=1[out]",
                         std::string(move.name) + "_reference", frames, W, H, false);
        ASSERT_EQ(played.count(), frames);
        ASSERT_EQ(reference.count(), frames);
        keep_grab(std::string(move.name) + "_played", frames - 1);
        double worst = 99;
        for (std::size_t f = 0; f < frames; ++f) worst = std::min(worst, luma_psnr(played, reference, f));
        RecordProperty(std::string(move.name) + "_worst_psnr", std::to_string(worst));
        EXPECT_GT(worst, 40.0);
    }
}

TEST_F(FilterRun, CameraPathFailures) {
    const auto missing = dir_.path() / "missing.mp4";
    auto over_missing = camera_path_filter("0:v", "out", missing, {{0.0, 1.0, 0.5, 0.5}}, 1080, 1920, 30, 30);
    ASSERT_FALSE(over_missing);
    EXPECT_EQ(over_missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(over_missing.error().message(), "Video missing: " + missing.string());

    auto empty = camera_path_filter("0:v", "out", source().clip, {}, 1080, 1920, 30, 30);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(empty.error().display(), "camera path is empty");
}

// One effect over the clip in the window 0.8 s to 1.2 s (frames 20 to 30).
struct EffectCase {
    EffectKind kind;
    const char* name;
};

TEST_F(FilterRun, EveryEffectKindActsInsideItsWindowOnly) {
    const Frames& src = source().frames;
    const EffectCase kinds[] = {{EffectKind::shake, "shake"},         {EffectKind::flash, "flash"},
                                {EffectKind::lightLeak, "lightleak"}, {EffectKind::rgbSplit, "rgbsplit"},
                                {EffectKind::zoomBlur, "zoomblur"},   {EffectKind::desaturate, "desaturate"}};
    constexpr std::size_t before = 10, inside = 25, after = 40;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<std::string> chains;
        auto last = scene_effect_filters({Effect{kind.kind, 0.8, 0.4, 1.0}}, "pfx", clip_w, clip_h, 25, 2.0, chains);
        ASSERT_EQ(last, "fx0");
        const std::string graph =
            "[0:v]format=yuv420p[pfx];" + test_run::join(chains, ";") + ";[fx0]format=yuv420p[out]";
        Frames out = run_and_read(graph, kind.name, clip_frames, clip_w, clip_h);
        ASSERT_EQ(out.count(), clip_frames);
        for (auto f : {before, inside, after}) keep_grab(kind.name, f);

        const double diff_in = test_run::frame_diff(out, inside, src, inside);
        if (kind.kind == EffectKind::rgbSplit) {
            // Through RGB and back the picture moves by a rounding step outside the window.
            EXPECT_LT(test_run::frame_diff(out, before, src, before), 1.5);
            EXPECT_LT(test_run::frame_diff(out, after, src, after), 1.5);
            EXPECT_GT(diff_in, 2 * test_run::frame_diff(out, before, src, before) + 0.3);
        } else {
            EXPECT_TRUE(test_run::same_bytes(out.pictures[before], src.pictures[before]));
            EXPECT_TRUE(test_run::same_bytes(out.pictures[after], src.pictures[after]));
            EXPECT_GT(diff_in, 1.0);
        }
        if (kind.kind == EffectKind::flash) {
            EXPECT_GT(test_run::mean(out.plane(inside, 0)), test_run::mean(src.plane(inside, 0)) + 10);
        }
        if (kind.kind == EffectKind::lightLeak) {
            EXPECT_GT(test_run::mean(out.plane(inside, 2)), test_run::mean(src.plane(inside, 2)) + 2);
        }
        if (kind.kind == EffectKind::desaturate) {
            // Saturation 0: every chroma sample is 128 inside the window and only there.
            for (int p : {1, 2}) {
                auto in_plane = out.plane(inside, p);
                EXPECT_TRUE(std::all_of(in_plane.begin(), in_plane.end(), [](char c) { return c == char(128); }));
                auto out_plane = out.plane(before, p);
                EXPECT_FALSE(std::all_of(out_plane.begin(), out_plane.end(), [](char c) { return c == char(128); }));
            }
            EXPECT_TRUE(test_run::same_bytes(out.plane(inside, 0), src.plane(inside, 0)));
        }
    }
}

TEST_F(FilterRun, AllSixEffectsChainInOneGraph) {
    std::vector<Effect> effects = {{EffectKind::shake, 0.1, 0.3, 0.8},     {EffectKind::flash, 0.4, 0.2, 1.0},
                                   {EffectKind::lightLeak, 0.5, 0.6, 0.5}, {EffectKind::rgbSplit, 1.0, 0.3, 0.6},
                                   {EffectKind::zoomBlur, 1.2, 0.3, 0.5},  {EffectKind::desaturate, 1.5, 0.4, 1.0}};
    std::vector<std::string> chains = {"[0:v]format=yuv420p[pfx]"};
    auto last = scene_effect_filters(effects, "pfx", clip_w, clip_h, 25, 2.0, chains);
    ASSERT_EQ(last, "fx5");
    ASSERT_EQ(chains.size(), 7u);
    Frames out = run_and_read(test_run::join(chains, ";") + ";[fx5]null[out]", "all_six", clip_frames, clip_w, clip_h);
    ASSERT_EQ(out.count(), clip_frames);
    for (std::size_t f : {5u, 12u, 20u, 27u, 34u, 42u}) keep_grab("all_six", f);
}

}  // namespace
}  // namespace qb::render
