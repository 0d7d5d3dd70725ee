/*
 * Resolves per-user folders from the environment, looks up programs on a search path and removes
 * WebView variables from the process. The log folder sits inside the app data folder, which sits
 * inside the XDG data home, so a failure there passes up through both. The Videos folder is read
 * from the user-dirs file under the config home, with a fixed name as the fallback. Folders are
 * only computed as paths, not created.
 */
#include "platform/platform.hpp"
#include "platform/videos.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qb::platform {

namespace {
Result<std::filesystem::path> xdg_data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(AppError::io("Unable to resolve the data folder: HOME is not set"));
    return std::filesystem::path(home) / ".local" / "share";
}
}  // namespace

Result<std::filesystem::path> app_data_dir() {
    auto base = TRY(xdg_data_home());
    return base / std::string(app_identifier);
}

Result<std::filesystem::path> app_log_dir() {
    auto data = TRY(app_data_dir());
    return data / "logs";
}

std::filesystem::path videos_dir_in(const std::filesystem::path& config_home, const std::filesystem::path& home) {
    std::ifstream in(config_home / "user-dirs.dirs");
    // A later valid line replaces an earlier one. A file that cannot be opened yields no lines, so
    // this stays empty and the fallback applies.
    std::optional<std::filesystem::path> found;
    for (std::string line; std::getline(in, line);) {
        auto start = line.find_first_not_of(" \t");
        // 15 is the length of the key with its "=", so a line starting with "#" or with a space
        // before the "=" is skipped.
        if (start == std::string::npos || line.compare(start, 15, "XDG_VIDEOS_DIR=") != 0) continue;
        std::string value = line.substr(start + 15);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The file's own rules: "$HOME/..." relative to the home folder, or an absolute path.
        if (value.rfind("$HOME/", 0) == 0)
            found = home / value.substr(6);
        else if (value == "$HOME")
            found = home;
        else if (!value.empty() && value.front() == '/')
            found = std::filesystem::path(value);
    }
    return found ? found->lexically_normal() : home / "Videos";
}

Result<std::filesystem::path> videos_dir() {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(AppError::io("Unable to resolve the Videos folder: HOME is not set"));
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path config =
        xdg && *xdg == '/' ? std::filesystem::path(xdg) : std::filesystem::path(home) / ".config";
    return videos_dir_in(config, home);
}

const std::vector<std::string>& webview_override_variables() {
    static const std::vector<std::string> names = {
        "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
        "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
        "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
        "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
    };
    return names;
}

void remove_webview_overrides() {
    for (const auto& name : webview_override_variables()) {
        // Unsetting a variable that is not set succeeds. The environment belongs to the whole
        // process, so no other thread may be reading it meanwhile.
        if (::unsetenv(name.c_str()) != 0) std::abort();
    }
}

bool is_executable_file(const std::filesystem::path& p) {
    std::error_code ec;
    // Folders carry execute bits too, hence the file test first.
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_value) {
    std::size_t start = 0;
    // With "/bin", end is 4 and start becomes 5, which ends the loop.
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        auto entry = path_value.substr(start, end - start);
        // An empty entry traditionally means the current folder; skipping it and relative ones
        // keeps the result independent of where the process runs.
        if (!entry.empty() && entry.front() == '/') {
            auto candidate = std::filesystem::path(entry) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace qb::platform
