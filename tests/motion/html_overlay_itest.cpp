// The HTML overlay road with the real headless Chromium and ffmpeg on tiny pages: the frame
// encoder's parts, a scene's overlay with one and two pages, its cache, cancellation, a failing
// component, the reduced render size, the depth model and the depth pass, the probe and the
// stills, and the base-layer analysis and shot frames.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "motion/browser.hpp"
#include "motion/chromium_tmp.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "motion/test_seam.hpp"
#include "platform/platform.hpp"
#include "render/scene_graph.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::ScopedEnv;

// Replaces whatever the file held before. The folder has to exist already, since the stream does
// not create it. Binary mode keeps picture bytes and scripts exactly as given.
void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs ffmpeg with `args` after the program and expects success.
void ffmpeg_ok(std::vector<std::string> args) {
    // The program and its general options go in front of the caller's arguments. With -y an
    // existing output is overwritten instead of asked about, and with -v error the captured stderr
    // holds just the messages worth printing when the check below fails.
    args.insert(args.begin(), {test::system_ffmpeg().string(), "-v", "error", "-y"});
    auto out = platform::run_process({.argv = args}, 120s);
    // A fatal assertion in a helper leaves the helper and not the test that called it. The failure
    // is recorded, but the caller goes on to its next line.
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_TRUE(out->exit.success()) << out->stderr_text;
}

// A picture made by a lavfi source.
fs::path picture(const fs::path& dir, const std::string& name, const std::string& source) {
    // The single-frame limit ends the run, because these sources would otherwise go on producing
    // frames. The extension of the name chooses the format, so "a.png" and "a.jpg" come out as a
    // PNG and a JPEG.
    ffmpeg_ok({"-f", "lavfi", "-i", source, "-frames:v", "1", (dir / name).string()});
    return dir / name;
}

// Start and duration are seconds of scene time: a start of 2 and a duration of 1 put the component
// on screen from 2 to 3 s. The props go to the page as they are, so a test steers the component
// through them.
timeline::Graphic component(std::string name, json props, double start, double duration) {
    timeline::Graphic g;
    g.start = start;
    g.duration = duration;
    g.kind = timeline::GraphicKindComponent{std::move(name), std::move(props)};
    return g;
}

// The error code form of the iterator does not throw for a missing folder but gives an empty walk.
// The list is then empty, which is what the tests on cancelled and failed renders expect whether
// or not the folder was made. The order of the entries is not defined.
std::vector<fs::path> movs_in(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".mov") found.push_back(entry.path());
    return found;
}

// Asks ffprobe for the codec of the first video stream. The csv form without its prefix prints the
// bare name, and the trim drops the line end. If the process gives no result the answer is an
// empty string, which matches no expected codec and so fails the comparison.
std::string codec_of(const fs::path& clip) {
    auto out = platform::run_process({.argv = {test::system_ffprobe().string(), "-v", "error", "-select_streams", "v:0",
                                               "-show_entries", "stream=codec_name", "-of", "csv=p=0", clip.string()}},
                                     60s);
    return out ? std::string(base::trim(out->stdout_text)) : "";
}

// ---------------------------------------------------------------------------------------------
// Frame encoder

TEST(PageFrameEncoderRun, AJpegRunBetweenPngRunsMakesThreePartsAndAFailureDeletesThemAll) {
    // Six frames go in as three PNG, two JPEG and one PNG. Each change of kind ends the running
    // part and opens the next numbered one, so the files hold 3, 2 and 1 frames in that order.
    test::TempDir dir;
    const fs::path png = picture(dir.path(), "a.png", "color=c=red@0.5:s=32x32,format=rgba");
    const fs::path jpg = picture(dir.path(), "a.jpg", "color=c=blue:s=32x32");
    const std::string png_bytes = *base::read_file(png), jpg_bytes = *base::read_file(jpg);
    std::vector<fs::path> parts;
    {
        PageFrameEncoder encoder(test::system_ffmpeg(), dir.path() / "key", 30);
        ASSERT_TRUE(finish_page_frames(encoder));  // nothing yet: nothing to finish
        EXPECT_TRUE(encoder.parts.empty());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(encode_page_frames(encoder, false, png_bytes));
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(encode_page_frames(encoder, true, jpg_bytes));
        ASSERT_TRUE(encode_page_frames(encoder, false, png_bytes));
        ASSERT_TRUE(finish_page_frames(encoder));
        // The finished list is taken out before the encoder goes out of scope, because an encoder
        // dropped with parts still listed deletes them. The clear makes the emptiness certain,
        // since a moved-from vector is only promised to be in some valid state.
        parts = std::move(encoder.parts);
        encoder.parts.clear();
    }
    ASSERT_EQ(parts,
              (std::vector<fs::path>{dir.path() / "key.0.mov", dir.path() / "key.1.mov", dir.path() / "key.2.mov"}));
    const std::vector<std::uint64_t> frames = {3, 2, 1};
    const std::vector<std::string> codecs = {"png", "mjpeg", "png"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(test::probe_counts(parts[i]).frames, frames[i]);
        EXPECT_EQ(codec_of(parts[i]), codecs[i]);
    }

    // An ffmpeg that fails names its last line, and the dropped encoder leaves no part.
    const fs::path broken = test::write_fake_tool(dir.path() / "bin" / "ffmpeg",
                                                  "cat > /dev/null\necho first >&2\necho 'last words' >&2\nexit 3\n");
    {
        PageFrameEncoder encoder(broken, dir.path() / "bad", 30);
        // The fake tool writes no output file, so the first part is put there by hand. Without it
        // the later check that the part is gone would hold even if nothing had been deleted.
        write(dir.path() / "bad.0.mov", "x");
        ASSERT_TRUE(encode_page_frames(encoder, false, png_bytes));
        // The first frame was accepted because the tool reads its whole input before it exits with
        // 3. Switching to JPEG ends that part and waits for the tool, so the failure surfaces
        // here, with the last line of stderr and not the "first" line.
        auto switched = encode_page_frames(encoder, true, jpg_bytes);
        ASSERT_FALSE(switched);
        EXPECT_EQ(switched.error().message(), "ffmpeg overlay: last words");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "bad.0.mov"));
    EXPECT_FALSE(fs::exists(dir.path() / "bad.1.mov"));
}

