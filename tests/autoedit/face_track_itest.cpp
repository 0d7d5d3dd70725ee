// Face tracking with the real ffmpeg and dlib on recordings made from a real photograph: a face
// that moves beside a smaller still one, a small face, a black clip, a rotated phone clip, ranges,
// the landmark model's absence, a detector that fails, files that do not decode, and
// cancellation, which must leave no ffmpeg behind.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/face_track.hpp"
#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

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
    // Tracking without the eye lines, for tests that do not look at them: the landmark model
    // takes a second to read.
    static FaceTrackOptions without_landmarks() {
        FaceTrackOptions options;
        options.landmark_model.clear();
        return options;
    }
    static bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

    test::TempDir dir;
};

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
    auto track = track_faces(test::system_ffmpeg(), video, std::nullopt, 5);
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
        FaceTrackOptions options;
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
    auto missing = track_faces(test::system_ffmpeg(), dir.path() / "missing.mp4", std::nullopt, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().display(), "NOT_FOUND: Video missing: " + (dir.path() / "missing.mp4").string());

    auto corrupt = test::make_corrupt_file(dir.path());
    ASSERT_TRUE(corrupt);
    auto unreadable = track_faces(test::system_ffmpeg(), *corrupt, std::nullopt, 5);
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
    auto empty = track_faces(ffmpeg, file, std::nullopt, 5);
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_EQ(empty->provider, "dlib");
    EXPECT_TRUE(empty->samples.empty());
    EXPECT_EQ(empty->width, 64u);
}

TEST_F(FaceTrackTest, ACancelMidTrackStopsAtOnceAndLeavesNoFfmpeg) {
    const auto video = make("long.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x90:r=5:d=20", "-c:v", "libx264",
                                         "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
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
    FaceTrackOptions options;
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
