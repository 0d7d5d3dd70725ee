// Times scene graphs of portrait scenes over a landscape still and landscape footage, each held
// and then moved by a pan and zoom, and prints how much the move costs (move/static). Only the
// filter graph runs: the picture goes to ffmpeg's null output, not to an encoder.
//
//   bench_render [--seconds N] [--size WxH] [--fps N] [--keep DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "render/scene_graph.hpp"
#include "settings/settings.hpp"

namespace {

using namespace qb;

struct Options {
    double seconds = 60;
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
    std::uint32_t fps = 30;
    std::filesystem::path keep;
};

[[noreturn]] void usage_and_exit(const char* why) {
    std::fprintf(stderr, "bench_render: %s\nusage: bench_render [--seconds N] [--size WxH] [--fps N] [--keep DIR]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) usage_and_exit("a value is missing");
            return argv[++k];
        };
        if (arg == "--seconds") {
            o.seconds = std::stod(value());
        } else if (arg == "--size") {
            const std::string size = value();
            const auto x = size.find('x');
            if (x == std::string::npos) usage_and_exit("the size is WxH");
            o.width = static_cast<std::uint32_t>(std::stoul(size.substr(0, x)));
            o.height = static_cast<std::uint32_t>(std::stoul(size.substr(x + 1)));
        } else if (arg == "--fps") {
            o.fps = static_cast<std::uint32_t>(std::stoul(value()));
        } else if (arg == "--keep") {
            o.keep = value();
        } else {
            usage_and_exit("unknown argument");
        }
    }
    if (!(o.seconds > 0) || o.width < 2 || o.height < 2 || o.fps == 0) usage_and_exit("bad value");
    return o;
}

void run_or_exit(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = platform::run_process({.argv = argv});
    if (!out || !out->exit.success()) {
        std::fprintf(stderr, "bench_render: ffmpeg failed: %s\n",
                     out ? out->stderr_text.c_str() : out.error().display().c_str());
        std::exit(1);
    }
}

timeline::Layer layer_over(timeline::LayerSource source, bool moving) {
    timeline::Layer layer;
    layer.id = "l";
    layer.source = std::move(source);
    if (moving) {
        layer.motion.kind = timeline::MotionKind::linear;
        layer.motion.from = {1.0, 0.45, 0.5};
        layer.motion.to = {1.3, 0.55, 0.45};
    }
    return layer;
}

// Builds the scene's graph, runs it to the null output and answers the wall time in seconds.
double time_scene(const std::filesystem::path& ffmpeg, const std::filesystem::path& work, const Options& o,
                  const render::SourceMap& sources, const timeline::Layer& layer, const std::string& name) {
    timeline::Scene scene;
    scene.id = name;
    scene.duration = o.seconds;
    scene.layers = {layer};
    const render::FocusTable focus;
    const std::uint64_t frames = static_cast<std::uint64_t>(o.seconds * o.fps + 0.5);
    const render::SceneGraphInputs inputs{.width = o.width,
                                          .height = o.height,
                                          .fps = o.fps,
                                          .frames = frames,
                                          .sources = sources,
                                          .focus = focus,
                                          .fonts_dir = "../../fonts",
                                          .work_dir = work,
                                          .picture_prefix = "s0"};
    auto graph = render::build_scene_graph(scene, inputs);
    if (!graph) {
        std::fprintf(stderr, "bench_render: %s\n", graph.error().display().c_str());
        std::exit(1);
    }
    const std::string graph_name = "scene_" + name + ".graph.txt";
    if (!base::write_file_atomic(work / graph_name, graph->graph)) std::exit(1);
    auto file_args = ffmpeg::filter_complex_file_args(ffmpeg, graph_name);
    if (!file_args) std::exit(1);
    std::vector<std::string> args = {"-y"};
    args.insert(args.end(), graph->args.begin(), graph->args.end());
    args.insert(args.end(), file_args->begin(), file_args->end());
    args.insert(args.end(), {"-map", "[out]", "-f", "null", "-"});
    const auto start = std::chrono::steady_clock::now();
    auto run = ffmpeg::run_ffmpeg_capture(ffmpeg, work, args);
    const auto end = std::chrono::steady_clock::now();
    if (!run) {
        std::fprintf(stderr, "bench_render: %s\n", run.error().display().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) usage_and_exit("ffmpeg was not found on PATH");

    const std::filesystem::path root =
        o.keep.empty() ? std::filesystem::temp_directory_path() / ("quillbay-bench-render-" + base::new_uuid())
                       : o.keep;
    const std::filesystem::path work = root / "render" / "work";
    std::filesystem::create_directories(work);

    // Landscape sources, so that the portrait frame crops them and the camera has room to move.
    const auto still = root / "still.png";
    const auto footage = root / "footage.mp4";
    std::printf("making a 1920x1080 still and %.0f s of 1920x1080 footage ...\n", o.seconds);
    std::fflush(stdout);
    run_or_exit(*ffmpeg,
                {"-f", "lavfi", "-i", "testsrc2=s=1920x1080", "-frames:v", "1", "-update", "1", still.string()});
    run_or_exit(*ffmpeg, {"-f", "lavfi", "-i", fmt::format("testsrc2=s=1920x1080:r={}:d={}", o.fps, o.seconds + 1),
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", footage.string()});
    render::SourceMap sources;
    sources[still.string()] = {.has_video = true};
    sources[footage.string()] = {.duration_sec = o.seconds + 1, .has_video = true};

    std::printf("scenes of %.0f s at %ux%u, %u fps; the filter graph only, no encoder\n", o.seconds, o.width, o.height,
                o.fps);
    struct Source {
        const char* name;
        timeline::LayerSource source;
    };
    const Source kinds[] = {
        {"still", timeline::LayerSourceImage{still.string()}},
        {"footage", timeline::LayerSourceVideo{.path = footage.string()}},
    };
    for (const auto& kind : kinds) {
        const double held =
            time_scene(*ffmpeg, work, o, sources, layer_over(kind.source, false), std::string(kind.name) + "_static");
        std::printf("%-8s static %8.2f s\n", kind.name, held);
        std::fflush(stdout);
        const double moved =
            time_scene(*ffmpeg, work, o, sources, layer_over(kind.source, true), std::string(kind.name) + "_move");
        std::printf("%-8s move   %8.2f s   move/static %.2f\n", kind.name, moved, moved / held);
        std::fflush(stdout);
    }
    if (o.keep.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
