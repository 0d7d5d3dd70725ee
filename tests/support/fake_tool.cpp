#include "support/fake_tool.hpp"

#include <cstdlib>
#include <fstream>

namespace qb::test {

std::filesystem::path write_fake_tool(const std::filesystem::path& dir, std::string_view name, std::string_view script) {
    auto path = dir / name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << script;
        if (!script.empty() && script.back() != '\n') out << '\n';
        if (!out) std::abort();
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace qb::test
