// Times the renderer and prints every figure of the render-speed table in one run:
//  - move/static: scene graphs of portrait scenes over a landscape still and landscape footage,
//    each held and then moved by a pan and zoom (the filter graph only, to ffmpeg's null output);
//  - full/bare: a whole render of a timeline of footage, stills, captions, two natively drawn
//    graphics and music against the same two encodes run bare on the same sources (one segment
//    pass at the segment arguments, one final pass at the final arguments);
//  - re-render/full: a re-render after one scene's picture changed, against the full render;
//  - preview/segment: the timeline editor's frame preview (render_frame_at) of one scene of that
//    timeline with a cold segment cache, against the time that scene's segment render takes;
//  - the HTML overlay's capture rate: a scene with two motion components of the motion library
//    (a lowerThird and a chapterTitle) captured by the headless browser, in frames per second;
//  - ours/peer: six stills with fades, captions and music rendered by our renderer and by the
//    videoshow package from npm (bench/peer, run with node; it drives this program's ffmpeg).
// Ends with a summary of all figures and the cores they were measured on.
//
//   bench_render [--seconds N] [--size WxH] [--fps N] [--keep DIR] [--peer DIR]
//                [--skip moves,full,preview,overlay,peer] [--render-only]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "bench_support.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "lib/renderer.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "render/render.hpp"
#include "render/scene_graph.hpp"

namespace {

using namespace qb;
namespace fs = std::filesystem;

struct Options {
    double seconds = 60;
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
    std::uint32_t fps = 30;
    fs::path keep;
    fs::path peer;  // the folder of bench/peer, with its npm packages installed
    std::vector<std::string> skip;
    bool skips(std::string_view part) const { return std::find(skip.begin(), skip.end(), part) != skip.end(); }
};

constexpr bench::Program program{"bench_render",
                                 "[--seconds N] [--size WxH] [--fps N] [--keep DIR] [--peer DIR] "
                                 "[--skip moves,full,preview,overlay,peer] [--render-only]"};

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
         {"--peer", true, [&](const std::string& v) { o.peer = fs::absolute(v); }},
         {"--skip", true,
          [&](const std::string& v) {
              std::stringstream parts(v);
              for (std::string part; std::getline(parts, part, ',');) {
                  if (part != "moves" && part != "full" && part != "preview" && part != "overlay" && part != "peer")
                      usage_and_exit("--skip names moves, full, preview, overlay or peer");
                  o.skip.push_back(part);
              }
          }},
         {"--render-only", false, [&](const std::string&) { o.skip.push_back("moves"); }}});
    if (!(o.seconds > 0) || o.width < 2 || o.height < 2 || o.fps == 0) usage_and_exit("bad value");
    // Six scenes joined by half-second dissolves: each must be at least a second long.
    if (o.seconds < 6) usage_and_exit("the timeline is at least 6 s long");
    return o;
}

void run_or_exit(const fs::path& ffmpeg, const std::vector<std::string>& args) {
    bench::run_ffmpeg_or_exit(program, ffmpeg, args);
}

template <class T>
T or_exit(Result<T> r, std::string_view what) {
    if (!r) {
        std::fprintf(stderr, "bench_render: %s: %s\n", std::string(what).c_str(), r.error().display().c_str());
        std::exit(1);
    }
    return std::move(*r);
}

