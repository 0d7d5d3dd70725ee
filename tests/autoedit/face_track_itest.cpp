// Face tracking with the real ffmpeg on recordings made from real photographs: MediaPipe's
// detector on the vision page and dlib's over one set of faces composed at test time (small and
// large, turned, mirrored, dark, bright, partly out, two and three at once, before a blurred crowd,
// and scenery without a face), with the main face each sample gives; the notes when the page
// cannot run or one of its files is damaged; a page killed mid-run; and with dlib a face that
// moves beside a smaller still one, a small face, a black clip, a rotated phone clip, ranges, the
// landmark model's absence, a detector that fails, files that do not decode, and cancellation,
// which must leave no ffmpeg behind.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/analyze.hpp"
#include "autoedit/face_track.hpp"
#include "autoedit/vision.hpp"
#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;

// A photograph from Debian's opencv-doc; its face fills the middle of this 64 × 64 crop.
const fs::path face_photo = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
constexpr const char* face_crop = "crop=64:64:212:80";

// The moving face: a 480-pixel square whose left edge runs 500 + 90 t over a 1920-pixel frame.
double moving_face_centre(double t) { return (500.0 + 90.0 * t + 240.0) / 1920.0; }

class FaceTrackTest : public ::testing::Test {
protected:
    // Runs ffmpeg to make `name` in the test's folder.
    fs::path make(const std::string& name, std::vector<std::string> args) {
        std::vector<std::string> argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto out_path = dir.path() / name;
        argv.push_back(out_path.string());
        auto out = platform::run_process({.argv = argv}, std::chrono::seconds(120));
        EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
        return out_path;
    }
    // `seconds` of a 960 × 540 picture at 5 frames per second: a blue ground with the face
    // photograph placed by `overlay` (an overlay filter's options) at `size` pixels.
    fs::path face_clip(const std::string& name, double seconds, int size, const std::string& overlay) {
        const auto ground = fmt::format("color=c=0x406080:s=960x540:r=5:d={}", seconds);
        const auto graph =
            fmt::format("[1:v]{},scale={}:{}[f];[0:v][f]overlay={}:shortest=1", face_crop, size, size, overlay);
        std::vector<std::string> args = {"-f", "lavfi", "-i", ground, "-loop", "1", "-framerate", "5"};
        args.insert(args.end(),
                    {"-i", face_photo.string(), "-filter_complex", graph, "-t", fmt::format("{}", seconds)});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        return make(name, args);
    }
    // An ffmpeg that notes its process id in "pids.txt" and then is the real one.
    fs::path noting_ffmpeg() {
        return test::write_fake_tool(
            dir.path() / "bin" / "ffmpeg",
            fmt::format("echo $$ >> '{}'\nexec '{}' \"$@\"\n", pids_file().string(), test::system_ffmpeg().string()));
    }
    fs::path pids_file() const { return dir.path() / "pids.txt"; }
    std::vector<int> noted_pids() const {
        std::vector<int> pids;
        std::istringstream in(test::recorded_text(pids_file()));
        for (int pid; in >> pid;) pids.push_back(pid);
        return pids;
    }
    // Tracking with dlib; without the eye lines for tests that do not look at them: the
    // landmark model takes a second to read.
    static FaceTrackOptions with_dlib() {
        FaceTrackOptions options;
        options.detector = FaceDetectorKind::dlib;
        return options;
    }
    static FaceTrackOptions without_landmarks() {
        FaceTrackOptions options = with_dlib();
        options.landmark_model.clear();
        return options;
    }
    static bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

    test::TempDir dir;
};

// The face set: 1280 × 720 frames composed at test time from opencv-doc's photographs. Each
// photograph is placed by its face, a square in the photograph's pixels that holds it.
struct Photo {
    fs::path file;
    std::string prepare;  // filters run on it first ("null": none)
    double width = 0;     // its size after `prepare`
    double height = 0;
    double face_x = 0;
    double face_y = 0;
    double face_side = 0;
};
const fs::path opencv_data = "/usr/share/doc/opencv-doc/examples/data";
const fs::path opencv_html = "/usr/share/doc/opencv-doc/opencv4/html";
// A man in a white shirt, head and shoulders.
// The light wall at its right is cropped away and its dark room keyed out, so that the scene
// behind shows round him.
Photo speaker_photo() {
    return {opencv_html / "face_swapped.jpg",
            "crop=260:320:20:0,format=rgba,colorkey=0x060606:0.07:0.03",
            260,
            320,
            85,
            86,
            128};
}
// A man in a jacket before green leaves, head and chest.
Photo portrait_photo() { return {opencv_html / "230501201_1.jpg", "null", 584, 824, 181, 250, 330}; }
// The footballer's face, cropped to it.
Photo small_face_photo() { return {face_photo, face_crop, 64, 64, 0, 0, 64}; }

// One face placed on a frame: the photograph scaled so that its face square has `side` pixels,
// at (x, y) in the frame, with more filters after the scaling.
struct Placing {
    Photo photo;
    double x = 0;
    double y = 0;
    double side = 0;
    std::string filters = "null";
    bool mirrored = false;
};
// A square of the frame in which a placed face lies.
struct PlacedFace {
    double x = 0;
    double y = 0;
    double side = 0;
};
struct FaceCase {
    std::string name;
    fs::path background;
    bool crowd = false;  // a row of blurred heads across the background
    std::vector<Placing> faces;
    // The face a viewer takes for the speaker (an index into faces); none: any of them.
    std::optional<std::size_t> speaker;
};

