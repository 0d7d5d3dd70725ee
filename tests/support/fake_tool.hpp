// Fake external programs for tests: small shell scripts written into a test's folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qb::test {

// Writes `file` as a /bin/sh script with `body` after the interpreter line, creating its
// folder, and makes it executable unless told otherwise. Returns `file`.
std::filesystem::path write_fake_tool(const std::filesystem::path& file, std::string_view body, bool executable = true);

// The whole of a file a fake wrote (its record of calls or arguments); empty when there is none.
std::string recorded_text(const std::filesystem::path& path);

// Changes the process's current folder for the life of the object.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace qb::test