void or_exit(const Status& s, std::string_view what) {
    if (!s) {
        std::fprintf(stderr, "bench_render: %s: %s\n", std::string(what).c_str(), s.error().display().c_str());
        std::exit(1);
    }
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The summary's lines: a figure's name, what was measured and the figure it should reach.
struct Summary {
    struct Row {
        std::string figure, now, goal;
    };
    std::vector<Row> rows;
    void add(std::string figure, std::string now, std::string goal = "") {
        rows.push_back({std::move(figure), std::move(now), std::move(goal)});
    }
};

std::string ratio_text(double a, double b) { return fmt::format("{:.2f} s / {:.2f} s = {:.2f}", a, b, a / b); }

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
double time_scene(const fs::path& ffmpeg, const fs::path& work, const Options& o, const render::SourceMap& sources,
                  const timeline::Layer& layer, const std::string& name) {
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
    auto graph = or_exit(render::build_scene_graph(scene, inputs), "the scene graph");
    const std::string graph_name = "scene_" + name + ".graph.txt";
    if (!base::write_file_atomic(work / graph_name, graph.graph)) std::exit(1);
    auto file_args = or_exit(ffmpeg::filter_complex_file_args(ffmpeg, graph_name), "the graph file");
    std::vector<std::string> args = {"-y"};
    args.insert(args.end(), graph.args.begin(), graph.args.end());
    args.insert(args.end(), file_args.begin(), file_args.end());
    args.insert(args.end(), {"-map", "[out]", "-f", "null", "-"});
    const auto start = std::chrono::steady_clock::now();
    auto run = ffmpeg::run_ffmpeg_capture(ffmpeg, work, args);
    const double took = bench::seconds_since(start);
    or_exit(std::move(run), "the scene graph's run");
    return took;
}

// move/static over a still and over footage.
void time_moves(const fs::path& ffmpeg, const fs::path& root, const Options& o, const fs::path& still,
                const fs::path& footage, Summary& summary) {
    const fs::path work = root / "render" / "work";
    fs::create_directories(work);
    render::SourceMap sources;
    sources[still.string()] = {.has_video = true};
    sources[footage.string()] = {.duration_sec = o.seconds + 1, .has_video = true};
    say(fmt::format("scenes of {:.0f} s at {}x{}, {} fps; the filter graph only, no encoder", o.seconds, o.width,
                    o.height, o.fps));
    struct Source {
        const char* name;
        const char* figure;
        timeline::LayerSource source;
    };
    const Source kinds[] = {
        {"still", "camera move over a still / the same scene held (move/static)",
         timeline::LayerSourceImage{still.string()}},
        {"footage", "camera move over footage / held (move/static)",
         timeline::LayerSourceVideo{.path = footage.string()}},
    };
    for (const auto& kind : kinds) {
        const double held =
            time_scene(ffmpeg, work, o, sources, layer_over(kind.source, false), std::string(kind.name) + "_static");
        say(fmt::format("{:<8} static {:8.2f} s", kind.name, held));
        const double moved =
            time_scene(ffmpeg, work, o, sources, layer_over(kind.source, true), std::string(kind.name) + "_move");
        say(fmt::format("{:<8} move   {:8.2f} s   move/static {:.2f}", kind.name, moved, moved / held));
        summary.add(kind.figure, ratio_text(moved, held), "<= 1.5");
    }
}

// The captions of the bench's timelines: white, bold, outlined, low in the frame.
timeline::CaptionTrack bench_captions() {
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
    return captions;
}

timeline::AudioClip music_bed(const fs::path& music) {
    timeline::AudioClip bed;
    bed.id = "music";
    bed.kind = timeline::AudioKind::music;
    bed.path = music.string();
    bed.volume_db = -10;
    return bed;
}

constexpr int bench_scenes = 6;

// Six scenes sharing the length: footage and stills in turn, moved by the camera, joined by
// dissolves and cuts, a title and a lower third drawn natively, one caption per scene, music.
timeline::Timeline bench_timeline(const Options& o, const fs::path& still, const fs::path& footage,
                                  const fs::path& music) {
    timeline::Timeline t;
    t.width = o.width;
    t.height = o.height;
    t.fps = o.fps;
    const double each = o.seconds / bench_scenes;
    // The graphics leave half a second at either end of their scene (less in a short quick run).
    const double lead = std::min(0.5, each / 4);
    timeline::CaptionTrack captions = bench_captions();
    double start = 0;
    for (int k = 0; k < bench_scenes; ++k) {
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
                                      .start = lead,
                                      .duration = each - 2 * lead,
                                      .kind = timeline::GraphicKindTitle{.text = "Render bench", .y = 0.4}});
        if (k == 4)
            scene.graphics.push_back(
                {.id = "lower",
                 .start = lead,
                 .duration = each - 2 * lead,
                 .kind = timeline::GraphicKindLowerThird{.title = "Lower third", .subtitle = "natively drawn"}});
        captions.cues.push_back({start + 0.3, start + each - 0.3, fmt::format("Scene number {}", k + 1), {}});
        start += each - scene.transition_in.duration;
        t.scenes.push_back(std::move(scene));
    }
    t.captions = captions;
    t.audio = {music_bed(music)};
    return t;
}