constexpr double set_width = 1280;
constexpr double set_height = 720;

std::vector<FaceCase> face_cases() {
    const fs::path street = opencv_data / "leuvenA.jpg";
    const fs::path building = opencv_data / "building.jpg";
    const fs::path painting = opencv_data / "starry_night.jpg";
    const fs::path trees = opencv_html / "retina_TreeHdr_small.jpg";
    const fs::path corridor = opencv_html / "corridor_fld.jpg";
    // Two where BlazeFace sees faces in its squares: boats on a harbour, a lit building at night.
    const fs::path harbour = opencv_html / "boat.jpg";
    const fs::path night = opencv_html / "ldr_debevec.jpg";
    const auto speaker = speaker_photo();
    const auto portrait = portrait_photo();
    const auto small = small_face_photo();
    return {
        {"speaker 300, crowd", street, true, {{speaker, 560, 120, 300}}, 0},
        {"speaker 180, crowd", building, true, {{speaker, 700, 160, 180}}, 0},
        {"speaker 110, crowd", street, true, {{speaker, 820, 200, 110}}, 0},
        {"speaker 80, trees", trees, false, {{speaker, 600, 260, 80}}, 0},
        {"face 60, trees", trees, false, {{small, 300, 300, 60}}, 0},
        {"face 40, trees", trees, false, {{small, 900, 200, 40}}, 0},
        {"face 400, corridor", corridor, false, {{portrait, 440, 120, 400}}, 0},
        {"turned 30, corridor",
         corridor,
         false,
         {{small, 560, 280, 160, "format=rgba,pad=230:230:35:35:color=black@0,rotate=30*PI/180:c=none"}},
         0},
        {"mirrored dark, painting", painting, false, {{speaker, 640, 180, 220, "hflip,eq=brightness=-0.25", true}}, 0},
        {"bright, building", building, false, {{portrait, 300, 140, 240, "eq=brightness=0.25"}}, 0},
        {"two faces, street", street, false, {{portrait, 160, 140, 280}, {speaker, 860, 220, 150}}, 0},
        {"three faces, building",
         building,
         false,
         {{small, 150, 250, 140}, {small, 570, 250, 140}, {small, 990, 250, 140}},
         std::nullopt},
        {"partly out, street", street, false, {{speaker, -110, 160, 240}}, 0},
        {"speaker 110, harbour", harbour, false, {{speaker, 860, 240, 110}}, 0},
        {"scenery: trees", trees, false, {}, std::nullopt},
        {"scenery: harbour", harbour, false, {}, std::nullopt},
        {"scenery: city at night", night, false, {}, std::nullopt},
        {"scenery: painting", painting, false, {}, std::nullopt},
        {"scenery: street", street, false, {}, std::nullopt},
        {"scenery: building", building, false, {}, std::nullopt},
        {"scenery: corridor", corridor, false, {}, std::nullopt},
    };
}

// The ffmpeg arguments that draw one case as a single frame.
std::vector<std::string> face_case_args(const FaceCase& c) {
    std::vector<std::string> args = {"-i", c.background.string()};
    std::string graph = "[0:v]scale=1280:720,setsar=1[g0];";
    std::string last = "g0";
    if (c.crowd) {
        // Twenty heads of about 120 pixels, out of focus behind the speaker.
        args.insert(args.end(), {"-i", (opencv_html / "facereg.jpg").string()});
        graph += "[1:v]scale=240:240,setsar=1,split=5[c0][c1][c2][c3][c4];[c0][c1][c2][c3][c4]hstack=5[crowd];";
        graph += "[g0][crowd]overlay=40:380,gblur=sigma=7[g1];";
        last = "g1";
    }
    for (std::size_t k = 0; k < c.faces.size(); ++k) {
        const auto& f = c.faces[k];
        const int input = static_cast<int>(args.size() / 2);
        args.insert(args.end(), {"-i", f.photo.file.string()});
        const double scale = f.side / f.photo.face_side;
        const double face_x = f.mirrored ? f.photo.width - f.photo.face_x - f.photo.face_side : f.photo.face_x;
        const int scaled_w = std::max(2, static_cast<int>(std::lround(f.photo.width * scale)));
        const int scaled_h = std::max(2, static_cast<int>(std::lround(f.photo.height * scale)));
        // Filters that pad the picture (the turned face's) keep it centred.
        graph += fmt::format("[{}:v]{},scale={}:{},{}[f{}];", input, f.photo.prepare, scaled_w, scaled_h, f.filters, k);
        const std::string out = fmt::format("o{}", k);
        graph += fmt::format("[{}][f{}]overlay=x='{:.1f}-(overlay_w-{})/2':y='{:.1f}-(overlay_h-{})/2'[{}];", last, k,
                             f.x - face_x * scale, scaled_w, f.y - f.photo.face_y * scale, scaled_h, out);
        last = out;
    }
    graph += fmt::format("[{}]null[out]", last);
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[out]", "-frames:v", "1"});
    return args;
}

