// Runs the case files of tests/fixtures/render/: one file per filter-text builder.
//
// Commands (arguments on the command line, records as JSON input lines):
//   piecewise_expr_terms FIELD T  - input: camera keys; FIELD is zoom, cx or cy
//   easing_expr FPS DURATION      - input: a Motion
//   layer_entry_expr FRAME FPS ALPHA - input: layer members over a colour layer; FRAME is the first
//                                 frame; ALPHA is alpha or opaque
//   camera_path_filter SWxSH WxH FPS FRAMES - input: camera keys; labels in and out
//   fit_filters FIT WxH [focus=F] [prefix=P] - labels in and out
//   grade_filters                 - input: grade members over the neutral grade
//   scene_effect_filters WxH FPS SCENE_SEC - input: effects; label pfx
//   light_leak_filter WxH FPS LENGTH STRENGTH SEED
//   lerp_expr A B EASE
//   enable_window_exprs FPS FRAMES - input: [[start, end], ...]
//   overlay_step                  - input: {"placement": {...}, "current": C, "steps": [[input, suffix], ...]}
//   paths_to_text                 - input: one path a line, \xNN for a raw byte
//   x264_encoder_args FPS         - input: {"fast": B, "videoKbps": N}
//   fonts_rel_path
//   component_scene_indices FIRST LAST - input: {"flags": [...], "scenes": [[graphic type, ...], ...]}
//   build_scene_graph WxH FPS FRAMES - input: {"scene": scene, "sources": {path: has picture},
//                                 "focus": {key: value}, "captions": file, "native": clip,
//                                 "html": {"parts": [...], "upscale": B, "grain": [s, a, b]}};
//                                 prints the arguments on one line, the graph, and the pictures
//                                 written (the work folder reads $WORK)
//   behind_subject_windows SCENE_SEC - input: a scene
//   transition_graph KIND WxH FPS N [A_LEN] - prints each command file ("== name" and its lines,
//                                 "(empty)" for none) and then the graph of boundary 1
//   transition_mask_filters SHAPE PUSH GLOW SOFTNESS WxH FPS N - the chains, one a line
//   sendcmd_lines FILTER PARAMETER N FPS PEAK - the script and "(end)" right after it
//   glitch_random SEED SALT       - both in hexadecimal
// List results print one element a line ("(none)" for an empty list); errors print "error: " and
// the error's display text.
#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filtergraph/fit.hpp"
#include "render/assembly.hpp"
#include "render/expr.hpp"
#include "render/filters.hpp"
#include "render/render.hpp"
#include "render/scene_graph.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::render {
namespace {

using Json = nlohmann::json;

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

double number(std::string_view text) { return test::case_number(text); }

std::uint32_t u32(std::string_view text) { return static_cast<std::uint32_t>(number(text)); }

std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& text) {
    auto x = text.find('x');
    return {u32(text.substr(0, x)), u32(text.substr(x + 1))};
}

std::string lines(const std::vector<std::string>& items) {
    if (items.empty()) return "(none)";
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : "\n") + item;
    return out;
}

template <class T>
T read(const Json& value) {
    auto read = qb::json::read_value<T>(value);
    if (!read) throw std::runtime_error("unreadable input: " + read.error().text());
    return *read;
}

std::vector<timeline::CameraKey> keys_of(const std::string& input) {
    return read<std::vector<timeline::CameraKey>>(Json::parse(input));
}

timeline::Layer layer_of(const std::string& input) {
    Json layer = {{"id", "l0"}, {"source", {{"type", "color"}, {"hex", "#000000"}}}};
    layer.update(Json::parse(input));
    return read<timeline::Layer>(layer);
}

std::string result_text(const Result<std::string>& result) {
    return result ? *result : "error: " + result.error().display();
}