const render::RenderCallbacks quiet_callbacks{[](double, std::string_view) {}, [] { return false; },
                                              [](std::string_view) {}};

// The whole render, then the same two encodes bare, then a re-render with one scene changed.
void time_full_render(const fs::path& ffmpeg, const fs::path& root, const Options& o, const fs::path& still,
                      const fs::path& footage, const fs::path& music, Summary& summary) {
    auto timeline = bench_timeline(o, still, footage, music);
    const auto render_dir = root / "full";
    render::RenderOptions options;
    say(fmt::format("a {:.0f} s render of {} scenes at {}x{}: footage, stills, captions, two graphics, music ...",
                    o.seconds, timeline.scenes.size(), o.width, o.height));
    auto start = std::chrono::steady_clock::now();
    auto full = or_exit(
        render::render_timeline(ffmpeg, timeline, options, true, render_dir, root / "full.mp4", quiet_callbacks),
        "the full render");
    const double full_sec = bench::seconds_since(start);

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
                 std::to_string(o.fps), "-t", ffmpeg::format_expr_number(full.duration_sec), bare_segment.string()});
    std::vector<std::string> final_args = {"-i", bare_segment.string(), "-i", music.string(), "-map", "0:v", "-map",
                                           "1:a"};
    for (auto& a : render::x264_encoder_args(options, o.fps)) final_args.push_back(a);
    final_args.insert(final_args.end(),
                      {"-c:a", "aac", "-b:a", "192k", "-t", ffmpeg::format_expr_number(full.duration_sec), "-movflags",
                       "+faststart", bare_final.string()});
    run_or_exit(ffmpeg, final_args);
    const double bare_sec = bench::seconds_since(start);
    say(fmt::format("full render {:8.2f} s   bare passes {:8.2f} s   full/bare {:.2f}", full_sec, bare_sec,
                    full_sec / bare_sec));
    summary.add(fmt::format("full render of the bench's {:.0f} s {}x{} timeline / the same two encodes run bare "
                            "(full/bare)",
                            o.seconds, o.width, o.height),
                ratio_text(full_sec, bare_sec), "<= 1.3");

    // One scene's picture changes: its segment and its transition clips are made again.
    timeline.scenes[2].grade.saturation = 0.6;
    start = std::chrono::steady_clock::now();
    auto again = or_exit(
        render::render_timeline(ffmpeg, timeline, options, true, render_dir, root / "full.mp4", quiet_callbacks),
        "the re-render");
    const double again_sec = bench::seconds_since(start);
    say(
        fmt::format("re-render   {:8.2f} s   ({} scene rendered, {} cached; {} of the final's {} pieces encoded)   "
                    "re-render/full {:.2f}",
                    again_sec, again.scenes_rendered.size(), again.scenes_cached.size(), again.final_pieces_encoded,
                    again.final_pieces, again_sec / full_sec));
    summary.add("re-render after one scene changed / full render", fmt::format("{:.2f}", again_sec / full_sec),
                "<= 0.3 (keep)");
}

