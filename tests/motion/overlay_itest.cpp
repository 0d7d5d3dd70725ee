// The native motion overlay with the real ffmpeg: the clip it writes (codec, pixel format, size,
// exact frame count and the very pixels drawn), the clip laid over a scene as the segment graph
// does, the cache of finished clips, cancellation, a broken ffmpeg and unreadable fonts.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "graphic_gallery.hpp"
#include "motion/motion.hpp"
#include "motion/test_seam.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t W = 360, H = 640, fps = 10;

timeline::Graphic graphic_of(timeline::GraphicKind kind, double start, double duration) {
    timeline::Graphic g;
    g.start = start;
    g.duration = duration;
    g.kind = std::move(kind);
    return g;
}

// A scene with a title and a lower third over its first second.
timeline::Scene titled_scene() {
    timeline::Scene scene;
    scene.id = "s1";
    scene.duration = 1;
    // The three graphics all end with the scene at 1 s, and the lower third starts 0.1 s late. At
    // 10 fps, frame 5 therefore falls at 0.5 s, when all of them are on screen.
    scene.graphics = {graphic_of(timeline::GraphicKindTitle{"Overlay", std::nullopt, 0.35}, 0, 1),
                      graphic_of(timeline::GraphicKindLowerThird{"Ada Lovelace", "Mathematician"}, 0.1, 0.9),
                      graphic_of(timeline::GraphicKindHighlightBox{0.1, 0.1, 0.2, 0.2}, 0, 1)};
    return scene;
}

// It returns a value, so it cannot use the ASSERT macros, which need a void function. A program
// that cannot be run gives an empty string; one that exits with an error is recorded as a failure
// but its output is still returned. Callers that index into the bytes must check the size first.
std::string run_ok(const std::vector<std::string>& argv) {
    auto out = platform::run_process({.argv = argv}, 120s);
    EXPECT_TRUE(out) << out.error().display();
    if (!out) return {};
    EXPECT_TRUE(out->exit.success()) << out->stderr_text;
    return out->stdout_text;
}

// The clip decoded to straight RGBA, one frame after another.
std::string decoded_rgba(const std::filesystem::path& clip) {
    // The raw video comes back through standard output, so the string is binary and may hold zero
    // bytes. Frame i begins at i * W * H * 4.
    return run_ok({test::system_ffmpeg().string(), "-v", "error", "-i", clip.string(), "-f", "rawvideo", "-pix_fmt",
                   "rgba", "pipe:1"});
}

// The clip laid over a generated scene by the segment graph's statement for the native overlay,
// followed by the filters in `then` (each starting with a comma), written with `output`.
std::string laid_over(const std::string& scene_source, const std::filesystem::path& clip, const std::string& then,
                      const std::vector<std::string>& output) {
    // With eof_action=pass the scene goes on unchanged once the clip has ended, instead of holding
    // the clip's last frame. The caller's output arguments go last, after the map, and may name a
    // file or the pipe whose bytes are returned.
    std::vector<std::string> argv = {test::system_ffmpeg().string(),
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     scene_source,
                                     "-i",
                                     clip.string(),
                                     "-filter_complex",
                                     "[0:v][1:v]overlay=0:0:eof_action=pass:format=auto" + then + "[mo]",
                                     "-map",
                                     "[mo]"};
    argv.insert(argv.end(), output.begin(), output.end());
    return run_ok(argv);
}

// GoogleTest builds a new fixture for each test, so a clip cached by one test cannot be found by
// another. The timeline stays at its defaults here.
class MotionOverlay : public ::testing::Test {
protected:
    // The result has two levels: an error means that the overlay failed, while a success holding
    // nothing means that there was nothing to draw. Tests must check the outer level before they
    // read the inner one.
    Result<std::optional<std::filesystem::path>> render(const timeline::Scene& scene, std::uint64_t frames,
                                                        const CancelTest& cancelled = {},
                                                        std::filesystem::path ffmpeg = test::system_ffmpeg(),
                                                        std::uint32_t width = W, std::uint32_t height = H) {
        // An empty cancel test is replaced by one that answers false, so callers may leave it out.
        return render_motion_overlay(
            ffmpeg, timeline_, scene, width, height, fps, frames, dir_.path() / "work",
            cancelled ? cancelled : [] { return false; });
    }
    // A missing folder counts as zero files, so the count can be taken after a render that stopped
    // before creating it.
    std::size_t files_in_work() const {
        if (!std::filesystem::exists(dir_.path() / "work")) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.path() / "work"),
                                                      std::filesystem::directory_iterator{}));
    }
    test::TempDir dir_;
    timeline::Timeline timeline_;
};

