// The looks of a video: the colour palette in which the motion library draws each scene's
// components, chosen from the topic's keywords and turned to the next palette at every new
// section of the storyboard. The same production always gets the same looks.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::production {
struct Production;
struct StoryScene;
}  // namespace qb::production
namespace qb::styles {
struct StylePreset;
}

namespace qb::motion_design {

// The palettes a production falls back to when its topic names none of the keyword groups.
extern const std::array<std::string_view, 7> palette_ring;

// The keyword text of a production: its title, prompt, the style's name and the id of its
// effective video type's profile, each with one blank on both sides, fully lower-cased.
std::string palette_keyword_text(const production::Production& production, const styles::StylePreset& style);

// The production's palettes in the order its sections take them: the candidates of the first
// keyword group the keyword text fires (else three of the ring from the production's jitter),
// the first kept in front and the rest rotated by the jitter.
std::vector<std::string_view> palette_order(const production::Production& production, const styles::StylePreset& style);

// One look per storyboard scene: the first palette for the first scene, the next one whenever a
// scene's section differs from the section of the scene before it, starting again after the last.
std::vector<std::string_view> choose_palette(const production::Production& production, const styles::StylePreset& style,
                                             std::span<const production::StoryScene> scenes);

}  // namespace qb::motion_design