// The square in the frame where a placed face lies, clipped to the frame.
PlacedFace placed_square(const Placing& f) {
    const double left = std::max(f.x, 0.0);
    const double right = std::min(f.x + f.side, set_width);
    return {left, f.y, right - left};
}

// Whether a detection is the placed face: its centre lies in the face's square and its width is
// between a third and one and a half of the face's side.
bool is_placed_face(const FaceBox& face, const Placing& placed) {
    const double cx = (face.x + face.w / 2) * set_width;
    const double cy = (face.y + face.h / 2) * set_height;
    const auto square = placed_square(placed);
    const double width = face.w * set_width;
    return cx >= square.x && cx <= square.x + square.side && cy >= placed.y && cy <= placed.y + placed.side &&
           width >= placed.side / 3 && width <= placed.side * 1.5;
}

struct DetectorScore {
    int present = 0;
    int found = 0;
    int false_finds = 0;
    std::vector<std::string> lines;
    // Per case: the speaker (or, without one, a placed face) was found.
    std::vector<bool> speaker_found;
    // Per case: the placed faces found.
    std::vector<int> found_per_case;
    int found_in(std::size_t n) const { return n < found_per_case.size() ? found_per_case[n] : 0; }
};

// Every detection of 0.5 or more that is no placed face is a false find.
DetectorScore score_faces(const std::vector<FaceCase>& cases, const FaceTrack& track) {
    DetectorScore score;
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& faces = n < track.samples.size() ? track.samples[n].faces : std::vector<FaceBox>{};
        std::vector<bool> hit(cases[n].faces.size(), false);
        int wrong = 0;
        for (const auto& face : faces) {
            if (face.score < 0.5) continue;
            bool matched = false;
            for (std::size_t k = 0; k < cases[n].faces.size() && !matched; ++k)
                if (!hit[k] && is_placed_face(face, cases[n].faces[k])) hit[k] = matched = true;
            if (!matched) ++wrong;
        }
        const int found = static_cast<int>(std::count(hit.begin(), hit.end(), true));
        score.present += static_cast<int>(cases[n].faces.size());
        score.found += found;
        score.false_finds += wrong;
        score.speaker_found.push_back(cases[n].speaker ? bool(hit[*cases[n].speaker]) : found > 0);
        score.found_per_case.push_back(found);
        score.lines.push_back(fmt::format("found {}/{}  false {}", found, cases[n].faces.size(), wrong));
    }
    return score;
}

