// The check of a designed storyboard against its video type's content mix: full-screen graphic
// scenes go back to their footage, best match first, while moving footage would stay below the
// type's minimum although the search found enough; then one log line with the planned shares and
// their warning marks, and a note when the footage found cannot reach the minimum at all.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "edit/edit.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/content_mix.hpp"
#include "production/assets.hpp"

namespace qb::production {
struct StoryScene;
}

namespace qb::motion_design {

// The report's line, the same one the finished edit logs with its own label.
using edit::content_mix_line;

// The positions of the scenes that have moving footage but are not planned as footage scenes.
std::vector<std::size_t> shot_candidates_to_keep(std::span<const production::StoryScene> scenes);

// Drops the full-screen graphics of a component list; overlays and components without a layout
// hint stay.
void keep_non_fullscreen_components(std::vector<production::ComponentSpec>& components, const LayoutHintMap& hints);
void keep_non_fullscreen_components(std::vector<production::ComponentSpec>& components);

// Keeps shots while planned footage is below the minimum, then logs "Content mix (plan)" and
// the note on too little footage. `hints` are the catalogue's layout hints.
void report_content_mix(std::span<production::StoryScene> scenes, const ShareTargets& targets,
                        const std::function<void(const std::string&)>& log, const LayoutHintMap& hints);
// The same with the installed catalogue's hints.
void report_content_mix(std::span<production::StoryScene> scenes, const ShareTargets& targets,
                        const std::function<void(const std::string&)>& log);

}  // namespace qb::motion_design
