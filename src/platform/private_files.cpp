// The private per-user work folder and the files written into it. Debug copies and other work
// files used to go to fixed names in the shared temporary folder, where any local user can read
// them or plant a link under the name; here they live in a folder only the user can enter.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/base.hpp"

namespace qb::platform {

namespace {

// The folder under the runtime folder and under the application cache folder.
constexpr std::string_view runtime_folder_name = "quillbay";
constexpr std::string_view cache_folder_name = "work";

// An absolute folder named by an environment variable, as the XDG rules read one.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// True when `path` is a real folder (not a link) of this user.
bool is_own_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// `parent`/`name` as a folder only this user may enter: made with 0700 when missing, refused
// when it is a link or another user's, tightened when its mode lets others in.
Result<std::filesystem::path> private_folder(const std::filesystem::path& parent, std::string_view name) {
    auto folder = parent / std::string(name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(AppError::io(fmt::format("{} is not a private folder of this user", folder.string())));
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail(AppError::io_errno(errno));
    return folder;
}

// The application cache folder, made when missing (its own mode is the user's default).
Result<std::filesystem::path> app_cache_dir() {
    auto base = absolute_variable("XDG_CACHE_HOME");
    if (!base) {
        auto home = absolute_variable("HOME");
        if (!home) return fail(AppError::io("Unable to resolve the cache folder: HOME is not set"));
        base = *home / ".cache";
    }
    auto folder = *base / std::string(app_identifier);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(fmt::format("Unable to create {}: {}", folder.string(), ec.message())));
    return folder;
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::filesystem::path> private_work_dir() {
    if (auto runtime = absolute_variable("XDG_RUNTIME_DIR"); runtime && is_own_folder(*runtime)) {
        if (auto folder = private_folder(*runtime, runtime_folder_name)) return folder;
    }
    auto cache = TRY(app_cache_dir());
    return private_folder(cache, cache_folder_name);
}

Result<std::filesystem::path> write_private_file(std::string_view name, std::string_view bytes) {
    if (!is_plain_file_name(name)) return fail(AppError::invalid(fmt::format("Not a file name: \"{}\"", name)));
    auto path = TRY(private_work_dir()) / std::string(name);
    auto tmp = base::unique_temp_beside(path);
    // O_EXCL with O_NOFOLLOW: a name that exists already, a link included, is never opened.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(AppError::io_errno(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(AppError::io_errno(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The umask may only take bits away, but a file of the user's own must not depend on it.
    int err = ::fchmod(fd, 0600) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    // rename replaces a link under the name itself; it never writes through it.
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fail(AppError::io_errno(err));
    }
    return path;
}

}  // namespace qb::platform
