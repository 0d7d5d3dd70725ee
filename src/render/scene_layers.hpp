// The state of one scene graph while it is built, and the two steps every layer goes through:
// its source framed to its size and time, then its compositing onto the scene picture. Internal
// to the render module; build_scene_graph is the way in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "render/expr.hpp"
#include "render/scene_graph.hpp"
#include "timeline/layer.hpp"

namespace qb::render::scene {

// A filmed subject cut out of a layer, laid over the scene again during the behind windows.
struct Cutout {
    std::string label;
    FrameSpan span;
};

// What a scene graph holds while its statements are produced.
struct GraphState {
    const SceneGraphInputs& in;
    double scene_sec = 0.0;  // D: frames / fps
    std::vector<std::string> args;
    std::vector<std::string> chains;
    std::string current = "0:v";
    // The index the next input gets; input 0 is the base colour.
    std::uint64_t next_input = 1;
    std::vector<std::pair<double, double>> behind;
    std::vector<Cutout> cutouts;

    // The scene frames the graph makes: all of them, or a piece's.
    std::uint64_t piece_begin() const { return in.first_frame; }
    std::uint64_t piece_end() const {
        return in.piece_frames > 0 ? std::min(in.frames, in.first_frame + in.piece_frames) : in.frames;
    }

    // Appends `options`, "-i" and `input`; returns the input's index.
    std::uint64_t add_input(const std::vector<std::string>& options, std::string input);
    // The same for a local file, named so that ffmpeg opens nothing but that file.
    std::uint64_t add_file_input(const std::vector<std::string>& options, const std::filesystem::path& file);
};

// A layer's timing and size in the scene, worked out before its source is handled.
struct LayerFrame {
    std::string label;  // "l" and the layer's index
    // The scene frames the layer covers: its start and end, clamped into the scene, on their
    // nearest frames; at least 0.04 s and one frame long.
    FrameSpan span;
    double start = 0.0;  // the span's first frame and length in seconds
    double len = 0.0;
    std::uint64_t frames = 1;
    // How far the layer's own start lies after its first frame (within half a frame either
    // way): a video's picture keeps to the instants the timeline names, as its sound does.
    double lead = 0.0;
    bool placed = false;       // the layer has a rect
    bool moving = false;       // its camera move goes somewhere
    std::uint32_t factor = 1;  // the supersampling of a moving fit
    std::uint32_t lw = 0;      // its picture size
    std::uint32_t lh = 0;
    double centre_x = 0.0;  // a placed layer's centre in pixels
    double centre_y = 0.0;
    std::uint32_t pad = 0;  // room around a placed layer for its shadow and border
    // For a piece of the scene: the layer's own frames before the piece's first (its streams
    // start there, on those frames' own times), the frame after its last one it makes, and
    // whether it has no frame in the piece at all.
    std::uint64_t skip = 0;
    std::uint64_t end = 1;
    bool outside = false;
};

LayerFrame layer_frame(const timeline::Layer& layer, std::size_t index, const GraphState& state);

// Adds the layer's source and frames it into label + "fit"; a matted subject of a full-frame
// video may add a cut-out to the state.
Status add_layer_source(const timeline::Layer& layer, const LayerFrame& frame, GraphState& state);

// Lays label + "fit" onto the current picture with the layer's shadow, mask, border, reveal,
// rotation, opacity and entrance, during its time only.
Status composite_layer(const timeline::Layer& layer, const LayerFrame& frame, GraphState& state);

// The layer pictures, written as 8-bit straight-alpha RGBA PNG files (the mask opaque). Sizes
// that the rasterizer cannot hold fail with Other "Shadow: invalid size", "Mask: invalid size"
// or "Frame: invalid size"; a picture that cannot be encoded or written with Other "Layer mask:
// " and the reason. Shapes that cannot be built are left out; the picture is still written.
Status write_shadow_picture(const timeline::Layer& layer, const LayerFrame& frame, double scale,
                            const std::filesystem::path& file);
Status write_mask_picture(const timeline::Layer& layer, const LayerFrame& frame, double scale,
                          const std::filesystem::path& file);
Status write_border_picture(const timeline::Layer& layer, const LayerFrame& frame, double scale,
                            const std::filesystem::path& file);

// One piece of an outline: a move, a line, a cubic curve (three points) or the close.
struct PathPiece {
    enum class Kind { move, line, curve, close };
    Kind kind = Kind::move;
    float x[3] = {0, 0, 0};
    float y[3] = {0, 0, 0};
};
using ShapePath = std::vector<PathPiece>;

// A rectangle with round corners of `radius` (limited to half the shorter side): the plain
// rectangle at 0.01 or below, else one cubic per corner starting at the top edge and turning
// clockwise. Nothing for a rectangle that is not finite or has a negative size.
std::optional<ShapePath> rounded_rect_path(float x, float y, float w, float h, float radius);

}  // namespace qb::render::scene
