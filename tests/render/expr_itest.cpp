// The expression builders, entrance filters, overlay steps and encoder arguments run by ffmpeg:
// the values it computes per frame are the keyed values, and the pictures move as they should.
#include <cmath>

#include <gtest/gtest.h>

#include "render/assembly.hpp"
#include "render/expr.hpp"
#include "render/filter_run.hpp"
#include "render/filters.hpp"
#include "timeline/motion.hpp"

namespace qb::render {
namespace {

using test_run::clip_fps;
using test_run::clip_frames;
using test_run::clip_h;
using test_run::clip_w;
using test_run::FilterRun;
using test_run::Frames;
using timeline::CameraKey;

// A 16 x 16 picture whose luma is `expr` of the time T, 2 s at 25 fps.
std::string luma_graph(const std::string& expr) {
    return "color=c=black:s=16x16:r=25:d=2,format=yuv420p,geq=lum='" + expr + "':cb=128:cr=128[out]";
}

double linear_at(const std::vector<LinearKey>& keys, double t) {
    for (std::size_t k = 1; k < keys.size(); ++k)
        if (t < keys[k].first || k + 1 == keys.size()) {
            auto [t0, y0] = keys[k - 1];
            auto [t1, y1] = keys[k];
            return y0 + (y1 - y0) * (t - t0) / (t1 - t0);
        }
    return keys.back().second;
}

TEST_F(FilterRun, PiecewiseLinearValuesFollowTheirKeys) {
    const std::vector<LinearKey> keys = {{0.0, 40.0}, {0.6, 200.0}, {1.2, 120.0}, {1.6, 120.0}, {2.0, 60.0}};
    Frames out = run_and_read(luma_graph(piecewise_linear_expr("T", keys)), "linear", clip_frames, 16, 16, false);
    ASSERT_EQ(out.count(), clip_frames);
    for (std::size_t f = 0; f < clip_frames; ++f)
        EXPECT_NEAR(out.y(f, 8, 8), linear_at(keys, f / 25.0), 1.0) << "frame " << f;
}

TEST_F(FilterRun, CubicTermsMatchTheSampledPath) {
    // The path's zoom channel carries the values; ffmpeg must compute what the sampler says,
    // and hold the end values outside the keys.
    const std::vector<CameraKey> keys = {
        {0.2, 40, 0.5, 0.5}, {0.6, 200, 0.5, 0.5}, {1.0, 100, 0.5, 0.5}, {1.0, 150, 0.5, 0.5}, {1.6, 150, 0.5, 0.5}};
    auto expr = piecewise_expr_terms(
        keys, [](const CameraKey& k) { return k.zoom; }, "T");
    Frames out = run_and_read(luma_graph(expr), "cubic", clip_frames, 16, 16, false);
    ASSERT_EQ(out.count(), clip_frames);
    for (std::size_t f = 0; f < clip_frames; ++f) {
        double t = f / 25.0;
        auto want = timeline::sample_camera_path(keys, t);
        ASSERT_TRUE(want);
        EXPECT_NEAR(out.y(f, 8, 8), want->zoom, 1.0) << "frame " << f;
    }
}

TEST_F(FilterRun, EasedCameraMovePlaysInZoompan) {
    const Frames& src = source().frames;
    timeline::Layer layer;
    layer.motion = {timeline::MotionKind::linear, {1.0, 0.5, 0.5}, {2.0, 0.5, 0.5}, timeline::Easing::outCubic};
    auto eased = easing_expr(layer, 25, 1.2);
    const std::string zoompan = "[0:v]zoompan=z='" + eased.zoom + "':x='(" + eased.cx + ")*iw-iw/zoom/2':y='(" +
                                eased.cy + ")*ih-ih/zoom/2':d=1:s=108x192:fps=25[out]";
    Frames moved = run_and_read(zoompan, "zoompan", clip_frames, clip_w, clip_h);
    Frames window =
        run_and_read("[0:v]crop=54:96:27:48,scale=108:192:flags=bicubic[out]", "window", clip_frames, clip_w, clip_h);
    ASSERT_EQ(moved.count(), clip_frames);
    for (std::size_t f : {0u, 10u, 40u}) keep_grab("zoompan", f);
    double start = test_run::frame_diff(moved, 0, src, 0);
    double end = test_run::frame_diff(moved, 40, window, 40);
    EXPECT_LT(start, 6.0);
    EXPECT_LT(end, 8.0);
    EXPECT_GT(test_run::frame_diff(moved, 40, src, 40), 2 * end);
    // Ease-out: a quarter of the way through the time the zoom is well past a quarter.
    EXPECT_GT(test_run::frame_diff(moved, 8, src, 8), test_run::frame_diff(moved, 8, window, 8));
}

TEST_F(FilterRun, EntranceFiltersScaleFadeAndDelay) {
    const Frames& src = source().frames;
    const std::string black = "color=c=black:s=108x192:r=25:d=2[bg];";
    const std::string centred = "[bg][l]overlay=x='(W-w)/2':y='(H-h)/2':eval=frame:eof_action=pass:format=auto[out]";

    timeline::Layer scale_in;
    scale_in.enter = timeline::LayerEnter::scaleIn;
    scale_in.enter_duration = 0.5;
    auto scale_filters = layer_entry_expr(scale_in, 0, clip_fps, false);
    ASSERT_EQ(scale_filters.size(), 1u);
    Frames scaled = run_and_read("[0:v]" + test_run::join(scale_filters, ",") + "[l];" + black + centred, "scale_in",
                                 clip_frames, clip_w, clip_h);
    ASSERT_EQ(scaled.count(), clip_frames);
    for (std::size_t f : {0u, 6u, 25u}) keep_grab("scale_in", f);
    // At the start the picture is 62 % of its size, in the middle of black; after the entrance
    // it fills the frame again.
    EXPECT_EQ(scaled.y(0, 2, 2), 16);
    EXPECT_EQ(scaled.y(0, clip_w - 3, clip_h - 3), 16);
    EXPECT_NE(scaled.y(0, clip_w / 2, clip_h / 2), 16);
    EXPECT_LT(test_run::frame_diff(scaled, 25, src, 25), 2.0);

    timeline::Layer pop;
    pop.enter = timeline::LayerEnter::pop;
    pop.enter_duration = 0.5;
    auto pop_filters = layer_entry_expr(pop, 0, clip_fps, true);
    ASSERT_EQ(pop_filters.size(), 2u);
    Frames popped = run_and_read("[0:v]format=yuva420p," + test_run::join(pop_filters, ",") + "[l];" + black + centred,
                                 "pop", clip_frames, clip_w, clip_h);
    ASSERT_EQ(popped.count(), clip_frames);
    for (std::size_t f : {0u, 4u, 8u, 25u}) keep_grab("pop", f);
    // Faded in from nothing; past the entrance the whole picture.
    EXPECT_LT(test_run::mean(popped.plane(0, 0)), 17.0);
    EXPECT_LT(test_run::frame_diff(popped, 25, src, 25), 2.0);

    timeline::Layer fade;
    fade.enter = timeline::LayerEnter::fade;
    fade.enter_duration = 0.3;
    fade.opacity = 0.5;
    auto fade_filters = layer_entry_expr(fade, 30, clip_fps, true);
    ASSERT_EQ(fade_filters.size(), 3u);
    Frames faded = run_and_read("[0:v]format=yuva420p," + test_run::join(fade_filters, ",") + "[l];" + black +
                                    "[bg][l]overlay=0:0:eof_action=pass:format=auto[out]",
                                "fade", clip_frames, clip_w, clip_h);
    ASSERT_EQ(faded.count(), clip_frames);
    for (std::size_t f : {20u, 45u}) keep_grab("fade", f);
    // Nothing before 1.2 s (frame 30); after the fade the layer shows at half its strength over
    // black. At 1.8 s the layer's own clock reads 0.6 s, its frame 15.
    auto luma = faded.plane(20, 0);
    EXPECT_TRUE(std::all_of(luma.begin(), luma.end(), [](char c) { return c == char(16); }));
    EXPECT_NEAR(test_run::mean(faded.plane(45, 0)), (test_run::mean(src.plane(15, 0)) + 16) / 2, 2.0);
}

TEST_F(FilterRun, OverlayStepsFollowTheirWindowsAndMove) {
    const Frames& src = source().frames;
    const auto windows = enable_window_exprs({{0.2, 0.6}, {1.2, 1.6}}, clip_fps, clip_frames);
    const std::string enable = test_run::join(windows, "+");
    const std::string x = lerp_expr(10, 90, "clip(t/2,0,1)");
    std::vector<std::string> chains = {"[0:v]format=yuv420p[v]", "color=c=white:s=10x10:r=25:d=2[l3src]"};
    std::string current = "v";
    overlay_step({"l3", x, "20", enable}, chains, current, "l3src", "c");
    ASSERT_EQ(current, "l3co");
    Frames out = run_and_read(test_run::join(chains, ";") + ";[l3co]null[out]", "overlay", clip_frames, clip_w, clip_h);
    ASSERT_EQ(out.count(), clip_frames);
    for (std::size_t f : {10u, 22u, 35u}) keep_grab("overlay", f);
    // At 0.4 s the box sits at x 26; at 1.4 s at x 66; between the windows it is gone.
    EXPECT_GE(out.y(10, 30, 25), 230);
    EXPECT_GE(out.y(35, 70, 25), 230);
    EXPECT_EQ(out.y(35, 30, 25), src.y(35, 30, 25));
    EXPECT_TRUE(test_run::same_bytes(out.pictures[22], src.pictures[22]));
}

TEST_F(FilterRun, X264ArgumentsEncodeTheClip) {
    struct Encode {
        const char* name;
        RenderOptions options;
    };
    RenderOptions preview;
    preview.fast = true;
    RenderOptions final_render;
    final_render.video_kbps = 400;
    for (const auto& [name, options] : {Encode{"preview", preview}, Encode{"final", final_render}}) {
        SCOPED_TRACE(name);
        const auto output = dir_.path() / (std::string(name) + ".mp4");
        std::vector<std::string> args = {"-y", "-i", source().clip.string()};
        auto encoder = x264_encoder_args(options, 25);
        args.insert(args.end(), encoder.begin(), encoder.end());
        args.push_back(output.string());
        auto run = ffmpeg::run_ffmpeg_capture(test::system_ffmpeg(), dir_.path(), args);
        ASSERT_TRUE(run) << run.error().display();
        EXPECT_EQ(probe_counts(output).frames, clip_frames);
        auto out = platform::run_process(
            {.argv = {test::system_ffprobe().string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,profile,pix_fmt", "-of", "csv=p=0", output.string()}});
        ASSERT_TRUE(out && out->exit.success());
        EXPECT_EQ(out->stdout_text, "h264,High,yuv420p\n");
    }
}

}  // namespace
}  // namespace qb::render
