// The overlay graphics of a scene: identity, timing, entry animation and the thirteen kinds of
// what a graphic shows. Positions are fractions of the frame; pixel sizes are for a frame
// 1080 pixels wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace qb::timeline {

// A heading over the picture ("title").
struct GraphicKindTitle {
    std::string text;
    std::optional<std::string> subtitle;
    double y = 0.5;
    bool operator==(const GraphicKindTitle&) const = default;
};
QB_JSON_RECORD(GraphicKindTitle);

// A number counting from `from` to `to` while the graphic is on screen ("counter").
struct GraphicKindCounter {
    double from = 0.0;
    double to = 0.0;
    std::uint32_t decimals = 0;
    std::string prefix;
    std::string suffix;
    std::optional<std::string> label;
    double y = 0.5;
    bool operator==(const GraphicKindCounter&) const = default;
};
QB_JSON_RECORD(GraphicKindCounter);

// A short label marking a point of the frame ("callout").
struct GraphicKindCallout {
    std::string text;
    double x = 0.0;
    double y = 0.0;
    bool operator==(const GraphicKindCallout&) const = default;
};
QB_JSON_RECORD(GraphicKindCallout);

// A rectangle drawing the eye to a region ("highlightBox").
struct GraphicKindHighlightBox {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    bool operator==(const GraphicKindHighlightBox&) const = default;
};
QB_JSON_RECORD(GraphicKindHighlightBox);

// A date shown as a line of text ("dateStamp").
struct GraphicKindDateStamp {
    std::string text;
    bool operator==(const GraphicKindDateStamp&) const = default;
};
QB_JSON_RECORD(GraphicKindDateStamp);

// A two-line name caption in the lower part of the frame ("lowerThird").
struct GraphicKindLowerThird {
    std::string title;
    std::optional<std::string> subtitle;
    bool operator==(const GraphicKindLowerThird&) const = default;
};
QB_JSON_RECORD(GraphicKindLowerThird);

// A bar filling from `from` to `to` over the graphic's duration ("progressBar").
struct GraphicKindProgressBar {
    double from = 0.0;
    double to = 0.0;
    bool operator==(const GraphicKindProgressBar&) const = default;
};
QB_JSON_RECORD(GraphicKindProgressBar);

// A few words set large and animated ("kineticText"); the style is a free look name.
struct GraphicKindKineticText {
    std::vector<std::string> words;
    std::string style;
    std::vector<std::size_t> emphasis;  // positions in `words`; past the end has no effect
    double y = 0.5;
    std::optional<std::uint32_t> size;  // pixels; none lets the renderer choose
    bool operator==(const GraphicKindKineticText&) const = default;
};
QB_JSON_RECORD(GraphicKindKineticText);

// A drawn annotation that draws itself on ("shape"); the form is a free look name.
struct GraphicKindShape {
    std::string shape;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    double x2 = 0.0;  // end point of an arrow or a line
    double y2 = 0.0;
    std::optional<std::string> color;  // none: the theme's accent
    double stroke = 8.0;               // pixels
    double draw_on = 1.0;              // seconds; 0 shows the whole shape at once
    bool operator==(const GraphicKindShape&) const = default;
};
QB_JSON_RECORD(GraphicKindShape);

// A decorative overlay over the whole frame ("frame"); the style is a free look name.
struct GraphicKindFrame {
    std::string style;
    bool operator==(const GraphicKindFrame&) const = default;
};
QB_JSON_RECORD(GraphicKindFrame);

// A large figure counting up from 0, with a caption and an optional ring chart ("statCard").
struct GraphicKindStatCard {
    double value = 0.0;
    std::uint32_t decimals = 0;
    std::string prefix;
    std::string suffix;
    std::string label;
    bool ring = false;
    double y = 0.5;
    bool operator==(const GraphicKindStatCard&) const = default;
};
QB_JSON_RECORD(GraphicKindStatCard);

// A map pin with a place name ("locationPin").
struct GraphicKindLocationPin {
    std::string label;
    double x = 0.0;
    double y = 0.0;
    bool operator==(const GraphicKindLocationPin&) const = default;
};
QB_JSON_RECORD(GraphicKindLocationPin);

// A component of the motion component library with its free properties ("component").
struct GraphicKindComponent {
    std::string name;
    json::Any props;  // any JSON value; null when not given
    bool operator==(const GraphicKindComponent&) const = default;
};
QB_JSON_RECORD(GraphicKindComponent);

// What a graphic shows, in the fixed order of its thirteen names.
using GraphicKind =
    std::variant<GraphicKindTitle, GraphicKindCounter, GraphicKindCallout, GraphicKindHighlightBox,
                 GraphicKindDateStamp, GraphicKindLowerThird, GraphicKindProgressBar, GraphicKindKineticText,
                 GraphicKindShape, GraphicKindFrame, GraphicKindStatCard, GraphicKindLocationPin, GraphicKindComponent>;
QB_JSON_UNION(GraphicKind);

// How a graphic enters.
enum class GraphicAnimation { fade, rise, pop, typewriter, none };
QB_JSON_ENUM(GraphicAnimation);

// One overlay of a scene, on screen while scene time minus `start` lies in [0, duration].
struct Graphic {
    std::string id;
    double start = 0.0;     // seconds from the scene's start
    double duration = 0.0;  // seconds
    GraphicKind kind;
    GraphicAnimation animation = GraphicAnimation::fade;
    bool operator==(const Graphic&) const = default;
};
QB_JSON_RECORD(Graphic);

// Whether a graphic is seen in its scene of `scene_sec` seconds: it stands inside the scene for
// at least a tenth of a second, has something to draw (a text kind its text, a box its size, a
// component its name) and a component's "safeRect", when it has one, leaves it a tenth of the
// frame either way. What the edit's summaries count as its graphics.
bool graphic_shows(const Graphic& graphic, double scene_sec);

}  // namespace qb::timeline