// The frame preview of one scene of the bench's timeline (the footage scene moved by the camera,
// its caption burnt in), first with a cold segment cache and then with the cache that holds its
// segment; against that scene's segment render alone, with the options the preview renders at.
void time_preview(const fs::path& ffmpeg, const fs::path& root, const Options& o, const fs::path& still,
                  const fs::path& footage, const fs::path& music, Summary& summary) {
    const auto timeline = bench_timeline(o, still, footage, music);
    constexpr std::size_t scene = 2;
    const double scene_start = timeline::scene_start_times(timeline)[scene];
    const double t = scene_start + timeline.scenes[scene].duration / 2;
    say(fmt::format("the frame preview at {:.1f} s, in the {:.0f} s footage scene {} of that timeline ...", t,
                    timeline.scenes[scene].duration, timeline.scenes[scene].id));

    const auto cold_dir = root / "preview";
    auto start = std::chrono::steady_clock::now();
    or_exit(render::render_frame_at(ffmpeg, timeline, t, cold_dir, root / "preview-cold.jpg"), "the frame preview");
    const double cold_sec = bench::seconds_since(start);
    start = std::chrono::steady_clock::now();
    or_exit(render::render_frame_at(ffmpeg, timeline, t, cold_dir, root / "preview-warm.jpg"),
            "the frame preview again");
    const double warm_sec = bench::seconds_since(start);

    // The segment alone, in a render folder of its own, at the preview's options (render_frame_at's).
    const render::RenderOptions options = render::frame_preview_options(timeline);
    const auto segment_dir = root / "segment";
    const auto plan = render::scene_frame_plan(timeline, options.scale);
    fs::create_directories(segment_dir);
    or_exit(render::render_fonts_dir(segment_dir), "the fonts folder");
    const auto sources = or_exit(render::check_timeline_sources(ffmpeg, timeline), "the source check");
    const auto work_dir = or_exit(render::render_work_dir(segment_dir), "the work folder");
    start = std::chrono::steady_clock::now();
    auto segment = or_exit(render::render_scene_segment(ffmpeg, timeline, scene, plan, options, sources, segment_dir,
                                                        work_dir, nullptr, [] { return false; }),
                           "the segment render");
    const double segment_sec = bench::seconds_since(start);
    motion::close_shared_overlay_session();
    if (!segment.rendered) say("(the segment came from a cache: the figure below is not a cold one)");
    say(
        fmt::format("preview, cold cache {:8.2f} s   with its segment cached {:6.2f} s   the scene's segment alone "
                    "{:8.2f} s   preview/segment {:.2f}",
                    cold_sec, warm_sec, segment_sec, cold_sec / segment_sec));
    summary.add(fmt::format("frame preview of a {:.0f} s scene, cold cache / that scene's segment (preview/segment)",
                            timeline.scenes[scene].duration),
                ratio_text(cold_sec, segment_sec), "");
    summary.add("frame preview with the scene's segment cached", fmt::format("{:.2f} s", warm_sec), "");
}

// What the HTML overlay's own log line says of its capture: "motion HTML overlay <id>: <frames>
// frames (<captured> rendered, ...) in <seconds> s (<frames/seconds> fps)".
struct OverlayLogLine {
    std::string text;
    unsigned long long frames = 0;
    unsigned long long captured = 0;
    double seconds = 0;
};

std::optional<OverlayLogLine> overlay_log_line(const fs::path& log_file, std::string_view scene_id) {
    auto text = base::read_file(log_file);
    if (!text) return std::nullopt;
    const std::string needle = fmt::format("motion HTML overlay {}: ", scene_id);
    const auto at = text->rfind(needle);
    if (at == std::string::npos) return std::nullopt;
    const auto end = text->find('\n', at);
    OverlayLogLine line;
    line.text = text->substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::string rest = line.text.substr(needle.size());
    if (std::sscanf(rest.c_str(), "%llu frames (%llu rendered", &line.frames, &line.captured) != 2) return std::nullopt;
    const auto in = rest.rfind(") in ");
    if (in == std::string::npos || std::sscanf(rest.c_str() + in, ") in %lf s", &line.seconds) != 1)
        return std::nullopt;
    return line;
}

