#include "support/fake_tool.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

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

std::string recorded_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qb::test
