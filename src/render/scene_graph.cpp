// One scene as an ffmpeg filter graph: the base, the layers, grade, effects, overlays, subject
// cut-outs and captions, in that order.
#include "render/scene_graph.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ffmpeg/ffmpeg.hpp"
#include "render/expr.hpp"
#include "render/filters.hpp"
#include "render/scene_layers.hpp"

namespace qb::render {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += separator;
        out += parts[k];
    }
    return out;
}

// Whether a component graphic is drawn behind the filmed subject: its props decide when they
// hold a boolean "behindSubject"; otherwise only the component made for it does.
bool component_behind_subject(const timeline::GraphicKindComponent& component) {
    const nlohmann::json& props = component.props.get();
    if (props.is_object()) {
        auto it = props.find("behindSubject");
        if (it != props.end() && it->is_boolean()) return it->get<bool>();
    }
    return component.name == "behindTitle";
}

// The most runs of shown frames an HTML overlay's blend is limited to.
constexpr std::size_t max_shown_runs = 64;

void add_html_overlay(const motion::HtmlOverlay& html, scene::GraphState& state) {
    const SceneGraphInputs& in = state.in;
    std::string list;
    for (std::size_t k = 0; k < html.parts.size(); ++k) {
        // Each part is a clip of its own; the filters are not rebuilt when its frames change size.
        const std::uint64_t index = state.add_file_input({"-reinit_filter", "0"}, html.parts[k]);
        const std::string scale =
            html.upscale ? fmt::format("scale={}:{}:flags=lanczos,", in.width, in.height) : std::string();
        state.chains.push_back(fmt::format("[{}:v]{}format=rgba,setsar=1[hp{}]", index, scale, k));
        list += fmt::format("[hp{}]", k);
    }
    if (html.parts.size() == 1)
        state.chains.push_back(list + "null[hcat]");
    else
        state.chains.push_back(
            fmt::format("{}concat=n={}:v=1:a=0,setpts=N/({}*TB)[hcat]", list, html.parts.size(), in.fps));
    // Only the frames on which the page draws anything are blended: the others are transparent
    // and would leave the picture as it is. A page that flickers on and off (more runs than an
    // expression should carry) is blended on every frame.
    std::string enable;
    if (!html.shown.empty() && html.shown.size() <= max_shown_runs) {
        std::vector<std::string> windows;
        for (const auto& [first, end] : html.shown)
            windows.push_back(frame_window_expr(FrameSpan{.first = first, .end = end, .fps = in.fps}));
        enable = ":enable='" + join(windows, "+") + "'";
    }
    state.chains.push_back("[" + state.current + "][hcat]overlay=0:0:eof_action=pass:format=auto" + enable + "[ho]");
    state.current = "ho";
    if (html.grain) {
        const FrameSpan grain = frame_span(html.grain->start, html.grain->end, in.fps, in.frames);
        state.chains.push_back("[" + state.current +
                               "]format=yuv420p,noise=c0s=" + std::to_string(html.grain->strength) + ":c0f=t:enable='" +
                               frame_window_expr(grain) + "'[hgr]");
        state.current = "hgr";
    }
}

}  // namespace

std::string focus_key(std::string_view path, double in_sec) { return fmt::format("{}@{:.2f}", path, in_sec); }

std::vector<std::pair<double, double>> behind_subject_windows(const timeline::Scene& scene, double scene_sec) {
    std::vector<std::pair<double, double>> windows;
    for (const auto& layer : scene.layers) {
        if (!layer.behind_subject) continue;
        const double start = std::clamp(layer.start, 0.0, scene_sec);
        const double rest = scene_sec - start;
        const double len = std::clamp(layer.duration.value_or(rest), 0.04, std::max(rest, 0.04));
        windows.emplace_back(start, start + len);
    }
    for (const auto& graphic : scene.graphics) {
        const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
        if (!component || !component_behind_subject(*component)) continue;
        windows.emplace_back(std::max(graphic.start, 0.0), std::min(graphic.start + graphic.duration, scene_sec));
    }
    return windows;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> piece_start_bars(const timeline::Scene& scene,
                                                                      const SceneGraphInputs& inputs) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bars;
    // The grade's grain and the effects run from the scene's first frame on.
    if (!scene.effects.empty() || scene.grade.grain > 0.001) bars.emplace_back(1, inputs.frames);
    const double scene_sec = inputs.fps ? static_cast<double>(inputs.frames) / inputs.fps : 0.0;
    for (const auto& layer : scene.layers) {
        if (layer.enter != timeline::LayerEnter::maskReveal) continue;
        const double start = std::clamp(layer.start, 0.0, scene_sec);
        const double rest = scene_sec - start;
        const double len = std::clamp(layer.duration.value_or(rest), 0.04, std::max(rest, 0.04));
        const FrameSpan span = frame_span(start, start + len, inputs.fps, inputs.frames);
        bars.emplace_back(span.first + 1, span.end);
    }
    // The overlay's grain draws each frame's noise from where the last one left it.
    if (inputs.html_overlay && inputs.html_overlay->grain) {
        const auto& grain = *inputs.html_overlay->grain;
        const FrameSpan span = frame_span(grain.start, grain.end, inputs.fps, inputs.frames);
        bars.emplace_back(span.first + 1, span.end);
    }
    return bars;
}