TEST_F(MotionOverlay, ATitledSceneBecomesAnExactTransparentClip) {
    const auto scene = titled_scene();
    const std::uint64_t frames = 10;
    auto clip = render(scene, frames);
    ASSERT_TRUE(clip) << clip.error().display();
    ASSERT_TRUE(*clip);
    // The key is worked out again from the theme, graphics, size, rate and frame count, which ties
    // the expected file name to the same inputs the render was given.
    const auto graphics = overlay_graphics(scene);
    const auto key = motion_overlay_key(timeline_.theme, graphics, W, H, fps, frames);
    EXPECT_EQ(**clip, dir_.path() / "work" / ("motion_" + key + ".mov"));
    EXPECT_EQ(files_in_work(), 1u);  // no part file is left

    // With -count_frames ffprobe decodes the stream and counts what it reads, so nb_read_frames
    // does not rest on the container's header. ffprobe writes that count as a string, hence the
    // to_string below.
    auto probe =
        nlohmann::json::parse(run_ok({test::system_ffprobe().string(), "-v", "error", "-count_frames",
                                      "-select_streams", "v:0", "-show_streams", "-of", "json", (*clip)->string()}));
    const auto& stream = probe["streams"][0];
    // QuickTime Animation in argb is lossless and keeps alpha, which is what lets the decoded
    // frames be compared byte for byte further down.
    EXPECT_EQ(stream["codec_name"], "qtrle");
    EXPECT_EQ(stream["pix_fmt"], "argb");
    EXPECT_EQ(stream["width"], W);
    EXPECT_EQ(stream["height"], H);
    EXPECT_EQ(stream["nb_read_frames"], std::to_string(frames));
    EXPECT_EQ(stream["r_frame_rate"], "10/1");

    // The clip holds exactly the frames drawn, pixel for pixel.
    auto decoded = decoded_rgba(**clip);
    const std::size_t frame_bytes = std::size_t(W) * H * 4;
    // A frame is 360 * 640 * 4 = 921600 bytes. The test must stop here on a short result, because
    // the offsets below reach into the last frame.
    ASSERT_EQ(decoded.size(), frame_bytes * frames);
    const auto ctx = make_motion_context(timeline_.theme, W, H);
    // The first, a middle and the last of the ten frames, so that a clip shifted by one frame or
    // cut short at either end would show.
    for (std::uint64_t i : {0u, 5u, 9u}) {
        auto expected = motion_frame_thread(ctx, graphics, i, fps);
        ASSERT_TRUE(expected && *expected);
        EXPECT_EQ(decoded.compare(i * frame_bytes, frame_bytes,
                                  std::string(reinterpret_cast<const char*>((*expected)->data()), frame_bytes)),
                  0)
            << "frame " << i;
    }
    // At rest: transparent far from the graphics, the soft black shadow beside them.
    const char* rest = decoded.data() + 5 * frame_bytes;
    auto pixel = [&](int x, int y) {
        return reinterpret_cast<const std::uint8_t*>(rest + (std::size_t(y) * W + x) * 4);
    };
    EXPECT_EQ(pixel(2, 2)[3], 0);
    EXPECT_EQ(pixel(W - 3, H - 3)[3], 0);
    int shadow = 0, solid = 0;
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x) {
            const auto* p = pixel(x, y);
            // Alpha is straight, not premultiplied, so a faint shadow pixel is pure black with low
            // alpha, while the soft edge of white text keeps its colour and is not counted. The
            // upper limit of 160 leaves out black areas that are nearly solid.
            if (p[3] > 0 && p[3] < 160 && p[0] == 0 && p[1] == 0 && p[2] == 0) ++shadow;
            if (p[3] == 255) ++solid;
        }
    EXPECT_GT(shadow, 200);
    EXPECT_GT(solid, 200);
}