TEST_F(FaceTrackTest, TheFaceSetOverSceneryAndACrowdFoundByMediaPipeAndByDlib) {
    ASSERT_TRUE(fs::is_regular_file(face_photo)) << "opencv-doc is not installed";
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    const auto cases = face_cases();
    for (std::size_t n = 0; n < cases.size(); ++n) make(fmt::format("case{:02}.png", n), face_case_args(cases[n]));
    const auto video = make("set.mp4", {"-framerate", "5", "-i", (dir.path() / "case%02d.png").string(), "-c:v",
                                        "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p"});

    FaceTrackOptions on_page;
    on_page.vision_pages = 2;
    auto mediapipe = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, on_page);
    ASSERT_TRUE(mediapipe) << mediapipe.error().display();
    ASSERT_FALSE(mediapipe->note) << *mediapipe->note;
    EXPECT_EQ(mediapipe->provider, "mediapipe");
    ASSERT_EQ(mediapipe->samples.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) EXPECT_NEAR(mediapipe->samples[n].t, 0.2 * double(n), 1e-9);
    auto dlib = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, with_dlib());
    ASSERT_TRUE(dlib) << dlib.error().display();
    ASSERT_EQ(dlib->samples.size(), cases.size());

    const auto by_page = score_faces(cases, *mediapipe);
    const auto by_dlib = score_faces(cases, *dlib);
    std::cout << fmt::format("{:<26}| {:<22}| {}\n", "case", "studio (mediapipe)", "dlib");
    for (std::size_t n = 0; n < cases.size(); ++n)
        std::cout << fmt::format("{:<26}| {:<22}| {}\n", cases[n].name, by_page.lines[n], by_dlib.lines[n]);
    std::cout << fmt::format("studio found {}/{}, {} false; dlib found {}/{}, {} false\n", by_page.found,
                             by_page.present, by_page.false_finds, by_dlib.found, by_dlib.present, by_dlib.false_finds);

    // The eye line of a found face lies inside its box.
    for (const auto& sample : mediapipe->samples)
        for (const auto& face : sample.faces) {
            ASSERT_TRUE(face.eye_y);
            EXPECT_GT(*face.eye_y, face.y);
            EXPECT_LT(*face.eye_y, face.y + face.h);
            EXPECT_GE(face.score, 0.5);
            EXPECT_LE(face.score, 1.0);
        }
    // Nothing a viewer would not call a face is found; as measured, every face of 80 pixels and
    // more that is whole in the frame and seen from the front, and one of the three 140-pixel
    // faces side by side (dlib finds them all, and none under 80 pixels either).
    EXPECT_EQ(by_page.false_finds, 0);
    EXPECT_GE(by_page.found, 12);
    // The main face is the speaker wherever the speaker was found, and there is none in a frame
    // where no face was found (scenery included).
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto main = pick_main_face(mediapipe->samples[n]);
        if (!by_page.speaker_found[n]) {
            EXPECT_FALSE(main) << cases[n].name << ": a main face at x " << main->x;
            continue;
        }
        ASSERT_TRUE(main) << cases[n].name;
        const auto& c = cases[n];
        const bool speaker = c.speaker ? is_placed_face(*main, c.faces[*c.speaker])
                                       : std::any_of(c.faces.begin(), c.faces.end(),
                                                     [&](const Placing& f) { return is_placed_face(*main, f); });
        EXPECT_TRUE(speaker) << c.name << ": the main face is at x " << main->x << ", w " << main->w;
    }

    // Held for a second each, a frame gives in every sample what its first sample gave: the
    // squares, which the page leaves alone while the whole frame shows the faces a recent
    // frame's squares added nothing to, are looked at in every sample where only they show a
    // face (the speaker of 110 pixels beside a large face), and the speaker before the crowd
    // stays the only face.
    const auto& street = cases[10];
    FaceCase beside{"large face and speaker 110",
                    street.background,
                    false,
                    {{portrait_photo(), 160, 140, 280}, {speaker_photo(), 860, 240, 110}},
                    0};
    const std::vector<FaceCase> held = {beside, cases[0]};
    std::vector<std::string> held_args;
    std::string concat;
    for (std::size_t k = 0; k < held.size(); ++k) {
        const auto still = make(fmt::format("held{}.png", k), face_case_args(held[k]));
        held_args.insert(held_args.end(), {"-loop", "1", "-framerate", "5", "-t", "1", "-i", still.string()});
        concat += fmt::format("[{}:v]", k);
    }
    held_args.insert(held_args.end(), {"-filter_complex", concat + "concat=n=2[v]", "-map", "[v]", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p"});
    const auto held_video = make("held.mp4", held_args);
    auto held_track = track_faces(test::system_ffmpeg(), held_video, std::nullopt, 5, on_page);
    ASSERT_TRUE(held_track) << held_track.error().display();
    ASSERT_FALSE(held_track->note) << *held_track->note;
    ASSERT_EQ(held_track->samples.size(), 10U);
    for (std::size_t n = 0; n < 10; ++n) {
        const auto& c = held[n / 5];
        const auto alone = score_faces({c}, FaceTrack{.samples = {held_track->samples[n]}});
        EXPECT_EQ(alone.found, int(c.faces.size())) << c.name << ", sample " << n;
        EXPECT_EQ(alone.false_finds, 0) << c.name << ", sample " << n;
    }
    test_seam::set_vision_dir(std::nullopt);
}

// A stretch without faces costs the page only the whole frame's pass, its squares looked at
// every two seconds: a small face that comes in there (one only the squares show, and in a change
// of the picture too small to count as a cut) is found within those two seconds and then in every
// sample.
TEST_F(FaceTrackTest, ASmallFaceComingIntoAStretchWithoutFacesIsFoundWithinTwoSeconds) {
    ASSERT_TRUE(fs::is_regular_file(face_photo)) << "opencv-doc is not installed";
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    const fs::path trees = opencv_html / "retina_TreeHdr_small.jpg";
    const std::vector<FaceCase> stills = {
        {"trees", trees, false, {}, std::nullopt},
        {"speaker 110 comes in", trees, false, {{speaker_photo(), 860, 240, 110}}, 0}};
    // The face comes in at the seventh sample, and stays for two and a half seconds.
    constexpr std::size_t before = 6;
    constexpr std::size_t after = 12;
    std::vector<std::string> args;
    std::string concat;
    for (std::size_t k = 0; k < stills.size(); ++k) {
        const auto still = make(fmt::format("stretch{}.png", k), face_case_args(stills[k]));
        args.insert(args.end(), {"-loop", "1", "-framerate", "5", "-t", k == 0 ? "1.2" : "2.4", "-i", still.string()});
        concat += fmt::format("[{}:v]", k);
    }
    args.insert(args.end(), {"-filter_complex", concat + "concat=n=2[v]", "-map", "[v]", "-c:v", "libx264", "-preset",
                             "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p"});
    const auto video = make("stretch.mp4", args);
    FaceTrackOptions on_page;
    on_page.vision_pages = 1;
    auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, on_page);
    ASSERT_TRUE(track) << track.error().display();
    ASSERT_FALSE(track->note) << *track->note;
    ASSERT_EQ(track->samples.size(), before + after);
    std::optional<std::size_t> first_found;
    for (std::size_t n = 0; n < track->samples.size(); ++n) {
        const auto& c = stills[n < before ? 0 : 1];
        const auto alone = score_faces({c}, FaceTrack{.samples = {track->samples[n]}});
        EXPECT_EQ(alone.false_finds, 0) << c.name << ", sample " << n;
        if (alone.found > 0 && !first_found) first_found = n;
        if (first_found) EXPECT_EQ(alone.found, 1) << c.name << ", sample " << n << " after the first find";
    }
    ASSERT_TRUE(first_found) << "the speaker was never found";
    EXPECT_GE(*first_found, before);
    EXPECT_LT(*first_found, before + 10) << "found " << *first_found - before << " samples after coming in";
    test_seam::set_vision_dir(std::nullopt);
}

