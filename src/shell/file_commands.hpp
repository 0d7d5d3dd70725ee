// The two commands that reach the user's files directly: writing a text the page produced to a
// path the user chose in the save dialog, and showing a file or folder in the file manager.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb {

// The largest text save_text_file writes, in bytes of its UTF-8 form.
inline constexpr std::size_t max_saved_text_bytes = 52'428'800;

// The paths the save dialog returned in this run. Only these may be written by save_text_file,
// so that a page cannot overwrite a file the user never chose. Safe to use from any thread.
class SaveDialogGrants {
public:
    // Records a path the user chose in the save dialog.
    void grant(const std::filesystem::path& path);
    // True when the save dialog returned exactly this path in this run.
    bool granted(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> paths_;
};

// Writes `text` to `path`: absolute, ending in .json, .txt or .csv, in an existing folder, chosen
// in the save dialog, not a symbolic link, at most 50 MiB. The bytes go to a temporary file
// beside the target that is renamed over it, so a failed write leaves an existing file intact.
Status save_text_file(const SaveDialogGrants& grants, std::string_view path, std::string_view text);

// Shows a file selected in its folder, or a folder itself, in the desktop's file manager.
Status reveal_in_explorer(std::string_view path);

}  // namespace qb
