#include "platform/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// A folder level of private_work_dir: made with 0700 when missing, then checked without
// following a link.
Status ensure_private_level(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(AppError::io("Unable to create the folder " + dir.string() + ": " + std::strerror(errno)));
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return fail(AppError::io("Unable to read the folder " + dir.string() + ": " + std::strerror(errno)));
    if (!S_ISDIR(info.st_mode)) return fail(AppError::io("Not a private folder (not a plain folder): " + dir.string()));
    if (info.st_uid != ::geteuid()) return fail(AppError::io("Not a private folder (another owner): " + dir.string()));
    if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(AppError::io("Unable to make the folder private: " + dir.string()));
    return {};
}

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of ours that nobody else may enter.
std::optional<std::filesystem::path> usable_runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (!value || *value != '/') return std::nullopt;
    struct stat info {};
    if (::lstat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0077) != 0)
        return std::nullopt;
    return std::filesystem::path(value);
}

Result<std::filesystem::path> xdg_cache_home() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(AppError::io("Unable to resolve the cache folder: HOME is not set"));
    return std::filesystem::path(home) / ".cache";
}
}  // namespace

Result<std::filesystem::path> private_work_dir(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return fail(AppError::invalid("A private work folder needs a plain name."));
    std::filesystem::path base;
    if (auto runtime = usable_runtime_dir()) {
        base = *runtime;
    } else {
        base = TRY(xdg_cache_home());
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        if (ec) return fail(AppError::io("Unable to create the folder " + base.string() + ": " + ec.message()));
    }
    auto app = base / std::string(app_identifier);
    TRY(ensure_private_level(app));
    auto dir = app / std::string(name);
    TRY(ensure_private_level(dir));
    return dir;
}

Result<std::filesystem::path> app_data_dir() {
    auto base = TRY(xdg_data_home());
    return base / std::string(app_identifier);
}

Result<std::filesystem::path> app_log_dir() {
    auto data = TRY(app_data_dir());
    return data / "logs";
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
        if (::unsetenv(name.c_str()) != 0) std::abort();
    }
}

bool is_executable_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_value) {
    std::size_t start = 0;
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        auto entry = path_value.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/') {
            auto candidate = std::filesystem::path(entry) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace qb::platform
