// The free physical memory from /proc/meminfo.
#include "platform/memory.hpp"

#include <cstdint>

#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::platform {

std::pair<bool, double> available_memory_from(std::string_view meminfo) {
    std::string_view rest = meminfo;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline; adding 1 to npos would wrap to 0 and read the same
        // line forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with("MemAvailable:")) continue;
        line.remove_prefix(13);
        line = base::trim(line);
        std::uint64_t kib = 0;
        std::size_t k = 0;
        // Stops at the first character that is not a digit, so the unit after the number is
        // ignored.
        for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) kib = kib * 10 + (line[k] - '0');
        // A missing or zero number counts as unknown, not as no memory.
        if (k == 0 || kib == 0) return {false, 0.0};
        // The value is in KiB: 8388608 gives 8.0 GiB.
        return {true, static_cast<double>(kib) * 1024.0 / 1073741824.0};
    }
    return {false, 0.0};
}

std::pair<bool, double> available_memory() {
    auto text = base::read_file("/proc/meminfo");
    if (!text) return {false, 0.0};
    return available_memory_from(*text);
}

}  // namespace qb::platform
