// Face tracking with the real ffmpeg on recordings made from a real photograph: MediaPipe's
// detector on the vision page and dlib's over one set of faces (sizes, turns, two faces, a face
// leaving the frame, none), the notes when the page cannot run, and with dlib a face that moves
// beside a smaller still one, a small face, a black clip, a rotated phone clip, ranges, the
// landmark model's absence, a detector that fails, files that do not decode, and cancellation,
// which must leave no ffmpeg behind.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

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

// One frame of the face set: the faces placed on it, each a square of the frame (x, y, side) in
// which the photograph's face crop lies, clipped to the frame.
struct PlacedFace {
    double x = 0;
    double y = 0;
    double side = 0;
};
struct FaceCase {
    std::string name;
    std::string graph;  // from [bg] and [face] to [out]
    std::vector<PlacedFace> faces;
};

// The set, on 640 × 360 frames of another photograph: faces of 40 to 300 pixels, turned by 30°
// and 60°, two faces, a face half out of the frame, a frame without a face and one with a piece
// of the photograph that holds no face.
std::vector<FaceCase> face_cases() {
    std::vector<FaceCase> cases;
    for (int side : {40, 60, 80, 120, 300}) {
        const int x = 320 - side / 2;
        const int y = 180 - side / 2;
        cases.push_back({fmt::format("{} px", side),
                         fmt::format("[face]scale={0}:{0}[f];[bg][f]overlay={1}:{2}[out]", side, x, y),
                         {{double(x), double(y), double(side)}}});
    }
    for (int degrees : {30, 60}) {
        // Turned about its centre on a canvas large enough for every corner; the face stays
        // centred on (320, 180).
        const int side = 160;
        const int canvas = 230;
        cases.push_back({fmt::format("turned {} deg", degrees),
                         fmt::format("[face]scale={0}:{0},format=rgba,rotate={1}*PI/180:c=none:ow={2}:oh={2}[f];"
                                     "[bg][f]overlay={3}:{4}[out]",
                                     side, degrees, canvas, 320 - canvas / 2, 180 - canvas / 2),
                         {{320.0 - side / 2.0, 180.0 - side / 2.0, double(side)}}});
    }
    cases.push_back({"two faces",
                     "[face]scale=140:140,split[a][b];[bg][a]overlay=90:110[g];[g][b]overlay=410:110[out]",
                     {{90, 110, 140}, {410, 110, 140}}});
    cases.push_back({"leaving the frame", "[face]scale=160:160[f];[bg][f]overlay=-80:100[out]", {{-80, 100, 160}}});
    cases.push_back({"no face", "[face]nullsink;[bg]null[out]", {}});
    return cases;
}

struct DetectorScore {
    int present = 0;
    int found = 0;
    int false_finds = 0;
    std::vector<std::string> lines;
};

// A detection is a hit when its centre lies in a placed face's square (clipped to the frame) and
// its width is between a third and one and a half of the face's side; every other detection with
// a score of 0.5 or more is a false find.
DetectorScore score_faces(const std::vector<FaceCase>& cases, const FaceTrack& track) {
    DetectorScore score;
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& faces = n < track.samples.size() ? track.samples[n].faces : std::vector<FaceBox>{};
        std::vector<bool> hit(cases[n].faces.size(), false);
        int wrong = 0;
        for (const auto& face : faces) {
            if (face.score < 0.5) continue;
            const double cx = (face.x + face.w / 2) * 640;
            const double cy = (face.y + face.h / 2) * 360;
            bool matched = false;
            for (std::size_t k = 0; k < cases[n].faces.size(); ++k) {
                const auto& placed = cases[n].faces[k];
                const double left = std::max(placed.x, 0.0);
                const double right = std::min(placed.x + placed.side, 640.0);
                const double width = face.w * 640;
                if (!hit[k] && cx >= left && cx <= right && cy >= placed.y && cy <= placed.y + placed.side &&
                    width >= placed.side / 3 && width <= placed.side * 1.5) {
                    hit[k] = true;
                    matched = true;
                    break;
                }
            }
            if (!matched) ++wrong;
        }
        const int found = static_cast<int>(std::count(hit.begin(), hit.end(), true));
        score.present += static_cast<int>(cases[n].faces.size());
        score.found += found;
        score.false_finds += wrong;
        score.lines.push_back(
            fmt::format("{:<18} found {}/{}  false {}", cases[n].name, found, cases[n].faces.size(), wrong));
    }
    return score;
}

TEST_F(FaceTrackTest, TheFaceSetFoundByMediaPipeAndByDlib) {
    ASSERT_TRUE(fs::is_regular_file(face_photo)) << "opencv-doc is not installed";
    test_seam::set_vision_dir(fs::path(test::binary_dir) / "vision");
    const auto cases = face_cases();
    const fs::path background = face_photo.parent_path() / "building.jpg";
    for (std::size_t n = 0; n < cases.size(); ++n) {
        make(fmt::format("case{:02}.png", n),
             {"-i", background.string(), "-i", face_photo.string(), "-filter_complex",
              fmt::format("[0:v]scale=640:360,setsar=1[bg];[1:v]{}[face];{}", face_crop, cases[n].graph), "-map",
              "[out]", "-frames:v", "1"});
    }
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
    for (std::size_t n = 0; n < cases.size(); ++n)
        std::cout << fmt::format("{:<44}| dlib: {}\n", "mediapipe: " + by_page.lines[n], by_dlib.lines[n].substr(18));
    std::cout << fmt::format("mediapipe found {}/{}, {} false; dlib found {}/{}, {} false\n", by_page.found,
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
    // As measured: all but the 40-pixel face and the face half out of the frame, and nothing
    // where there is no face.
    EXPECT_GE(by_page.found, 8);
    EXPECT_EQ(by_page.false_finds, 0);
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
    // The page without its model.
    const fs::path broken = dir.path() / "vision";
    fs::create_directories(broken);
    fs::copy_file(fs::path(test::binary_dir) / "vision" / "vision.html", broken / "vision.html");
    test_seam::set_vision_dir(broken);
    EXPECT_EQ(note_of(),
              "The face detector is not installed (face_detection_short_range.tflite is missing; reinstall ORVANTE) "
              "\u2013 face tracking skipped, the camera stays centred.");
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

TEST_F(FaceTrackTest, AFaceGraphThatDoesNotStartGivesANote) {
    // A copy of the vision folder whose face model is not a model: the page loads, the graph
    // does not start.
    const fs::path copy = dir.path() / "vision";
    fs::copy(fs::path(test::binary_dir) / "vision", copy, fs::copy_options::recursive);
    ASSERT_TRUE(base::write_file_atomic(copy / std::string(face_model_file), "not a model"));
    test_seam::set_vision_dir(copy);
    const auto video = face_clip("still.mp4", 0.4, 240, "350:150");
    auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5);
    test_seam::set_vision_dir(std::nullopt);
    ASSERT_TRUE(track) << track.error().display();
    EXPECT_EQ(track->provider, "none");
    ASSERT_TRUE(track->note);
    EXPECT_TRUE(track->note->starts_with("Face tracking failed (")) << *track->note;
    EXPECT_TRUE(track->note->ends_with(") \u2013 the camera stays centred.")) << *track->note;
    EXPECT_GT(track->note->size(), std::string_view("Face tracking failed () \u2013 the camera stays centred.").size());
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
            EXPECT_EQ(track->provider, "dlib");
            EXPECT_FALSE(track->note);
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