// One scene of a sixth of the timeline's length with a lowerThird and a chapterTitle of the motion
// component library, captured by the headless browser at the output size.
void time_overlay(const fs::path& ffmpeg, const fs::path& root, const Options& o, Summary& summary) {
    const double each = o.seconds / bench_scenes;
    timeline::Timeline t;
    t.width = o.width;
    t.height = o.height;
    t.fps = o.fps;
    timeline::Scene scene;
    scene.id = "overlay-bench";
    scene.duration = each;
    const double half = each / 2;
    scene.graphics.push_back(
        {.id = "lower",
         .start = 0.1 * each,
         .duration = half - 0.15 * each,
         .kind = timeline::GraphicKindComponent{
             "lowerThird", nlohmann::json{{"title", "Marie Curie"}, {"subtitle", "Physicist and chemist"}}}});
    scene.graphics.push_back({.id = "chapter",
                              .start = half + 0.05 * each,
                              .duration = half - 0.15 * each,
                              .kind = timeline::GraphicKindComponent{
                                  "chapterTitle", nlohmann::json{{"title", "The night of the storm"}, {"number", 2}}}});
    t.scenes = {scene};
    const std::uint64_t frames = static_cast<std::uint64_t>(each * o.fps + 0.5);
    say(fmt::format("the HTML overlay of a {:.0f} s scene at {}x{}, {} fps: a lowerThird and a chapterTitle ...", each,
                    o.width, o.height, o.fps));
    const auto start = std::chrono::steady_clock::now();
    auto overlay = or_exit(
        motion::render_html_overlay(
            ffmpeg, t, scene, o.width, o.height, o.fps, frames, root / "overlay", [] { return false; }, [](double) {}),
        "the HTML overlay");
    const double wall_sec = bench::seconds_since(start);
    motion::close_shared_overlay_session();
    if (!overlay) {
        say("the HTML overlay made no clip: no capture rate");
        return;
    }
    const auto line = overlay_log_line(root / "logs" / "quillbay.log", scene.id);
    if (!line) {
        say(fmt::format("the overlay took {:.2f} s with the browser's start; its log line was not found", wall_sec));
        summary.add("HTML overlay capture",
                    fmt::format("{} frames in {:.1f} s (the browser's start included)", frames, wall_sec));
        return;
    }
    say(fmt::format("overlay log: {}", line->text));
    const double rate = static_cast<double>(line->captured) / std::max(line->seconds, 1e-6);
    say(fmt::format(
        "captured {} of the scene's {} frames in {:.2f} s: {:.1f} captured frames/s ({:.1f} scene frames/s; "
        "{:.2f} s with the browser's start)",
        line->captured, line->frames, line->seconds, rate,
        static_cast<double>(line->frames) / std::max(line->seconds, 1e-6), wall_sec));
    summary.add(fmt::format("HTML overlay capture at {}x{} (lowerThird, chapterTitle)", o.width, o.height),
                fmt::format("{} frames in {:.1f} s = {:.1f} frames/s", line->captured, line->seconds, rate));
}

// Why the peer cannot run, or nothing when it can: node on PATH and videoshow installed in `peer`.
std::optional<std::string> peer_missing(const Options& o) {
    if (o.peer.empty()) return "no --peer folder given (scripts/bench-render passes bench/peer)";
    std::error_code ec;
    if (!fs::is_regular_file(o.peer / "slideshow.js", ec))
        return fmt::format("{} has no slideshow.js", o.peer.string());
    if (!fs::is_regular_file(o.peer / "node_modules" / "videoshow" / "package.json", ec))
        return fmt::format("videoshow is not installed in {} (npm ci there installs it)", o.peer.string());
    const char* path = std::getenv("PATH");
    if (!platform::find_on_path("node", path ? path : "")) return "node is not on PATH";
    return std::nullopt;
}

