// A layer's source as the inputs and filters that frame it to its size and time: videos played
// at their rate, stills held, colours generated; pan and zoom, camera paths, blurred fills and
// the subject cut-out of a matted video.
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

#include "filtergraph/fit.hpp"
#include "render/expr.hpp"
#include "render/filters.hpp"
#include "render/scene_layers.hpp"

namespace qb::render::scene {

namespace {

using timeline::Layer;
using timeline::LayerFit;
using timeline::MotionKind;

// Rounded half away from zero, at least 2, raised to even, within 32 bits.
std::uint32_t even_size(double value) {
    double r = std::round(value);
    if (!(r >= 2.0)) r = 2.0;
    r = std::min(r, static_cast<double>(std::numeric_limits<std::uint32_t>::max() - 1));
    auto size = static_cast<std::uint32_t>(r);
    return size + (size & 1u);
}

bool same_camera(const timeline::Camera& a, const timeline::Camera& b) {
    return a.zoom == b.zoom && a.cx == b.cx && a.cy == b.cy;
}

bool is_moving(const timeline::Motion& motion) {
    if (motion.kind == MotionKind::static_) return !same_camera(motion.from, timeline::Camera{1.0, 0.5, 0.5});
    return !same_camera(motion.from, motion.to) || std::abs(motion.from.zoom - 1.0) > 0.000001;
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// The camera keys in time order; equal times keep their order.
std::vector<timeline::CameraKey> sorted_keys(const std::vector<timeline::CameraKey>& keys) {
    std::vector<timeline::CameraKey> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(), [](const timeline::CameraKey& a, const timeline::CameraKey& b) {
        return std::is_lt(std::strong_order(a.t, b.t));
    });
    return sorted;
}

bool has_camera_path(const Layer& layer, const LayerFrame& frame) {
    return !frame.placed && layer.camera_path && !layer.camera_path->empty();
}

std::optional<double> focus_of(const LayerFrame& frame, const GraphState& state, std::string_view path, double in_sec) {
    if (frame.placed) return std::nullopt;
    auto it = state.in.focus.find(focus_key(path, in_sec));
    if (it == state.in.focus.end()) return std::nullopt;
    return it->second;
}

// The eased zoom and the pan placements of the layer's move, per output frame, kept inside the
// picture.
struct PanZoom {
    std::string zoom;
    std::string x;
    std::string y;
};

PanZoom pan_zoom(const Layer& layer, const LayerFrame& frame, std::uint32_t fps) {
    const EasedCamera eased = easing_expr(layer, fps, frame.len, frame.skip);
    return {eased.zoom, "clip(" + eased.cx + "*iw-iw/zoom/2,0,iw-iw/zoom)",
            "clip(" + eased.cy + "*ih-ih/zoom/2,0,ih-ih/zoom)"};
}

std::string zoompan(const PanZoom& pz, std::uint64_t d, const LayerFrame& frame, std::uint32_t fps) {
    std::string text = "zoompan=z='" + pz.zoom + "':x='" + pz.x + "':y='" + pz.y + "':d=" + std::to_string(d) +
                       ":s=" + size_text(frame.lw, frame.lh) + ":fps=" + std::to_string(fps) + ",setsar=1";
    if (frame.skip > 0) text += "," + layer_clock_filter(frame.skip, fps);
    return text;
}

// The frames a held picture's zoom makes: the layer's, or those of it in a piece of the scene.
std::uint64_t held_frames(const LayerFrame& frame) { return frame.end - frame.skip; }

// A source frame this share of an output frame late still counts as on time: container clocks
// of whole milliseconds put frames up to half a millisecond off their instants.
constexpr double on_time_share = 1.0 / 16.0;

// A video played from `in_sec` at `speed` on the source's own clock: output frame j of the layer
// shows the source frame that is on screen at in_sec + (j / fps - lead) x speed, the instant the
// timeline names for it and at which its sound plays; the last frame is held well past the
// layer's end. The frame on screen at the in-point may have begun any time before it (a screen
// recording writes a frame only when the screen changes, a slide show every few seconds), and an
// accurate seek drops every frame before its seek point, that one too. So the read starts at the
// key frame before the in-point, whose frames come on the in-point's clock with times below 0,
// and the frame rate filter keeps the last of them for the in-point. The read has no length of
// its own: it would count from that key frame, and the graph stops asking for frames once the
// layer has its count.
void add_timed_video(GraphState& state, const std::filesystem::path& path, double in_sec, double speed,
                     const LayerFrame& frame, std::string_view out) {
    const std::uint32_t fps = state.in.fps;
    const double in = std::max(in_sec, 0.0);
    const std::uint64_t index = state.add_file_input({"-ss", format_expr_number(in), "-noaccurate_seek"}, path);
    const double shift = frame.lead - on_time_share / fps;
    // Rounded up onto the output frames: a frame is shown from the first output frame at or after
    // its instant, and up to the next frame's. A piece of the scene that starts later in the layer
    // reads the same frames and drops those before it once they stand on the output frames, so that
    // each frame it keeps is the one the whole scene shows there, on that frame's own time.
    // (After the hold of the last frame, which the piece may begin in.)
    const std::string skip = frame.skip > 0 ? ",trim=start_frame=" + std::to_string(frame.skip) : std::string();
    state.chains.push_back(fmt::format(
        "[{}:v]setpts=PTS/{}+round({}/TB),fps={}:start_time=0:round=up,format=yuv420p,tpad=stop_mode=clone:stop_"
        "duration={}{}[{}]",
        index, format_expr_number(speed), format_expr_number(shift), fps, format_expr_number(frame.len + 0.5), skip,
        out));
}

// A full-frame video with a camera path, a matte of its subject and a behind window in its time:
// the picture goes on as the layer, and the subject, cut out by the matte under the same camera,
// is kept for laying over the graphics again.
Status add_subject_cutout(const Layer& layer, const timeline::LayerSourceVideo& video, const LayerFrame& frame,
                          const std::vector<timeline::CameraKey>& keys, GraphState& state) {
    const std::string& L = frame.label;
    const std::uint32_t fps = state.in.fps;
    state.chains.push_back(TRY(
        camera_path_filter(L + "src", L + "full", video.path, keys, frame.lw, frame.lh, fps, frame.end, frame.skip)));
    state.chains.push_back("[" + L + "full]split=2[" + L + "fit][" + L + "subv]");
    add_timed_video(state, *layer.subject_matte, video.in_sec - layer.subject_matte_offset, video.speed, frame,
                    L + "msrc");
    state.chains.push_back(TRY(camera_path_filter(L + "msrc", L + "mz", *layer.subject_matte, keys, frame.lw, frame.lh,
                                                  fps, frame.end, frame.skip)));
    std::string chain = "format=yuva420p";
    for (const auto& step : layer_entry_expr(layer, frame.span.first, fps, true, frame.skip)) chain += "," + step;
    state.chains.push_back("[" + L + "mz]format=gray[" + L + "mg];[" + L + "subv]format=yuva420p[" + L + "sa];[" + L +
                           "sa][" + L + "mg]alphamerge," + chain + "[" + L + "subj]");
    state.cutouts.push_back({L + "subj", frame.span});
    return {};
}

bool overlaps_behind_window(const LayerFrame& frame, const GraphState& state) {
    return std::any_of(state.behind.begin(), state.behind.end(), [&](const std::pair<double, double>& w) {
        return frame.start + frame.len > w.first && w.second > frame.start;
    });
}

bool names_a_file(const std::optional<std::filesystem::path>& path) {
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

// A source file the source check found, with a picture stream.
Status check_source(const GraphState& state, const std::string& path, std::string_view missing,
                    std::string_view no_picture) {
    auto source = state.in.sources.find(path);
    if (source == state.in.sources.end()) return fail(AppError::not_found(std::string(missing) + path));
    if (!source->second.has_video) return fail(AppError::invalid(std::string(no_picture) + path));
    return {};
}

Status add_video(const Layer& layer, const timeline::LayerSourceVideo& video, const LayerFrame& frame,
                 GraphState& state) {
    TRY(check_source(state, video.path, "Video missing: ", "File has no picture: "));
    const std::string& L = frame.label;
    const std::uint32_t fps = state.in.fps;
    add_timed_video(state, video.path, video.in_sec, video.speed, frame, L + "src");

    const std::optional<double> focus = focus_of(frame, state, video.path, video.in_sec);
    if (has_camera_path(layer, frame)) {
        const auto keys = sorted_keys(*layer.camera_path);
        if (overlaps_behind_window(frame, state) && names_a_file(layer.subject_matte))
            return add_subject_cutout(layer, video, frame, keys, state);
        state.chains.push_back(TRY(camera_path_filter(L + "src", L + "fit", video.path, keys, frame.lw, frame.lh, fps,
                                                      frame.end, frame.skip)));
        return {};
    }
    const std::string trim = layer_frames_filter(frame.skip, frame.end, fps) + "[" + L + "fit]";
    if (frame.moving) {
        // Fitted larger than the layer, so that the per-frame crop of the zoom moves in steps
        // finer than a pixel of the result.
        state.chains.push_back(filtergraph::fit_filters(layer.fit, L + "src", L + "k", frame.lw * frame.factor,
                                                        frame.lh * frame.factor, L, focus));
        state.chains.push_back("[" + L + "k]" + zoompan(pan_zoom(layer, frame, fps), 1, frame, fps) + "[" + L + "cam]");
        state.chains.push_back("[" + L + "cam]" + trim);
        return {};
    }
    state.chains.push_back(filtergraph::fit_filters(layer.fit, L + "src", L + "k", frame.lw, frame.lh, L, focus));
    state.chains.push_back("[" + L + "k]" + trim);
    return {};
}

void add_color(const timeline::LayerSourceColor& color, const LayerFrame& frame, GraphState& state) {
    std::string_view hex = color.hex;
    while (hex.starts_with('#')) hex.remove_prefix(1);
    const std::uint64_t index =
        state.add_input({"-f", "lavfi"}, fmt::format("color=c=0x{}:s={}:r={}:d={}", hex, size_text(frame.lw, frame.lh),
                                                     state.in.fps, format_expr_number(frame.len + 0.1)));
    const std::string clock = frame.skip > 0 ? "," + layer_clock_filter(frame.skip, state.in.fps) : std::string();
    state.chains.push_back(fmt::format("[{}:v]format=yuv420p,setsar=1{}[{}fit]", index, clock, frame.label));
}

// Softens the edges of a picture over 6 % of its longer sides relative to the layer's shape.
std::string edge_feather(const LayerFrame& frame) {
    return "format=yuva420p,geq=lum='p(X,Y)':cb='p(X,Y)':cr='p(X,Y)':a='255*if(gt(W*" + std::to_string(frame.lh) +
           ",H*" + std::to_string(frame.lw) + "),clip(min(Y,H-1-Y)/(H*0.06),0,1),clip(min(X,W-1-X)/(W*0.06),0,1))'";
}

// A moving full-frame blurred fill: the background zooms less and pans against the picture.
void add_parallax_fill(const PanZoom& pz, const EasedCamera& eased, const LayerFrame& frame, GraphState& state) {
    const std::string& L = frame.label;
    const std::uint32_t fps = state.in.fps;
    const std::uint32_t P = 3 * frame.lw;
    const std::uint32_t Q = 3 * frame.lh;
    std::string tail = ":d=" + std::to_string(held_frames(frame)) + ":s=" + size_text(frame.lw, frame.lh) +
                       ":fps=" + std::to_string(fps) + ",setsar=1";
    if (frame.skip > 0) tail += "," + layer_clock_filter(frame.skip, fps);
    state.chains.push_back("[" + L + "src]split=2[" + L + "pb][" + L + "pf]");
    state.chains.push_back("[" + L + "pb]" + filtergraph::blurred_background_chain(frame.lw, frame.lh) +
                           ",setsar=1,zoompan=z='1.08+0.4*((" + eased.zoom + ")-1)':x='clip((0.5-((" + eased.cx +
                           ")-0.5)*0.6)*iw-iw/zoom/2,0,iw-iw/zoom)':y='clip((0.5-((" + eased.cy +
                           ")-0.5)*0.6)*ih-ih/zoom/2,0,ih-ih/zoom)'" + tail + "[" + L + "pbg]");
    state.chains.push_back("[" + L + "pf]" + edge_feather(frame) + ",scale=" + std::to_string(P) + ":" +
                           std::to_string(Q) +
                           ":force_original_aspect_ratio=decrease:flags=lanczos,pad=" + std::to_string(P) + ":" +
                           std::to_string(Q) + ":(ow-iw)/2:(oh-ih)/2:color=black@0,setsar=1,zoompan=z='" + pz.zoom +
                           "':x='clip((" + eased.cx + ")*iw-iw/zoom/2,0,iw-iw/zoom)':y='clip((" + eased.cy +
                           ")*ih-ih/zoom/2,0,ih-ih/zoom)'" + tail + "[" + L + "pfg]");
    state.chains.push_back("[" + L + "pbg][" + L + "pfg]overlay=0:0:format=auto,format=yuv420p[" + L + "fit]");
}

Status add_image(const Layer& layer, const timeline::LayerSourceImage& image, const LayerFrame& frame,
                 GraphState& state) {
    TRY(check_source(state, image.path, "Image missing: ", "File is not an image: "));
    const std::string& L = frame.label;
    const std::uint32_t fps = state.in.fps;
    if (has_camera_path(layer, frame)) {
        const std::uint64_t index = state.add_file_input(
            {"-loop", "1", "-framerate", std::to_string(fps), "-t", format_expr_number(frame.len + 0.2)}, image.path);
        state.chains.push_back(fmt::format("[{}:v]format=yuv420p,setsar=1[{}src]", index, L));
        // The picture's repeats are all alike: the first one stands for the piece's first frame.
        state.chains.push_back(TRY(camera_path_filter(L + "src", L + "fit", image.path, sorted_keys(*layer.camera_path),
                                                      frame.lw, frame.lh, fps, frame.end, frame.skip)));
        return {};
    }

    // One picture, which the zoom turns into the layer's frames.
    const std::uint64_t index = state.add_file_input({}, image.path);
    state.chains.push_back(fmt::format("[{}:v]select=eq(n\\,0),format=yuv420p[{}src]", index, L));
    const std::uint32_t P = frame.lw * frame.factor;
    const std::uint32_t Q = frame.lh * frame.factor;
    const std::optional<double> focus = focus_of(frame, state, image.path, 0.0);

    if (layer.fit != LayerFit::blurFill) {
        state.chains.push_back(filtergraph::fit_filters(layer.fit, L + "src", L + "k", P, Q, L, focus));
        state.chains.push_back("[" + L + "k]" + zoompan(pan_zoom(layer, frame, fps), held_frames(frame), frame, fps) +
                               "[" + L + "fit]");
        return {};
    }

    // A blurred fill has no crop to turn toward the subject, so its camera looks there instead.
    Layer moved = layer;
    if (focus) {
        moved.motion.from.cx = std::clamp(moved.motion.from.cx + (*focus - 0.5), 0.0, 1.0);
        moved.motion.to.cx = std::clamp(moved.motion.to.cx + (*focus - 0.5), 0.0, 1.0);
    }
    const PanZoom pz = pan_zoom(moved, frame, fps);
    if (!frame.placed && layer.motion.kind != MotionKind::static_ && !same_camera(layer.motion.from, layer.motion.to)) {
        add_parallax_fill(pz, easing_expr(moved, fps, frame.len, frame.skip), frame, state);
        return {};
    }
    state.chains.push_back("[" + L + "src]split=2[" + L + "a][" + L + "b];[" + L + "a]" +
                           filtergraph::blurred_background_chain(P, Q) + ",setsar=1[" + L + "bg];[" + L + "b]" +
                           edge_feather(frame) + ",scale=" + std::to_string(P) + ":" + std::to_string(Q) +
                           ":force_original_aspect_ratio=decrease:flags=lanczos,setsar=1[" + L + "fg];[" + L + "bg][" +
                           L + "fg]overlay=(W-w)/2:(H-h)/2:format=auto,format=yuv420p[" + L + "k]");
    state.chains.push_back("[" + L + "k]" + zoompan(pz, held_frames(frame), frame, fps) + "[" + L + "fit]");
    return {};
}

}  // namespace

LayerFrame layer_frame(const Layer& layer, std::size_t index, const GraphState& state) {
    const SceneGraphInputs& in = state.in;
    const double D = state.scene_sec;
    LayerFrame f;
    f.label = "l" + std::to_string(index);
    const double start = std::clamp(layer.start, 0.0, D);
    const double rest = D - start;
    const double len = std::clamp(layer.duration.value_or(rest), 0.04, std::max(rest, 0.04));
    f.span = frame_span(start, start + len, in.fps, in.frames);
    f.start = f.span.start_sec();
    f.len = f.span.length_sec();
    f.frames = f.span.count();
    f.lead = start - f.start;
    f.end = f.frames;
    if (state.piece_begin() > 0 || state.piece_end() < in.frames) {
        // A layer with no frame in the piece stays in its graph all the same: the filters' choice
        // of pixel formats depends on every chain there is. One that ends before the piece makes
        // only its last frame, which no frame of the piece shows; one that starts after it is left
        // as it is, since the piece ends before its first frame is shown.
        if (f.span.end <= state.piece_begin()) {
            f.outside = true;
            f.skip = layer.enter == timeline::LayerEnter::maskReveal ? 0 : f.frames - 1;
        } else if (f.span.first >= state.piece_end()) {
            f.outside = true;
        } else {
            f.skip = state.piece_begin() > f.span.first ? state.piece_begin() - f.span.first : 0;
            f.end = std::min(f.span.end, state.piece_end()) - f.span.first;
        }
    }
    f.moving = is_moving(layer.motion);
    const bool goes_somewhere =
        layer.motion.kind != MotionKind::static_ && !same_camera(layer.motion.from, layer.motion.to);
    if (goes_somewhere) {
        if (std::holds_alternative<timeline::LayerSourceVideo>(layer.source)) f.factor = 2;
        if (std::holds_alternative<timeline::LayerSourceImage>(layer.source)) f.factor = 3;
    }
    f.placed = layer.rect.has_value();
    if (!f.placed) {
        f.lw = in.width;
        f.lh = in.height;
        return f;
    }
    const timeline::Rect& r = *layer.rect;
    f.lw = even_size(r.w * in.width);
    f.lh = even_size(r.h * in.height);
    f.centre_x = (r.x + r.w / 2) * in.width;
    f.centre_y = (r.y + r.h / 2) * in.height;
    if (layer.border || layer.shadow > 0.01) {
        const double S = in.width / 1080.0;
        const double border = layer.border ? layer.border->width : 0.0;
        f.pad = even_size(S * border + layer.shadow * 46 * S + 6);
    }
    return f;
}

Status add_layer_source(const Layer& layer, const LayerFrame& frame, GraphState& state) {
    if (const auto* video = std::get_if<timeline::LayerSourceVideo>(&layer.source))
        return add_video(layer, *video, frame, state);
    if (const auto* image = std::get_if<timeline::LayerSourceImage>(&layer.source))
        return add_image(layer, *image, frame, state);
    add_color(std::get<timeline::LayerSourceColor>(layer.source), frame, state);
    return {};
}

}  // namespace qb::render::scene