// ---------------------------------------------------------------------------------------------
// The overlay of a scene

class HtmlOverlayRender : public ::testing::Test {
protected:
    // The browser session is shared by the tests of this suite that run in one process and is
    // closed once at the end. A test that depends on a cold browser has to close the session
    // itself.
    static void SetUpTestSuite() { set_motion_resource_dir(test::binary_dir); }
    static void TearDownTestSuite() { close_shared_overlay_session(); }

    // Renders into this test's own temporary folder, so two calls within one test share a cache
    // while two tests do not. An empty cancel function is replaced by one that answers no.
    // Progress values are appended to the fixture's list, which a test has to clear before it
    // judges a second call.
    Result<std::optional<HtmlOverlay>> render(const timeline::Scene& scene, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t fps, std::uint64_t frames,
                                              const std::function<bool()>& cancelled = {}) {
        return render_html_overlay(
            test::system_ffmpeg(), timeline_, scene, width, height, fps, frames, render_dir(),
            cancelled ? cancelled : [] { return false; }, [this](double f) { progress_.push_back(f); });
    }
    fs::path render_dir() const { return dir_.path() / "render"; }
    // The parts and the ".parts" list that records them land here, so removing this folder empties
    // the overlay cache.
    fs::path html_dir() const { return render_dir() / "html"; }

    // A 6 s scene whose pattern is on screen from 2 to 3 s, opaque for its first half second.
    static timeline::Scene pattern_scene() {
        // At 5 fps the six seconds are 30 frames. The pattern starts at frame 10, and its opaque
        // half second covers the frames at 2.0, 2.2 and 2.4 s; frame 13 at 2.6 s is already
        // transparent.
        timeline::Scene scene;
        scene.id = "s1";
        scene.duration = 6;
        scene.graphics = {component("testPattern", {{"opaqueFor", 0.5}}, 2, 1)};
        return scene;
    }

    // Holds for pattern_scene() rendered at 108 × 192 with 5 fps and 30 frames, and for no other
    // input. Several tests share it to show that a render came out whole after a cache loss or a
    // queue for the browser.
    void expect_pattern_overlay(const HtmlOverlay& overlay) {
        ASSERT_EQ(overlay.parts.size(), 3U);
        EXPECT_FALSE(overlay.upscale);
        EXPECT_FALSE(overlay.grain);
        // The pattern is on screen from 2 s to 3.05 s: the frames 10 to 15 of 5 fps are drawn.
        EXPECT_EQ(overlay.shown, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 16}}));
        // The range above excludes its end, so 10 to 16 means six drawn frames. The first part is
        // the 10 blank frames before the pattern, the second the 3 opaque ones as JPEG, the third
        // the 3 transparent ones plus the 14 blank frames up to the end: 10 + 3 + 17 = 30.
        const std::vector<std::uint64_t> frames = {10, 3, 17};
        const std::vector<std::string> codecs = {"png", "mjpeg", "png"};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto counted = test::probe_counts(overlay.parts[i]);
            EXPECT_EQ(counted.frames, frames[i]) << i;
            EXPECT_EQ(counted.width, 108);
            EXPECT_EQ(counted.height, 192);
            EXPECT_EQ(codec_of(overlay.parts[i]), codecs[i]) << i;
        }
    }

    test::TempDir dir_;
    timeline::Timeline timeline_;
    // The progress values in the order they were reported. An empty list after a render is the
    // tests' sign that no capture took place, as with a cache hit.
    std::vector<double> progress_;
};

TEST_F(HtmlOverlayRender, ASceneWithoutComponentsHasNoOverlayAndTouchesNothing) {
    timeline::Scene scene;
    scene.id = "plain";
    auto made = render(scene, 108, 192, 5, 30);
    ASSERT_TRUE(made) << made.error().display();
    // Having no overlay is a success with an empty optional, distinct from an error. A caller
    // therefore has to test both the result and the value in it.
    EXPECT_FALSE(*made);
    EXPECT_FALSE(fs::exists(html_dir()));
}

