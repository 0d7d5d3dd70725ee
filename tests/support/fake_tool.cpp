/*
 * Writes shell scripts that stand in for external programs, reads back what they recorded, and
 * switches the process's folder for a scope.
 */
#include "support/fake_tool.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qb::test {

std::filesystem::path write_fake_tool(const std::filesystem::path& file, std::string_view body, bool executable) {
    namespace fs = std::filesystem;
    fs::create_directories(file.parent_path());
    {
        // The inner scope closes the stream before the script can be run; Linux refuses to execute
        // a file still open for writing.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
        if (!out) std::abort();
    }
    fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644));
    return file;
}

CurrentFolder::CurrentFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

CurrentFolder::~CurrentFolder() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::string recorded_text(const std::filesystem::path& path) {
    // A missing file leaves the stream failed, so the result is empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qb::test
