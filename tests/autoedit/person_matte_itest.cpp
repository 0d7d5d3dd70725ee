// Person mattes with MediaPipe's selfie segmenter on the vision page: a photograph's person laid
// on other backgrounds with the mask the test makes, matched by the matte (overlap and head
// top); the notes when the model or the browser is missing; a cancel during the matting; an
// encoder that ends at once; and the head mattes of an edit made with one segmenter and reused.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/head_mattes.hpp"
#include "autoedit/person_matte.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/store.hpp"
#include "autoedit/vision.hpp"
#include "base/base.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A head-and-shoulders photograph from Debian's opencv-doc (320 × 320), and photographs to lay
// its person on.
const fs::path portrait = "/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg";
const fs::path photo_dir = "/usr/share/doc/opencv-doc/examples/data";
// The overlap the matte keeps with the known person mask on every background.
constexpr double least_overlap = 0.9;

// Every child process of this test process, over all its threads.
std::set<std::string> child_pids() {
    std::set<std::string> pids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid) pids.insert(pid);
    }
    return pids;
}

fs::path vision_dir() { return fs::path(test::binary_dir) / "vision"; }

class PersonMatteTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_seam::forget_matte_model();
        test_seam::set_vision_dir(vision_dir());
    }
    void TearDown() override {
        test_seam::set_vision_dir(std::nullopt);
        test_seam::forget_matte_model();
    }

    bool run_ffmpeg(std::vector<std::string> args) {
        std::vector<std::string> argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto out = platform::run_process({.argv = argv}, 60s);
        EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
        return out && out->exit.success();
    }
    // Four seconds of 160 × 90 at 25 frames per second: the portrait's person in the middle.
    fs::path recording() {
        const fs::path file = dir_.path() / "talk.mp4";
        run_ffmpeg({"-f",
                    "lavfi",
                    "-i",
                    "color=c=0x303840:s=160x90:r=25:d=4",
                    "-loop",
                    "1",
                    "-framerate",
                    "25",
                    "-i",
                    portrait.string(),
                    "-filter_complex",
                    "[1:v]scale=90:90[p];[0:v][p]overlay=35:0:shortest=1",
                    "-t",
                    "4",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-pix_fmt",
                    "yuv420p",
                    file.string()});
        return file;
    }
    PersonMatteRequest request(const fs::path& source, const fs::path& output) {
        return PersonMatteRequest{.ffmpeg = test::system_ffmpeg(),
                                  .source = source,
                                  .start = 0.5,
                                  .end = 1.5,
                                  .fps = 25,
                                  .left = 0.25,
                                  .right = 0.75,
                                  .output = output,
                                  .is_cancelled = [] { return false; },
                                  .log = [this](std::string_view text) { log_.emplace_back(text); },
                                  .vision_pages = 1};
    }
    // The grey frames of a video, each width × height bytes.
    std::string grey_frames(const fs::path& video) {
        auto out = platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                                   video.string(), "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"}},
                                         60s);
        EXPECT_TRUE(out && out->exit.success());
        return out ? out->stdout_text : std::string();
    }
    bool logged(std::string_view start) const {
        for (const auto& line : log_)
            if (line.starts_with(start)) return true;
        return false;
    }

    test::TempDir dir_;
    std::vector<std::string> log_;
};