TEST_F(FaceTrackTest, AVisionPageThatCannotRunGivesANote) {
    const auto video = face_clip("still.mp4", 0.4, 240, "350:150");
    auto note_of = [&](FaceTrackOptions options = {}) -> std::string {
        auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, options);
        EXPECT_TRUE(track) << track.error().display();
        if (!track) return {};
        EXPECT_EQ(track->provider, "none");
        EXPECT_TRUE(track->samples.empty());
        EXPECT_EQ(track->elapsed_sec, 0);
        EXPECT_EQ(track->width, 960u);
        return track->note.value_or("");
    };
    // No vision folder.
    test_seam::set_vision_dir(dir.path() / "nowhere");
    EXPECT_EQ(note_of(),
              "The face detector is not installed (the vision page is not installed; reinstall ORVANTE) \u2013 face "
              "tracking skipped, the camera stays centred.");
    // The page without the scripts and the solution it loads.
    const fs::path broken = dir.path() / "vision";
    fs::create_directories(broken);
    fs::copy_file(fs::path(test::binary_dir) / "vision" / "vision.html", broken / "vision.html");
    test_seam::set_vision_dir(broken);
    EXPECT_EQ(note_of(),
              "The face detector is not installed (face_detection.js is missing; reinstall ORVANTE) \u2013 face "
              "tracking skipped, the camera stays centred.");
    // No browser, and one that does not start.
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    {
        test::ScopedEnv no_browser("QUILLBAY_EDGE", "no-such-browser-here");
        EXPECT_EQ(note_of(), "Chromium was not found \u2013 face tracking skipped, the camera stays centred.");
    }
    {
        test::ScopedEnv broken_browser("QUILLBAY_EDGE", "/bin/false");
        const std::string note = note_of();
        EXPECT_TRUE(note.starts_with("The browser failed to start (")) << note;
        EXPECT_TRUE(note.ends_with(") \u2013 face tracking skipped, the camera stays centred.")) << note;
    }
    test_seam::set_vision_dir(std::nullopt);
}

TEST_F(FaceTrackTest, AnyDamagedFileOfTheFacePageGivesTheReinstallSentenceBeforeTheBrowserStarts) {
    const auto video = face_clip("still.mp4", 0.4, 240, "350:150");
    const fs::path built = fs::path(test::binary_dir) / "vision";
    struct Damage {
        std::string file;  // relative to the vision folder
        std::string how;   // "flip" one byte, "cut" the file short, "remove" it
        std::string says;
    };
    const std::vector<Damage> damages = {
        {std::string(face_model_file), "flip", "face_detection_short_range.tflite is damaged"},
        {"mediapipe/face_detection/face_detection_solution_simd_wasm_bin.wasm", "cut",
         "face_detection_solution_simd_wasm_bin.wasm is damaged"},
        {"mediapipe/face_detection/face_detection_short.binarypb", "remove",
         "face_detection_short.binarypb is missing"},
        {"mediapipe/face_detection/face_detection_solution_simd_wasm_bin.js", "flip",
         "face_detection_solution_simd_wasm_bin.js is damaged"},
        {"vision.js", "flip", "vision.js is damaged"},
    };
    for (const auto& damage : damages) {
        const fs::path copy = dir.path() / "vision";
        fs::remove_all(copy);
        fs::copy(built, copy, fs::copy_options::recursive);
        const fs::path file = copy / damage.file;
        if (damage.how == "remove") {
            fs::remove(file);
        } else {
            auto bytes = base::read_file(file).value();
            if (damage.how == "cut")
                bytes.resize(bytes.size() - 1);
            else
                bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
            ASSERT_TRUE(base::write_file_atomic(file, bytes));
        }
        test_seam::set_vision_dir(copy);
        // No browser is needed to tell: the check comes first.
        test::ScopedEnv no_browser("QUILLBAY_EDGE", "no-such-browser-here");
        auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5);
        ASSERT_TRUE(track) << track.error().display();
        EXPECT_EQ(track->provider, "none");
        EXPECT_TRUE(track->samples.empty());
        EXPECT_EQ(track->note, fmt::format("The face detector is not installed ({}; reinstall ORVANTE) \u2013 face "
                                           "tracking skipped, the camera stays centred.",
                                           damage.says))
            << damage.file;
    }
    // The segmenter's files are not the face page's concern.
    const fs::path copy = dir.path() / "vision";
    fs::remove_all(copy);
    fs::copy(built, copy, fs::copy_options::recursive);
    fs::remove(copy / std::string(matte_model_square_file));
    EXPECT_FALSE(check_vision_files(copy, VisionKind::faces));
    EXPECT_EQ(check_vision_files(copy, VisionKind::matte), "selfie_segmentation.tflite is missing");
    EXPECT_FALSE(check_vision_files(built, VisionKind::matte));
    test_seam::set_vision_dir(std::nullopt);
}