TEST_F(HtmlOverlayRender, OnlyTheFramesOnScreenAreCapturedWithOneAndTwoPages) {
    const auto tmp_before = test_tmp::chromium_socket_folders();
    std::vector<fs::path> socket_folders;
    for (const char* pages : {"1", "2"}) {
        ScopedEnv env("QUILLBAY_HTML_PAGES", pages);
        test::LogCapture log;
        // The second round renders the same scene at the same size and rate. Unless the first
        // round's parts are removed, it could be answered from the cache and never open its two
        // pages.
        fs::remove_all(html_dir());
        progress_.clear();
        auto made = render(pattern_scene(), 108, 192, 5, 30);
        ASSERT_TRUE(made) << made.error().display();
        ASSERT_TRUE(*made);
        expect_pattern_overlay(**made);
        EXPECT_NE(log.text().find(
                      fmt::format("motion HTML overlay s1: 30 frames (6 rendered, 3 JPEG, 3 parts, {} pages)", pages)),
                  std::string::npos)
            << log.text();
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.front(), 0.0);
        EXPECT_EQ(progress_.back(), 1.0);
        ASSERT_NE(shared_overlay_session().session, nullptr);
        // The session of the first round has one page, so the second round must not simply go on
        // with it: the count has to follow the setting of the current round.
        EXPECT_EQ(shared_overlay_session().session->pages.size(), std::string(pages) == "1" ? 1U : 2U);
        std::error_code ec;
        // Chromium keeps a link named SingletonSocket in its profile that points at the real
        // socket in a temporary folder. It has to be read while the session is open, because
        // closing the session takes the socket's folder away.
        const fs::path socket = fs::read_symlink(shared_overlay_session().session->profile / "SingletonSocket", ec);
        ASSERT_FALSE(ec) << ec.message();
        socket_folders.push_back(socket.parent_path());
    }
    // Each session's browser kept its socket in a folder of its own, and nothing of it stays in
    // /tmp once the sessions are closed; browsers of other programs may come and go meanwhile,
    // so only the folders that are new are looked at.
    close_shared_overlay_session();
    const auto tmp_after = test_tmp::chromium_socket_folders();
    std::vector<fs::path> added;
    // The difference is worked out by walking both lists in step, so both have to be sorted in the
    // same order. What remains is the folders that were not there before the test.
    std::set_difference(tmp_after.begin(), tmp_after.end(), tmp_before.begin(), tmp_before.end(),
                        std::back_inserter(added));
    for (const auto& folder : socket_folders) {
        EXPECT_NE(folder.parent_path(), fs::path("/tmp")) << folder;
        EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_EQ(std::find(added.begin(), added.end(), folder), added.end()) << folder;
    }
}

TEST_F(HtmlOverlayRender, TheSecondCallIsACacheHitUntilAPartGoes) {
    ScopedEnv env("QUILLBAY_HTML_PAGES", "1");
    auto first = render(pattern_scene(), 108, 192, 5, 30);
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().display());
    // No browser is needed for a hit: the shared one is closed, and stays closed.
    close_shared_overlay_session();
    progress_.clear();
    auto second = render(pattern_scene(), 108, 192, 5, 30);
    ASSERT_TRUE(second && *second);
    // The same part paths come back with no progress reported and no session opened, which
    // together show that the result came from the cache and not from a quick second render.
    EXPECT_EQ((*second)->parts, (*first)->parts);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(shared_overlay_session().session, nullptr);

    // One missing part out of three is enough to give up the cached entry. The whole overlay is
    // then rendered again, not just the lost middle part, and a browser is started for it.
    fs::remove((*first)->parts[1]);
    auto third = render(pattern_scene(), 108, 192, 5, 30);
    ASSERT_TRUE(third && *third);
    EXPECT_FALSE(progress_.empty());
    expect_pattern_overlay(**third);
}

TEST_F(HtmlOverlayRender, CancellingMidCaptureDeletesThePartsAndClosesTheBrowser) {
    ScopedEnv env("QUILLBAY_HTML_PAGES", "1");
    int polls = 0;
    // The cancel test is asked while the pages load too; it counts from the first frame on.
    auto made = render(pattern_scene(), 108, 192, 5, 30, [&] { return !progress_.empty() && ++polls > 12; });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Cancelled);
    // The counter starts with the first progress value, because the left side of the condition
    // stops the increment before that. The thirteenth question is the first to be answered yes,
    // and a count of exactly 13 shows that nothing asks again after the cancel.
    EXPECT_EQ(polls, 13);
    EXPECT_TRUE(movs_in(html_dir()).empty());
    // Unlike a component that fails to build, a cancel gives up the browser as well, so the next
    // render has to start a new one.
    EXPECT_EQ(shared_overlay_session().session, nullptr);
}

