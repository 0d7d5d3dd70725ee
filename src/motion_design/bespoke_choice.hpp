// Module motion_design/ (subsystems): which lines of a film get a one-off animation, and the
// keys under which those animations and every placed graphic are cached.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "motion_design/motion_plan.hpp"

namespace qb::production {
struct ComponentSpec;
struct Production;
}  // namespace qb::production

namespace qb::motion_design {

// The moment of the story an animation serves.
enum class BespokeBeat { hook, turn, payoff, explain };

std::string_view beat_name(BespokeBeat beat);

// The beat a purpose text names (trimmed, lower-cased, "-" and spaces as "_"), or none.
std::optional<BespokeBeat> parse_beat_name(std::string_view purpose);

// The parsed beat; without one, "conclusion" and "outro" count as the payoff when no purpose of
// the video parses to the payoff.
std::optional<BespokeBeat> beat_with_outro_fallback(std::string_view purpose, bool video_has_payoff);

// One storyboard scene as the choice sees it.
struct BespokeCandidate {
    std::string scene_id;
    std::string purpose;
    std::string graphic_name;
    std::string narration;
    double duration = 0.0;
    bool has_graphic = false;
};

// The candidates of a production's storyboard against its motion plan, in storyboard order.
std::vector<BespokeCandidate> bespoke_candidates(const production::Production& production,
                                                 std::span<const MotionPlanEntry> plan);

// The base score of the candidate's graphic plus at most two keyword hits in its narration.
int bespoke_line_score(const BespokeCandidate& candidate);

// One chosen element.
struct BespokeChoice {
    BespokeBeat beat = BespokeBeat::explain;
    std::size_t scene = 0;
    bool full = true;
};

// At most `limit` elements, never on neighbouring scenes, full frame while the graphics share
// allows it and overlays after; in storyboard order.
std::vector<BespokeChoice> choose_bespoke_elements(std::span<const BespokeCandidate> candidates, std::size_t limit,
                                                   double graphics_share);

// The seven still times of an element of `duration` seconds, each rounded to 0.01 s.
std::vector<double> bespoke_still_times(double duration, bool full);

// Where an overlay of an element of `duration` seconds starts and how long it lasts.
struct OverlayTiming {
    double start = 0.0;
    double duration = 0.0;
};
OverlayTiming bespoke_overlay_timing(double duration);

// The cache key of one element: 16 hex digits of the SHA-256 of its beat, mode, trimmed line,
// duration to the half second, palette, medium and language.
std::string bespoke_element_key(BespokeBeat beat, bool full, std::string_view line, double duration,
                                std::span<const std::string> palette_hex, std::string_view medium,
                                std::string_view language);

// The cache file name of a scene's element: the scene id when it is made of [A-Za-z0-9_-] only,
// else a digest of it, then "-" and the key.
std::string bespoke_cache_file_name(std::string_view scene_id, std::string_view key);

// The research facts that share at least two words of four or more characters with `context`,
// best first (ties in research order), at most four, each cut to 300 characters.
std::vector<std::string> rank_research_facts(std::string_view context, std::span<const std::string> facts);

// The key under which the edit stage keeps its check of a placed graphic: 20 hex digits of the
// SHA-256 of "{name}|{duration:.2}|{compact props}".
std::string graphic_cache_key(const production::ComponentSpec& component);

}  // namespace qb::motion_design
