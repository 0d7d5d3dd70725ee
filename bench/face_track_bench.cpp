// Times the AI edit's face tracking: a 1920x1080 recording (30 fps, a face photograph drifting
// across a blue ground beside a still one) tracked at the analyze step's 5 samples per second,
// with dlib's detector and the 68-point landmark model. Prints the wall time over the media time
// (track/media) and the share of samples with a face.
//
//   bench_face_track [--seconds N] [--fps N] [--keep DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "autoedit/face_track.hpp"
#include "base/base.hpp"
#include "bench_support.hpp"

namespace {

using namespace qb;

struct Options {
    double seconds = 60;
    double fps = 5;
    std::filesystem::path keep;
};

constexpr bench::Program program{"bench_face_track", "[--seconds N] [--fps N] [--keep DIR]"};

[[noreturn]] void usage_and_exit(const char* why) { bench::usage_and_exit(program, why); }

Options parse(int argc, char** argv) {
    Options o;
    bench::read_flags(program, argc, argv,
                      {{"--seconds", true, [&](const std::string& v) { o.seconds = std::stod(v); }},
                       {"--fps", true, [&](const std::string& v) { o.fps = std::stod(v); }},
                       {"--keep", true, [&](const std::string& v) { o.keep = v; }}});
    if (!(o.seconds > 0)) usage_and_exit("--seconds must be positive");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const auto ffmpeg = bench::ffmpeg_or_exit(program);
    const std::filesystem::path photo = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
    if (!std::filesystem::is_regular_file(photo)) usage_and_exit("the opencv-doc package is not installed");

    const auto root = bench::make_work_root(o.keep, "quillbay-bench-face-");
    const auto video = root / "recording.mp4";
    std::printf("making %.0f s of 1920x1080 30 fps recording ...\n", o.seconds);
    std::fflush(stdout);
    const double travel = 1400.0 / o.seconds;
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

    const auto started = std::chrono::steady_clock::now();
    auto track = autoedit::track_faces(ffmpeg, video, std::nullopt, o.fps);
    const double wall = bench::seconds_since(started);
    if (!track) {
        std::fprintf(stderr, "tracking failed: %s\n", track.error().display().c_str());
        return 1;
    }
    std::size_t with_face = 0;
    for (const auto& sample : track->samples) with_face += sample.faces.empty() ? 0 : 1;
    std::printf("%zu samples at %.4g per second, %zu with a face, provider %s\n", track->samples.size(), o.fps,
                with_face, track->provider.c_str());
    std::printf("track/media: %.3f (%.2f s for %.0f s of recording)\n", wall / o.seconds, wall, o.seconds);
    bench::remove_work_root(o.keep, root);
    return 0;
}
