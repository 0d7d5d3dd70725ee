// Times the renderer. First scene graphs of portrait scenes over a landscape still and landscape
// footage, each held and then moved by a pan and zoom (move/static; the filter graph only, to
// ffmpeg's null output). Then a whole render of a timeline of footage, stills, captions, two
// natively drawn graphics and music against the same two encodes run bare on the same sources
// (one segment pass at the segment arguments, one final pass at the final arguments):
// full/bare. Last a re-render after one scene's picture changed, against the full render:
// re-render/full.
//
//   bench_render [--seconds N] [--size WxH] [--fps N] [--keep DIR] [--render-only]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/base.hpp"
#include "bench_support.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "lib/renderer.hpp"
#include "render/render.hpp"
#include "render/scene_graph.hpp"

namespace {

using namespace qb;

struct Options {
    double seconds = 60;
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
    std::uint32_t fps = 30;
    std::filesystem::path keep;
    bool render_only = false;  // skip the scene graph figures (move/static)
};

constexpr bench::Program program{"bench_render", "[--seconds N] [--size WxH] [--fps N] [--keep DIR] [--render-only]"};

[[noreturn]] void usage_and_exit(const char* why) { bench::usage_and_exit(program, why); }

Options parse(int argc, char** argv) {
    Options o;
    bench::read_flags(
        program, argc, argv,
        {{"--seconds", true, [&](const std::string& v) { o.seconds = std::stod(v); }},
         {"--size", true,
          [&](const std::string& size) {
              const auto x = size.find('x');
              if (x == std::string::npos) usage_and_exit("the size is WxH");
              o.width = static_cast<std::uint32_t>(std::stoul(size.substr(0, x)));
              o.height = static_cast<std::uint32_t>(std::stoul(size.substr(x + 1)));
          }},
         {"--fps", true, [&](const std::string& v) { o.fps = static_cast<std::uint32_t>(std::stoul(v)); }},
         {"--keep", true, [&](const std::string& v) { o.keep = v; }},
         {"--render-only", false, [&](const std::string&) { o.render_only = true; }}});
    if (!(o.seconds > 0) || o.width < 2 || o.height < 2 || o.fps == 0) usage_and_exit("bad value");
    return o;
}

void run_or_exit(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
    bench::run_ffmpeg_or_exit(program, ffmpeg, args);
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

using bench::seconds_since;

// Six scenes sharing the length: footage and stills in turn, moved by the camera, joined by
// dissolves and cuts, a title and a lower third drawn natively, one caption per scene, music.
timeline::Timeline bench_timeline(const Options& o, const std::filesystem::path& still,
                                  const std::filesystem::path& footage, const std::filesystem::path& music) {
    timeline::Timeline t;
    t.width = o.width;
    t.height = o.height;
    t.fps = o.fps;
    constexpr int scenes = 6;
    const double each = o.seconds / scenes;
    timeline::CaptionTrack captions;
    captions.style = {.preset = "",
                      .font = "Arial",
                      .size = 64,
                      .weight_bold = true,
                      .color = "#FFFFFF",
                      .highlight_color = "#FFD000",
                      .outline_color = "#000000",
                      .outline = 4,
                      .position_y = 0.78,
                      .max_chars_per_line = 24,
                      .max_lines = 2};
    double start = 0;
    for (int k = 0; k < scenes; ++k) {
        timeline::Scene scene;
        scene.id = fmt::format("scene-{}", k + 1);
        scene.duration = each;
        timeline::LayerSource source = k % 2 == 0 ? timeline::LayerSource{timeline::LayerSourceVideo{
                                                        .path = footage.string(), .in_sec = k * 0.5, .muted = true}}
                                                  : timeline::LayerSource{timeline::LayerSourceImage{still.string()}};
        scene.layers = {layer_over(source, true)};
        if (k > 0)
            scene.transition_in = {k % 2 ? timeline::TransitionKind::dissolve : timeline::TransitionKind::cut,
                                   k % 2 ? 0.5 : 0.0};
        if (k == 1)
            scene.graphics.push_back({.id = "title",
                                      .start = 0.5,
                                      .duration = each - 1,
                                      .kind = timeline::GraphicKindTitle{.text = "Render bench", .y = 0.4}});
        if (k == 4)
            scene.graphics.push_back(
                {.id = "lower",
                 .start = 0.5,
                 .duration = each - 1,
                 .kind = timeline::GraphicKindLowerThird{.title = "Lower third", .subtitle = "natively drawn"}});
        captions.cues.push_back({start + 0.3, start + each - 0.3, fmt::format("Scene number {}", k + 1), {}});
        start += each - scene.transition_in.duration;
        t.scenes.push_back(std::move(scene));
    }
    t.captions = captions;
    timeline::AudioClip bed;
    bed.id = "music";
    bed.kind = timeline::AudioKind::music;
    bed.path = music.string();
    bed.volume_db = -10;
    t.audio = {bed};
    return t;
}

// The whole render, then the same two encodes bare, then a re-render with one scene changed.
void time_full_render(const std::filesystem::path& ffmpeg, const std::filesystem::path& root, const Options& o,
                      const std::filesystem::path& still, const std::filesystem::path& footage) {
    const auto music = root / "music.wav";
    run_or_exit(ffmpeg,
                {"-f", "lavfi", "-i", fmt::format("sine=frequency=220:duration={}:sample_rate=48000", o.seconds + 1),
                 music.string()});
    install_renderer();
    auto timeline = bench_timeline(o, still, footage, music);
    const auto render_dir = root / "full";
    render::RenderOptions options;
    const render::RenderCallbacks callbacks{[](double, std::string_view) {}, [] { return false; },
                                            [](std::string_view) {}};
    std::printf("a %.0f s render of %zu scenes at %ux%u: footage, stills, captions, two graphics, music ...\n",
                o.seconds, timeline.scenes.size(), o.width, o.height);
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    auto full = render::render_timeline(ffmpeg, timeline, options, true, render_dir, root / "full.mp4", callbacks);
    const double full_sec = seconds_since(start);
    if (!full) {
        std::fprintf(stderr, "bench_render: %s\n", full.error().display().c_str());
        std::exit(1);
    }

    // Bare: the footage framed once into a segment at the segment arguments, then that segment
    // with the music at the final arguments.
    const auto bare_segment = root / "bare_segment.mp4";
    const auto bare_final = root / "bare_final.mp4";
    start = std::chrono::steady_clock::now();
    run_or_exit(ffmpeg,
                {"-i", footage.string(), "-vf",
                 fmt::format("scale={}:{}:force_original_aspect_ratio=increase,crop={}:{}", o.width, o.height, o.width,
                             o.height),
                 "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "14", "-pix_fmt", "yuv420p", "-r",
                 std::to_string(o.fps), "-t", ffmpeg::format_expr_number(full->duration_sec), bare_segment.string()});
    std::vector<std::string> final_args = {"-i", bare_segment.string(), "-i", music.string(), "-map", "0:v", "-map",
                                           "1:a"};
    for (auto& a : render::x264_encoder_args(options, o.fps)) final_args.push_back(a);
    final_args.insert(final_args.end(),
                      {"-c:a", "aac", "-b:a", "192k", "-t", ffmpeg::format_expr_number(full->duration_sec), "-movflags",
                       "+faststart", bare_final.string()});
    run_or_exit(ffmpeg, final_args);
    const double bare_sec = seconds_since(start);
    std::printf("full render %8.2f s   bare passes %8.2f s   full/bare %.2f\n", full_sec, bare_sec,
                full_sec / bare_sec);
    std::fflush(stdout);

    // One scene's picture changes: its segment and its transition clips are made again.
    timeline.scenes[2].grade.saturation = 0.6;
    start = std::chrono::steady_clock::now();
    auto again = render::render_timeline(ffmpeg, timeline, options, true, render_dir, root / "full.mp4", callbacks);
    const double again_sec = seconds_since(start);
    if (!again) {
        std::fprintf(stderr, "bench_render: %s\n", again.error().display().c_str());
        std::exit(1);
    }
    std::printf("re-render   %8.2f s   (%zu scene rendered, %zu cached)   re-render/full %.2f\n", again_sec,
                again->scenes_rendered.size(), again->scenes_cached.size(), again_sec / full_sec);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const auto ffmpeg = bench::ffmpeg_or_exit(program);

    const auto root = bench::make_work_root(o.keep, "quillbay-bench-render-");
    const std::filesystem::path work = root / "render" / "work";
    std::filesystem::create_directories(work);

    // Landscape sources, so that the portrait frame crops them and the camera has room to move.
    const auto still = root / "still.png";
    const auto footage = root / "footage.mp4";
    std::printf("making a 1920x1080 still and %.0f s of 1920x1080 footage ...\n", o.seconds);
    std::fflush(stdout);
    run_or_exit(ffmpeg,
                {"-f", "lavfi", "-i", "testsrc2=s=1920x1080", "-frames:v", "1", "-update", "1", still.string()});
    run_or_exit(ffmpeg, {"-f", "lavfi", "-i", fmt::format("testsrc2=s=1920x1080:r={}:d={}", o.fps, o.seconds + 1),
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
        if (o.render_only) break;
        const double held =
            time_scene(ffmpeg, work, o, sources, layer_over(kind.source, false), std::string(kind.name) + "_static");
        std::printf("%-8s static %8.2f s\n", kind.name, held);
        std::fflush(stdout);
        const double moved =
            time_scene(ffmpeg, work, o, sources, layer_over(kind.source, true), std::string(kind.name) + "_move");
        std::printf("%-8s move   %8.2f s   move/static %.2f\n", kind.name, moved, moved / held);
        std::fflush(stdout);
    }
    time_full_render(ffmpeg, root, o, still, footage);
    bench::remove_work_root(o.keep, root);
    return 0;
}