// The processes this test started, and theirs, whose command line holds `marker`.
std::vector<int> own_processes_with(std::string_view marker) {
    std::map<int, int> parent;
    std::map<int, std::string> command;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the parent follows the state after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        parent[pid] = ppid;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::replace(text.begin(), text.end(), '\0', ' ');
        command[pid] = text;
    }
    std::vector<int> found;
    for (const auto& [pid, text] : command) {
        if (text.find(marker) == std::string::npos) continue;
        for (int up = parent[pid]; up > 1; up = parent[up])
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

TEST_F(FaceTrackTest, AVisionPageKilledMidRunEndsTheRunAtOnceWithItsSentenceAndKeepsTheTrackedPart) {
    ASSERT_TRUE(fs::is_regular_file(face_photo)) << "opencv-doc is not installed";
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    const auto video = face_clip("talk.mp4", 60, 240, "350:150");
    struct Kill {
        std::string what;
        std::string marker;  // in the command line of the processes killed
        std::string says;
    };
    for (const auto& kill :
         std::vector<Kill>{{"the page's renderer", "--type=renderer", "the vision page crashed"},
                           {"the browser", "--remote-debugging-pipe", "the browser of the vision page exited"}}) {
        std::atomic<int> asked{0};
        std::atomic<bool> killed{false};
        std::chrono::steady_clock::time_point killed_at;
        FaceTrackOptions options;
        options.vision_pages = 1;
        // Asked on the calling thread while the page starts, then on the page's thread before and
        // during every frame: a few frames in, the page is killed.
        const auto caller = std::this_thread::get_id();
        options.is_cancelled = [&] {
            if (std::this_thread::get_id() != caller && ++asked == 30) {
                const auto pids = own_processes_with(kill.marker);
                EXPECT_FALSE(pids.empty()) << kill.what;
                for (int pid : pids) ::kill(pid, SIGKILL);
                killed_at = std::chrono::steady_clock::now();
                killed = true;
            }
            return false;
        };
        auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, options);
        ASSERT_TRUE(killed) << kill.what;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed_at).count();
        ASSERT_TRUE(track) << track.error().display();
        EXPECT_LT(took, 5.0) << kill.what;
        // The frames before the kill are kept, and the note says why there are no more.
        EXPECT_EQ(track->provider, "mediapipe") << kill.what;
        EXPECT_EQ(track->note, kill.says);
        EXPECT_GE(track->samples.size(), 1u) << kill.what;
        EXPECT_LT(track->samples.size(), 300u) << kill.what;
        const auto remarks = face_track_remarks(*track, 0, 60, 5);
        EXPECT_EQ(remarks, fmt::format("; faces tracked for 0:00\u2013{} of 1:00 ({})",
                                       clock_text(0.2 * double(track->samples.size())), kill.says));
        std::cout << kill.what << ": " << track->samples.size() << " samples, ended " << took << " s after the kill"
                  << remarks << "\n";
        // Nothing of the session is left running.
        EXPECT_TRUE(own_processes_with("vision-profile").empty()) << kill.what;
    }
    test_seam::set_vision_dir(std::nullopt);
}

TEST_F(FaceTrackTest, TheMovingFaceIsFollowedBesideASmallerStillOne) {
    ASSERT_TRUE(fs::is_regular_file(face_photo)) << "opencv-doc is not installed";
    const auto video =
        make("moving.mp4",
             {"-f",
              "lavfi",
              "-i",
              "color=c=0x406080:s=1920x1080:r=5:d=10",
              "-loop",
              "1",
              "-framerate",
              "5",
              "-i",
              face_photo.string(),
              "-filter_complex",
              fmt::format("[1:v]{},split[a][b];[a]scale=480:480[m];[b]scale=400:400[s];[0:v][s]overlay=60:620[g];"
                          "[g][m]overlay=x='500+90*t':y=100:shortest=1",
                          face_crop),
              "-t",
              "10",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-pix_fmt",
              "yuv420p"});
    auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, with_dlib());
    ASSERT_TRUE(track) << track.error().display();
    EXPECT_EQ(track->provider, "dlib");
    EXPECT_FALSE(track->note);
    EXPECT_EQ(track->width, 1920u);
    EXPECT_EQ(track->height, 1080u);
    EXPECT_GT(track->elapsed_sec, 0);
    ASSERT_EQ(track->samples.size(), 50u);

    std::optional<double> previous;
    std::size_t with_both = 0;
    for (std::size_t n = 0; n < track->samples.size(); ++n) {
        const auto& sample = track->samples[n];
        EXPECT_NEAR(sample.t, static_cast<double>(n) * 0.2, 1e-9);
        if (sample.faces.size() == 2) ++with_both;
        auto main = pick_main_face(sample, previous);
        ASSERT_TRUE(main) << "no face at " << sample.t;
        const double centre = main->x + main->w / 2;
        EXPECT_NEAR(centre, moving_face_centre(sample.t), 0.05) << "at " << sample.t;
        ASSERT_TRUE(main->eye_y) << "at " << sample.t;
        EXPECT_GT(*main->eye_y, main->y);
        EXPECT_LT(*main->eye_y, main->y + main->h);
        EXPECT_GE(main->score, 0.5);
        EXPECT_LE(main->score, 1.0);
        previous = centre;
    }
    // The still face is found beside it, and is close enough in size to be a candidate.
    EXPECT_GE(with_both, 45u);
}

