// The year a historical story plays in, read from the years its texts name. The style of the
// pictures follows it: a medium that did not exist then (a photograph before 1840, neon at night
// in 1900) would break the film's world.
#pragma once

#include <optional>

namespace qb::production {
struct Production;
}

namespace qb::motion_design {

// The story's year: the earliest year before 1950 named in the title, the prompt, the storyboard
// narrations and the research summary, when more than half of the years they name (runs of
// exactly four ASCII digits from 1000 to 2100) lie before 1950; none for a modern or timeless
// story and for texts that name no year.
std::optional<int> story_period_year(const production::Production& production);

}  // namespace qb::motion_design
