// The folders a Chromium makes in /tmp for the socket of its one-browser-per-profile rule, which
// the motion tests count before and after their sessions.
#pragma once

#include <filesystem>
#include <set>
#include <system_error>

namespace qb::motion::test_tmp {

inline std::set<std::filesystem::path> chromium_socket_folders() {
    std::set<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("org.chromium.Chromium.")) found.insert(it->path());
    return found;
}

}  // namespace qb::motion::test_tmp
