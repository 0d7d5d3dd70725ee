// The free physical memory the system reports, which the renderer and the motion graphics weigh
// before they run work side by side.
#pragma once

#include <string_view>
#include <utility>

namespace qb::platform {

// Free physical memory as the system reports it: (known, GiB).
std::pair<bool, double> available_memory();
// The same from the text of /proc/meminfo (MemAvailable).
std::pair<bool, double> available_memory_from(std::string_view meminfo);

}  // namespace qb::platform