TEST_F(FaceTrackTest, ASmallFaceIsFoundAtTwiceTheFrameSize) {
    // 128 pixels of crop hold a face of about 72 pixels, 48 in the 640 × 360 frames.
    const auto video = face_clip("small.mp4", 1, 128, "400:200");
    auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, without_landmarks());
    ASSERT_TRUE(track) << track.error().display();
    ASSERT_EQ(track->samples.size(), 5u);
    for (const auto& sample : track->samples) {
        ASSERT_EQ(sample.faces.size(), 1u) << "at " << sample.t;
        const auto& face = sample.faces[0];
        EXPECT_NEAR(face.x + face.w / 2, (400.0 + 64.0) / 960.0, 0.03);
        EXPECT_NEAR(face.y + face.h / 2, (200.0 + 64.0) / 540.0, 0.05);
        EXPECT_LT(face.h * 360, 80);
    }
}

TEST_F(FaceTrackTest, WithoutTheLandmarkModelFacesHaveNoEyeLine) {
    const auto video = face_clip("still.mp4", 0.4, 240, "350:150");
    const auto not_a_model = dir.path() / "landmarks.dat";
    ASSERT_TRUE(base::write_file_atomic(not_a_model, "not a model"));
    for (const auto& model : {dir.path() / "missing.dat", not_a_model}) {
        FaceTrackOptions options = with_dlib();
        options.landmark_model = model;
        auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, options);
        ASSERT_TRUE(track) << track.error().display();
        ASSERT_EQ(track->samples.size(), 2u);
        for (const auto& sample : track->samples) {
            ASSERT_EQ(sample.faces.size(), 1u);
            EXPECT_FALSE(sample.faces[0].eye_y);
        }
    }
}