// A job whose page never finishes loading (its one-off script never returns) is cancelled while a
// second render waits for the browser: the first lets go long before its page's read limit, and
// the second renders on a fresh browser.
TEST_F(HtmlOverlayRender, ACancelledJobWhosePageHangsLetsTheWaitingRenderHaveTheBrowser) {
    ScopedEnv env("QUILLBAY_HTML_PAGES", "1");
    timeline::Scene hanging;
    hanging.id = "hangs";
    // The endless loop keeps the page's script thread busy, so the page cannot answer that it has
    // loaded. Only the cancel flag can end this job early.
    hanging.graphics = {component("bespokeOverlay", {{"__code", "for (;;) {}"}}, 0, 1)};
    std::atomic<bool> cancel{false};
    std::optional<Result<std::optional<HtmlOverlay>>> first;
    std::chrono::steady_clock::time_point first_ended;
    std::thread job([&] {
        // Both threads call the renderer directly and not through the fixture's render(), whose
        // progress list would be written from two threads at once. Each thread fills its own
        // result, which the test reads after the joins.
        first = render_html_overlay(
            test::system_ffmpeg(), timeline_, hanging, 108, 192, 5, 5, render_dir(), [&] { return cancel.load(); },
            [](double) {});
        first_ended = std::chrono::steady_clock::now();
    });
    // The job has the browser; the other render queues behind it.
    auto& shared = shared_overlay_session();
    // A lock that is obtained shows that the job has not reached the browser yet, so it is given
    // back at once and tried again after a pause. The first refusal ends the wait. Without this
    // the second render could get the browser first and there would be no queue to test.
    while (shared.mutex.try_lock()) {
        shared.mutex.unlock();
        std::this_thread::sleep_for(10ms);
    }
    std::optional<Result<std::optional<HtmlOverlay>>> second;
    std::thread waiting([&] {
        second = render_html_overlay(
            test::system_ffmpeg(), timeline_, pattern_scene(), 108, 192, 5, 30, render_dir(), [] { return false; },
            [](double) {});
    });
    // Time for the job's page to be deep in its load.
    std::this_thread::sleep_for(1500ms);
    // The time is taken just before the flag is set, and the job notes its own end inside its
    // thread. The difference therefore leaves out the second render, which may still be running
    // when the first has ended.
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel = true;
    job.join();
    waiting.join();
    ASSERT_TRUE(first);
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().kind(), ErrorKind::Cancelled) << first->error().display();
    // A cancel lets go of the browser within two seconds (here about 0.1 to 0.15 s), far inside
    // the 90 s a silent page may take before its connection fails on its own.
    EXPECT_LT(first_ended - cancelled_at, 2s);
    ASSERT_TRUE(second);
    ASSERT_TRUE(*second) << second->error().display();
    ASSERT_TRUE(**second);
    // The second render has to be complete as well as successful: nothing of the hung page may
    // show in its parts, although both jobs used the same render folder.
    expect_pattern_overlay(***second);
}

TEST_F(HtmlOverlayRender, AComponentThatFailsToBuildFailsWithItsTextAndKeepsTheBrowser) {
    ScopedEnv env("QUILLBAY_HTML_PAGES", "1");
    timeline::Scene scene = pattern_scene();
    scene.graphics = {component("testPattern", {{"failWith", "the pattern broke"}}, 0, 1)};
    auto made = render(scene, 108, 192, 5, 10);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message().find("the pattern broke"), std::string::npos) << made.error().message();
    // A build error belongs to the page's content and not to the browser, so the session stays
    // open for the next render. No part is left, since no usable frame came from the page.
    ASSERT_NE(shared_overlay_session().session, nullptr);
    EXPECT_TRUE(browser_alive(*shared_overlay_session().session));
    EXPECT_TRUE(movs_in(html_dir()).empty());
}

TEST_F(HtmlOverlayRender, HalfScaleComponentsRenderSmallerAndTheViewportComesBack) {
    ScopedEnv env("QUILLBAY_HTML_PAGES", "1");
    timeline::Scene scene;
    scene.id = "card";
    // This component is drawn at half size when it is alone: 1080 × 1920 becomes parts of 540 ×
    // 960, with the upscale flag set so that whoever lays them over the picture knows to enlarge
    // them.
    scene.graphics = {component("colorField", {{"text", "Half"}}, 0, 1)};
    auto made = render(scene, 1080, 1920, 2, 2);
    ASSERT_TRUE(made && *made) << (made ? "" : made.error().display());
    EXPECT_TRUE((*made)->upscale);
    ASSERT_EQ((*made)->parts.size(), 1U);
    const auto counted = test::probe_counts((*made)->parts[0]);
    EXPECT_EQ(counted.width, 540);
    EXPECT_EQ(counted.height, 960);
    EXPECT_EQ(counted.frames, 2U);
    // Stripping two extensions turns a part such as "key.0.mov" into "key", the stem the list of
    // parts is named by. The flag has to be in that list, because a cache hit has no other render
    // to learn it from.
    auto list = base::read_file(html_dir() / ((*made)->parts[0].stem().stem().string() + ".parts"));
    ASSERT_TRUE(list);
    EXPECT_NE(list->find("#upscale\n"), std::string::npos);
    // The page is shared with later renders, so its viewport must be back at the full layout size
    // after a reduced render.
    auto size = evaluate_script(shared_overlay_session().session->pages.front(), "[innerWidth, innerHeight]", false);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, json({1080, 1920}));

    // One component without a scale keeps the full size.
    scene.graphics.push_back(component("testPattern", json::object(), 0, 1));
    auto full = render(scene, 216, 384, 2, 2);
    ASSERT_TRUE(full && *full);
    EXPECT_FALSE((*full)->upscale);
    EXPECT_EQ(test::probe_counts((*full)->parts[0]).width, 216);
}