// A graphic of the named kind; the reader takes the fields its kind has and skips the rest.
timeline::Graphic graphic_of(const std::string& type) {
    Json kind = {{"type", type},  {"text", "T"},  {"title", "T"}, {"name", "map"}, {"from", 0}, {"to", 1},
                 {"decimals", 0}, {"prefix", ""}, {"suffix", ""}, {"x", 0.5},      {"y", 0.5}};
    timeline::Graphic graphic;
    graphic.id = "g";
    graphic.duration = 1;
    graphic.kind = read<timeline::GraphicKind>(kind);
    return graphic;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string scene_graph_case(const std::vector<std::string>& w, const std::string& input) {
    const Json in = Json::parse(input);
    const test::TempDir work;
    auto [W, H] = size_of(w.at(1));
    const Json source_list = in.value("sources", Json::object());
    const Json focus_list = in.value("focus", Json::object());
    SourceMap sources;
    for (const auto& [path, picture] : source_list.items())
        sources[path] = SourceMedia{.has_video = picture.get<bool>()};
    FocusTable focus;
    for (const auto& [key, value] : focus_list.items()) focus[key] = value.get<double>();
    SceneGraphInputs inputs{.width = W,
                            .height = H,
                            .fps = u32(w.at(2)),
                            .frames = u32(w.at(3)),
                            .sources = sources,
                            .focus = focus,
                            .fonts_dir = "../../fonts",
                            .work_dir = work.path(),
                            .picture_prefix = "s0"};
    if (in.contains("captions")) inputs.caption_file = in.at("captions").get<std::string>();
    if (in.contains("native")) inputs.native_overlay = in.at("native").get<std::string>();
    if (in.contains("html")) {
        const Json& html = in.at("html");
        motion::HtmlOverlay overlay;
        overlay.upscale = html.value("upscale", false);
        for (const auto& part : html.at("parts")) overlay.parts.emplace_back(part.get<std::string>());
        if (html.contains("grain")) {
            const Json& g = html.at("grain");
            overlay.grain =
                motion::OverlayGrain{g.at(0).get<std::uint32_t>(), g.at(1).get<double>(), g.at(2).get<double>()};
        }
        inputs.html_overlay = overlay;
    }
    auto graph = build_scene_graph(read<timeline::Scene>(in.at("scene")), inputs);
    if (!graph) return "error: " + graph.error().display();
    std::string out = "args:";
    for (const auto& a : graph->args) out += " " + a;
    out += "\ngraph:\n" + graph->graph;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (!files.empty()) out += "\npictures:";
    for (const auto& f : files) out += " " + f;
    return replace_all(out, work.path().string(), "$WORK");
}

std::string run_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    auto arg = [&](std::size_t k) -> const std::string& { return w.at(k); };

    if (verb == "piecewise_expr_terms") {
        double timeline::CameraKey::*field = arg(1) == "zoom" ? &timeline::CameraKey::zoom
                                             : arg(1) == "cx" ? &timeline::CameraKey::cx
                                                              : &timeline::CameraKey::cy;
        return piecewise_expr_terms(
            keys_of(c.input), [field](const timeline::CameraKey& k) { return k.*field; }, arg(2));
    }
    if (verb == "easing_expr") {
        timeline::Layer layer = layer_of("{}");
        layer.motion = read<timeline::Motion>(Json::parse(c.input));
        auto eased = easing_expr(layer, u32(arg(1)), number(arg(2)));
        return "zoom: " + eased.zoom + "\ncx: " + eased.cx + "\ncy: " + eased.cy;
    }
    if (verb == "layer_entry_expr")
        return lines(layer_entry_expr(layer_of(c.input), static_cast<std::uint64_t>(number(arg(1))), u32(arg(2)),
                                      arg(3) == "alpha"));
    if (verb == "camera_path_filter") {
        auto [sw, sh] = size_of(arg(1));
        auto [W, H] = size_of(arg(2));
        return result_text(
            camera_path_filter_for_size("in", "out", sw, sh, keys_of(c.input), W, H, u32(arg(3)), u32(arg(4))));
    }
    if (verb == "fit_filters") {
        auto fit = read<timeline::LayerFit>(Json(arg(1)));
        auto [W, H] = size_of(arg(2));
        std::optional<double> focus;
        std::string prefix = "l0";
        for (std::size_t k = 3; k < w.size(); ++k) {
            if (w[k].starts_with("focus=")) focus = number(w[k].substr(6));
            if (w[k].starts_with("prefix=")) prefix = w[k].substr(7);
        }
        return filtergraph::fit_filters(fit, "in", "out", W, H, prefix, focus);
    }
    if (verb == "grade_filters") {
        Json grade = Json::parse(qb::json::write_compact(timeline::ColorGrade{}).value());
        grade.update(Json::parse(c.input));
        return lines(grade_filters(read<timeline::ColorGrade>(grade)));
    }
    if (verb == "scene_effect_filters") {
        auto [W, H] = size_of(arg(1));
        std::vector<std::string> chains;
        auto effects = read<std::vector<timeline::Effect>>(Json::parse(c.input));
        auto last = scene_effect_filters(effects, "pfx", W, H, u32(arg(2)), number(arg(3)), chains);
        chains.push_back("-> " + last);
        return lines(chains);
    }
    if (verb == "light_leak_filter") {
        auto [W, H] = size_of(arg(1));
        return light_leak_filter(W, H, u32(arg(2)), number(arg(3)), number(arg(4)), u32(arg(5)));
    }
    if (verb == "lerp_expr") return lerp_expr(number(arg(1)), number(arg(2)), arg(3));
    if (verb == "enable_window_exprs") {
        std::vector<std::pair<double, double>> windows;
        for (const auto& pair : Json::parse(c.input))
            windows.emplace_back(pair.at(0).get<double>(), pair.at(1).get<double>());
        return lines(enable_window_exprs(windows, u32(arg(1)), static_cast<std::uint64_t>(number(arg(2)))));
    }
    if (verb == "overlay_step") {
        const Json in = Json::parse(c.input);
        const auto& p = in.at("placement");
        std::string label = p.at("label"), x = p.at("x"), y = p.at("y"), enable = p.at("enable");
        std::string current = in.at("current");
        std::vector<std::string> chains;
        for (const auto& step : in.at("steps"))
            overlay_step({label, x, y, enable}, chains, current, step.at(0).get<std::string>(),
                         step.at(1).get<std::string>());
        chains.push_back("current: " + current);
        return lines(chains);
    }
    if (verb == "paths_to_text") {
        std::vector<std::filesystem::path> paths;
        std::istringstream in(c.input);
        for (std::string line; std::getline(in, line);) {
            std::string bytes;
            for (std::size_t k = 0; k < line.size(); ++k) {
                if (line.compare(k, 2, "\\x") == 0 && k + 3 < line.size()) {
                    bytes += static_cast<char>(std::stoi(line.substr(k + 2, 2), nullptr, 16));
                    k += 3;
                } else {
                    bytes += line[k];
                }
            }
            paths.emplace_back(bytes);
        }
        return lines(paths_to_text(paths));
    }
    if (verb == "x264_encoder_args") {
        const Json in = Json::parse(c.input);
        RenderOptions options;
        options.fast = in.value("fast", false);
        if (in.contains("videoKbps")) options.video_kbps = in.at("videoKbps").get<std::uint32_t>();
        std::string out;
        for (const auto& a : x264_encoder_args(options, u32(arg(1)))) out += (out.empty() ? "" : " ") + a;
        return out;
    }
    if (verb == "fonts_rel_path") return fonts_rel_path();
    if (verb == "component_scene_indices") {
        const Json in = Json::parse(c.input);
        std::vector<bool> flags = in.at("flags").get<std::vector<bool>>();
        std::vector<timeline::Scene> scenes;
        for (const auto& kinds : in.at("scenes")) {
            timeline::Scene scene;
            for (const auto& kind : kinds) scene.graphics.push_back(graphic_of(kind.get<std::string>()));
            scenes.push_back(std::move(scene));
        }
        std::string out = "[";
        for (auto i : component_scene_indices(flags, scenes, u32(arg(1)), u32(arg(2))))
            out += (out.size() > 1 ? ", " : "") + std::to_string(i);
        return out + "]";
    }
    if (verb == "build_scene_graph") return scene_graph_case(w, c.input);
    if (verb == "behind_subject_windows") {
        std::vector<std::string> out;
        for (auto [a, b] : behind_subject_windows(read<timeline::Scene>(Json::parse(c.input)), number(arg(1))))
            out.push_back(format_expr_number(a) + " " + format_expr_number(b));
        return lines(out);
    }
    if (verb == "transition_graph") {
        auto [W, H] = size_of(arg(2));
        TransitionValues v;
        v.n = static_cast<std::uint64_t>(number(arg(4)));
        v.a_len = w.size() > 5 ? static_cast<std::uint64_t>(number(arg(5))) : 3 * v.n;
        v.W = W;
        v.H = H;
        v.fps = u32(arg(3));
        v.dur = static_cast<double>(v.n) / v.fps;
        v.last = static_cast<double>(std::max<std::uint64_t>(v.n, 2) - 1);
        v.half = std::max<std::uint64_t>(v.n / 2, 1);
        v.stem = "tr1";
        std::vector<CommandFile> files;
        const std::string graph = transition_graph(read<timeline::TransitionKind>(Json(arg(1))), v, files);
        std::string out;
        for (const auto& [name, text] : files) {
            std::string body = text;
            if (!body.empty() && body.back() == '\n') body.pop_back();
            out += "== " + name + "\n" + (body.empty() ? std::string("(empty)") : body) + "\n";
        }
        return out + "== graph\n" + graph;
    }
    if (verb == "transition_mask_filters") {
        auto [W, H] = size_of(arg(5));
        std::vector<std::string> chains;
        transition_mask_filters(chains,
                                {static_cast<int>(number(arg(1))), number(arg(2)), number(arg(3)), number(arg(4))}, W,
                                H, u32(arg(6)), static_cast<std::uint64_t>(number(arg(7))));
        return lines(chains);
    }
    if (verb == "sendcmd_lines") {
        std::string text =
            sendcmd_lines(arg(1), arg(2), static_cast<std::uint64_t>(number(arg(3))), u32(arg(4)), number(arg(5)));
        // The marker shows that the last line ends in a line feed too.
        return text.empty() ? "(empty)" : text + "(end)";
    }
    if (verb == "glitch_random")
        return format_expr_number(glitch_random(std::stoull(arg(1), nullptr, 16), std::stoull(arg(2), nullptr, 16)));
    return "unknown command " + c.command;
}

std::string run_guarded(const test::Case& c) {
    try {
        return run_case(c);
    } catch (const std::exception& e) {
        return std::string("case failed: ") + e.what();
    }
}

class RenderCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "render" / GetParam(), run_guarded);
}

INSTANTIATE_TEST_SUITE_P(Render, RenderCaseFiles,
                         ::testing::Values("piecewise_expr_terms.cases", "easing_expr.cases", "layer_entry_expr.cases",
                                           "camera_path_filter.cases", "fit_filters.cases", "grade_filters.cases",
                                           "scene_effect_filters.cases", "light_leak_filter.cases", "lerp_expr.cases",
                                           "enable_window_exprs.cases", "overlay_step.cases", "paths_to_text.cases",
                                           "x264_encoder_args.cases", "component_scene_indices.cases",
                                           "scene_graph.cases", "behind_subject_windows.cases",
                                           "transition_graph.cases", "sendcmd_lines.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::render
