// A framed layer laid onto the scene picture: shadow, mask, border and reveal, rotation,
// opacity and entrance, placed at its rectangle (or over the whole frame) during its time.
#include <cmath>
#include <numbers>

#include "render/expr.hpp"
#include "render/filters.hpp"
#include "render/scene_layers.hpp"

namespace qb::render::scene {

namespace {

using timeline::Layer;
using timeline::LayerEnter;

// Rotations this small are not worth a resampling pass.
constexpr double min_rotation_deg = 0.05;
// The shortest and longest share of a layer over which a mask reveal wipes it in.
constexpr double min_reveal_sec = 0.1;
constexpr double max_reveal_share = 0.8;

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "," : "") + parts[k];
    return out;
}

// The layer's position on the frame, entrance slides included, and its time window.
struct Placement {
    std::string x;
    std::string y;
    std::string window;
};

Placement placement_of(const Layer& layer, const LayerFrame& frame, const SceneGraphInputs& in) {
    Placement p;
    p.window = frame_window_expr(frame.span);
    p.x = frame.placed ? format_two_decimals(frame.centre_x) + "-w/2" : "(W-w)/2";
    p.y = frame.placed ? format_two_decimals(frame.centre_y) + "-h/2" : "(H-h)/2";
    const std::string progress = "clip((t-" + frame_time_expr(frame.span.first, in.fps) + ")/" +
                                 format_four_decimals(std::max(layer.enter_duration, 0.04)) + ",0,1)";
    const std::string eased = "(1-pow(1-" + progress + ",3))";
    if (layer.enter == LayerEnter::slideLeft) p.x += "+(1-" + eased + ")*" + format_one_decimal(0.75 * in.width);
    if (layer.enter == LayerEnter::slideRight) p.x += "-(1-" + eased + ")*" + format_one_decimal(0.75 * in.width);
    if (layer.enter == LayerEnter::slideUp) p.y += "+(1-" + eased + ")*" + format_one_decimal(0.32 * in.height);
    return p;
}

bool has_mask(const Layer& layer) { return !std::holds_alternative<timeline::LayerMaskNone>(layer.mask); }

std::filesystem::path picture_path(const GraphState& state, const LayerFrame& frame, std::string_view suffix) {
    return state.in.work_dir / (state.in.picture_prefix + "_" + frame.label + std::string(suffix));
}

// A still picture held for the layer's time, entering and fading with the layer.
// Its repeats are all alike, so in a piece of the scene the first one stands for the piece's first
// frame.
std::string still_chain(const Layer& layer, const LayerFrame& frame) {
    std::vector<std::string> steps = {"format=yuva420p"};
    if (frame.skip > 0) steps.push_back(layer_clock_filter(frame.skip, frame.span.fps));
    for (auto& step : layer_entry_expr(layer, frame.span.first, frame.span.fps, true, frame.skip))
        steps.push_back(std::move(step));
    return join(steps);
}

std::uint64_t add_still(GraphState& state, const std::filesystem::path& file, double seconds) {
    return state.add_file_input(
        {"-loop", "1", "-framerate", std::to_string(state.in.fps), "-t", format_expr_number(seconds)}, file);
}

}  // namespace

Status composite_layer(const Layer& layer, const LayerFrame& frame, GraphState& state) {
    const SceneGraphInputs& in = state.in;
    const std::string& L = frame.label;
    const double S = in.width / 1080.0;
    const bool needs_alpha = frame.placed || layer.opacity < 0.999 || layer.enter != LayerEnter::none;
    const Placement place = placement_of(layer, frame, in);
    const OverlayPlacement at{L, place.x, place.y, place.window};
    std::string picture = L + "fit";

    if (frame.placed && layer.shadow > 0.01) {
        const auto file = picture_path(state, frame, "_shadow.png");
        TRY(write_shadow_picture(layer, frame, S, file));
        const std::uint64_t index = add_still(state, file, frame.len);
        state.chains.push_back("[" + std::to_string(index) + ":v]" + still_chain(layer, frame) + "[" + L + "sh]");
        overlay_step(at, state.chains, state.current, L + "sh", "s");
    }

    if (frame.placed && has_mask(layer)) {
        const auto file = picture_path(state, frame, "_mask.png");
        TRY(write_mask_picture(layer, frame, S, file));
        const std::uint64_t index = add_still(state, file, frame.len + 0.2);
        state.chains.push_back("[" + std::to_string(index) + ":v]format=gray," +
                               layer_frames_filter(frame.skip, frame.end, in.fps) + "[" + L + "m]");
        state.chains.push_back("[" + picture + "]format=yuva420p[" + L + "a];[" + L + "a][" + L + "m]alphamerge[" + L +
                               "mk]");
        picture = L + "mk";
    }

    if (layer.enter == LayerEnter::maskReveal) {
        // The wipe runs on the clock of the layer's first frame.
        if (frame.skip > 0 && !frame.outside)
            return fail(AppError::invalid("A piece of a scene cannot begin inside a mask reveal"));
        // A layer shorter than min_reveal_sec / max_reveal_share leaves no room for a wipe of the
        // shortest length; it appears at once.
        const double longest = max_reveal_share * frame.len;
        if (longest >= min_reveal_sec) {
            const double d = std::clamp(layer.enter_duration, min_reveal_sec, longest);
            state.chains.push_back("color=c=black@0.0:s=" + std::to_string(frame.lw) + "x" + std::to_string(frame.lh) +
                                   ":r=" + std::to_string(in.fps) + ":d=" + format_expr_number(d + 0.02) +
                                   ",format=yuva420p[" + L + "tr];[" + picture + "]format=yuva420p[" + L + "rv];[" + L +
                                   "tr][" + L + "rv]xfade=transition=wiperight:duration=" + format_expr_number(d) +
                                   ":offset=0[" + L + "rev]");
            picture = L + "rev";
        }
    }

    std::vector<std::string> steps;
    if (needs_alpha) steps.push_back("format=yuva420p");
    if (frame.placed && std::abs(layer.rotation) > min_rotation_deg) {
        const std::string r = format_five_decimals(layer.rotation * std::numbers::pi / 180.0);
        steps.push_back("rotate=a=" + r + ":c=none:ow='rotw(" + r + ")':oh='roth(" + r + ")'");
    }
    for (auto& step : layer_entry_expr(layer, frame.span.first, in.fps, needs_alpha, frame.skip))
        steps.push_back(std::move(step));
    state.chains.push_back("[" + picture + "]" + (steps.empty() ? std::string("null") : join(steps)) + "[" + L + "c]");

    if (frame.placed || layer.enter != LayerEnter::none) {
        overlay_step(at, state.chains, state.current, L + "c", "c");
        if (frame.placed && layer.border) {
            const auto file = picture_path(state, frame, "_border.png");
            TRY(write_border_picture(layer, frame, S, file));
            const std::uint64_t index = add_still(state, file, frame.len);
            state.chains.push_back("[" + std::to_string(index) + ":v]" + still_chain(layer, frame) + "[" + L + "bd]");
            overlay_step(at, state.chains, state.current, L + "bd", "b");
        }
        return {};
    }
    const std::string next = "ov" + L.substr(1);
    state.chains.push_back("[" + state.current + "][" + L + "c]overlay=0:0:eof_action=pass:format=auto:enable='" +
                           place.window + "'[" + next + "]");
    state.current = next;
    return {};
}

}  // namespace qb::render::scene