// A lower third is laid out on a page of the output's shape: on a wide and on a square frame
// it shows in the lower part of the picture and ends inside it, as on a portrait one.
TEST_F(HtmlOverlayRender, ALowerThirdSitsLowInWideAndSquareFrames) {
    ScopedEnv env("QUILLBAY_HTML_PAGES", "1");
    timeline::Scene scene;
    scene.id = "name";
    scene.graphics = {component("lowerThird", {{"title", "Marie Curie"}, {"subtitle", "Physicist"}}, 0, 1.2)};
    struct Case {
        std::uint32_t width, height;
    };
    for (const Case c : {Case{192, 108}, Case{144, 144}, Case{108, 192}}) {
        SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
        auto made = render(scene, c.width, c.height, 5, 6);
        ASSERT_TRUE(made && *made) << (made ? "" : made.error().display());
        // Frame 4 (0.8 s) is at rest: in, and not yet leaving.
        std::string frames;
        // The parts follow one another in scene time, so appending their raw frames gives the
        // scene's frames in order, whatever codec each part has. Converting to RGBA makes the
        // frames equal in size even where a part has no alpha of its own.
        for (const auto& part : (*made)->parts) {
            const auto counted = test::probe_counts(part);
            EXPECT_EQ(counted.width, static_cast<int>(c.width));
            EXPECT_EQ(counted.height, static_cast<int>(c.height));
            auto out = platform::run_process({.argv = {test::system_ffmpeg().string(), "-v", "error", "-i",
                                                       part.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"}},
                                             60s);
            ASSERT_TRUE(out && out->exit.success());
            frames += out->stdout_text;
        }
        // Four bytes for each pixel: a 192 × 108 frame is 82,944 bytes, and the six frames of 1.2
        // s at 5 fps are 497,664. The exact total is checked first, since the pointer below skips
        // four frames without a further test.
        const std::size_t frame_bytes = std::size_t(c.width) * c.height * 4;
        ASSERT_EQ(frames.size(), frame_bytes * 6);
        const auto* rest = reinterpret_cast<const std::uint8_t*>(frames.data()) + 4 * frame_bytes;
        // The start values are the wrong way round on purpose for a minimum and a maximum. If
        // nothing were drawn they would stay at the height and 0 and pass both position checks,
        // which is why the number of drawn pixels is checked too.
        std::uint32_t top = c.height, bottom = 0;
        std::size_t drawn = 0;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                if (rest[(std::size_t(y) * c.width + x) * 4 + 3] > 128) {
                    ++drawn;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        // At 192 × 108 more than 414 pixels, a fiftieth of the frame, must be more than half
        // opaque. The topmost of them must lie below row 54 and the lowest above row 103, which
        // leaves a margin of a twentieth of the height.
        EXPECT_GT(drawn, std::size_t(c.width) * c.height / 50);
        EXPECT_GT(top, c.height / 2);
        EXPECT_LT(bottom, c.height - c.height / 20);
    }
}

TEST_F(HtmlOverlayRender, TheSegmentGraphLaysThePartsOverThePicture) {
    ScopedEnv env("QUILLBAY_HTML_PAGES", "1");
    auto made = render(pattern_scene(), 108, 192, 5, 30);
    ASSERT_TRUE(made && *made);
    timeline::Scene scene = pattern_scene();
    timeline::Layer base;
    // A black colour layer needs no source file, so the source and focus tables can stay empty.
    // Any blue or white found in the output must then come from the overlay.
    base.source = timeline::LayerSourceColor{"#000000"};
    scene.layers = {base};
    render::SourceMap sources;
    render::FocusTable focus;
    render::SceneGraphInputs inputs{.width = 108,
                                    .height = 192,
                                    .fps = 5,
                                    .frames = 30,
                                    .sources = sources,
                                    .focus = focus,
                                    .fonts_dir = "../../fonts",
                                    .work_dir = dir_.path(),
                                    .picture_prefix = "s0",
                                    .html_overlay = **made};
    auto graph = render::build_scene_graph(scene, inputs);
    ASSERT_TRUE(graph) << graph.error().display();
    write(dir_.path() / "graph.txt", graph->graph);
    std::vector<std::string> args = graph->args;
    auto graph_args = ffmpeg::filter_complex_file_args(test::system_ffmpeg(), (dir_.path() / "graph.txt").string());
    ASSERT_TRUE(graph_args);
    // The order matters to ffmpeg: the inputs that the graph asked for come first, then the graph,
    // then the output's mapping and format. The program and its general options are put in front
    // last.
    args.insert(args.end(), graph_args->begin(), graph_args->end());
    args.insert(args.end(), {"-map", "[out]", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    args.insert(args.begin(), {test::system_ffmpeg().string(), "-v", "error"});
    auto out = platform::run_process({.argv = args}, 120s);
    ASSERT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    // Three bytes for each pixel make 62,208 bytes a frame. In the lookup below, index 0 of a
    // pixel is red and index 2 is blue.
    const std::size_t frame = 108 * 192 * 3;
    ASSERT_EQ(out->stdout_text.size(), frame * 30);
    auto pixel = [&](std::size_t f, int x, int y) {
        return reinterpret_cast<const std::uint8_t*>(out->stdout_text.data()) + f * frame + (y * 108 + x) * 3;
    };
    // Black before the pattern, its blue field while opaque, its white box after.
    EXPECT_LT(pixel(5, 54, 96)[2], 20);
    // Frame 10 is at 2.0 s, in the JPEG part, so even the corner is covered. Frame 14 is at 2.8 s,
    // past the opaque half second: the centre shows the box, while the corner is dark again
    // because the black base shows through the transparent part.
    EXPECT_GT(pixel(10, 5, 5)[2], 120);
    EXPECT_GT(pixel(14, 54, 96)[0], 100);
    EXPECT_LT(pixel(14, 5, 5)[2], 20);
}

// ---------------------------------------------------------------------------------------------
// Depth model and depth maps

class DepthModel : public ::testing::Test {
protected:
    // Forgetting first makes each test independent of what an earlier one left in memory. The pin,
    // which is the size and SHA-256 digest a download must have, is replaced by that of the small
    // fixture text, and the fake host serves this text at the model's path.
    void SetUp() override {
        test_seam::forget_depth_model();
        test_seam::set_depth_model_pin(DepthModelPin{model_.size(), base::sha256_hex(model_)});
        hub_.on("GET",
                "/onnx-community/depth-anything-v2-small/resolve/4472b7362082ad9968fee890ca0f1e5aca36b93d/onnx/"
                "model_quantized.onnx",
                test::FakeReply::bytes(model_));
    }
    // The pin and the remembered model outlive the fixture, so both are reset here; otherwise a
    // later test would meet the fixture's values.
    void TearDown() override {
        test_seam::set_depth_model_pin(std::nullopt);
        test_seam::forget_depth_model();
    }
    // The tests tell a download from a reuse by this count: it grows with a fetch and stays the
    // same when the model comes from memory or from disk.
    std::size_t requests() const { return hub_.requests().size(); }

    const std::string model_ = std::string(4096, 'm') + "depth model fixture";
    test::CleanHttpSeam seam_;
    test::FakeService hub_{{.tls = true, .hosts = {"huggingface.co"}}};
    test::FakeClock clock_;
    test::TempDir dir_;
    // Has to be declared after dir_, whose path it takes. The folder "new/models" does not exist
    // yet, so a successful fetch also shows that the missing folders are created.
    ScopedEnv model_dir_{"QUILLBAY_DEPTH_MODEL_DIR", (dir_.path() / "new" / "models").string()};
};

TEST_F(DepthModel, IsFetchedVerifiedAndThenRemembered) {
    auto model = ensure_depth_model();
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_EQ(*model, dir_.path() / "new" / "models" / "depth-anything-v2-small-q8.onnx");
    EXPECT_EQ(*base::read_file(*model), model_);
    EXPECT_EQ(requests(), 1U);
    // This call is answered from memory. After the model is forgotten below, the file on disk has
    // to pass the size and digest check instead, and the count still stays at one.
    ASSERT_TRUE(ensure_depth_model());
    EXPECT_EQ(requests(), 1U);
    // A present file of the pinned size and digest is taken without a download.
    test_seam::forget_depth_model();
    ASSERT_TRUE(ensure_depth_model());
    EXPECT_EQ(requests(), 1U);
}

TEST_F(DepthModel, AWrongDigestIsDeletedAndTheNextTryWaitsTenMinutes) {
    // The size is right and just the digest is wrong, so it is the checksum and not the length
    // that turns the download down.
    test_seam::set_depth_model_pin(DepthModelPin{model_.size(), std::string(64, 'a')});
    test::LogCapture log;
    auto model = ensure_depth_model();
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message(),
              "depth model has a wrong checksum (" + base::sha256_hex(model_).substr(0, 12) + ")");
    EXPECT_FALSE(fs::exists(dir_.path() / "new" / "models" / "depth-anything-v2-small-q8.onnx.download"));
    EXPECT_NE(log.text().find("depth: can't get the model (depth model has a wrong checksum"), std::string::npos);
    EXPECT_EQ(requests(), 1U);

    // One second short of the ten minutes: the call fails at once with a message of its own and
    // sends no request. The next two seconds bring the total to 601, past the wait, and with the
    // matching pin the second request succeeds.
    clock_.advance(599s);
    auto waiting = ensure_depth_model();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().message(), "depth model unavailable (waiting before the next attempt)");
    EXPECT_EQ(requests(), 1U);

    clock_.advance(2s);
    test_seam::set_depth_model_pin(DepthModelPin{model_.size(), base::sha256_hex(model_)});
    ASSERT_TRUE(ensure_depth_model());
    EXPECT_EQ(requests(), 2U);
}

TEST_F(DepthModel, ThePassRecomputesASmallMapAndThePropsGainIt) {
    set_motion_resource_dir(test::binary_dir);
    ScopedEnv pages("QUILLBAY_HTML_PAGES", "1");
    const fs::path photo = picture(dir_.path(), "photo.png", "testsrc=s=160x120");
    // A file of 64 bytes that is no picture stands where the photo's depth map belongs. Its time
    // is then set 10 s after the photo's, so it does not count as outdated and has to be rejected
    // for its small size.
    write(dir_.path() / "photo.depth.png", std::string(64, 'x'));
    fs::last_write_time(dir_.path() / "photo.depth.png", fs::last_write_time(photo) + 10s);
    timeline::Scene scene;
    scene.id = "plate";
    // Both plates name the same photo, and the second names it again inside a shot. One map beside
    // the photo serves all three places.
    scene.graphics = {
        component("cinematicPlate", {{"image", photo.string()}}, 0, 2),
        component("cinematicPlate", {{"image", photo.string()}, {"shots", {{{"image", photo.string()}}}}}, 0, 2)};
    const auto library = find_motion_library();
    ASSERT_TRUE(library);
    ASSERT_TRUE(generate_depth_maps(scene, *library, dir_.path() / "render", dir_.path() / "render" / "html", {}));
    const auto map = base::read_file(dir_.path() / "photo.depth.png");
    ASSERT_TRUE(map);
    EXPECT_GT(map->size(), 64U);
    // A PNG starts with one non-text byte followed by the letters "PNG", hence the offset of 1.
    // Together with the size this shows that the planted file was replaced by a real picture.
    EXPECT_EQ(map->substr(1, 3), "PNG");
    annotate_depth_props(scene.graphics, motion_page_allowed_roots());
    // The second graphic is looked at because it has the picture at both levels: the path of the
    // map has to be added beside the plate's own image and beside the image in its shot.
    const auto& props = std::get<timeline::GraphicKindComponent>(scene.graphics[1].kind).props.get();
    EXPECT_TRUE(props["depth"].get<std::string>().ends_with("photo.depth.png"));
    EXPECT_TRUE(props["shots"][0]["depth"].get<std::string>().ends_with("photo.depth.png"));
    // This fixture has no suite teardown that closes the shared browser, so the test that opened
    // it does so here.
    close_shared_overlay_session();
}

// ---------------------------------------------------------------------------------------------
// Probe and stills

class SinglePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_motion_resource_dir(test::binary_dir); }
    test::TempDir dir_;
};

TEST_F(SinglePages, TheProbeMeasuresBlankAndDrawingComponentsAndReportsABrokenBuild) {
    const std::vector<ComponentProbe> items = {
        {"testPattern", json{{"blank", true}}, 1, json::array()},
        {"testPattern", json::object(), 1, json::array()},
        {"testPattern", json{{"failWith", "no shapes"}}, 1, json::array()},
    };
    // The results come back in the order of the items. The third component's failure is reported
    // in its own entry, with no coverage, and neither fails the call nor disturbs the other two.
    auto results = probe_motion_components(items, dir_.path() / "probe-profile");
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 3U);
    EXPECT_EQ((*results)[0].coverage, 0.0);
    EXPECT_TRUE((*results)[0].errors.empty());
    EXPECT_GT((*results)[1].coverage, 0.0);
    EXPECT_TRUE((*results)[1].errors.empty());
    EXPECT_EQ((*results)[2].coverage, 0.0);
    ASSERT_EQ((*results)[2].errors.size(), 1U);
    EXPECT_TRUE((*results)[2].errors[0].starts_with("build failed: ")) << (*results)[2].errors[0];
    EXPECT_NE((*results)[2].errors[0].find("no shapes"), std::string::npos);
}