// The person of the portrait, cut out by the segmenter on its own background and thresholded,
// is the known mask; laid on three other photographs it must be found again, and nothing else.
TEST_F(PersonMatteTest, APersonOnOtherBackgroundsIsMattedToItsKnownMask) {
    ASSERT_TRUE(fs::is_regular_file(portrait)) << "opencv-doc is not installed";
    constexpr std::uint32_t side = 320;
    // The known mask: the segmenter's answer for the portrait, white above one half.
    std::string mask;
    {
        auto start = VisionSession::open(VisionKind::matte, VisionOptions{});
        ASSERT_TRUE(start && start->session) << (start ? start->detail : start.error().display());
        auto rgb = platform::run_process({.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                                   portrait.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}},
                                         60s);
        ASSERT_TRUE(rgb && rgb->stdout_text.size() == side * side * 3);
        auto answer = start->session->matte(0, rgb->stdout_text, side, side);
        ASSERT_TRUE(answer) << answer.error().display();
        mask = std::move(*answer);
        for (auto& byte : mask) byte = static_cast<std::uint8_t>(byte) >= 128 ? '\xFF' : '\0';
    }
    // A mask the test can trust: the face's middle is in it, the top corners are not, and it
    // holds between a quarter and three quarters of the picture.
    auto known = [&](std::uint32_t x, std::uint32_t y) { return mask[std::size_t{y} * side + x] != 0; };
    const auto person = std::count(mask.begin(), mask.end(), '\xFF');
    ASSERT_TRUE(known(160, 120) && known(160, 300));
    ASSERT_FALSE(known(5, 5) || known(314, 5));
    ASSERT_GT(person, side * side / 4);
    ASSERT_LT(person, side * side * 3 / 4);
    std::uint32_t known_top = 0;
    while (known_top < side &&
           std::count(mask.begin() + known_top * side, mask.begin() + (known_top + 1) * side, '\xFF') <= 3)
        ++known_top;
    ASSERT_TRUE(base::write_file_atomic(dir_.path() / "mask.gray", mask));

    // One second on each background, the person in the middle of a 480 × 320 frame.
    const std::vector<std::string> backgrounds = {"building.jpg", "fruits.jpg", "home.jpg"};
    std::vector<std::string> parts;
    for (std::size_t n = 0; n < backgrounds.size(); ++n) {
        const fs::path part = dir_.path() / fmt::format("part{}.mp4", n);
        ASSERT_TRUE(run_ffmpeg({"-loop",
                                "1",
                                "-framerate",
                                "10",
                                "-i",
                                (photo_dir / backgrounds[n]).string(),
                                "-loop",
                                "1",
                                "-framerate",
                                "10",
                                "-i",
                                portrait.string(),
                                "-f",
                                "rawvideo",
                                "-pix_fmt",
                                "gray",
                                "-s",
                                "320x320",
                                "-i",
                                (dir_.path() / "mask.gray").string(),
                                "-filter_complex",
                                "[0:v]scale=480:320,setsar=1[bg];[2:v]loop=-1:1[m];[1:v][m]alphamerge[p];"
                                "[bg][p]overlay=80:0:shortest=1",
                                "-t",
                                "1",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-crf",
                                "10",
                                "-pix_fmt",
                                "yuv420p",
                                part.string()}));
        parts.push_back(part.string());
    }
    const fs::path source = dir_.path() / "composite.mp4";
    {
        std::string list;
        for (const auto& part : parts) list += fmt::format("file '{}'\n", part);
        ASSERT_TRUE(base::write_file_atomic(dir_.path() / "parts.txt", list));
        ASSERT_TRUE(run_ffmpeg(
            {"-f", "concat", "-safe", "0", "-i", (dir_.path() / "parts.txt").string(), "-c", "copy", source.string()}));
    }

    auto req = request(source, dir_.path() / "out" / "m.mp4");
    req.start = 0;
    req.end = 3;
    req.fps = 10;
    req.left = 80.0 / 480;
    req.right = 400.0 / 480;
    auto made = segment_person_matte(req);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_TRUE(*made) << (log_.empty() ? "" : log_.back());
    EXPECT_EQ((*made)->frames, 30U);
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.part.mp4"));
    const auto counted = test::probe_counts((*made)->path);
    EXPECT_EQ(counted.width, 480);
    EXPECT_EQ(counted.height, 320);

    const std::string frames = grey_frames((*made)->path);
    ASSERT_EQ(frames.size(), 30U * 480 * 320);
    for (std::size_t n = 0; n < backgrounds.size(); ++n) {
        // The last frame on each background, when the smoothing has settled.
        const std::string_view frame = std::string_view(frames).substr((n * 10 + 9) * 480 * 320, 480 * 320);
        std::size_t both = 0, either = 0, outside = 0;
        for (std::uint32_t y = 0; y < 320; ++y)
            for (std::uint32_t x = 0; x < 480; ++x) {
                const bool matte = static_cast<std::uint8_t>(frame[std::size_t{y} * 480 + x]) > 127;
                const bool truth = x >= 80 && x < 400 && known(x - 80, y);
                both += matte && truth;
                either += matte || truth;
                if ((x < 80 || x >= 400) && static_cast<std::uint8_t>(frame[std::size_t{y} * 480 + x]) > 16) ++outside;
            }
        const double overlap = double(both) / double(std::max<std::size_t>(either, 1));
        std::cout << fmt::format("matte on {}: intersection over union {:.3f}\n", backgrounds[n], overlap);
        EXPECT_GE(overlap, least_overlap) << backgrounds[n];
        EXPECT_EQ(outside, 0U) << "outside the column on " << backgrounds[n];
    }
    // The head top, read as the build step reads it, within three of its 160 rows.
    const auto top = measure_head_top(test::system_ffmpeg(), (*made)->path);
    ASSERT_TRUE(top.found);
    std::cout << fmt::format("head top {:.4f}, known {:.4f}\n", top.head_top, double(known_top) / side);
    EXPECT_NEAR(top.head_top, double(known_top) / side, 3.0 / 160);

    // At 30 frames a second only every third frame is segmented: the person sways two pixels
    // every sixth frame and then steps 40 pixels aside between two keys, and every frame,
    // those between the keys included, still matches the known mask where the person stands in
    // the column. (The overlay moves by even pixels only, as 4:2:0 pictures place it.)
    const fs::path moving = dir_.path() / "moving.mp4";
    ASSERT_TRUE(run_ffmpeg({"-loop",
                            "1",
                            "-framerate",
                            "30",
                            "-i",
                            (photo_dir / backgrounds[0]).string(),
                            "-loop",
                            "1",
                            "-framerate",
                            "30",
                            "-i",
                            portrait.string(),
                            "-f",
                            "rawvideo",
                            "-pix_fmt",
                            "gray",
                            "-s",
                            "320x320",
                            "-i",
                            (dir_.path() / "mask.gray").string(),
                            "-filter_complex",
                            "[0:v]scale=480:320,setsar=1[bg];[2:v]loop=-1:1[m];[1:v][m]alphamerge[p];"
                            "[bg][p]overlay=x='60+2*floor(n/6)+40*gte(n,29)':y=0:shortest=1",
                            "-t",
                            "2",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-crf",
                            "10",
                            "-pix_fmt",
                            "yuv420p",
                            moving.string()}));
    auto sway = request(moving, dir_.path() / "out" / "sway.mp4");
    sway.start = 0;
    sway.end = 2;
    sway.fps = 30;
    sway.left = 80.0 / 480;
    sway.right = 400.0 / 480;
    auto swayed = segment_person_matte(sway);
    ASSERT_TRUE(swayed) << swayed.error().display();
    ASSERT_TRUE(*swayed) << (log_.empty() ? "" : log_.back());
    ASSERT_EQ((*swayed)->frames, 60U);
    const std::string sway_frames = grey_frames((*swayed)->path);
    ASSERT_EQ(sway_frames.size(), 60U * 480 * 320);
    auto overlap_at = [&](std::string_view frame, std::uint32_t left) {
        std::size_t both = 0, either = 0;
        for (std::uint32_t y = 0; y < 320; ++y)
            for (std::uint32_t x = 0; x < 480; ++x) {
                const bool matte = static_cast<std::uint8_t>(frame[std::size_t{y} * 480 + x]) > 127;
                const bool truth = x >= 80 && x < 400 && x >= left && x < left + side && known(x - left, y);
                both += matte && truth;
                either += matte || truth;
            }
        return double(both) / double(std::max<std::size_t>(either, 1));
    };
    double lowest = 1;
    for (std::uint32_t n = 0; n < 60; ++n) {
        const std::uint32_t left = 60 + 2 * (n / 6) + (n >= 29 ? 40 : 0);
        const std::string_view frame = std::string_view(sway_frames).substr(std::size_t{n} * 480 * 320, 480 * 320);
        // The decoder's first frame may lie a frame off the overlay's count: the frame on each
        // side of the step (between the keys 27 and 30) may show the person on either side.
        double overlap = overlap_at(frame, left);
        if (n == 27 || n == 28) overlap = std::max(overlap, overlap_at(frame, left + 40));
        if (n == 29 || n == 30) overlap = std::max(overlap, overlap_at(frame, left - 40));
        lowest = std::min(lowest, overlap);
        EXPECT_GE(overlap, least_overlap) << "frame " << n;
    }
    std::cout << fmt::format("swaying and stepping at 30 fps: lowest intersection over union {:.3f}\n", lowest);
}