// Six stills of the frame's size, held, with fades through black, one caption each and music:
// rendered by us and by videoshow, each from a cold start.
void time_peer(const fs::path& ffmpeg, const fs::path& root, const Options& o, const fs::path& music,
               Summary& summary) {
    if (auto why = peer_missing(o)) {
        say("peer: left out: " + *why);
        summary.add("ours / peer (videoshow) on six stills with fades, captions and music", "left out: " + *why);
        return;
    }
    const double each = o.seconds / bench_scenes;
    // The dip through black at each join: half out, half in.
    const double fade = std::min(1.0, each / 2);
    std::vector<fs::path> stills;
    for (int k = 0; k < bench_scenes; ++k) {
        stills.push_back(root / fmt::format("slide-{}.png", k + 1));
        run_or_exit(ffmpeg,
                    {"-f", "lavfi", "-i", fmt::format("testsrc2=s={}x{}", o.width, o.height), "-vf",
                     fmt::format("hue=h={}", 60 * k), "-frames:v", "1", "-update", "1", stills.back().string()});
    }
    std::vector<std::string> captions;
    for (int k = 0; k < bench_scenes; ++k) captions.push_back(fmt::format("Slide number {}", k + 1));

    // Ours: scenes overlap by the fade, so each is longer by half of it at either join and the
    // darkest frame of every join falls where videoshow's does; the captions run from 1 s into a slide to 0.3 s before
    // its end (less in a short quick run), in both renders.
    timeline::Timeline t;
    t.width = o.width;
    t.height = o.height;
    t.fps = o.fps;
    timeline::CaptionTrack track = bench_captions();
    const double caption_in = std::min(1.0, each / 4), caption_out = std::min(0.3, each / 10);
    for (int k = 0; k < bench_scenes; ++k) {
        timeline::Scene scene;
        scene.id = fmt::format("slide-{}", k + 1);
        scene.duration = each + (k > 0 ? fade / 2 : 0.0) + (k + 1 < bench_scenes ? fade / 2 : 0.0);
        scene.layers = {layer_over(timeline::LayerSourceImage{stills[k].string()}, false)};
        if (k > 0) scene.transition_in = {timeline::TransitionKind::fadeBlack, fade};
        track.cues.push_back({k * each + caption_in, (k + 1) * each - caption_out, captions[k], {}});
        t.scenes.push_back(std::move(scene));
    }
    t.captions = track;
    t.audio = {music_bed(music)};
    say(fmt::format("six stills with fades, captions and music, {:.0f} s at {}x{}: ours ...", o.seconds, o.width,
                    o.height));
    auto start = std::chrono::steady_clock::now();
    or_exit(render::render_timeline(ffmpeg, t, render::RenderOptions{}, false, root / "slides", root / "slides.mp4",
                                    quiet_callbacks),
            "our slideshow");
    const double ours_sec = bench::seconds_since(start);
    say(fmt::format("ours        {:8.2f} s", ours_sec));

    // The peer: the same stills, captions and music; each of its encodes at our final encode's
    // quality (libx264 medium, CRF 18), its join of the clips at fluent-ffmpeg's own settings.
    nlohmann::json images = nlohmann::json::array();
    for (int k = 0; k < bench_scenes; ++k)
        images.push_back({{"path", stills[k].string()},
                          {"caption", captions[k]},
                          {"captionStart", std::lround(caption_in * 1000)},
                          {"captionEnd", std::lround((each - caption_out) * 1000)}});
    const fs::path peer_tmp = root / "peer-tmp";
    fs::create_directories(peer_tmp);
    const nlohmann::json description = {
        {"images", images},
        {"seconds", each},
        {"fps", o.fps},
        {"size", fmt::format("{}x{}", o.width, o.height)},
        {"fade", fade / 2},
        {"music", music.string()},
        {"output", (root / "peer.mp4").string()},
        {"outputOptions", {"-preset medium", "-crf 18"}},
        // videoshow's captions are SubStation Alpha on a 600-line script: the same share of the
        // frame as our 64 px on 1920 lines, bold and outlined.
        {"subtitleStyle",
         {{"Fontname", "Arial"}, {"Fontsize", "20"}, {"Bold", "-1"}, {"Outline", "2"}, {"MarginV", "100"}}}};
    const fs::path description_file = root / "peer.json";
    or_exit(base::write_file_atomic(description_file, description.dump(2)), "the peer's description");
    const char* path = std::getenv("PATH");
    const auto node = *platform::find_on_path("node", path ? path : "");
    say(fmt::format("peer (videoshow, with {}) ...", ffmpeg.string()));
    start = std::chrono::steady_clock::now();
    auto run =
        platform::run_process({.argv = {node.string(), (o.peer / "slideshow.js").string(), description_file.string()},
                               .cwd = root,
                               .env = {{"TMPDIR", peer_tmp.string()}, {"FFMPEG_PATH", ffmpeg.string()}}});
    const double peer_sec = bench::seconds_since(start);
    if (!run || !run->exit.success()) {
        say(run ? fmt::format("peer: videoshow failed:\n{}", run->stderr_text)
                : fmt::format("peer: node did not run: {}", run.error().display()));
        summary.add("ours / peer (videoshow) on six stills with fades, captions and music",
                    run ? "left out: videoshow failed (its error is above)" : "left out: node did not run");
        return;
    }
    say(fmt::format("peer        {:8.2f} s   ours/peer {:.2f}", peer_sec, ours_sec / peer_sec));
    summary.add("ours / peer (videoshow) on six stills with fades, captions and music (ours/peer)",
                ratio_text(ours_sec, peer_sec));
}