TEST_F(SinglePages, TheProbeLaysTheComponentOutInTheOutputsOwnShape) {
    // A box whose left edge is 1,200 pixels across a landscape frame lies wholly beyond the width
    // of a portrait page: only a page of the output's shape sees it draw.
    ComponentProbe landscape{"testPattern", json{{"boxLeftPx", 1200}}, 1, json::array()};
    // The size is not among the four values given above, so it is set separately. The box at 1,200
    // pixels lies within a width of 1,920 but past one of 1,080, so the size has to reach the page
    // for the coverage to rise above 0.
    landscape.width = 1920;
    landscape.height = 1080;
    auto results = probe_motion_components(std::vector<ComponentProbe>{landscape}, dir_.path() / "probe-profile");
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 1U);
    EXPECT_TRUE((*results)[0].errors.empty()) << ::testing::PrintToString((*results)[0].errors);
    EXPECT_GT((*results)[0].coverage, 0.0);
}

TEST_F(SinglePages, StillsAreJpegsAtTheAskedTimes) {
    // The pattern is opaque for its first second, so one moment falls in the opaque stretch and
    // the other after it. Both must give a JPEG, which has no alpha, and each still carries the
    // time it was asked for.
    const std::vector<double> times = {0.2, 1.5};
    auto stills = render_bespoke_stills("testPattern", json{{"opaqueFor", 1}}, 2, json::array(), times, std::nullopt,
                                        0.1, dir_.path() / "stills-profile", 1920);
    ASSERT_TRUE(stills) << stills.error().display();
    ASSERT_EQ(stills->stills.size(), 2U);
    EXPECT_TRUE(stills->errors.empty());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(stills->stills[i].t, times[i]);
        EXPECT_TRUE(stills->stills[i].jpeg.starts_with("\xff\xd8"));
        write(dir_.path() / "still.jpg", stills->stills[i].jpeg);
        // The scale is raised to 0.2: 216 × 384.
        const auto counted = test::probe_counts(dir_.path() / "still.jpg", false);
        EXPECT_EQ(counted.width, 216);
        EXPECT_EQ(counted.height, 384);
    }
    // A component that fails to build is not a failed call: the result is a success with no stills
    // and the reason among its errors. A caller has to look at the errors before it uses the
    // stills.
    auto broken = render_bespoke_stills("testPattern", json{{"failWith", "bad code"}}, 2, json::array(), times,
                                        std::nullopt, 0.5, dir_.path() / "stills-profile", 1920);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->stills.empty());
    ASSERT_EQ(broken->errors.size(), 1U);
    EXPECT_TRUE(broken->errors[0].starts_with("build failed: "));
}

