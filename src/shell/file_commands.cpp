/*
 * Checks and carries out the page's requests to save a text or to show a path in the file manager.
 * Paths from the save dialog are first recorded as grants; a later save must name one of them and
 * pass the checks on type, folder and size. Only then are the bytes written to a temporary file
 * and renamed into place. The grants are shared between threads and guarded by a mutex.
 */
#include "shell/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base.hpp"
#include "platform/platform.hpp"

namespace qb {

namespace {

// Compares what follows the last dot, with ASCII capitals lowered: "Report.JSON" passes,
// "a.json.bak" does not.
bool has_text_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    auto dot = name.rfind('.');
    // A name whose only dot leads it (".json") has no extension.
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "json" || ext == "txt" || ext == "csv";
}

// Writes through a temporary file beside the target, keeping the permissions of a file it replaces.
Status write_replacing(const std::filesystem::path& target, std::string_view bytes, std::optional<mode_t> keep_mode) {
    // Being in the same folder keeps the temporary file on the target's file system, which rename
    // needs.
    auto tmp = base::unique_temp_beside(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(AppError::io_errno(errno));
    // Takes the error as an argument because close and unlink may overwrite errno.
    auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(AppError::io_errno(err));
    };
    // The mask drops the file-type bits that st_mode also carries.
    if (keep_mode && ::fchmod(fd, *keep_mode & 07777) != 0) return give_up(errno);
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop continues from what was done.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up(errno);
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the target's name on unwritten data.
    if (::fsync(fd) != 0) return give_up(errno);
    // The descriptor must not be closed a second time, so this path does not use give_up.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(AppError::io_errno(err));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(AppError::io_errno(err));
    }
    return {};
}

}  // namespace

void SaveDialogGrants::grant(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Normalising works on the text alone: "/a/./b.txt" and "/a/b.txt" are one grant, but links
    // are not resolved.
    paths_.insert(path.lexically_normal());
}

bool SaveDialogGrants::granted(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(path.lexically_normal()) > 0;
}

Status save_text_file(const SaveDialogGrants& grants, std::string_view path_text, std::string_view text) {
    std::filesystem::path path(path_text);
    if (!path.is_absolute() || !has_text_extension(path))
        return fail(AppError::invalid("The file must be an absolute path ending in .json, .txt or .csv."));
    struct stat parent {};
    if (::stat(path.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
        return fail(AppError::not_found("The target folder does not exist."));
    if (text.size() > max_saved_text_bytes) return fail(AppError::invalid("The file is too large."));
    // The page names the path, so it must be one the user picked in this run's save dialog.
    if (!grants.granted(path))
        return fail(AppError::invalid("The file can only be saved to a path chosen in the save dialog."));
    struct stat existing {};
    std::optional<mode_t> keep_mode;
    // lstat looks at a link itself rather than its target. If nothing is found, `keep_mode` stays
    // empty and the new file gets the default mode.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode))
            return fail(AppError::invalid("The file is a symbolic link and was not replaced."));
        keep_mode = existing.st_mode;
    }
    return write_replacing(path, text, keep_mode);
}

Status reveal_in_explorer(std::string_view path_text) {
    std::filesystem::path path(path_text);
    std::error_code ec;
    // This follows links, so a link whose target is gone counts as missing; symlink_status below
    // then tells a link from a regular file.
    auto status = std::filesystem::status(path, ec);
    if (!path.is_absolute() || ec || !std::filesystem::exists(status))
        return fail(AppError::not_found("Path does not exist: " + std::string(path_text)));
    auto link = std::filesystem::symlink_status(path, ec);
    // A regular file is shown selected in its folder; a folder, a link or anything else opens itself.
    bool regular = !ec && std::filesystem::is_regular_file(link);
    return platform::reveal_in_file_manager(path, regular ? platform::RevealTarget::file
                                                          : platform::RevealTarget::folder);
}

}  // namespace qb
