// How much of each storyboard scene is footage and how much graphics, decided before any motion
// graphics are designed, so that the video reaches the shares of moving footage and motion
// graphics its video type asks for; and which scenes get a graphic built into the shot (hybrid)
// or carry one of the video's surprise moments (break). All three planners are pure functions
// of the storyboard.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qb::production {
struct StoryScene;
}
namespace qb::profiles {
struct VideoTypeProfile;
}

namespace qb::motion_design {

// The content-mix mark of one scene.
enum class SceneMix : std::uint8_t {
    footage = 0,          // keep the shot, at most a small overlay
    footage_graphic = 1,  // keep the shot plus one prominent overlay graphic
    graphic = 2,          // a full-screen graphic instead of footage
};

// The shares of the running time a video type aims at.
struct ShareTargets {
    double footage_min = 0.0;
    double footage_max = 0.0;
    double graphic_target = 0.0;
};

// The targets of a video type's profile.
ShareTargets share_targets(const profiles::VideoTypeProfile& profile);

// One mark per scene: scenes without footage are graphics; too much moving footage demotes shots
// (never the first or last scene, never below the minimum + 5 points); too little graphics
// promotes shots of at least 2.5 s to footage with an overlay, never two neighbours.
std::vector<SceneMix> plan_content_mix(std::span<const production::StoryScene> scenes, const ShareTargets& targets);

// About 35 % (rounded up) of the footage scenes of at least 3 s that are not full-screen graphics,
// never the first scene and never two neighbours.
std::vector<bool> pick_hybrid_scenes(std::span<const production::StoryScene> scenes, std::span<const SceneMix> mix);

// One surprise scene, two when the video runs 45 s or longer: footage scenes of at least 3.5 s
// after the first, the most intense first, never two neighbours.
std::vector<bool> pick_break_scenes(std::span<const production::StoryScene> scenes);

}  // namespace qb::motion_design
