// A folder of its own for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every regular file below `root` whose bytes hold `needle` (to show a secret was stored nowhere).
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, const std::string& needle);

}  // namespace qb::test
