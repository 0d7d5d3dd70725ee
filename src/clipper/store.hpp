// The Clipper project store: one folder per project under the data folder's "clipper", its record
// in "clipper.json" beside its transcript, loudness samples and extracted audio; no database row
// and no cache. Every operation reads the files anew and every change is written back whole,
// through a temporary name and a rename, so a reader sees the old or the new record, never a mix.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "clipper/model.hpp"

namespace qb {
struct AppState;
class EventSink;
}  // namespace qb

namespace qb::clipper {

// The event a save with an event sink sends; its payload is the compact record.
inline constexpr std::string_view clipper_update_event = "clipper://update";
// The error of a search, and of its running stage, that a closed program cut off.
inline constexpr std::string_view clipper_interrupted_message =
    "Interrupted \u2013 the app was closed during processing. Start the search again.";

// Invalid "Invalid clips project ID." unless the id is 1 to 64 ASCII letters, digits or hyphens.
Status check_clipper_id(std::string_view id);

// The folder of a project: the data folder's "clipper"/`id`. Checks and creates nothing.
std::filesystem::path clipper_dir(const AppState& state, std::string_view id);

// The stored record as read: Invalid for a broken id, NotFound "The clips project does not
// exist." when "clipper.json" cannot be read, Json with the reader's text when it does not read.
// The status is not repaired here (see reconcile_clipper_status).
Result<ClipperProject> load_clipper_project(const AppState& state, std::string_view id);

// Writes the pretty record through "clipper.json.tmp" and a rename, under one process-wide save
// lock; with `events` it then sends "clipper://update" (a failed send is ignored). Invalid for a
// broken id (nothing is written), Io when the folder, the temporary file or the rename fails.
Status save_clipper_project(const AppState& state, EventSink* events, const ClipperProject& project);

// The saved transcript beside the record; none when it is missing or does not read.
std::optional<autoedit::Transcript> load_clipper_transcript(const AppState& state, std::string_view id);
// Writes the transcript in the pretty form through "transcript.json.tmp" and a rename; no event.
Status save_clipper_transcript(const AppState& state, std::string_view id, const autoedit::Transcript& transcript);

// The first stage entry named `stage` (exactly); a missing one is appended as "pending".
production::StageState& set_clipper_stage(ClipperProject& project, std::string_view stage);

// A project stored "running" whose job is not queued, preparing or running (ended, gone, never
// recorded, or not to be looked up) was cut off: it becomes "error" with the interruption text,
// without a job id, its running stages "failed", and is saved without an event (a failed save is
// ignored). A record the job saved after the caller read it is taken as it stands instead.
void reconcile_clipper_status(AppState& state, ClipperProject& project);

// Every project that reads, newest "createdAt" first (equal times in the folder's order), each
// reconciled with its job. Entries without a readable record are left out. Never fails.
std::vector<ClipperProject> clipper_list(AppState& state);

// Removes a project's folder with everything in it: the load's errors as they are, Invalid
// "Clip search is running – cancel it first." for a stored "running" status, Io when the folder
// cannot be removed. No event is sent; the source video and the AI edits made from clips stay.
Status clipper_delete(AppState& state, std::string_view id);

}  // namespace qb::clipper