Result<SceneGraph> build_scene_graph(const timeline::Scene& scene, const SceneGraphInputs& inputs) {
    scene::GraphState state{.in = inputs};
    state.scene_sec = inputs.fps ? static_cast<double>(inputs.frames) / inputs.fps : 0.0;
    state.args = {"-f", "lavfi", "-i",
                  fmt::format("color=c=black:s={}x{}:r={}:d={}", inputs.width, inputs.height, inputs.fps,
                              format_expr_number(state.scene_sec + 0.1))};
    state.behind = behind_subject_windows(scene, state.scene_sec);
    const bool piece = state.piece_begin() > 0 || state.piece_end() < inputs.frames;
    if (piece) {
        for (const auto& [from, to] : piece_start_bars(scene, inputs))
            if (state.piece_begin() >= from && state.piece_begin() < to)
                return fail(AppError::invalid(
                    fmt::format("A piece of a scene cannot begin at frame {}: its picture depends on the frames before",
                                state.piece_begin())));
        // Every stream of a piece runs on the whole scene's clock, so that each window, entrance,
        // caption and overlay frame falls on the frame it falls on in the whole scene; the base
        // starts at the piece's first frame.
        state.chains.push_back(fmt::format("[0:v]setpts=PTS+{}[pbase]", state.piece_begin()));
        state.current = "pbase";
    }

    for (std::size_t i = 0; i < scene.layers.size(); ++i) {
        const timeline::Layer& layer = scene.layers[i];
        const scene::LayerFrame frame = scene::layer_frame(layer, i, state);
        TRY(scene::add_layer_source(layer, frame, state));
        TRY(scene::composite_layer(layer, frame, state));
    }

    const std::vector<std::string> grade = grade_filters(scene.grade);
    if (!grade.empty()) {
        state.chains.push_back("[" + state.current + "]" + join(grade, ",") + "[graded]");
        state.current = "graded";
    }
    if (!scene.effects.empty()) {
        state.chains.push_back("[" + state.current + "]format=yuv420p[pfx]");
        state.current = scene_effect_filters(scene.effects, "pfx", inputs.width, inputs.height, inputs.fps,
                                             state.scene_sec, state.chains);
    }
    if (inputs.native_overlay) {
        const std::uint64_t index = state.add_file_input({}, *inputs.native_overlay);
        state.chains.push_back(
            fmt::format("[{}][{}:v]overlay=0:0:eof_action=pass:format=auto[mo]", state.current, index));
        state.current = "mo";
    }
    if (inputs.html_overlay && !inputs.html_overlay->parts.empty()) add_html_overlay(*inputs.html_overlay, state);

    if (!state.behind.empty()) {
        const std::string windows = join(enable_window_exprs(state.behind, inputs.fps, inputs.frames), "+");
        for (std::size_t k = 0; k < state.cutouts.size(); ++k) {
            const scene::Cutout& cut = state.cutouts[k];
            const std::string next = "subo" + std::to_string(k);
            state.chains.push_back("[" + state.current + "][" + cut.label +
                                   "]overlay=0:0:eof_action=pass:format=auto:enable='" + frame_window_expr(cut.span) +
                                   "*(" + windows + ")'[" + next + "]");
            state.current = next;
        }
    }

    std::vector<std::string> tail;
    if (inputs.caption_file) tail.push_back("ass=filename=" + *inputs.caption_file + ":fontsdir=" + inputs.fonts_dir);
    tail.push_back("trim=end_frame=" + std::to_string(state.piece_end() - state.piece_begin()));
    tail.push_back("setpts=PTS-STARTPTS");
    tail.push_back("scale=in_range=auto:out_range=tv");
    tail.push_back("format=yuv420p");
    state.chains.push_back("[" + state.current + "]" + join(tail, ",") + "[out]");

    return SceneGraph{std::move(state.args), join(state.chains, ";\n")};
}

namespace scene {

std::uint64_t GraphState::add_input(const std::vector<std::string>& options, std::string input) {
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-i");
    args.push_back(std::move(input));
    return next_input++;
}

std::uint64_t GraphState::add_file_input(const std::vector<std::string>& options, const std::filesystem::path& file) {
    return add_input(options, ffmpeg::input_file_arg(file));
}

}  // namespace scene

}  // namespace qb::render