TEST_F(FaceTrackTest, ABlackClipGivesSamplesWithoutFaces) {
    const auto video = make("black.mp4", {"-f", "lavfi", "-i", "color=c=black:s=320x180:r=5:d=1", "-c:v", "libx264",
                                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, without_landmarks());
    ASSERT_TRUE(track) << track.error().display();
    EXPECT_EQ(track->provider, "dlib");
    EXPECT_EQ(track->width, 320u);
    EXPECT_EQ(track->height, 180u);
    ASSERT_EQ(track->samples.size(), 5u);
    for (const auto& sample : track->samples) EXPECT_TRUE(sample.faces.empty());
}

TEST_F(FaceTrackTest, ARangeIsDecodedAloneAndShiftsTheTimes) {
    const auto video = face_clip("range.mp4", 3, 240, "350:150");
    auto track = track_faces(test::system_ffmpeg(), video, SourceRange{1.0, 2.0}, 5, without_landmarks());
    ASSERT_TRUE(track) << track.error().display();
    ASSERT_EQ(track->samples.size(), 5u);
    for (std::size_t n = 0; n < 5; ++n) {
        EXPECT_NEAR(track->samples[n].t, 1.0 + 0.2 * static_cast<double>(n), 1e-9);
        EXPECT_EQ(track->samples[n].faces.size(), 1u);
    }
    // A range past the end decodes no frame: a track without samples, not a failure.
    auto after = track_faces(test::system_ffmpeg(), video, SourceRange{20.0, 25.0}, 5, without_landmarks());
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(after->provider, "dlib");
    EXPECT_TRUE(after->samples.empty());
}

TEST_F(FaceTrackTest, ARotatedPhoneClipIsTrackedUprightAndProbedOnce) {
    const auto stored = make("stored.mp4", {"-f", "lavfi", "-i", "color=c=black:s=1920x1080:r=5:d=0.4", "-c:v",
                                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const auto phone = make("phone.mp4", {"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const auto ffmpeg = noting_ffmpeg();
    std::vector<std::uint32_t> frame_sizes;
    FaceTrackOptions options;
    options.detect = [&](std::string_view rgb, std::uint32_t w, std::uint32_t h) {
        EXPECT_EQ(rgb.size(), static_cast<std::size_t>(w) * h * 3);
        frame_sizes.insert(frame_sizes.end(), {w, h});
        return std::vector<FaceBox>();
    };
    auto track = track_faces(ffmpeg, phone, std::nullopt, 5, options);
    ASSERT_TRUE(track) << track.error().display();
    EXPECT_EQ(track->width, 1080u);
    EXPECT_EQ(track->height, 1920u);
    ASSERT_EQ(frame_sizes.size(), 4u);
    EXPECT_EQ(frame_sizes[0], 360u);
    EXPECT_EQ(frame_sizes[1], 640u);
    // One probe and one decode; the second run only decodes.
    EXPECT_EQ(noted_pids().size(), 2u);
    ASSERT_TRUE(track_faces(ffmpeg, phone, std::nullopt, 5, options));
    EXPECT_EQ(noted_pids().size(), 3u);
    // A touched file is a new version: it is probed again.
    fs::last_write_time(phone, fs::last_write_time(phone) + std::chrono::seconds(10));
    ASSERT_TRUE(track_faces(ffmpeg, phone, std::nullopt, 5, options));
    EXPECT_EQ(noted_pids().size(), 5u);
}

TEST_F(FaceTrackTest, ADetectorThatFailsEndsTheTrackEarly) {
    const auto video = face_clip("fails.mp4", 1, 240, "350:150");
    for (int fail_at : {0, 3}) {
        test::LogCapture log;
        int frames = 0;
        FaceTrackOptions options;
        options.detect = [&](std::string_view, std::uint32_t, std::uint32_t) -> std::vector<FaceBox> {
            if (frames++ == fail_at) throw std::runtime_error("the detector broke\nout of memory");
            return {};
        };
        auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5, options);
        ASSERT_TRUE(track) << track.error().display();
        EXPECT_EQ(track->width, 960u);
        EXPECT_EQ(track->height, 540u);
        if (fail_at == 0) {
            // Nothing was found: a track with a note, as when face tracking cannot run.
            EXPECT_EQ(track->provider, "none");
            EXPECT_EQ(track->note, "Face tracking failed (out of memory) \u2013 the camera stays centred.");
            EXPECT_TRUE(track->samples.empty());
            EXPECT_EQ(track->elapsed_sec, 0);
        } else {
            // The samples so far, and why there are no more.
            EXPECT_EQ(track->provider, "dlib");
            EXPECT_EQ(track->note, "out of memory");
            EXPECT_EQ(track->samples.size(), 3u);
            EXPECT_NE(log.text().find("face track ended early: out of memory"), std::string::npos) << log.text();
        }
    }
}

TEST_F(FaceTrackTest, FilesThatDoNotDecode) {
    auto missing = track_faces(test::system_ffmpeg(), dir.path() / "missing.mp4", std::nullopt, 5, with_dlib());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().display(), "NOT_FOUND: Video missing: " + (dir.path() / "missing.mp4").string());

    auto corrupt = test::make_corrupt_file(dir.path());
    ASSERT_TRUE(corrupt);
    auto unreadable = track_faces(test::system_ffmpeg(), *corrupt, std::nullopt, 5, with_dlib());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(), "Can't read the picture size of " + corrupt->string());

    // A file whose first picture reads but whose frames do not decode: the decoder ends with an
    // error and no frame, which is a track without samples.
    const auto file = dir.path() / "half.mp4";
    ASSERT_TRUE(base::write_file_atomic(file, "looks like a video"));
    const auto ffmpeg = test::write_fake_tool(
        dir.path() / "half" / "ffmpeg",
        "case \"$*\" in *rawvideo*) echo 'Invalid data found when processing input' >&2; exit 1;; esac\n"
        "echo \"Output #0, null, to 'pipe:':\" >&2\n"
        "echo '  Stream #0:0: Video: wrapped_avframe, yuv420p, 64x48, 25 fps' >&2\n");
    auto empty = track_faces(ffmpeg, file, std::nullopt, 5, with_dlib());
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_EQ(empty->provider, "dlib");
    EXPECT_TRUE(empty->samples.empty());
    EXPECT_EQ(empty->width, 64u);
}

TEST_F(FaceTrackTest, ACancelMidTrackStopsAtOnceAndLeavesNoFfmpeg) {
    const auto video = make("long.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x90:r=5:d=20", "-c:v", "libx264", "-preset",
                                         "ultrafast", "-pix_fmt", "yuv420p"});
    const auto ffmpeg = noting_ffmpeg();
    int frames = 0;
    FaceTrackOptions options;
    options.is_cancelled = [&] { return frames >= 3; };
    options.detect = [&](std::string_view, std::uint32_t, std::uint32_t) {
        ++frames;
        return std::vector<FaceBox>();
    };
    auto track = track_faces(ffmpeg, video, std::nullopt, 5, options);
    ASSERT_FALSE(track);
    EXPECT_EQ(track.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(frames, 3);
    const auto pids = noted_pids();
    ASSERT_EQ(pids.size(), 2u);
    for (int pid : pids) EXPECT_FALSE(process_exists(pid)) << pid;
}

TEST_F(FaceTrackTest, ACancelWhileFfmpegGivesNoFrameStopsIt) {
    const auto file = dir.path() / "stuck.mp4";
    ASSERT_TRUE(base::write_file_atomic(file, "a stream that never comes"));
    const auto ffmpeg =
        test::write_fake_tool(dir.path() / "stuck" / "ffmpeg",
                              fmt::format("case \"$*\" in *rawvideo*) echo $$ >> '{}'; exec sleep 300;; esac\n"
                                          "echo \"Output #0, null, to 'pipe:':\" >&2\n"
                                          "echo '  Stream #0:0: Video: wrapped_avframe, yuv420p, 64x48, 25 fps' >&2\n",
                                          pids_file().string()));
    std::atomic<int> asked{0};
    FaceTrackOptions options = with_dlib();
    options.is_cancelled = [&] { return ++asked > 3; };
    auto track = track_faces(ffmpeg, file, std::nullopt, 5, options);
    ASSERT_FALSE(track);
    EXPECT_EQ(track.error().kind(), ErrorKind::Cancelled);
    const auto pids = noted_pids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(process_exists(pids[0]));
}

}  // namespace
}  // namespace qb::autoedit
