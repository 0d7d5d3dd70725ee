// A picture layer of a scene: what it shows (video, still or colour), where it sits, how it is
// fitted, masked, framed, shadowed, turned, brought in and moved by its camera.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "timeline/motion.hpp"

namespace qb::timeline {

// A video file played inside the layer ("video").
struct LayerSourceVideo {
    std::string path;
    double in_sec = 0.0;  // seconds into the file; negative plays from 0
    double speed = 1.0;   // playback rate; the layer consumes speed x its duration of the file
    bool muted = false;
    double volume_db = 0.0;
    bool operator==(const LayerSourceVideo&) const = default;
};
QB_JSON_RECORD(LayerSourceVideo);

// A still picture file held for the layer's time ("image").
struct LayerSourceImage {
    std::string path;
    bool operator==(const LayerSourceImage&) const = default;
};
QB_JSON_RECORD(LayerSourceImage);

// A solid colour filling the layer ("color").
struct LayerSourceColor {
    std::string hex;  // "#RRGGBB"; only the validation checks the form
    bool operator==(const LayerSourceColor&) const = default;
};
QB_JSON_RECORD(LayerSourceColor);

// What a layer shows.
using LayerSource = std::variant<LayerSourceVideo, LayerSourceImage, LayerSourceColor>;
QB_JSON_UNION(LayerSource);

// The full rectangle ("none").
struct LayerMaskNone {
    bool operator==(const LayerMaskNone&) const = default;
};
QB_JSON_RECORD(LayerMaskNone);

// Rounded corners ("rounded"); the radius is in pixels of a 1080-wide frame, negative is square.
struct LayerMaskRounded {
    double radius = 0.0;
    bool operator==(const LayerMaskRounded&) const = default;
};
QB_JSON_RECORD(LayerMaskRounded);

// The ellipse inscribed in the layer's rectangle ("circle").
struct LayerMaskCircle {
    bool operator==(const LayerMaskCircle&) const = default;
};
QB_JSON_RECORD(LayerMaskCircle);

// The shape that clips a layer's picture.
using LayerMask = std::variant<LayerMaskNone, LayerMaskRounded, LayerMaskCircle>;
QB_JSON_UNION(LayerMask);

// A box on the frame in fractions of the frame's width and height; it may reach past the edges.
struct Rect {
    double x = 0.0;
    double y = 0.0;
    double w = 1.0;
    double h = 1.0;
    bool operator==(const Rect&) const = default;
};
QB_JSON_RECORD(Rect);

// The frame line around a layer's picture.
struct Border {
    double width = 0.0;  // pixels of a 1080-wide frame
    std::string color;   // "#RRGGBB"
    bool operator==(const Border&) const = default;
};
QB_JSON_RECORD(Border);

// The entrance animation at a layer's start.
enum class LayerEnter { none, fade, slideUp, slideLeft, slideRight, scaleIn, maskReveal, pop };
QB_JSON_ENUM(LayerEnter);

// How the picture fills the layer's box.
enum class LayerFit { cover, blurFill, contain };
QB_JSON_ENUM(LayerFit);

// One picture layer; every member but `id` and `source` has the default a layer without the
// key gets.
struct Layer {
    std::string id;
    LayerSource source;
    double start = 0.0;              // seconds from the scene's start
    std::optional<double> duration;  // seconds; none: to the scene's end
    LayerFit fit = LayerFit::cover;
    Motion motion;  // the still default
    double opacity = 1.0;
    std::optional<Rect> rect;      // none: the whole frame
    LayerMask mask;                // none
    std::optional<Border> border;  // none: no frame line
    double shadow = 0.0;           // 0 none to 1
    double rotation = 0.0;         // degrees, clockwise
    LayerEnter enter = LayerEnter::none;
    double enter_duration = 0.45;                        // seconds
    std::optional<std::vector<CameraKey>> camera_path;   // keys in time order
    bool behind_subject = false;                         // carried with the layer; the renderer may use it
    std::optional<std::filesystem::path> subject_matte;  // greyscale person matte video
    double subject_matte_offset = 0.0;                   // seconds of the source where the matte begins
    bool operator==(const Layer&) const = default;
};
QB_JSON_RECORD(Layer);

}  // namespace qb::timeline
