// The clipper_ commands: create a clip search from a video, read one, list them, delete one and
// queue its search as a job, with the one check of the search options.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "clipper/model.hpp"

namespace qb {
struct AppState;
class EventSink;
}  // namespace qb

namespace qb::clipper {

// The kind of the clip-search job; its parameters are {"id": the project id}.
inline constexpr std::string_view clipper_job_kind = "clipper";

// The options of a search made without any: 5 clips of 20 to 60 s in "9:16".
ClipperOptions default_clipper_options();

// The sentence of the first option rule broken (count, lengths, their gap, aspect, instructions),
// or none.
std::optional<std::string> validate_clipper_options(const ClipperOptions& options);

// Probes the video and saves a new "idle" project with four pending stages, sending
// "clipper://update" through `events`. Nothing is written when a check or the probe fails.
Result<ClipperProject> create_clipper_project(AppState& state, EventSink* events, std::string_view media_path,
                                              const ClipperOptions& options);

// The stored project, its status reconciled with its job.
Result<ClipperProject> get_clipper_project(AppState& state, std::string_view id);

// Starts a search: the job row first, then the project saved "running" with its job id and its
// analyze and select stages pending again (sending "clipper://update" through `events`), and
// only then the id on the queue, so that the job's own saves always come after the command's.
// A failed save withdraws the job. Answers the job id.
Result<std::string> start_clipper_run(AppState& state, EventSink* events, std::string_view id);

// Installs the reader of the "ClipperOptions" argument and the bodies of clipper_list,
// clipper_get, clipper_create, clipper_run and clipper_delete, and clipper_make (source.hpp).
void register_clipper_commands();

}  // namespace qb::clipper
