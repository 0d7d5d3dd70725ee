// The ffmpeg command of one scene's picture track: every layer of the scene framed, moved,
// masked, shadowed and brought in over a black base, then the scene's grade and effects, its
// motion-graphics overlays, the filmed subject cut out again over graphics meant to sit behind
// it, and the burned-in captions, ending in "[out]" with exactly the scene's frame count. Also
// the facts about source files and subjects that the renderer gathers before it builds graphs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "motion/overlay_clip.hpp"
#include "timeline/timeline.hpp"

namespace qb::render {

// What the renderer's source check learned about one file the timeline names.
struct SourceMedia {
    std::optional<double> duration_sec;  // the container's length, when ffmpeg reports one
    bool has_audio = false;
    bool has_video = false;  // a picture stream that is not a cover picture (stills count)
};

// The source check's findings by path, the path text exactly as the timeline writes it.
using SourceMap = std::unordered_map<std::string, SourceMedia>;

// Where the subject of a source sits across its picture (0 at the left edge, 1 at the right), by
// focus_key; a source without an entry is framed around its middle.
using FocusTable = std::unordered_map<std::string, double>;

// The key of a source at an in-point in the focus table: the path, "@" and the in-point with two
// decimals (stills use 0, so their keys end in "@0.00").
std::string focus_key(std::string_view path, double in_sec);

// Everything about one scene's render that does not come from the scene itself.
struct SceneGraphInputs {
    std::uint32_t width = 0;  // output size in pixels, both even
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint64_t frames = 0;  // the scene's frame count; the scene lasts frames / fps seconds
    const SourceMap& sources;
    const FocusTable& focus;
    // The caption file as the ass filter opens it (relative to the folder ffmpeg runs in),
    // inserted unchanged; none when the scene has no captions.
    std::optional<std::string> caption_file;
    // The fonts folder of the ass filter, relative to the folder ffmpeg runs in.
    std::string fonts_dir;
    // Where the shadow, mask and border pictures of placed layers are written.
    std::filesystem::path work_dir;
    // First part of the layer pictures' names: "s" and the scene's index.
    std::string picture_prefix;
    std::optional<std::filesystem::path> native_overlay;  // the scene's native motion clip
    std::optional<motion::HtmlOverlay> html_overlay;      // the scene's captured component overlay
    // A piece of the scene: `piece_frames` frames from scene frame `first_frame` on, each the
    // picture the whole scene's graph makes there, so that pieces encoded apart join into the
    // same frames. 0 frames: the whole scene.
    std::uint64_t first_frame = 0;
    std::uint64_t piece_frames = 0;
};

// The input arguments (every input with its options, base colour first) and the filter graph
// text, statements separated by ";" and a line break.
struct SceneGraph {
    std::vector<std::string> args;
    std::string graph;
};

// Builds one scene's command (or one piece's: a piece may not begin inside the scene's effects,
// its grade's grain, a mask reveal or the overlay's grain, whose pictures depend on the frames
// before; such a piece fails with Invalid). Runs no process except the picture-size probe of camera paths;
// writes only the layer pictures. Fails with the first layer's error: NotFound "Video missing: "
// or "Image missing: " and the path for a source the source map lacks, Invalid "File has no
// picture: " or "File is not an image: " for one without a picture stream, a camera path's
// error, or Other for a layer picture that cannot be made or written. Keeps no state, so builds
// of different scenes may run at once.
Result<SceneGraph> build_scene_graph(const timeline::Scene& scene, const SceneGraphInputs& inputs);

// The stretches of a scene of `scene_sec` seconds in which graphics sit behind the filmed
// subject: every layer marked behindSubject, then every component graphic whose props say
// "behindSubject": true (or, without a boolean there, whose name is "behindTitle").
std::vector<std::pair<double, double>> behind_subject_windows(const timeline::Scene& scene, double scene_sec);

// The stretches of scene frames [first, end) inside which no piece may begin: the picture there
// depends on the frames before it (temporal grain, a wipe, an effect's own clock). A stretch from
// 1 to `frames` keeps the scene in one piece.
std::vector<std::pair<std::uint64_t, std::uint64_t>> piece_start_bars(const timeline::Scene& scene,
                                                                      const SceneGraphInputs& inputs);

}  // namespace qb::render