TEST_F(PersonMatteTest, WithoutTheModelOrTheBrowserThereIsNoMatteAndOneSentence) {
    const fs::path source = recording();
    // A vision folder whose segmentation model is not the packaged one.
    const fs::path copy = dir_.path() / "vision";
    fs::copy(vision_dir(), copy, fs::copy_options::recursive);
    const fs::path model = copy / std::string(matte_model_square_file);
    auto bytes = base::read_file(model).value();
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    ASSERT_TRUE(base::write_file_atomic(model, bytes));
    test_seam::set_vision_dir(copy);
    auto made = segment_person_matte(request(source, dir_.path() / "out" / "m.mp4"));
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_FALSE(*made);
    EXPECT_EQ(log_, std::vector<std::string>{std::string(matte_model_missing)});
    fs::remove(model);
    log_.clear();
    made = segment_person_matte(request(source, dir_.path() / "out" / "m.mp4"));
    ASSERT_TRUE(made && !*made);
    EXPECT_EQ(log_, std::vector<std::string>{std::string(matte_model_missing)});

    test_seam::set_vision_dir(vision_dir());
    {
        test::ScopedEnv no_browser("QUILLBAY_EDGE", "no-such-browser-here");
        log_.clear();
        made = segment_person_matte(request(source, dir_.path() / "out" / "m.mp4"));
        ASSERT_TRUE(made && !*made);
        EXPECT_EQ(log_, std::vector<std::string>{std::string(matte_no_browser)});
    }
    {
        test::ScopedEnv broken_browser("QUILLBAY_EDGE", "/bin/false");
        log_.clear();
        made = segment_person_matte(request(source, dir_.path() / "out" / "m.mp4"));
        ASSERT_TRUE(made && !*made);
        ASSERT_EQ(log_.size(), 1U);
        EXPECT_TRUE(log_[0].starts_with("Person mask: the browser did not start (")) << log_[0];
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.mp4"));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.part.mp4"));
}

