// Whole scenes built by build_scene_graph and rendered by ffmpeg from the work folder, as the
// segment renderer runs them: exact frame counts, and pictures that show each layer kind, fit,
// placement, entrance, camera, cut-out, grade, effect, overlay and caption where it belongs.
// Grabs of the frames a test looks at are kept under test-artefacts/render/.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "layer_json.hpp"
#include "render/expr.hpp"
#include "render/filter_run.hpp"
#include "render/scene_graph.hpp"
#include "support/media_maker.hpp"

namespace qb::render {
namespace {

using test_run::Frames;
using Json = nlohmann::json;
using namespace layer_json;

constexpr std::uint32_t W = 216;
constexpr std::uint32_t H = 384;
constexpr std::uint32_t fps = 25;

// The media the scenes draw from, each made on first use in a folder shared by the tests of
// one process.
const std::filesystem::path& media_dir() {
    static const test::TempDir dir;
    return dir.path();
}

std::filesystem::path media_path(const char* name) { return media_dir() / name; }

std::filesystem::path made(const char* name, std::vector<std::string> args) {
    auto file = test::make_once_with_ffmpeg(std::move(args), media_path(name));
    EXPECT_TRUE(file) << file.error().display();
    return media_path(name);
}

// 320 x 180, a busy test picture.
std::filesystem::path still() {
    return made("still.png", {"-f", "lavfi", "-i", "testsrc2=s=320x180", "-frames:v", "1", "-update", "1"});
}
// 2 s of moving test picture, 320 x 180.
std::filesystem::path clip() {
    return made("clip.mp4",
                {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}
// The same, 1 s.
std::filesystem::path short_clip() {
    return made("short.mp4",
                {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}
// 2 s of grey matte: a white disc in the middle of the clip's picture.
std::filesystem::path matte() {
    return made("matte.mp4", {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=25:d=2", "-vf",
                              "geq=lum='if(lt(hypot(X-160,Y-90),20),255,0)':cb=128:cr=128", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p"});
}
// A transparent clip of the frame's size with one opaque square of 40 pixels.
std::filesystem::path square_clip(const char* name, const char* rgb, int x, int y, double seconds) {
    return made(name, {"-f", "lavfi", "-i",
                       fmt::format("color=c=black@0.0:s={}x{}:r={}:d={},format=rgba,geq={}:a='if(between(X,{},{})*"
                                   "between(Y,{},{}),255,0)'",
                                   W, H, fps, seconds, rgb, x, x + 39, y, y + 39),
                       "-c:v", "qtrle", "-pix_fmt", "argb"});
}
// The native overlay: a yellow square at the top left for 2 s.
std::filesystem::path native_clip() {
    return square_clip("motion_0123456789abcdef01234567.mov", "r='255':g='255':b='0'", 8, 8, 2);
}
// The HTML parts: a red square low on the left, then a blue one low on the right, 1 s each.
std::filesystem::path part0() { return square_clip("part0.mov", "r='255':g='0':b='0'", 8, 300, 1); }
std::filesystem::path part1() { return square_clip("part1.mov", "r='0':g='0':b='255'", 160, 300, 1); }

// Pixels brighter than a threshold in the luma plane: how many and where.
struct Bright {
    int count = 0;
    int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
    double cx() const { return (x0 + x1) / 2.0; }
    double cy() const { return (y0 + y1) / 2.0; }
};

Bright bright(const Frames& f, std::size_t frame, int threshold = 60) {
    Bright b;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (f.y(frame, x, y) > threshold) {
                ++b.count;
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

int chroma(const Frames& f, std::size_t frame, int plane, int x, int y) {
    return static_cast<unsigned char>(f.plane(frame, plane)[static_cast<std::size_t>((y / 2) * (f.width / 2) + x / 2)]);
}

double region_luma(const Frames& f, std::size_t frame, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += f.y(frame, x, y);
    return sum / ((x1 - x0) * (y1 - y0));
}

class SceneRender : public test_run::FilterRun {
protected:
    // The filter runs' own source clip is not needed here.
    void SetUp() override {
        // The work folder sits two levels below the render folder, whose fonts the captions use.
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(dir_.path() / "fonts");
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   dir_.path() / "fonts" / "DejaVuSans.ttf");
        for (const char* name : {"still.png", "clip.mp4", "short.mp4", "matte.mp4"})
            sources_[media_path(name).string()] = {.has_video = true};
    }

    SceneGraphInputs inputs(std::uint64_t frames) {
        return SceneGraphInputs{.width = W,
                                .height = H,
                                .fps = fps,
                                .frames = frames,
                                .sources = sources_,
                                .focus = focus_,
                                .fonts_dir = "../../fonts",
                                .work_dir = work_,
                                .picture_prefix = "s0"};
    }

    // Builds and renders one scene as the segment renderer does: the graph in a file of the work
    // folder, ffmpeg run there. Checks ffprobe's frame count and the size, and reads the frames.
    Frames render(const timeline::Scene& scene, const SceneGraphInputs& in, const std::string& name) {
        auto graph = build_scene_graph(scene, in);
        EXPECT_TRUE(graph) << name << ": " << graph.error().display();
        if (!graph) return {};
        const std::string graph_name = "scene_" + name + ".graph.txt";
        EXPECT_TRUE(base::write_file_atomic(work_ / graph_name, graph->graph));
        std::vector<std::string> args = {"-y"};
        args.insert(args.end(), graph->args.begin(), graph->args.end());
        auto file_args = ffmpeg::filter_complex_file_args(test::system_ffmpeg(), graph_name);
        EXPECT_TRUE(file_args);
        if (!file_args) return {};
        args.insert(args.end(), file_args->begin(), file_args->end());
        args.insert(args.end(), {"-map", "[out]", "-c:v", "rawvideo", "-pix_fmt", "yuv420p", name + ".nut"});
        auto run = ffmpeg::run_ffmpeg_capture(test::system_ffmpeg(), work_, args);
        EXPECT_TRUE(run) << name << ": " << run.error().display() << "\n" << graph->graph;
        if (!run) return {};
        const auto output = work_ / (name + ".nut");
        auto counted = probe_counts(output);
        EXPECT_EQ(counted.frames, in.frames) << name;
        EXPECT_EQ(counted.width, static_cast<int>(in.width)) << name;
        EXPECT_EQ(counted.height, static_cast<int>(in.height)) << name;
        outputs_[name] = output;
        Frames frames = read_frames(output, in.width, in.height);
        EXPECT_EQ(frames.count(), in.frames) << name;
        return frames;
    }

    // The frames of a rendered segment of width x height.
    static Frames read_frames(const std::filesystem::path& file, std::uint32_t width = W, std::uint32_t height = H) {
        Frames frames;
        frames.width = static_cast<int>(width);
        frames.height = static_cast<int>(height);
        auto out = platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                                   file.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"}});
        EXPECT_TRUE(out && out->exit.success()) << "decoding " << file;
        if (!out) return frames;
        const std::size_t size = std::size_t{width} * height * 3 / 2;
        for (std::size_t at = 0; at + size <= out->stdout_text.size(); at += size)
            frames.pictures.push_back(out->stdout_text.substr(at, size));
        return frames;
    }

    Frames render(const timeline::Scene& scene, std::uint64_t frames, const std::string& name) {
        return render(scene, inputs(frames), name);
    }

    Frames entering(const char* enter);

    std::filesystem::path work_ = dir_.path() / "render" / "work";
    SourceMap sources_;
    FocusTable focus_;
};

TEST_F(SceneRender, AVideoAtSpeedTwoHoldsItsLastFrameWhenItsSourceEndsEarly) {
    // One second of source at twice the rate lasts half a second of a 1.6 s layer.
    Frames f = render(scene_of({layer_from({{"source", video(short_clip(), 0, 2)}})}), 40, "speed2");
    ASSERT_EQ(f.count(), 40u);
    EXPECT_GT(test_run::frame_diff(f, 0, f, 6), 3.0);
    EXPECT_TRUE(test_run::same_bytes(f.pictures[20], f.pictures[39]));
    keep_grab("speed2", 6);
}

TEST_F(SceneRender, StillsHoldOrMoveSmoothlyToTheirTarget) {
    const auto still_file = still();
    Frames held = render(scene_of({layer_from({{"source", image(still_file)}})}), 30, "still");
    Frames moving = render(
        scene_of({layer_from({{"source", image(still_file)}, {"motion", move(1, 0.5, 1.5, 0.6, "linear", "linear")}})}),
        30, "still_move");
    // A punch-in reaches its framing after 0.25 s and holds it; framed there without a move, the
    // picture is the same.
    Json punch = move(1, 0.5, 1.5, 0.6, "linear", "outCubic");
    punch["kind"] = "punchIn";
    Frames punched = render(scene_of({layer_from({{"source", image(still_file)}, {"motion", punch}})}), 30, "punch");
    Json target = move(1.5, 0.6, 1.5, 0.6);
    target["kind"] = "static";
    Frames at_target =
        render(scene_of({layer_from({{"source", image(still_file)}, {"motion", target}})}), 30, "target");
    ASSERT_EQ(moving.count(), 30u);
    ASSERT_EQ(punched.count(), 30u);
    ASSERT_EQ(at_target.count(), 30u);
    keep_grab("still_move", 0);
    keep_grab("still_move", 29);
    EXPECT_TRUE(test_run::same_bytes(held.pictures[0], held.pictures[29]));
    EXPECT_GT(test_run::frame_diff(moving, 0, moving, 29), 5.0);
    // The picture changes on every frame of the move: it never stalls on a whole-pixel step.
    for (std::size_t k = 0; k + 1 < 30; ++k)
        EXPECT_GT(test_run::frame_diff(moving, k, moving, k + 1), 0.05) << "frames " << k << " and " << k + 1;
    EXPECT_LT(test_run::frame_diff(moving, 0, held, 0), 4.0);
    EXPECT_GT(test_run::frame_diff(punched, 0, punched, 8), 5.0);
    EXPECT_LT(test_run::frame_diff(punched, 29, at_target, 0), 4.0);
    EXPECT_TRUE(test_run::same_bytes(punched.pictures[10], punched.pictures[29]));
}

TEST_F(SceneRender, AColourLayerFillsItsWindowOnly) {
    Frames f =
        render(scene_of({layer_from({{"source", color("#3366CC")}, {"start", 0.4}, {"duration", 0.4}})}), 30, "colour");
    ASSERT_EQ(f.count(), 30u);
    EXPECT_NEAR(test_run::mean(f.plane(5, 0)), 16, 0.5);
    EXPECT_NEAR(test_run::mean(f.plane(12, 0)), 100, 8);
    EXPECT_GT(chroma(f, 12, 1, 100, 100), 150);  // blue
    EXPECT_NEAR(test_run::mean(f.plane(25, 0)), 16, 0.5);
}

TEST_F(SceneRender, FitsOfALandscapeStillInAPortraitFrame) {
    const auto still_file = still();
    Frames cover = render(scene_of({layer_from({{"source", image(still_file)}, {"fit", "cover"}})}), 25, "cover");
    Frames contain = render(scene_of({layer_from({{"source", image(still_file)}, {"fit", "contain"}})}), 25, "contain");
    Frames blur = render(scene_of({layer_from({{"source", image(still_file)}, {"fit", "blurFill"}})}), 25, "blurfill");
    Frames parallax = render(
        scene_of(
            {layer_from({{"source", image(still_file)}, {"fit", "blurFill"}, {"motion", move(1, 0.5, 1.3, 0.6)}})}),
        25, "parallax");
    Frames video_blur =
        render(scene_of({layer_from({{"source", video(clip())}, {"fit", "blurFill"}})}), 25, "video_blurfill");
    for (const char* name : {"cover", "contain", "blurfill", "parallax", "video_blurfill"}) keep_grab(name, 12);
    ASSERT_EQ(parallax.count(), 25u);
    // The contained picture leaves black bars above and below; a blurred fill fills them, and
    // the parallax form moves both layers.
    EXPECT_NEAR(region_luma(contain, 12, 0, 0, W, 60), 16, 1);
    EXPECT_GT(region_luma(blur, 12, 0, 0, W, 60), 30);
    EXPECT_GT(region_luma(video_blur, 12, 0, 0, W, 60), 30);
    EXPECT_GT(region_luma(cover, 12, 0, 0, W, 60), 30);
    EXPECT_GT(region_luma(parallax, 0, 0, 0, W, 60), 30);
    EXPECT_GT(test_run::frame_diff(parallax, 0, parallax, 24), 3.0);
    EXPECT_TRUE(test_run::same_bytes(blur.pictures[0], blur.pictures[24]));
    // In the middle row the blurred fill shows the contained picture.
    EXPECT_LT(std::abs(region_luma(blur, 12, 20, 180, 196, 204) - region_luma(contain, 12, 20, 180, 196, 204)), 4);
}

// Decoded RGBA bytes of a PNG file.
std::string rgba_of(const std::filesystem::path& png) {
    auto out = platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                               png.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}});
    EXPECT_TRUE(out && out->exit.success()) << png;
    return out ? out->stdout_text : std::string();
}

// Compares a layer picture with its snapshot in tests/fixtures/render/layer_pictures (written
// there instead with QB_REBASELINE=1): same size and every channel within 2 of it.
void expect_snapshot(const std::filesystem::path& made, const std::string& snapshot) {
    const auto fixture = std::filesystem::path(test::fixtures_dir) / "render" / "layer_pictures" / snapshot;
    if (const char* re = std::getenv("QB_REBASELINE"); re && std::string(re) == "1") {
        std::filesystem::create_directories(fixture.parent_path());
        std::filesystem::copy_file(made, fixture, std::filesystem::copy_options::overwrite_existing);
        return;
    }
    const std::string a = rgba_of(made);
    const std::string b = rgba_of(fixture);
    ASSERT_EQ(a.size(), b.size()) << snapshot;
    int worst = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        worst = std::max(worst, std::abs(static_cast<unsigned char>(a[k]) - static_cast<unsigned char>(b[k])));
    EXPECT_LE(worst, 2) << snapshot;
}

TEST_F(SceneRender, APlacedCardWithRoundedMaskBorderShadowAndRotation) {
    const Json card = {{"source", color("#F0F0F0")},
                       {"rect", {{"x", 0.15}, {"y", 0.3}, {"w", 0.7}, {"h", 0.3}}},
                       {"mask", {{"type", "rounded"}, {"radius", 120}}},
                       {"border", {{"width", 20}, {"color", "#FFCC00"}}},
                       {"shadow", 1.2},
                       {"rotation", 8}};
    Frames f = render(scene_of({layer_from({{"source", color("#606060")}}), layer_from(card)}), 25, "card");
    ASSERT_EQ(f.count(), 25u);
    keep_grab("card", 12);
    const int bg = f.y(12, 5, 5);
    // The card is centred at (108, 172.8), 152 x 116, turned 8 degrees clockwise.
    EXPECT_GT(f.y(12, 108, 173), 200);
    EXPECT_NEAR(f.y(12, 5, 380), bg, 2);  // far outside
    // The drop shadow darkens the background just below the border's bottom middle.
    EXPECT_LT(f.y(12, 108, 237), bg - 8);
    // The yellow border runs along the card's top edge.
    int yellow = 0;
    for (int y = 100; y < 125; ++y)
        if (f.y(12, 108, y) > 150 && chroma(f, 12, 1, 108, y) < 100) ++yellow;
    EXPECT_GE(yellow, 2);
    // The rounded corner: where a square card's top-left corner would be, neither card nor border.
    EXPECT_LT(f.y(12, 42, 107), 150);

    expect_snapshot(work_ / "s0_l1_shadow.png", "card_shadow.png");
    expect_snapshot(work_ / "s0_l1_mask.png", "card_mask.png");
    expect_snapshot(work_ / "s0_l1_border.png", "card_border.png");

    // A blurred fill under a circle mask: their inner labels begin alike and still connect.
    Frames circle = render(scene_of({layer_from({{"source", video(clip())},
                                                 {"fit", "blurFill"},
                                                 {"rect", {{"x", 0.2}, {"y", 0.3}, {"w", 0.6}, {"h", 0.3375}}},
                                                 {"mask", {{"type", "circle"}}},
                                                 {"shadow", 0.5},
                                                 {"rotation", -12}})}),
                           25, "circle");
    ASSERT_EQ(circle.count(), 25u);
    keep_grab("circle", 12);
    EXPECT_NEAR(circle.y(12, 50, 140), 16, 3);  // outside the circle, inside its box
}

// A bright card at (65 .. 151, 134 .. 250) of the frame, entering at 0.2 s over 0.4 s.
Frames SceneRender::entering(const char* enter) {
    const Json rect = {{"x", 0.3}, {"y", 0.35}, {"w", 0.4}, {"h", 0.3}};
    Frames f = render(
        scene_of({layer_from(
            {{"source", color("#F0F0F0")}, {"rect", rect}, {"start", 0.2}, {"enter", enter}, {"enterDuration", 0.4}})}),
        25, std::string("enter_") + enter);
    EXPECT_EQ(f.count(), 25u) << enter;
    if (f.count() != 25u) return f;
    // Nothing shows before the layer's start; once in, the card sits in its place.
    EXPECT_EQ(bright(f, 4).count, 0) << enter;
    const Bright in_place = bright(f, 24);
    EXPECT_NEAR(in_place.cx(), 108, 2) << enter;
    EXPECT_NEAR(in_place.cy(), 192, 2) << enter;
    return f;
}

TEST_F(SceneRender, EntrancesThatSlide) {
    const Bright placed = bright(entering("none"), 20);
    EXPECT_NEAR(placed.x0, 65, 2);
    EXPECT_NEAR(placed.x1, 151, 2);
    Frames left = entering("slideLeft");
    Frames right = entering("slideRight");
    Frames up = entering("slideUp");
    ASSERT_EQ(up.count(), 25u);
    keep_grab("enter_slideLeft", 6);
    // Two frames in (0.08 s of 0.4 s), each is still on its way.
    EXPECT_GT(bright(left, 7).cx(), placed.cx() + 30);
    EXPECT_LT(bright(right, 7).cx(), placed.cx() - 30);
    EXPECT_GT(bright(up, 7).cy(), placed.cy() + 15);
}

TEST_F(SceneRender, EntrancesThatFadeGrowOrWipe) {
    const Bright placed = bright(entering("none"), 20);
    Frames fade = entering("fade");
    Frames scale_in = entering("scaleIn");
    Frames pop = entering("pop");
    Frames reveal = entering("maskReveal");
    ASSERT_EQ(reveal.count(), 25u);
    keep_grab("enter_maskReveal", 10);
    keep_grab("enter_pop", 8);
    EXPECT_LT(test_run::mean(fade.plane(7, 0)), test_run::mean(fade.plane(20, 0)) - 5);
    EXPECT_LT(bright(scale_in, 7).count, placed.count * 0.9);
    EXPECT_LT(bright(pop, 7).count, placed.count * 0.9);
    EXPECT_GT(bright(pop, 7).count, 0);
    // Half-way through the wipe the left part shows and the right part does not yet.
    const Bright wiping = bright(reveal, 10);
    EXPECT_NEAR(wiping.x0, placed.x0, 2);
    EXPECT_LT(wiping.x1, placed.x1 - 20);
    EXPECT_GT(wiping.x1, placed.x0 + 20);
}

TEST_F(SceneRender, CameraPathsOverVideoAndStill) {
    const Json push = Json::array(
        {{{"t", 0}, {"zoom", 1}, {"cx", 0.5}, {"cy", 0.5}}, {{"t", 0.8}, {"zoom", 2}, {"cx", 0.4}, {"cy", 0.5}}});
    Frames v = render(scene_of({layer_from({{"source", video(clip())}, {"cameraPath", push}})}), 25, "path_video");
    Frames s = render(scene_of({layer_from({{"source", image(still())}, {"cameraPath", push}})}), 25, "path_still");
    ASSERT_EQ(s.count(), 25u);
    keep_grab("path_still", 24);
    EXPECT_GT(test_run::frame_diff(s, 0, s, 24), 5.0);
    EXPECT_GT(test_run::frame_diff(s, 5, s, 6), 0.05);
    // From the last key on the frame holds.
    EXPECT_TRUE(test_run::same_bytes(s.pictures[22], s.pictures[24]));
}

TEST_F(SceneRender, TheFilmedSubjectIsCutOutOverAGraphicBehindIt) {
    const Json still_path = Json::array({{{"t", 0}, {"zoom", 1}, {"cx", 0.5}, {"cy", 0.5}}});
    Json base = {{"source", video(clip())}, {"cameraPath", still_path}, {"subjectMatte", matte().string()}};
    const Json card = {{"source", color("#2080F0")},
                       {"rect", {{"x", 0.1}, {"y", 0.3}, {"w", 0.8}, {"h", 0.4}}},
                       {"behindSubject", true}};
    Frames cut = render(scene_of({layer_from(base), layer_from(card)}), 25, "cutout");
    Json without_matte = base;
    without_matte.erase("subjectMatte");
    Frames plain = render(scene_of({layer_from(without_matte), layer_from(card)}), 25, "no_cutout");
    Frames video_alone = render(scene_of({layer_from(without_matte)}), 25, "video_alone");
    ASSERT_EQ(cut.count(), 25u);
    ASSERT_EQ(plain.count(), 25u);
    keep_grab("cutout", 12);
    // Inside the matte's disc the subject shows over the card; beside it the card stays.
    EXPECT_NEAR(cut.y(12, 108, 192), video_alone.y(12, 108, 192), 6);
    EXPECT_NEAR(plain.y(12, 108, 192), plain.y(12, 40, 192), 3);
    EXPECT_NEAR(cut.y(12, 40, 192), plain.y(12, 40, 192), 3);
    EXPECT_GT(test_run::frame_diff(cut, 12, plain, 12), 0.5);
}

TEST_F(SceneRender, GradeAndEffects) {
    timeline::Scene graded = scene_of({layer_from({{"source", video(clip())}})});
    graded.grade.saturation = 0;
    Frames g = render(graded, 25, "graded");
    timeline::Scene flashed = graded;
    flashed.effects.push_back({timeline::EffectKind::flash, 0.4, 0.4, 1.0});
    Frames fx = render(flashed, 25, "flash");
    ASSERT_EQ(g.count(), 25u);
    ASSERT_EQ(fx.count(), 25u);
    keep_grab("flash", 11);
    for (int plane : {1, 2}) EXPECT_NEAR(test_run::mean(g.plane(12, plane)), 128, 1.5);
    EXPECT_GT(test_run::mean(fx.plane(11, 0)), test_run::mean(g.plane(11, 0)) + 10);
    EXPECT_TRUE(test_run::same_bytes(fx.pictures[2], g.pictures[2]));
    EXPECT_TRUE(test_run::same_bytes(fx.pictures[24], g.pictures[24]));
}

TEST_F(SceneRender, NativeAndHtmlOverlaysWithGrain) {
    SceneGraphInputs in = inputs(50);
    in.native_overlay = native_clip();
    in.html_overlay =
        motion::HtmlOverlay{.grain = motion::OverlayGrain{20, 0.4, 1.2}, .upscale = false, .parts = {part0(), part1()}};
    Frames f = render(scene_of({layer_from({{"source", color("#808080")}})}), in, "overlays");
    ASSERT_EQ(f.count(), 50u);
    keep_grab("overlays", 5);
    keep_grab("overlays", 40);
    // The native square all along; the first part's square in the first second, the second's after.
    for (std::size_t k : {5u, 40u}) EXPECT_GT(f.y(k, 27, 27), 180) << k;
    EXPECT_GT(chroma(f, 5, 2, 27, 320), 200);  // red
    EXPECT_NEAR(chroma(f, 5, 1, 180, 320), 128, 3);
    EXPECT_GT(chroma(f, 40, 1, 180, 320), 200);  // blue
    EXPECT_NEAR(chroma(f, 40, 2, 27, 320), 128, 3);
    // Grain moves a flat area only inside its window.
    EXPECT_GT(test_run::mean_abs_diff(f.plane(15, 0).substr(200 * W, 40 * W), f.plane(16, 0).substr(200 * W, 40 * W)),
              1.0);
    EXPECT_TRUE(test_run::same_bytes(f.plane(40, 0).substr(200 * W, 40 * W), f.plane(41, 0).substr(200 * W, 40 * W)));
}

// The HTML overlay is blended only over the frames its page draws on: the picture is the same,
// frame for frame, as with the overlay laid over every frame, and its square in the frame's
// corner is whole.
TEST_F(SceneRender, AnHtmlOverlayBlendedOnlyWhereItShowsGivesTheSameFrames) {
    const auto part = made("corner_part.mov",
                           {"-f", "lavfi", "-i",
                            fmt::format("color=c=black@0.0:s={}x{}:r={}:d=2,format=rgba,geq=r='255':g='255':b='255':"
                                        "a='if(between(N,10,29)*gte(X,{})*gte(Y,{}),255,0)'",
                                        W, H, fps, W - 40, H - 40),
                            "-c:v", "qtrle", "-pix_fmt", "argb"});
    const timeline::Scene scene = scene_of({layer_from({{"source", video(clip())}})});
    SceneGraphInputs every = inputs(50);
    every.html_overlay = motion::HtmlOverlay{.parts = {part}};
    SceneGraphInputs where = every;
    where.html_overlay->shown = {{10, 30}};
    Frames all = render(scene, every, "html_every");
    Frames shown = render(scene, where, "html_shown");
    ASSERT_EQ(all.count(), 50u);
    ASSERT_EQ(shown.count(), 50u);
    const auto graph = base::read_file(work_ / "scene_html_shown.graph.txt");
    ASSERT_TRUE(graph);
    EXPECT_NE(graph->find(":enable='between(t,19/50,59/50)'"), std::string::npos) << *graph;
    for (std::size_t k = 0; k < 50; ++k) EXPECT_TRUE(test_run::same_bytes(all.pictures[k], shown.pictures[k])) << k;
    for (std::size_t k : {10u, 29u}) {
        EXPECT_GT(shown.y(k, static_cast<int>(W) - 2, static_cast<int>(H) - 2), 230) << k;
        EXPECT_GT(shown.y(k, static_cast<int>(W) - 39, static_cast<int>(H) - 39), 230) << k;
    }
}

TEST_F(SceneRender, CaptionsAreBurnedIn) {
    std::ofstream(work_ / "scene_0.ass") << "[Script Info]\nScriptType: v4.00+\nPlayResX: 216\nPlayResY: 384\n\n"
                                            "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                                            "OutlineColour, BackColour, Bold, Alignment, MarginV, Outline, Shadow\n"
                                            "Style: Default,DejaVu Sans,32,&H00FFFFFF,&H00000000,&H00000000,1,2,30,"
                                            "2,0\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                                            "Dialogue: 0,0:00:00.00,0:00:02.00,Default,HELLO\n";
    SceneGraphInputs in = inputs(25);
    in.caption_file = "scene_0.ass";
    const timeline::Scene scene = scene_of({layer_from({{"source", color("#404040")}})});
    Frames with = render(scene, in, "captions");
    Frames without = render(scene, 25, "no_captions");
    ASSERT_EQ(with.count(), 25u);
    keep_grab("captions", 12);
    EXPECT_GT(bright(with, 12, 200).count, 200);
    EXPECT_GT(bright(with, 12, 200).y0, 280);
    EXPECT_EQ(bright(without, 12, 200).count, 0);
}

// A frame counter: frame n of the clip is an even grey of luma 28 + 3n, 64 frames at `rate`,
// coded without loss, so that every rendered frame tells which source frame it shows.
constexpr int counter_frames = 64;
std::filesystem::path counter_clip(std::uint32_t rate) {
    const std::string name = fmt::format("counter{}.mp4", rate);
    return made(name.c_str(), {"-f", "lavfi", "-i",
                               fmt::format("color=c=black:s=72x40:r={}:d={},geq=lum='28+3*N':cb=128:cr=128", rate,
                                           format_expr_number(static_cast<double>(counter_frames) / rate)),
                               "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"});
}

// The counter a pixel shows, or -1 for a value no counter frame has (black among them).
int counter_at(const Frames& f, std::size_t frame, int x, int y) {
    const int luma = f.y(frame, x, y);
    const int n = static_cast<int>(std::lround((luma - 28) / 3.0));
    if (n < 0 || n >= counter_frames || std::abs(luma - (28 + 3 * n)) > 1) return -1;
    return n;
}

TEST_F(SceneRender, EveryFrameShowsTheSourceFrameItsLayerNamesWhereverTheLayerStarts) {
    // Three lanes of back-to-back layers three frames long, cut from the counter clip at their
    // own in-points: lane 0 full frame underneath, lanes 1 and 2 placed over the middle and the
    // right third. Lane r's layers start r frames after lane 0's, so that between them a layer
    // starts on every frame from the third on. Each frame must show, in each lane, the source
    // frame of the layer the timeline puts there: never black, never the layer below, never a
    // neighbouring source frame.
    constexpr std::uint32_t width = 72;
    constexpr std::uint32_t height = 40;
    constexpr std::uint64_t frames = 24;
    struct Placed {
        int lane;
        std::uint64_t first;
        std::uint64_t end;
        int in_frame;
    };
    for (std::uint32_t rate : {24u, 30u, 60u}) {
        SCOPED_TRACE(fmt::format("{} fps", rate));
        const auto clip = counter_clip(rate);
        sources_[clip.string()] = {.has_video = true};
        std::vector<Placed> placed;
        std::vector<timeline::Layer> layers;
        int next = 0;
        for (int lane = 0; lane < 3; ++lane) {
            std::uint64_t first = 0;
            std::uint64_t end = static_cast<std::uint64_t>(lane) + 3;
            while (first < frames) {
                end = std::min(end, frames);
                const int in_frame = (next++ * 19) % 56;
                placed.push_back({lane, first, end, in_frame});
                Json layer = {
                    {"id", fmt::format("lane{}_{}", lane, first)},
                    {"source", {{"type", "video"}, {"path", clip.string()}, {"inSec", in_frame / double(rate)}}},
                    {"start", static_cast<double>(first) / rate},
                    {"duration", static_cast<double>(end - first) / rate}};
                if (lane > 0) layer["rect"] = {{"x", lane / 3.0}, {"y", 0}, {"w", 1 / 3.0}, {"h", 1}};
                layers.push_back(layer_from(layer));
                first = end;
                end = first + 3;
            }
        }
        SceneGraphInputs in = inputs(frames);
        in.width = width;
        in.height = height;
        in.fps = rate;
        const std::string name = fmt::format("counter{}", rate);
        Frames out = render(scene_of(std::move(layers)), in, name);
        ASSERT_EQ(out.count(), frames);
        std::vector<std::string> wrong;
        for (std::uint64_t n = 0; n < frames; ++n)
            for (const Placed& p : placed) {
                if (n < p.first || n >= p.end) continue;
                const int shown = counter_at(out, n, 12 + 24 * p.lane, height / 2);
                const int wanted = p.in_frame + static_cast<int>(n - p.first);
                if (shown != wanted)
                    wrong.push_back(fmt::format("frame {} lane {} (layer from frame {}): {} instead of {}", n, p.lane,
                                                p.first, shown < 0 ? "black or no counter" : std::to_string(shown),
                                                wanted));
            }
        EXPECT_TRUE(wrong.empty())
            << wrong.size() << " frames wrong, the first: "
            << test_run::join(std::vector(wrong.begin(), wrong.begin() + std::min<std::size_t>(wrong.size(), 8)), "; ");
        if (!wrong.empty()) keep_grab(name, 4);
    }
}

TEST_F(SceneRender, AMissingCameraSourceFailsTheScene) {
    sources_["/nowhere/clip.mp4"] = {.has_video = true};
    const Json path = Json::array({{{"t", 0}, {"zoom", 1}, {"cx", 0.5}, {"cy", 0.5}}});
    auto graph = build_scene_graph(
        scene_of({layer_from({{"source", video("/nowhere/clip.mp4")}, {"cameraPath", path}})}), inputs(25));
    ASSERT_FALSE(graph);
    // Gone since the render's source check: named as missing, not as an unreadable picture.
    EXPECT_EQ(graph.error().display(), "NOT_FOUND: Video missing: /nowhere/clip.mp4");
}

}  // namespace
}  // namespace qb::render
