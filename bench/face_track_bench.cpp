// Times the AI edit's vision work. Face tracking: a 1920x1080 recording (30 fps, a face
// photograph drifting across a blue ground beside a still one) tracked at the analyze step's 5
// samples per second, with MediaPipe's detector on the vision page and with dlib's detector and
// its 68-point landmark model; prints each one's wall time over the media time (track/media) and
// the share of samples with a face. The person matte: a head-and-shoulders photograph on another
// photograph, 1920x1080 at 30 fps, matted over a span in the column a portrait output takes;
// prints the seconds the span took and the seconds per second of source.
//
//   bench_face_track [--seconds N] [--fps N] [--pages N] [--matte-seconds N] [--vision DIR] [--keep DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "autoedit/face_track.hpp"
#include "autoedit/person_matte.hpp"
#include "autoedit/vision.hpp"
#include "base/base.hpp"
#include "bench_support.hpp"

namespace {

using namespace qb;

// A page count of 0 means the number vision_page_count gives, and an empty vision folder leaves
// the program's own choice in place. The fps here is the rate at which faces are sampled; the
// recordings themselves are made at 30 frames per second.
struct Options {
    double seconds = 100;
    double fps = 5;
    unsigned pages = 0;
    double matte_seconds = 4;
    std::filesystem::path vision;
    std::filesystem::path keep;
};

constexpr bench::Program program{"bench_face_track",
                                 "[--seconds N] [--fps N] [--pages N] [--matte-seconds N] [--vision DIR] [--keep DIR]"};

[[noreturn]] void usage_and_exit(const char* why) { bench::usage_and_exit(program, why); }

Options parse(int argc, char** argv) {
    Options o;
    bench::read_flags(program, argc, argv,
                      {{"--seconds", true, [&](const std::string& v) { o.seconds = std::stod(v); }},
                       {"--fps", true, [&](const std::string& v) { o.fps = std::stod(v); }},
                       {"--pages", true, [&](const std::string& v) { o.pages = static_cast<unsigned>(std::stoul(v)); }},
                       {"--matte-seconds", true, [&](const std::string& v) { o.matte_seconds = std::stod(v); }},
                       {"--vision", true, [&](const std::string& v) { o.vision = v; }},
                       {"--keep", true, [&](const std::string& v) { o.keep = v; }}});
    // Both lengths are divisors further down, so zero must not get through; the negated form stops
    // a NaN as well.
    if (!(o.seconds > 0)) usage_and_exit("--seconds must be positive");
    if (!(o.matte_seconds > 0)) usage_and_exit("--matte-seconds must be positive");
    return o;
}

}  // namespace