void print_summary(const Summary& summary, const Options& o) {
    std::printf("\nfigures on %zu cores, %ux%u, %.0f s, %u fps:\n", render::usable_cores(), o.width, o.height,
                o.seconds, o.fps);
    for (const auto& row : summary.rows)
        std::printf("  %-92s %-30s %s\n", row.figure.c_str(), row.now.c_str(),
                    row.goal.empty() ? "" : ("goal " + row.goal).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const auto ffmpeg = bench::ffmpeg_or_exit(program);
    const auto root = bench::make_work_root(o.keep, "quillbay-bench-render-");
    // The program's own log lines go to the work folder's log files, not between the figures.
    log::init(root / "logs");
    log::set_stdout(false);
    install_renderer();
    // The motion component library the build made (build/motion, beside this program's folder).
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) motion::set_motion_resource_dir(exe.parent_path().parent_path());
    say(fmt::format("on {} cores; the program's log is {}", render::usable_cores(),
                    (root / "logs" / "quillbay.log").string()));

    // Landscape sources, so that the portrait frame crops them and the camera has room to move.
    const auto still = root / "still.png";
    const auto footage = root / "footage.mp4";
    const auto music = root / "music.wav";
    say(fmt::format("making a 1920x1080 still and {:.0f} s of 1920x1080 footage ...", o.seconds));
    run_or_exit(ffmpeg,
                {"-f", "lavfi", "-i", "testsrc2=s=1920x1080", "-frames:v", "1", "-update", "1", still.string()});
    run_or_exit(ffmpeg, {"-f", "lavfi", "-i", fmt::format("testsrc2=s=1920x1080:r={}:d={}", o.fps, o.seconds + 1),
                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", footage.string()});
    run_or_exit(ffmpeg,
                {"-f", "lavfi", "-i", fmt::format("sine=frequency=220:duration={}:sample_rate=48000", o.seconds + 1),
                 music.string()});

    Summary summary;
    if (!o.skips("moves")) time_moves(ffmpeg, root, o, still, footage, summary);
    if (!o.skips("full")) time_full_render(ffmpeg, root, o, still, footage, music, summary);
    if (!o.skips("preview")) time_preview(ffmpeg, root, o, still, footage, music, summary);
    if (!o.skips("overlay")) time_overlay(ffmpeg, root, o, summary);
    if (!o.skips("peer")) time_peer(ffmpeg, root, o, music, summary);
    print_summary(summary, o);
    log::close_files();
    bench::remove_work_root(o.keep, root);
    return 0;
}