TEST_F(MotionOverlay, TheSegmentGraphLaysTheClipOverTheScene) {
    auto clip = render(titled_scene(), 10);
    ASSERT_TRUE(clip && *clip);
    // Over a plain blue scene.
    auto composed = laid_over(fmt::format("color=c=0x2040C0:s={}x{}:r={}:d=1", W, H, fps), **clip, "",
                              {"-frames:v", "10", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    const std::size_t frame_bytes = std::size_t(W) * H * 3;
    ASSERT_EQ(composed.size(), frame_bytes * 10);
    auto overlay = decoded_rgba(**clip);
    // Both pointers stand at frame 5, but the overlay has four bytes per pixel and the composed
    // picture three, so each needs its own frame size and step.
    const auto* over = reinterpret_cast<const std::uint8_t*>(overlay.data()) + 5 * std::size_t(W) * H * 4;
    const auto* out = reinterpret_cast<const std::uint8_t*>(composed.data()) + 5 * frame_bytes;
    int white_seen = 0, darkened = 0, base_seen = 0, untouched = 0;
    for (std::size_t i = 0; i < std::size_t(W) * H; ++i) {
        const auto* o = over + i * 4;
        const auto* c = out + i * 3;
        // The overlay's own pixel decides what the composed pixel has to look like. Soft edges and
        // other colours fit none of the three cases and are left uncounted.
        if (o[3] == 0) {
            ++untouched;
            // Untouched scene: the blue base (within the colour conversion's rounding).
            if (std::abs(c[0] - 0x20) <= 4 && std::abs(c[1] - 0x40) <= 4 && std::abs(c[2] - 0xC0) <= 4) ++base_seen;
        } else if (o[3] == 255 && o[0] == 255 && o[1] == 255 && o[2] == 255) {
            if (c[0] > 245 && c[1] > 245 && c[2] > 245) ++white_seen;
        } else if (o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] > 60) {
            // Black with alpha 61 leaves about 76 % of the scene's blue, 192 down to about 146,
            // which is clearly below the limit of 162 even after rounding in the colour
            // conversion.
            if (c[2] < 0xC0 - 30) ++darkened;  // the shadow darkens the scene beneath
        }
    }
    // At least half of the 230400 pixels must be free of graphics, so the 99 % test on the next
    // line rests on a large sample.
    EXPECT_GT(untouched, int(W * H / 2));
    EXPECT_GT(base_seen, untouched * 99 / 100);
    EXPECT_GT(white_seen, 100);
    EXPECT_GT(darkened, 20);
}

TEST_F(MotionOverlay, AFinishedClipIsReusedAndAnEmptyOneDrawnAgain) {
    const auto scene = titled_scene();
    auto first = render(scene, 4);
    ASSERT_TRUE(first && *first);
    const auto size = std::filesystem::file_size(**first);
    // The second call must not start ffmpeg: a program that does not exist proves it.
    auto second = render(scene, 4, {}, dir_.path() / "no-ffmpeg-here");
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(**second, **first);
    // A zero-length file under the final name is no clip.
    { std::ofstream truncate(**first, std::ios::trunc); }
    // Confirms that the file is still there and empty, so that the next render meets a zero-length
    // clip and not a missing one.
    ASSERT_EQ(std::filesystem::file_size(**first), 0u);
    auto third = render(scene, 4);
    ASSERT_TRUE(third && *third);
    // The same frames encoded again give the same size, so a partial clip or the empty file would
    // be caught.
    EXPECT_EQ(std::filesystem::file_size(**third), size);
    // A different frame count is another clip.
    auto longer = render(scene, 5);
    // The frame count is part of the key, so the clip of four frames is not handed out for five.
    ASSERT_TRUE(longer && *longer);
    EXPECT_NE(**longer, **first);
}

// Whole renders of a one-scene timeline with a title: the title's clip outlives the render's work
// folder, so that a change elsewhere in the scene re-renders the segment over the clip drawn
// before, while a change of the title draws it anew.
TEST_F(MotionOverlay, TheClipOfUnchangedTitlesOutlivesTheRenderAndATitleChangeRedrawsIt) {
    timeline::Timeline tl;
    tl.width = 180;
    tl.height = 320;
    tl.fps = 12;
    timeline::Scene scene;
    scene.id = "titled";
    scene.duration = 1;
    timeline::Layer ground;
    ground.id = "ground";
    ground.source = timeline::LayerSourceColor{"#203040"};
    scene.layers = {ground};
    scene.graphics = {graphic_of(timeline::GraphicKindTitle{"Kept", std::nullopt, 0.35}, 0, 1)};
    tl.scenes = {scene};
    const auto render_dir = dir_.path() / "render";
    // The drawing of a clip is recognised by its log line, which names the scene; a change to that
    // wording makes the counts zero. The search position moves one character on after each match,
    // or the same line would be found for ever.
    auto draws = [](const test::LogCapture& log) {
        std::size_t count = 0;
        const std::string text = log.text();
        for (std::size_t at = 0; (at = text.find("Motion overlay of scene titled:", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    // The error code turns a folder that does not exist into an empty list instead of an
    // exception.
    auto clips = [&] {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(render_dir / "motion", ec))
            if (entry.path().extension() == ".mov") found.push_back(entry.path());
        return found;
    };
    // All three renders share one render folder, and that is what lets a later one find the clip
    // an earlier one left.
    auto render_once = [&](const timeline::Timeline& t) {
        return render::render_timeline(test::system_ffmpeg(), t, {}, false, render_dir, dir_.path() / "out.mp4",
                                       render::RenderCallbacks{});
    };

    test::LogCapture first_log;
    auto first = render_once(tl);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(draws(first_log), 1u) << first_log.text();
    const auto drawn = clips();
    ASSERT_EQ(drawn.size(), 1u);
    // The name alone would not reveal a clip drawn again in place, so its time of writing is kept
    // for comparison as well.
    const auto drawn_at = std::filesystem::last_write_time(drawn[0]);

    // Another colour under the same title: the segment is made again, the title is not drawn.
    tl.scenes[0].layers[0].source = timeline::LayerSourceColor{"#604020"};
    test::LogCapture second_log;
    auto second = render_once(tl);
    ASSERT_TRUE(second) << second.error().display();
    // The scene must be listed as rendered; otherwise the absence of a new drawing could simply
    // mean that the whole segment had been reused.
    EXPECT_EQ(second->scenes_rendered, std::vector<std::string>{"titled"});
    EXPECT_EQ(draws(second_log), 0u) << second_log.text();
    EXPECT_EQ(clips(), drawn);
    EXPECT_EQ(std::filesystem::last_write_time(drawn[0]), drawn_at);

    // Another title: a clip of its own.
    std::get<timeline::GraphicKindTitle>(tl.scenes[0].graphics[0].kind).text = "Changed";
    test::LogCapture third_log;
    auto third = render_once(tl);
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(draws(third_log), 1u) << third_log.text();
    // The clip of the old title stays beside the new one.
    EXPECT_EQ(clips().size(), 2u);
}

TEST_F(MotionOverlay, ScenesWithNothingToDrawOrTinyFramesHaveNoOverlay) {
    timeline::Scene elsewhere;
    // The component and the date stamp are kinds this overlay does not draw, and the title lasts
    // no time. None of that is an error: the render succeeds and holds no path.
    elsewhere.graphics = {graphic_of(timeline::GraphicKindComponent{"map", {}}, 0, 1),
                          graphic_of(timeline::GraphicKindDateStamp{"1900"}, 0, 1),
                          graphic_of(timeline::GraphicKindTitle{"zero"}, 0, 0)};
    auto none = render(elsewhere, 5);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto no_frames = render(titled_scene(), 0);
    ASSERT_TRUE(no_frames);
    EXPECT_FALSE(*no_frames);
    // A width of 15 gives no overlay although the height is ample, while 16 by 16 just below is
    // drawn, which fixes the smallest width at 16.
    auto narrow = render(titled_scene(), 2, {}, test::system_ffmpeg(), 15, 64);
    ASSERT_TRUE(narrow);
    EXPECT_FALSE(*narrow);
    auto smallest = render(titled_scene(), 2, {}, test::system_ffmpeg(), 16, 16);
    ASSERT_TRUE(smallest) << smallest.error().display();
    EXPECT_TRUE(*smallest);
}

TEST_F(MotionOverlay, BatchesOfThreeAreEachPrecededByTheCancelTest) {
    int tests = 0;
    auto clip = render(titled_scene(), 7, [&] {
        ++tests;
        return false;
    });
    ASSERT_TRUE(clip && *clip);
    // A test before every frame would give 7 calls and a single one at the start would give 1.
    EXPECT_EQ(tests, 3);  // batches of 3, 3 and 1
}

TEST_F(MotionOverlay, CancellingDuringTheSecondBatchLeavesNoFile) {
    int tests = 0;
    // The test answers true on its second call alone, after three of the nine frames have been let
    // through. A render that ignored the answer would get false the next time and finish its clip.
    auto clip = render(titled_scene(), 9, [&] { return ++tests == 2; });
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(tests, 2);  // the third batch was never drawn
    EXPECT_EQ(files_in_work(), 0u);
}

TEST_F(MotionOverlay, AnFfmpegThatStopsReadingIsAWriteFailure) {
    // The script exits with success without reading its input, so the exit status reveals nothing
    // and the failure must come from the write. Six frames are 5529600 bytes, far more than a pipe
    // holds by default, so they cannot all vanish into its buffer.
    auto quitter = test::write_fake_tool(dir_.path() / "ffmpeg", "exit 0\n");
    auto clip = render(titled_scene(), 6, {}, quitter);
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().kind(), ErrorKind::Tool);
    // Finding the text at position 0 means that the message starts with it. The rest is the
    // system's own wording and is left open.
    EXPECT_EQ(clip.error().message().rfind("Motion overlay: writing to FFmpeg failed: ", 0), 0u)
        << clip.error().message();
    EXPECT_EQ(files_in_work(), 0u);
}

TEST_F(MotionOverlay, AFailingFfmpegReportsItsOwnWords) {
    // The script first reads all its input, so that writing succeeds and the exit status is what
    // reports the failure. Its message has spaces before it and blank lines after it, and the
    // expected error shows both trimmed.
    auto failing = test::write_fake_tool(dir_.path() / "ffmpeg",
                                         "cat >/dev/null\nprintf '  Unknown encoder qtrle\\n\\n' >&2\nexit 1\n");
    auto clip = render(titled_scene(), 4, {}, failing);
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(clip.error().message(), "Motion overlay: FFmpeg failed: Unknown encoder qtrle");
    EXPECT_EQ(files_in_work(), 0u);
}

TEST_F(MotionOverlay, UnreadableFontsFailTheOverlayInsteadOfDroppingItsTitles) {
    auto garbage = dir_.path() / "broken.ttf";
    std::ofstream(garbage) << "not a font at all";
    // Fonts loaded by an earlier test would otherwise be used from the cache and the broken file
    // never opened.
    test_seam::clear_font_cache();
    // The same broken file is given for every candidate, so no other font can step in.
    test_seam::set_font_file_finder([&](const FontCandidate&) { return FontFile{garbage, 0}; });
    auto clip = render(titled_scene(), 6);
    // The finder and the cache are put back before the first assertion, because a failing ASSERT
    // leaves the test at once. Later tests would then still use a finder that refers to a path
    // already destroyed.
    test_seam::set_font_file_finder({});
    test_seam::clear_font_cache();
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(clip.error().message().rfind("Motion overlay: No usable font", 0), 0u) << clip.error().message();
    EXPECT_EQ(files_in_work(), 0u);
}

TEST_F(MotionOverlay, EveryKindInOneClipOverAGeneratedScene) {
    // Each graphic of the gallery in turn for 1.5 s; the clip over a moving gradient and a sheet
    // of their resting frames are kept as artefacts to look at.
    const auto gallery = fixture::graphic_gallery();
    constexpr double each = 1.5;
    // 1.5 s at 10 fps is 15 frames; this number must change together with the duration or the
    // rate.
    constexpr std::uint64_t frames_each = 15;
    timeline::Scene scene;
    scene.id = "gallery";
    // The graphics follow one another without overlap: graphic 2 runs from 3.0 to 4.5 s, frames 30
    // to 44. What is visible in one of those frames therefore belongs to that graphic alone.
    for (std::size_t i = 0; i < gallery.size(); ++i)
        scene.graphics.push_back(graphic_of(gallery[i].kind, double(i) * each, each));
    scene.duration = double(gallery.size()) * each;
    const std::uint64_t frames = gallery.size() * frames_each;
    auto clip = render(scene, frames);
    ASSERT_TRUE(clip) << clip.error().display();
    ASSERT_TRUE(*clip);

    // Every graphic reaches the clip: its resting frame holds visible pixels. Only the resting
    // frames are decoded; the clip's count is probed.
    const auto counted = test::probe_counts(**clip);
    EXPECT_EQ(counted.frames, frames);
    EXPECT_EQ(counted.width, int(W));
    EXPECT_EQ(counted.height, int(H));
    // The filter keeps frame 9 of each 15, 0.9 s into its graphic: frames 9, 24, 39 and so on.
    // Passthrough stops ffmpeg from filling the gaps between them with repeated frames, which
    // would break the size check below.
    const auto resting = run_ok({test::system_ffmpeg().string(), "-v", "error", "-i", (*clip)->string(), "-vf",
                                 fmt::format("select='eq(mod(n,{}),9)'", frames_each), "-fps_mode", "passthrough", "-f",
                                 "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
    const std::size_t frame_bytes = std::size_t(W) * H * 4;
    ASSERT_EQ(resting.size(), frame_bytes * gallery.size());
    for (std::size_t i = 0; i < gallery.size(); ++i) {
        // The pointer starts on the fourth byte of the frame, so steps of four visit the alpha
        // values and nothing else.
        const auto* alpha = reinterpret_cast<const std::uint8_t*>(resting.data()) + i * frame_bytes + 3;
        std::size_t visible = 0;
        for (std::size_t p = 0; p < frame_bytes; p += 4)
            if (alpha[p] > 0) ++visible;
        EXPECT_GT(visible, 200u) << gallery[i].name;
    }

    const auto keep = std::filesystem::path(test::binary_dir) / "test-artefacts" / "motion";
    std::filesystem::create_directories(keep);
    const auto video = keep / "every_graphic_over_a_scene.mp4";
    const auto sheet = keep / "every_graphic_at_rest.png";
    const std::string scene_source =
        fmt::format("gradients=s={}x{}:r={}:d={}:c0=0x1C3048:c1=0x6A5A3C:speed=0.02", W, H, fps, scene.duration);
    laid_over(scene_source, **clip, "",
              {"-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
               video.string()});
    // The same resting frames are shrunk to 180x320 and set in a grid of 5 by 4, which has room
    // for 20 graphics. A larger gallery needs a larger grid, since one sheet is written and the
    // rest would be missing from it.
    laid_over(scene_source, **clip, fmt::format(",select='eq(mod(n,{}),9)',scale=180:320,tile=5x4", frames_each),
              {"-frames:v", "1", "-update", "1", sheet.string()});
    auto probe =
        nlohmann::json::parse(run_ok({test::system_ffprobe().string(), "-v", "error", "-count_frames",
                                      "-select_streams", "v:0", "-show_streams", "-of", "json", video.string()}));
    // The composed video must be as long as the clip, so neither the background nor the overlay
    // ended it early.
    EXPECT_EQ(probe["streams"][0]["nb_read_frames"], std::to_string(frames));
    EXPECT_GT(std::filesystem::file_size(sheet), 0u);
}

}  // namespace
}  // namespace qb::motion