TEST_F(PersonMatteTest, ACancelWhileMattingStopsAndLeavesNothing) {
    const fs::path source = recording();
    const fs::path output = dir_.path() / "out" / "m.mp4";
    auto req = request(source, output);
    // Cancelled once the encoder has begun its file, that is while frames are being matted.
    req.is_cancelled = [&] { return fs::exists(dir_.path() / "out" / "m.part.mp4"); };
    const auto before = child_pids();
    auto made = segment_person_matte(req);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.part.mp4"));
    EXPECT_EQ(child_pids(), before);
}

TEST_F(PersonMatteTest, AnEncoderThatEndsAtOnceIsAFailedMask) {
    // Decodes with the real ffmpeg; as the encoder (reading pipe:0) it ends at once.
    const fs::path tool = test::write_fake_tool(
        dir_.path() / "bin" / "ffmpeg",
        fmt::format("case \"$*\" in *pipe:0*) exit 1;; esac\nexec '{}' \"$@\"\n", test::system_ffmpeg().string()));
    MatteVision vision;
    auto req = request(recording(), dir_.path() / "out" / "m.mp4");
    req.ffmpeg = tool;
    req.vision = &vision;
    auto made = segment_person_matte(req);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_FALSE(*made);
    EXPECT_TRUE(logged("Person mask failed (ERR_ENCODER ")) << log_.back();
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.mp4"));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "m.part.mp4"));
    // The studio lives on and mattes again, on the same segmenter.
    log_.clear();
    ASSERT_TRUE(vision.session);
    auto next = request(dir_.path() / "talk.mp4", dir_.path() / "out" / "m.mp4");
    next.vision = &vision;
    auto again = segment_person_matte(next);
    ASSERT_TRUE(again && *again) << (log_.empty() ? "" : log_.back());
}

