// The timing rules of a finished timeline: how long shots, graphics and captions must stay on
// screen to be seen and read, and the pacing check that reports every violation as one English
// sentence. Errors make a passage unwatchable, warnings hurt reading comfort; nothing here
// changes the timeline. Every message about a scene begins with the scene id and " (", so a
// reader can attribute it.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "timeline/timeline.hpp"

namespace qb::profiles {

// What the timing rules need to know about motion components; the motion component library
// answers it from its catalogue.
class MotionComponentRules {
public:
    virtual ~MotionComponentRules() = default;
    // The least time in seconds a component with these props needs on screen.
    virtual double component_min_seconds(std::string_view name, const json::Any& props) const = 0;
    // The catalogue's layout hint of a component ("fullscreen-graphic" or "overlay"); none for
    // a component the catalogue does not hold.
    virtual std::optional<std::string> component_layout_hint(std::string_view name) const = 0;
    // Whether a component covers the whole frame; never for "ambientBackdrop".
    virtual bool is_fullscreen_graphic(std::string_view name) const = 0;
};

// The result of the pacing check.
struct PacingReport {
    std::vector<std::string> errors;    // in the order found
    std::vector<std::string> warnings;  // in the order found
    std::size_t scenes = 0;
    std::size_t graphics = 0;  // graphics with a reading time
    std::size_t captions = 0;  // caption cues
    // Smallest scene duration minus its outgoing transition.
    double shortest_shot_sec = std::numeric_limits<double>::infinity();
    // Smallest on-screen time of a graphic with a reading time.
    double shortest_graphic_sec = std::numeric_limits<double>::infinity();
    // Smallest caption cue duration.
    double shortest_caption_sec = std::numeric_limits<double>::infinity();
    bool operator==(const PacingReport&) const = default;
};

// How long a graphic needs to be read; decorations and background components are exempt.
struct GraphicReadTime {
    bool exempt = false;
    double seconds = 0.0;  // 0 for the exempt kinds other than components
    bool operator==(const GraphicReadTime&) const = default;
};

// A graphic that came too soon after a readable one.
struct CrowdedGraphic {
    double start_sec = 0.0;  // the later graphic's start in the scene
    double gap_sec = 0.0;    // from the earlier graphic's start
    std::optional<std::string> component;  // the later graphic's component name
    bool operator==(const CrowdedGraphic&) const = default;
};

// The reading time of one graphic.
GraphicReadTime graphic_read_seconds(const timeline::Graphic& graphic, const MotionComponentRules& components);

// The graphics of a scene that follow a readable graphic by less than its reading minimum.
std::vector<CrowdedGraphic> crowded_graphics(const timeline::Scene& scene, const MotionComponentRules& components);

// Measures a built timeline against the minimum on-screen and reading times.
PacingReport check_timeline_pacing(const timeline::Timeline& video, const MotionComponentRules& components);

}  // namespace qb::profiles