// ---------------------------------------------------------------------------------------------
// Base layer

timeline::Scene based_on(timeline::LayerSource source, std::optional<double> duration = std::nullopt) {
    // Makes a scene with a single layer, which is its base layer. Without a duration the layer's
    // own stays unset, as for the still pictures; the video test gives one.
    timeline::Scene scene;
    scene.id = "b";
    timeline::Layer layer;
    layer.source = std::move(source);
    layer.duration = duration;
    scene.layers = {layer};
    return scene;
}

TEST(BaseLayer, GreyAndCheckerboardPicturesGiveTheirMaps) {
    test::TempDir dir;
    // A flat grey of 128 out of 255 is a luma of about 0.502, within the tolerance of 0.02 around
    // a half, and has no detail. The picture has the 9:16 shape of the map, whose 9 columns and 16
    // rows make 144 cells.
    const fs::path grey = picture(dir.path(), "grey.png", "color=c=0x808080:s=36x64,format=gray");
    const fs::path checker =
        picture(dir.path(), "checker.png", "nullsrc=s=36x64,geq=lum='255*mod(X+Y,2)':cb=128:cr=128,format=gray");
    auto map =
        analyse_background(based_on(timeline::LayerSourceImage{grey.string()}), test::system_ffmpeg(), dir.path(), 2);
    ASSERT_TRUE(map.is_object()) << map.dump();
    EXPECT_EQ(map["cols"], 9);
    EXPECT_EQ(map["rows"], 16);
    ASSERT_EQ(map["luma"].size(), 144U);
    for (const auto& v : map["luma"]) EXPECT_EQ(v, map["luma"][0]);
    EXPECT_NEAR(map["luma"][0].get<double>(), 0.5, 0.02);
    for (const auto& v : map["detail"]) EXPECT_EQ(v.get<double>(), 0.0);

    auto busy = analyse_background(based_on(timeline::LayerSourceImage{checker.string()}), test::system_ffmpeg(),
                                   dir.path(), 2);
    // The checkerboard flips between black and white at each pixel, so every cell reaches the top
    // of the detail scale. The repeat below names an ffmpeg that does not exist, so an equal map
    // can only have come from the cache.
    ASSERT_TRUE(busy.is_object());
    for (const auto& v : busy["detail"]) EXPECT_EQ(v.get<double>(), 1.0);
    // The map is cached by the source and its framing.
    EXPECT_EQ(analyse_background(based_on(timeline::LayerSourceImage{checker.string()}), "/nonexistent/ffmpeg",
                                 dir.path(), 2),
              busy);

    // Colour and placed base layers have no map, and neither has a file ffmpeg cannot read.
    EXPECT_TRUE(
        analyse_background(based_on(timeline::LayerSourceColor{"#123456"}), test::system_ffmpeg(), dir.path(), 2)
            .is_null());
    auto placed = based_on(timeline::LayerSourceImage{grey.string()});
    // The rectangle covers just the upper left quarter, so the picture no longer fills the frame
    // even though the same file gave a map above.
    placed.layers[0].rect = timeline::Rect{0, 0, 0.5, 0.5};
    EXPECT_TRUE(analyse_background(placed, test::system_ffmpeg(), dir.path(), 2).is_null());
    write(dir.path() / "junk.png", "not a picture");
    EXPECT_TRUE(analyse_background(based_on(timeline::LayerSourceImage{(dir.path() / "junk.png").string()}),
                                   test::system_ffmpeg(), dir.path(), 2)
                    .is_null());
}