// Runs in two halves that share the work folder and the page count: both detectors on one
// recording, then the matte on another. The first failure ends the run with status 1, and a usage
// error or a missing photograph with status 2.
int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const auto ffmpeg = bench::ffmpeg_or_exit(program);
    const std::filesystem::path photo = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
    if (!std::filesystem::is_regular_file(photo)) usage_and_exit("the opencv-doc package is not installed");

    const auto root = bench::make_work_root(o.keep, "quillbay-bench-face-");
    const auto video = root / "recording.mp4";
    std::printf("making %.0f s of 1920x1080 30 fps recording ...\n", o.seconds);
    std::fflush(stdout);
    // Pixels per second, chosen so that the drift spans the picture at any length: 100 s gives 14.
    // The face's left edge goes from 20 to 1420, and at 480 pixels wide it ends at 1900, still
    // inside the 1920.
    const double travel = 1400.0 / o.seconds;
    // One 64x64 crop of the photograph serves as both faces. The moving one fills rows 100 to 580
    // and the still one rows 620 to 1020, so they never cover each other. The looped photograph
    // has no end of its own; the length given with -t bounds the file.
    bench::run_ffmpeg_or_exit(program, ffmpeg,
                              {"-f",
                               "lavfi",
                               "-i",
                               fmt::format("color=c=0x406080:s=1920x1080:r=30:d={}", o.seconds),
                               "-loop",
                               "1",
                               "-framerate",
                               "30",
                               "-i",
                               photo.string(),
                               "-filter_complex",
                               fmt::format("[1:v]crop=64:64:212:80,split[a][b];[a]scale=480:480[m];[b]scale=400:400[s];"
                                           "[0:v][s]overlay=60:620[g];[g][m]overlay=x='20+{}*t':y=100:shortest=1",
                                           travel),
                               "-t",
                               fmt::format("{}", o.seconds),
                               "-c:v",
                               "libx264",
                               "-preset",
                               "veryfast",
                               "-pix_fmt",
                               "yuv420p",
                               video.string()});

    if (!o.vision.empty()) autoedit::test_seam::set_vision_dir(o.vision);
    // The same count goes to the face tracker and later to the matte, so both figures belong to
    // one setting.
    const unsigned pages = o.pages > 0 ? o.pages : autoedit::vision_page_count();
    // Both detectors get the same file and sampling rate, so their times and face counts can be
    // compared directly.
    for (auto detector : {autoedit::FaceDetectorKind::mediapipe, autoedit::FaceDetectorKind::dlib}) {
        autoedit::FaceTrackOptions options;
        options.detector = detector;
        options.vision_pages = pages;
        const auto started = std::chrono::steady_clock::now();
        auto track = autoedit::track_faces(ffmpeg, video, std::nullopt, o.fps, options);
        const double wall = bench::seconds_since(started);
        if (!track) {
            std::fprintf(stderr, "tracking failed: %s\n", track.error().display().c_str());
            return 1;
        }
        // A note stops the run just as an error does, so a time is printed only for a tracking run
        // that had nothing to report.
        if (track->note) {
            std::fprintf(stderr, "tracking gave a note: %s\n", track->note->c_str());
            return 1;
        }
        // Counts samples, not faces: the picture holds two faces, yet a sample adds one whether
        // one or both are found.
        std::size_t with_face = 0;
        for (const auto& sample : track->samples) with_face += sample.faces.empty() ? 0 : 1;
        const bool on_page = detector == autoedit::FaceDetectorKind::mediapipe;
        // The page count is shown for MediaPipe alone, as dlib's detector does not run on the
        // vision page. The formatted text is a temporary that lives until the end of the whole
        // printf statement, so its c_str() stays valid for the call.
        std::printf("%s%s: %zu samples at %.4g per second, %zu with a face\n", track->provider.c_str(),
                    on_page ? fmt::format(" ({} pages)", pages).c_str() : "", track->samples.size(), o.fps, with_face);
        // Below 1 means faster than the recording plays: 25 s of work on 100 s of recording prints
        // 0.250.
        std::printf("%s track/media: %.3f (%.2f s for %.0f s of recording)\n", track->provider.c_str(),
                    wall / o.seconds, wall, o.seconds);
        std::fflush(stdout);
    }

    // Looked up only now, so the tracking figures are already printed if this photograph is
    // missing.
    const std::filesystem::path portrait = "/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg";
    const auto backdrop = photo.parent_path() / "building.jpg";
    if (!std::filesystem::is_regular_file(portrait)) usage_and_exit("the opencv-doc package is not installed");
    const auto talk = root / "talk.mp4";
    std::printf("making %.0f s of a 1920x1080 30 fps head and shoulders ...\n", o.matte_seconds);
    std::fflush(stdout);
    // The 900x900 portrait sways 40 pixels to either side of x 510, one full sway taking about 6.3
    // s, so the matte has motion to follow. Placed at y 180, it reaches exactly to the bottom edge
    // at 1080, as a seated speaker would.
    bench::run_ffmpeg_or_exit(
        program, ffmpeg,
        {"-loop",
         "1",
         "-framerate",
         "30",
         "-i",
         backdrop.string(),
         "-loop",
         "1",
         "-framerate",
         "30",
         "-i",
         portrait.string(),
         "-filter_complex",
         "[0:v]scale=1920:1080,setsar=1[bg];[1:v]scale=900:900[p];[bg][p]overlay=x='510+40*sin(t)':y=180",
         "-t",
         fmt::format("{}", o.matte_seconds),
         "-c:v",
         "libx264",
         "-preset",
         "veryfast",
         "-pix_fmt",
         "yuv420p",
         talk.string()});
    // Keeps the matte's messages, because the last one is the only explanation at hand when the
    // call succeeds without giving a matte.
    std::vector<std::string> log;
    // The session is the caller's, as the build step keeps it for all its spans: its start is
    // part of the span's time and printed apart, its close comes after.
    autoedit::MatteVision vision;
    // The request points at the session holder and its log callback refers to the list above, so
    // both must outlive the call. The column is given as fractions of the width: 0.2721875 to
    // 0.7278125 of 1920 is about 522.6 to 1397.4, centred and some 874 pixels wide. The width in
    // the printed line below is fixed text and has to change along with these two numbers.
    autoedit::PersonMatteRequest request{.ffmpeg = ffmpeg,
                                         .source = talk,
                                         .start = 0,
                                         .end = o.matte_seconds,
                                         .fps = 30,
                                         .left = 0.2721875,
                                         .right = 0.7278125,
                                         .output = root / "matte.mp4",
                                         .is_cancelled = [] { return false; },
                                         .log = [&](std::string_view text) { log.emplace_back(text); },
                                         .vision = &vision,
                                         .vision_pages = pages};
    const auto started = std::chrono::steady_clock::now();
    auto matte = autoedit::segment_person_matte(request);
    const double wall = bench::seconds_since(started);
    // There are two ways to have no matte: an error, or a result that is empty. The first prints
    // the error and the second the last logged message, if there is one.
    if (!matte || !*matte) {
        std::fprintf(stderr, "the matte failed: %s\n",
                     !matte ? matte.error().display().c_str() : (log.empty() ? "" : log.back().c_str()));
        return 1;
    }
    // The start time is read from the session the call left in the holder; with no session it
    // counts as 0. A 4 s span that took 6 s, 2 s of it starting pages, prints 1.500 s per second
    // of source and 1.000 after the start.
    const double start = vision.session ? vision.session->start_seconds() : 0.0;
    std::printf(
        "matte (%u pages): %llu frames of a 874x1080 column, %.0f s span in %.2f s (%.2f s of it starting the "
        "pages), %.3f s per second of source, %.3f after the start (as every span after a build step's first)\n",
        pages, static_cast<unsigned long long>((*matte)->frames), o.matte_seconds, wall, start, wall / o.matte_seconds,
        (wall - start) / o.matte_seconds);
    // Destroying the session here, rather than at the end of main, lets its closing be timed by
    // itself, and it is gone before the work folder is removed.
    const auto closing = std::chrono::steady_clock::now();
    vision.session.reset();
    std::printf("closing the pages after the last span: %.2f s\n", bench::seconds_since(closing));
    bench::remove_work_root(o.keep, root);
    return 0;
}
