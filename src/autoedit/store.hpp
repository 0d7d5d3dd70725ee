// The AI edit project store: one folder per project under the data folder's "autoedit", its
// record in "autoedit.json", no database row and no cache. Every command and step loads the
// record, changes its copy and saves it whole; saves are serialised by one process-wide lock and
// replace the file by a rename, so a reader sees the old or the new file, never a mix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "autoedit/model.hpp"
#include "base/error.hpp"

namespace qb {
class EventSink;
}

namespace qb::autoedit {

// The event a save with an event sink sends; its payload is the compact record.
inline constexpr std::string_view autoedit_update_event = "autoedit://update";
// The error of a project, and of its running step, that a closed program left running.
inline constexpr std::string_view interrupted_message =
    "Interrupted \u2013 the app was closed. Start AI edit again, it will continue from this step.";

// An id names a project folder only when it is 1 to 64 ASCII letters, digits or hyphens.
bool is_valid_autoedit_id(std::string_view id);

// The folder of a project: `data_dir`/autoedit/`id`. An id that breaks the id rule could name a
// folder elsewhere and is refused with Invalid "Invalid AI edit project ID.".
Result<std::filesystem::path> autoedit_dir(const std::filesystem::path& data_dir, std::string_view id);

// The stored project: Invalid for an id that breaks the rule, NotFound "The AI edit project does
// not exist." when its file cannot be read as UTF-8 text, Json with the reader's text when it does
// not read. The file is never changed.
Result<AutoEdit> load_autoedit(const std::filesystem::path& data_dir, std::string_view id);

// Every project that reads, newest "createdAt" first (equal times keep the folder listing's
// order). Folders whose file is missing or broken, and records whose id is not their folder's
// name, are left out silently. Never fails.
std::vector<AutoEdit> list_autoedits(const std::filesystem::path& data_dir);

// Writes the record in the pretty layout through "autoedit.json.tmp" and a rename, under the
// process-wide save lock; with `app` it then sends "autoedit://update" (a failed send is only
// logged). Invalid for an id that breaks the rule (nothing is written), Io when the folder, the
// temporary file or the rename fails, Json when the record cannot be written.
Status save_autoedit(const std::filesystem::path& data_dir, EventSink* app, const AutoEdit& project);

// The list row of a project; "thumbnailPath" only when the folder's "thumb.jpg" is a regular file.
AutoEditListItem autoedit_list_item(const std::filesystem::path& data_dir, const AutoEdit& project);

// Turns every project stored as "running" into "error" with the interruption message (its running
// steps "failed" with the same text, its job id cleared) and saves it silently. Run once at start,
// before the job workers; a project that cannot be saved stays as it is. Never fails.
void recover_interrupted_autoedits(const std::filesystem::path& data_dir);

}  // namespace qb::autoedit