TEST(BaseLayer, ShotFramesOfAStillAndOfAVideo) {
    test::TempDir dir;
    const fs::path still = picture(dir.path(), "still.png", "testsrc=s=90x160");
    auto scene = based_on(timeline::LayerSourceImage{still.string()});
    // The component is what makes the frames necessary: the same still without any graphic gives
    // null in the next check, and with this one it gives a folder.
    scene.graphics = {component("footageCard3D", json::object(), 0, 1)};
    EXPECT_TRUE(prepare_shot_frames(based_on(timeline::LayerSourceImage{still.string()}), test::system_ffmpeg(),
                                    dir.path(), 30, 1)
                    .is_null());
    auto frames = prepare_shot_frames(scene, test::system_ffmpeg(), dir.path(), 30, 1);
    ASSERT_TRUE(frames.is_object());
    // A still needs one picture, and the rate of 0 marks that there is no sequence to step
    // through.
    EXPECT_EQ(frames["count"], 1);
    EXPECT_EQ(frames["fps"], 0);
    // The folder is handed to the page as a file URL, so it is turned back into a path before the
    // disk is looked at. Its done.txt holds the number of frames, here "1".
    auto folder = *http::file_url_to_path(frames["dir"].get<std::string>());
    EXPECT_TRUE(fs::exists(folder / "f0001.jpg"));
    EXPECT_EQ(*base::read_file(folder / "done.txt"), "1");

    auto video = test::make_video(dir.path(), "clip.mp4",
                                  {.duration_sec = 2, .width = 90, .height = 160, .fps = 10, .with_audio = false});
    ASSERT_TRUE(video);
    auto moving = based_on(timeline::LayerSourceVideo{video->string(), 0.2, 1.0}, 1.0);
    moving.graphics = {component("shotShatter", json::object(), 0, 1)};
    // The call asks for 60 fps and the clip has 10, yet the sequence comes at 30. The count
    // follows that returned rate, and the files on disk have to agree with it.
    auto sequence = prepare_shot_frames(moving, test::system_ffmpeg(), dir.path(), 60, 1);
    ASSERT_TRUE(sequence.is_object());
    EXPECT_EQ(sequence["fps"], 30);
    EXPECT_EQ(sequence["count"], 32);  // ceil(1 × 30) + 2
    EXPECT_EQ(count_jpg_files(*http::file_url_to_path(sequence["dir"].get<std::string>())), 32U);
}

}  // namespace
}  // namespace qb::motion
