// A scene made in time pieces gives the frames it gives whole: every layer kind, entrance, camera,
// overlay, caption and cut-out graph built for a piece of the scene makes, frame for frame, the
// pictures the whole scene's graph makes there; and a long segment encoded in pieces on key frames
// and joined without a new encode decodes to the same frames, times and count as encoded whole.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "json/json.hpp"
#include "layer_json.hpp"
#include "platform/platform.hpp"
#include "render/expr.hpp"
#include "render/render.hpp"
#include "render/scene_graph.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::render::scene_pieces {
namespace {

using Json = nlohmann::json;
using namespace layer_json;

constexpr std::uint32_t W = 360;
constexpr std::uint32_t H = 640;
constexpr std::uint32_t fps = 25;
// At 25 fps these 60 frames last 2.4 s, where the camera path has its last point. The 3 s footage
// outlasts that, unless a layer starts late in it or plays it faster.
constexpr std::uint64_t scene_frames = 60;

// The media of the scenes, made once per test program.
const std::filesystem::path& media_dir() {
    // A static inside the function, so the directory is made at the first call and shared by the
    // tests that follow. The reference handed out stays valid until the program ends.
    static const test::TempDir dir;
    return dir.path();
}

// The path comes back even when ffmpeg fails. The gtest ASSERT macros can't be used in a function
// that returns a value, so a failure is only recorded here and the caller goes on with a file that
// may not exist. Give media made with other arguments a name of its own.
std::filesystem::path made(const std::string& name, std::vector<std::string> args) {
    auto file = test::make_once_with_ffmpeg(std::move(args), media_dir() / name);
    EXPECT_TRUE(file) << file.error().display();
    return media_dir() / name;
}

// Footage whose every frame differs from the one before: 3 s at 25 fps.
std::filesystem::path footage() {
    return made("footage.mp4",
                {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}
// Footage of a screen recording's kind: a frame only every 0.32 s, on the footage's instants.
std::filesystem::path sparse_footage() {
    // From the 75 frames the select filter keeps numbers 0, 8, 16 and so on up to 72, which is 10
    // frames 8/25 = 0.32 s apart. The vfr mode leaves those gaps in the file instead of filling
    // them with repeated frames.
    return made("sparse.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-vf", "select='not(mod(n,8))'",
                               "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}
// A still of the footage's kind.
std::filesystem::path still() {
    return made("still.png", {"-f", "lavfi", "-i", "testsrc2=s=640x360", "-frames:v", "1", "-update", "1"});
}
// A grey matte with a white disc in the middle of the footage's picture.
std::filesystem::path matte() {
    // The disc has its centre at (160, 90) and a radius of 40 pixels, edge excluded: at Y = 90, X
    // = 199 is white and X = 200 is black. Both chroma planes stay at the neutral 128.
    return made("matte.mp4", {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=25:d=3", "-vf",
                              "geq=lum='if(lt(hypot(X-160,Y-90),40),255,0)':cb=128:cr=128", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p"});
}
// A transparent overlay clip of the frame's size with a square that moves one pixel a frame.
std::filesystem::path moving_square(const std::string& name, const char* rgb, int y, double seconds) {
    // Only the alpha plane moves: it is 255 for X from 20+N to 80+N, so the opaque part lies at 20
    // to 80 in frame 0 and at 30 to 90 in frame 10. A piece that reads the clip from the wrong
    // frame therefore shows the square in another place. The qtrle codec with argb keeps the alpha
    // without loss.
    return made(name, {"-f", "lavfi", "-i",
                       fmt::format("color=c=black@0.0:s={}x{}:r={}:d={},format=rgba,geq={}:a='if(between(X,20+N,"
                                   "80+N)*between(Y,{},{}),255,0)'",
                                   W, H, fps, seconds, rgb, y, y + 60),
                       "-c:v", "qtrle", "-pix_fmt", "argb"});
}

// A camera path that moves all through the scene.
Json moving_path() {
    // The points lie at frames 0, 30 and 60, so cuts at 7 and 23 fall in the zoom in and a cut at
    // 41 falls in the zoom out.
    return Json::array({{{"t", 0}, {"zoom", 1}, {"cx", 0.5}, {"cy", 0.5}},
                        {{"t", 1.2}, {"zoom", 1.8}, {"cx", 0.4}, {"cy", 0.45}},
                        {{"t", 2.4}, {"zoom", 1.3}, {"cx", 0.6}, {"cy", 0.55}}});
}
const Json card_rect = {{"x", 0.15}, {"y", 0.3}, {"w", 0.7}, {"h", 0.3}};

// The picture hashes of a run's frames, in order, with their times.
struct Hashes {
    // Both lists grow together, one entry per decoded frame, so the same index means the same
    // frame in each.
    std::vector<std::string> pictures;
    std::vector<std::string> times;  // "pts, duration" as framemd5 writes them
};

// Runs ffmpeg in `cwd`, so relative names in the arguments and in a graph resolve there, and reads
// one framemd5 row per frame from its standard output. A process that can't be started gives empty
// lists, while one that fails midway still gives the rows it printed. Callers must check the count
// before they index.
Hashes frame_hashes(const std::filesystem::path& cwd, std::vector<std::string> args) {
    std::vector<std::string> argv = {test::system_ffmpeg().string(), "-nostdin", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These follow the caller's arguments because they are options of the output. One fixed pixel
    // format makes the hashes of two runs comparable.
    argv.insert(argv.end(), {"-an", "-pix_fmt", "yuv420p", "-f", "framemd5", "pipe:1"});
    auto out = platform::run_process({.argv = argv, .cwd = cwd});
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    Hashes hashes;
    if (!out) return hashes;
    std::istringstream lines(out->stdout_text);
    for (std::string line; std::getline(lines, line);) {
        // The framemd5 header lines begin with '#', and only the rows after them describe frames.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(std::string(base::trim(cell)));
        // A row holds stream, dts, pts, duration, size and hash, padded with spaces, hence the
        // trim. For a 360x640 yuv420p frame the size cell is 345600; the hash is cell 5, and cells
        // 2 and 3 make the time. Shorter rows would be read past their end.
        if (cells.size() < 6) continue;
        hashes.pictures.push_back(cells[5]);
        hashes.times.push_back(cells[2] + "," + cells[3]);
    }
    return hashes;
}

// Each test gets a fresh directory with render/work as ffmpeg's working directory and fonts two
// levels above it. The made media are shared between tests, while graphs, captions and encoded
// segments stay in the test's own directory.
class ScenePieces : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(dir_.path() / "fonts");
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   dir_.path() / "fonts" / "DejaVuSans.ttf");
        // The map's key is the path string, the same text the layers are built with. A test that
        // makes further footage has to add it here before it builds a graph.
        for (const auto& file : {footage(), sparse_footage(), still(), matte()})
            sources_[file.string()] = {.has_video = true};
    }

    // A new set of inputs at each call, so a test can change its copy freely. The fonts directory
    // is relative to `work_`, where frame_hashes runs ffmpeg: from render/work, two levels up
    // leads to the copied font.
    SceneGraphInputs inputs() {
        return SceneGraphInputs{.width = W,
                                .height = H,
                                .fps = fps,
                                .frames = scene_frames,
                                .sources = sources_,
                                .focus = focus_,
                                .fonts_dir = "../../fonts",
                                .work_dir = work_,
                                .picture_prefix = "s0"};
    }

    // The frames of the scene's graph (of one piece with `first` and `frames`), run as the
    // segment encode runs it, with `threads` filter threads.
    Hashes graph_frames(const timeline::Scene& scene, SceneGraphInputs in, std::uint64_t first, std::uint64_t frames,
                        std::size_t threads) {
        // `in` is a copy, so the caller's inputs keep their own piece. Zero for both `first` and
        // `frames` stands for the whole scene, which is why the count check below falls back to
        // `in.frames`.
        in.first_frame = first;
        in.piece_frames = frames;
        auto graph = build_scene_graph(scene, in);
        EXPECT_TRUE(graph) << graph.error().display();
        if (!graph) return {};
        // The counter gives each run its own graph file, so a whole scene and its pieces don't
        // overwrite each other's. ffmpeg gets the bare name, as it runs in `work_`.
        const std::string name = fmt::format("g{}.graph.txt", runs_++);
        EXPECT_TRUE(base::write_file_atomic(work_ / name, graph->graph));
        std::vector<std::string> args;
        // Zero leaves the thread count to ffmpeg. The whole scene runs that way and the pieces run
        // with 2, so a match also shows that the pictures don't depend on the thread count.
        if (threads > 0) args = {"-filter_complex_threads", std::to_string(threads)};
        args.insert(args.end(), graph->args.begin(), graph->args.end());
        auto file_args = ffmpeg::filter_complex_file_args(test::system_ffmpeg(), name);
        EXPECT_TRUE(file_args);
        if (!file_args) return {};
        args.insert(args.end(), file_args->begin(), file_args->end());
        args.insert(args.end(), {"-map", "[out]"});
        Hashes hashes = frame_hashes(work_, args);
        EXPECT_EQ(hashes.pictures.size(), frames ? frames : in.frames) << graph->graph;
        return hashes;
    }

    // Every frame of the scene made in pieces from `starts` against the whole scene's.
    void expect_pieces_match(const std::string& what, const timeline::Scene& scene, const SceneGraphInputs& in,
                             const std::vector<std::uint64_t>& starts) {
        // The scope puts the case's name into the failures below, since many scenes go through
        // this one helper.
        SCOPED_TRACE(what);
        const Hashes whole = graph_frames(scene, in, 0, 0, 0);
        // ASSERT leaves only this helper, so the test's remaining cases still run.
        ASSERT_EQ(whole.pictures.size(), in.frames);
        std::vector<std::string> pieced;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            // A piece ends where the next one starts, and the last one at the scene's end: starts
            // 0, 7, 23, 41 give 7, 16, 18 and 19 frames, 60 together. The starts must begin at 0
            // and rise, because the length is an unsigned difference.
            const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1] : in.frames;
            const Hashes piece = graph_frames(scene, in, starts[k], end - starts[k], 2);
            pieced.insert(pieced.end(), piece.pictures.begin(), piece.pictures.end());
        }
        // The sizes have to agree before the loop, which indexes both lists with one counter.
        ASSERT_EQ(pieced.size(), whole.pictures.size());
        for (std::size_t f = 0; f < pieced.size(); ++f) EXPECT_EQ(pieced[f], whole.pictures[f]) << "frame " << f;
    }

    // Declared before `work_`, whose initializer reads it; members are initialized in the order of
    // declaration.
    test::TempDir dir_;
    std::filesystem::path work_ = dir_.path() / "render" / "work";
    SourceMap sources_;
    // Stays empty in these tests, so no scene here gets focus data.
    FocusTable focus_;
    int runs_ = 0;
};

// Cuts at frames that lie inside entrances, moves and overlays of the scenes below.
const std::vector<std::uint64_t> cuts = {0, 7, 23, 41};

TEST_F(ScenePieces, FootageMovingStillsAndCamerasGiveTheWholeScenesFrames) {
    struct Case {
        const char* what;
        std::vector<Json> layers;
        // A case that names no starts is cut at the shared frames. Only a scene that can't be cut
        // at one of them gives its own.
        std::vector<std::uint64_t> starts = cuts;
    };
    // Times are chosen so that cuts fall inside the effects: the sliding card enters over frames 5
    // to 25, the popping one over 15 to 30, and the sped-up footage runs out near frame 41. In the
    // last case the cards end at frames 15 and 20. Frame 7 is left out of its starts because it
    // lies inside the wipe, which runs from 0.1 s to 0.5 s.
    const std::vector<Case> cases = {
        {"footage", {{{"source", video(footage(), 0.3)}}}},
        {"sparse footage", {{{"source", video(sparse_footage(), 0.2)}}}},
        {"footage at speed 1.5 that ends and holds", {{{"source", video(footage(), 0.5, 1.5)}}}},
        {"footage zooming", {{{"source", video(footage())}, {"motion", move(1.0, 0.5, 1.6, 0.35)}}}},
        {"footage on a camera path", {{{"source", video(footage())}, {"cameraPath", moving_path()}}}},
        {"a still on a camera path", {{{"source", image(still())}, {"cameraPath", moving_path()}}}},
        {"a still zooming", {{{"source", image(still())}, {"motion", move(1.0, 0.5, 1.5, 0.6)}}}},
        {"a still punching in", {{{"source", image(still())}, {"motion", move(1.0, 0.5, 1.4, 0.5, "punchIn")}}}},
        {"a blurred fill moving",
         {{{"source", image(still())}, {"fit", "blurFill"}, {"motion", move(1.1, 0.4, 1.5, 0.6)}}}},
        {"footage in and out over a colour",
         {{{"source", color("#305070")}},
          {{"source", video(footage(), 1.0)},
           {"start", 0.5},
           {"duration", 1.2},
           {"enter", "fade"},
           {"enterDuration", 0.5}}}},
        {"a card with mask, border, shadow and rotation sliding in over footage",
         {{{"source", video(footage())}},
          {{"source", image(still())},
           {"rect", card_rect},
           {"mask", {{"type", "rounded"}, {"radius", 80}}},
           {"border", {{"width", 16}, {"color", "#FFCC00"}}},
           {"shadow", 1.0},
           {"rotation", 6},
           {"start", 0.2},
           {"enter", "slideUp"},
           {"enterDuration", 0.8}}}},
        {"a colour card popping in, half opaque",
         {{{"source", video(footage())}},
          {{"source", color("#F0F0F0")},
           {"rect", card_rect},
           {"start", 0.6},
           {"enter", "pop"},
           {"enterDuration", 0.6},
           {"opacity", 0.7}}}},
        {"cards popping and wiping in that are gone before the later pieces",
         {{{"source", video(footage())}},
          {{"source", color("#F0F0F0")},
           {"rect", card_rect},
           {"duration", 0.6},
           {"enter", "pop"},
           {"enterDuration", 0.3}},
          {{"source", image(still())},
           {"rect", card_rect},
           {"start", 0.1},
           {"duration", 0.7},
           {"enter", "maskReveal"},
           {"enterDuration", 0.4}}},
         {0, 23, 41}},
    };
    for (const auto& c : cases) {
        std::vector<timeline::Layer> layers;
        for (const auto& json : c.layers) layers.push_back(layer_from(json));
        expect_pieces_match(c.what, scene_of(std::move(layers)), inputs(), c.starts);
    }
}

TEST_F(ScenePieces, OverlaysCaptionsGradeAndTheSubjectCutOutGiveTheWholeScenesFrames) {
    const timeline::Scene base = scene_of({layer_from({{"source", video(footage())}, {"cameraPath", moving_path()}})});

    SceneGraphInputs overlays = inputs();
    // 2.4 s is 60 frames, so this overlay covers the scene from end to end.
    overlays.native_overlay = moving_square("native.mov", "r='255':g='255':b='0'", 40, 2.4);
    // Two parts of 1.2 s, 30 frames each, make up the scene's 2.4 s. Cuts at 7 and 25 fall in the
    // first part and the cut at 40 falls in the second. The parts differ in colour, so a piece
    // that took the wrong one would show it.
    overlays.html_overlay = motion::HtmlOverlay{.grain = motion::OverlayGrain{20, 1.0, 1.6},
                                                .upscale = false,
                                                .parts = {moving_square("overlay0.mov", "r='255':g='0':b='0'", 500, 1.2),
                                                          moving_square("overlay1.mov", "r='0':g='0':b='255'", 500, 1.2)}};
    // The grain runs over frames 25 to 40: cuts before, at its start and after it.
    expect_pieces_match("native and HTML overlays with grain", base, overlays, {0, 7, 25, 40});

    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ffmpeg opens it. The second line starts at 0.90 s and fades for 300 ms; frame 23, at
    // 0.92 s, cuts into that fade. The script's resolution equals the frame's, so font size and
    // margins are not scaled.
    std::ofstream(work_ / "scene_0.ass") << "[Script Info]\nScriptType: v4.00+\nPlayResX: 360\nPlayResY: 640\n\n"
                                            "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                                            "OutlineColour, BackColour, Bold, Alignment, MarginV, Outline, Shadow\n"
                                            "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H00000000,&H00000000,1,2,40,"
                                            "2,0\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                                            "Dialogue: 0,0:00:00.00,0:00:00.90,Default,{\\fad(200,0)}HELLO\n"
                                            "Dialogue: 0,0:00:00.90,0:00:02.40,Default,{\\fad(300,0)}THERE\n";
    SceneGraphInputs captioned = inputs();
    captioned.caption_file = "scene_0.ass";
    expect_pieces_match("captions fading in", base, captioned, cuts);

    // Saturation and vignette can be computed for a frame on its own. Grain is not set here, as a
    // piece of a scene with graded grain gets no graph.
    timeline::Scene graded = base;
    graded.grade.saturation = 0.6;
    graded.grade.vignette = 0.6;
    expect_pieces_match("a grade with a vignette", graded, inputs(), cuts);

    // Text behind the head: a card behind the subject, the subject cut out by its matte on the
    // footage's camera path.
    const Json behind = {{"source", color("#2080F0")}, {"rect", card_rect},    {"start", 0.3}, {"enter", "fade"},
                         {"enterDuration", 0.6},       {"behindSubject", true}};
    // The matte has the footage's size, rate and length, so both must be cut at the same instant
    // and follow the same camera path. The card fades in from 0.3 s to 0.9 s, between the cuts at
    // frames 7 and 23.
    const timeline::Scene cutout = scene_of(
        {layer_from({{"source", video(footage())}, {"cameraPath", moving_path()}, {"subjectMatte", matte().string()}}),
         layer_from(behind)});
    expect_pieces_match("the subject cut out over a card behind it", cutout, inputs(), cuts);
}

TEST_F(ScenePieces, APieceOneFrameOffShowsAndAPieceInsideGrainOrAWipeIsRefused) {
    // The zoom makes neighbouring frames of the still differ. With a still that did not move, a
    // piece one frame off would pass unseen.
    const timeline::Scene scene =
        scene_of({layer_from({{"source", image(still())}, {"motion", move(1.0, 0.5, 1.6, 0.4)}})});
    const Hashes whole = graph_frames(scene, inputs(), 0, 0, 0);
    ASSERT_EQ(whole.pictures.size(), scene_frames);
    const Hashes right = graph_frames(scene, inputs(), 23, 10, 0);
    // Frame f of this piece is frame 24 + f of the scene, and it must differ from frame 23 + f of
    // the whole. That proves the comparison used by the other tests notices a shift of a single
    // frame.
    const Hashes late = graph_frames(scene, inputs(), 24, 10, 0);
    ASSERT_EQ(right.pictures.size(), 10u);
    ASSERT_EQ(late.pictures.size(), 10u);
    for (std::size_t f = 0; f < 10; ++f) {
        EXPECT_EQ(right.pictures[f], whole.pictures[23 + f]) << f;
        EXPECT_NE(late.pictures[f], whole.pictures[23 + f]) << f;
    }

    // The grade's grain and the overlay's grain draw each frame's noise from the one before; a
    // wipe runs on its layer's first frame's clock.
    timeline::Scene grainy = scene;
    grainy.grade.grain = 0.5;
    SceneGraphInputs in = inputs();
    in.first_frame = 30;
    in.piece_frames = 10;
    EXPECT_FALSE(build_scene_graph(grainy, in));
    // The same inputs without grain are accepted, so the refusal above comes from the grain and
    // not from the piece's range.
    EXPECT_TRUE(build_scene_graph(scene, in));
    timeline::Scene wipe = scene;
    // The wipe runs from 1.0 s to 1.6 s, frames 25 to 40, so a piece that starts at frame 30
    // begins in its middle.
    wipe.layers.push_back(layer_from({{"source", color("#F0F0F0")},
                                      {"rect", card_rect},
                                      {"start", 1.0},
                                      {"enter", "maskReveal"},
                                      {"enterDuration", 0.6}}));
    EXPECT_FALSE(build_scene_graph(wipe, in));
    // The piece now covers frames 20 to 29 and holds the wipe's start. What counts is where a
    // piece begins, not whether a wipe occurs in it.
    in.first_frame = 20;  // before the card
    EXPECT_TRUE(build_scene_graph(wipe, in));
    // This grain runs from 0.4 s to 1.6 s, frames 10 to 40, and the piece still starts at frame
    // 20, inside it.
    in.html_overlay = motion::HtmlOverlay{.grain = motion::OverlayGrain{20, 0.4, 1.6}, .upscale = false, .parts = {}};
    EXPECT_FALSE(build_scene_graph(scene, in));

    const std::uint64_t gop = segment_gop_frames(fps);
    EXPECT_EQ(gop, 50u);
    // Pieces begin on key frames near equal shares, none inside a barred stretch.
    EXPECT_EQ(segment_piece_starts(1500, fps, 4, {}), (std::vector<std::uint64_t>{0, 350, 750, 1100}));
    // Without a bar the shares of 1500 frames lie at 375, 750 and 1125, and go to the key frames
    // 350, 750 and 1100. Here the first two fall in the barred stretch and move to its edges: 300
    // is just before it, and 800 is allowed because the stretch's end is not part of it.
    EXPECT_EQ(segment_piece_starts(1500, fps, 4, {{301, 800}}), (std::vector<std::uint64_t>{0, 300, 800, 1100}));
    // With everything after frame 0 barred no cut is left, and the scene stays whole instead of
    // failing.
    EXPECT_EQ(segment_piece_starts(1500, fps, 4, {{1, 1500}}), (std::vector<std::uint64_t>{0}));
    // Each piece is at least two key frame distances long; a scene of less than two such is whole.
    EXPECT_EQ(segment_piece_starts(199, fps, 4, {}), (std::vector<std::uint64_t>{0}));
    // 200 frames hold two pieces of the least length, 2 x 50 frames, so the result has two starts
    // although four were wanted.
    EXPECT_EQ(segment_piece_starts(200, fps, 4, {}), (std::vector<std::uint64_t>{0, 100}));
    EXPECT_EQ(segment_piece_starts(1500, fps, 1, {}), (std::vector<std::uint64_t>{0}));
}

// A long scene's segment, encoded whole and in pieces the way the scene loop encodes it.
TEST_F(ScenePieces, ALongSegmentEncodedInPiecesDecodesToTheSameFramesAndTimes) {
    // At 10 frames a second a 13 s scene has just 130 frames, yet is long enough for three pieces,
    // as key frames come every 20 frames here.
    constexpr std::uint32_t rate = 10;
    timeline::Timeline tl;
    tl.width = W;
    tl.height = H;
    tl.fps = rate;
    const Json path = Json::array({{{"t", 0}, {"zoom", 1}, {"cx", 0.5}, {"cy", 0.5}},
                                   {{"t", 6}, {"zoom", 1.8}, {"cx", 0.4}, {"cy", 0.45}},
                                   {{"t", 13}, {"zoom", 1.2}, {"cx", 0.6}, {"cy", 0.5}}});
    // 14 s of footage for a 13 s scene, so the source doesn't run out before the last frame.
    const auto long_footage = made(
        "long.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=14", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    sources_[long_footage.string()] = {.has_video = true};
    // The card is on screen from 5.5 s to 8.0 s, frames 55 to 80, and slides in until frame 65. It
    // thus lies within the middle piece and is gone where the last one begins.
    timeline::Scene scene = scene_of(
        {layer_from({{"source", video(long_footage)}, {"cameraPath", path}}), layer_from({{"source", image(still())},
                                                                                          {"rect", card_rect},
                                                                                          {"start", 5.5},
                                                                                          {"duration", 2.5},
                                                                                          {"enter", "slideLeft"},
                                                                                          {"enterDuration", 1.0},
                                                                                          {"shadow", 0.8}})});
    scene.duration = 13.0;
    tl.scenes.push_back(scene);
    const FramePlan plan = scene_frame_plan(tl, 1.0);
    ASSERT_EQ(plan.frames.at(0), 130u);
    RenderOptions options;

    // Prepares and encodes one segment in its own work directory, so the runs can't mix their
    // files. The preparation fills `prepared` with the pieces and the encode reads them from
    // there, so the order is fixed. The returned value lets the test look at the pieces and the
    // final path.
    auto encode = [&](const std::string& name, std::size_t wanted, const PieceTurns* turns) {
        PreparedSegment prepared;
        prepared.final_path = dir_.path() / (name + ".mp4");
        prepared.pieces_wanted = wanted;
        const auto work = work_ / name;
        std::filesystem::create_directories(work);
        auto graph = prepare_segment_graph(test::system_ffmpeg(), tl, plan, sources_, dir_.path(), work, prepared, {});
        EXPECT_TRUE(graph) << graph.error().display();
        auto made = encode_scene_segment(test::system_ffmpeg(), prepared, plan, options, work, wanted > 1 ? 2 : 0, {},
                                         {}, turns);
        EXPECT_TRUE(made) << made.error().display();
        return prepared;
    };
    const PreparedSegment whole = encode("whole", 1, nullptr);
    // An empty list of pieces is how a segment encoded in one go is told apart.
    EXPECT_TRUE(whole.pieces.empty());
    // Two more turns than the scene's own: the three pieces encode side by side.
    std::mutex mutex;
    int free_turns = 2;
    int most_taken = 0;
    // Takes a turn if one is free and returns false at once if not, without waiting. The lock is
    // needed because encodes running side by side may call it at the same time. The highest number
    // of turns out at once is kept for the check below.
    const PieceTurns turns{[&] {
                               std::lock_guard lock(mutex);
                               if (free_turns == 0) return false;
                               --free_turns;
                               most_taken = std::max(most_taken, 2 - free_turns);
                               return true;
                           },
                           [&] {
                               std::lock_guard lock(mutex);
                               ++free_turns;
                           }};
    const PreparedSegment pieced = encode("pieced", 3, &turns);
    ASSERT_EQ(pieced.pieces.size(), 3u);  // pieces of at least 40 frames, on key frames every 20
    // A third of 130 frames is 43 and two thirds are 87, which go to the key frames 40 and 80. The
    // last piece keeps the remaining 50 frames.
    EXPECT_EQ(pieced.pieces[1].first, 40u);
    EXPECT_EQ(pieced.pieces[2].first, 80u);
    // Each turn taken has to come back, or later scenes would find fewer of them.
    EXPECT_EQ(free_turns, 2);
    // One extra turn is enough to show that pieces ran beside each other. Taking both isn't
    // demanded, as that can depend on timing.
    EXPECT_GE(most_taken, 1);
    for (const auto& piece : pieced.pieces) EXPECT_FALSE(std::filesystem::exists(piece.file));

    const Hashes a = frame_hashes(dir_.path(), {"-i", whole.final_path.string()});
    const Hashes b = frame_hashes(dir_.path(), {"-i", pieced.final_path.string()});
    ASSERT_EQ(a.pictures.size(), 130u);
    ASSERT_EQ(b.pictures.size(), 130u);
    for (std::size_t f = 0; f < 130; ++f) {
        // These are hashes of decoded, lossy video, so the encoder has to make the same choices in
        // both runs, not just receive the same pictures. That is why pieces begin on key frames.
        // The times are compared too, as a join could keep the pictures and still shift them.
        EXPECT_EQ(a.pictures[f], b.pictures[f]) << "frame " << f;
        EXPECT_EQ(a.times[f], b.times[f]) << "frame " << f;
    }
    // The frames on both sides of each join differ, so a frame repeated or dropped at the join
    // could not pass as its neighbour.
    EXPECT_NE(a.pictures[39], a.pictures[40]);
    EXPECT_NE(a.pictures[79], a.pictures[80]);

    // A cancel while the pieces encode stops them all and leaves no file of the scene behind.
    PreparedSegment stopped;
    stopped.final_path = dir_.path() / "stopped.mp4";
    stopped.pieces_wanted = 2;
    const auto work = work_ / "stopped";
    std::filesystem::create_directories(work);
    ASSERT_TRUE(prepare_segment_graph(test::system_ffmpeg(), tl, plan, sources_, dir_.path(), work, stopped, {}));
    ASSERT_EQ(stopped.pieces.size(), 2u);
    const auto started = std::chrono::steady_clock::now();
    // The check turns true 300 ms after `started`, so the cancel arrives during the encode call
    // rather than before it.
    const CancelCheck soon = [&] {
        return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
    };
    free_turns = 2;
    auto cancelled = encode_scene_segment(test::system_ffmpeg(), stopped, plan, options, work, 2, {}, soon, &turns);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    // A wide bound for slow machines: the call has to return soon after the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A cancelled encode must give its turns back just as a finished one does.
    EXPECT_EQ(free_turns, 2);
    for (const auto& piece : stopped.pieces) EXPECT_FALSE(std::filesystem::exists(piece.file));
    EXPECT_FALSE(std::filesystem::exists(stopped.part));
    EXPECT_FALSE(std::filesystem::exists(stopped.final_path));

    // A piece that fails fails the scene with its own error, and stops the other pieces.
    PreparedSegment broken;
    broken.final_path = dir_.path() / "broken.mp4";
    broken.pieces_wanted = 2;
    const auto broken_work = work_ / "broken";
    std::filesystem::create_directories(broken_work);
    ASSERT_TRUE(prepare_segment_graph(test::system_ffmpeg(), tl, plan, sources_, dir_.path(), broken_work, broken, {}));
    ASSERT_EQ(broken.pieces.size(), 2u);
    // Written after the preparation, which would otherwise replace it, and before the encode reads
    // it. Pieces count from 0, so this is the second one; the first keeps its valid graph and is
    // the piece that has to be stopped.
    ASSERT_TRUE(base::write_file_atomic(broken_work / "scene_0_piece_1.graph.txt", "[0:v]nosuchfilter[out]"));
    auto failed = encode_scene_segment(test::system_ffmpeg(), broken, plan, options, broken_work, 2, {}, {}, &turns);
    ASSERT_FALSE(failed);
    // Stopping the other piece could itself look like a cancel. The error reported must be that of
    // the piece that failed.
    EXPECT_NE(failed.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(free_turns, 2);
    for (const auto& piece : broken.pieces) EXPECT_FALSE(std::filesystem::exists(piece.file));
    EXPECT_FALSE(std::filesystem::exists(broken.final_path));
}

}  // namespace
}  // namespace qb::render::scene_pieces
