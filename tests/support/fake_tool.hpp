// Stand-ins for external programs: small shell scripts that answer like the real tool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qb::test {

// Writes `script` (a POSIX shell body, without the "#!" line) as the executable file `name` in
// `dir` and returns its path.
std::filesystem::path write_fake_tool(const std::filesystem::path& dir, std::string_view name, std::string_view script);

// The whole of a file a fake wrote (its record of calls or arguments); empty when there is none.
std::string recorded_text(const std::filesystem::path& path);

}  // namespace qb::test