TEST_F(PersonMatteTest, AMissingSourceIsNotFound) {
    auto made = segment_person_matte(request(dir_.path() / "none.mp4", dir_.path() / "m.mp4"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(made.error().message(), "Video missing: " + (dir_.path() / "none.mp4").string());
}

// The head mattes of an edit: the file named after span and column, made once and then reused.
TEST_F(PersonMatteTest, HeadMattesAreMadeOnceAndThenReused) {
    fs::create_directories(dir_.path() / "state");
    auto state = test::make_test_state(dir_.path() / "state").state;
    ASSERT_TRUE(state);
    AutoEdit project;
    project.id = "0b8e2a3c-9d41-4c55-8f1e-3a6b7c8d9e0f";
    project.source = SourceInfo{recording().string(), 4.0, 160, 90, 0.0, false, 0};
    std::vector<std::string> progress;
    StepContext ctx{settings::load_settings_pinned(*state),
                    *state,
                    [this](std::string_view text) { log_.emplace_back(text); },
                    [](double, std::string_view) {},
                    [] { return false; },
                    nullptr};
    // Two spans to make: one segmenter serves both.
    const std::vector<std::pair<double, double>> spans = {{0.51, 1.49}, {2.0, 2.4}};
    auto report = [&](double, std::string_view message) { progress.emplace_back(message); };
    std::optional<Result<std::vector<MatteSpan>>> made;
    std::string vision_log;
    {
        test::LogCapture capture;
        made = make_head_mattes(project, ctx, spans, 90, 160, nullptr, report);
        vision_log = capture.text();
    }
    auto& mattes = *made;
    ASSERT_TRUE(mattes) << mattes.error().display();
    ASSERT_EQ(mattes->size(), 2U);
    std::size_t starts = 0;
    for (std::size_t at = 0; (at = vision_log.find("page(s) of the segmenter started", at)) != std::string::npos; ++at)
        ++starts;
    EXPECT_EQ(starts, 1U) << vision_log;
    const auto& span = mattes->front();
    // fps 0 is taken as 25: 0.51 snaps down to 0.48 and 1.49 up to 1.52.
    EXPECT_DOUBLE_EQ(span.start, 0.48);
    EXPECT_DOUBLE_EQ(span.end, 1.52);
    const fs::path folder = autoedit_dir(state->data_dir, project.id).value() / "mattes";
    EXPECT_EQ(fs::path(span.path).parent_path(), folder);
    EXPECT_TRUE(fs::path(span.path).filename().string().starts_with("m-480-1520-"));
    // The person's head reaches the top of the frame.
    EXPECT_TRUE(span.found);
    EXPECT_LT(span.head_top, 0.1);
    EXPECT_EQ(progress, std::vector<std::string>(2, std::string(head_matte_progress)));
    ASSERT_EQ(log_.size(), 2U);
    EXPECT_TRUE(log_.back().starts_with("Person mask: 1")) << log_.back();
    EXPECT_TRUE(log_.back().ends_with(" s (local, free)")) << log_.back();

    // A second run finds the files: no progress, no log, no segmenter (there is none to have).
    test_seam::set_vision_dir(dir_.path() / "nowhere");
    progress.clear();
    log_.clear();
    auto again = make_head_mattes(project, ctx, spans, 90, 160, nullptr, report);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *mattes);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(log_.empty());

    // A span that cannot be matted ends the list; the ones before it stay.
    const std::vector<std::pair<double, double>> more = {{0.51, 1.49}, {3.0, 3.5}, {2.0, 2.4}};
    auto cut = make_head_mattes(project, ctx, more, 90, 160, nullptr, report);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, std::vector<MatteSpan>{mattes->front()});
    EXPECT_EQ(log_.back(), matte_model_missing);

    // A source that is gone gives no mattes and no log.
    log_.clear();
    project.source.path = (dir_.path() / "gone.mp4").string();
    auto none = make_head_mattes(project, ctx, spans, 90, 160, nullptr, report);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace qb::autoedit
