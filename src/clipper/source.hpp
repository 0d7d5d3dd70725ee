// The clip-search job and the hand-over of clips to AI edits.
//
// A search runs as a job of kind "clipper" through four stages in this order: `ingest` (the
// source's audio extracted as "audio16.wav", 16 kHz mono, with live progress and a cancel that
// kills ffmpeg), `transcribe` (word transcription, or the saved "transcript.json" reused),
// `analyze` (loudness per second kept in "energy.json", sentences, the scored short list) and
// `select` (the AI's picks, or the heuristic when the AI cannot). Every stage start and end is
// saved and sent as "clipper://update". `clipper_make` then makes one AI edit per chosen clip,
// limited to the clip's range, seeded with the Clipper transcript and queued at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autoedit/model.hpp"
#include "base/error.hpp"
#include "clipper/model.hpp"
#include "clipper/run_context.hpp"
#include "clipper/score.hpp"

namespace qb::jobs {
struct JobContext;
class JobQueue;
}  // namespace qb::jobs

namespace qb::clipper {

// The stamp of the recording that the saved audio, transcript and loudness are made from: its
// path, length, size and modification time, and a hash of its size and three blocks (its start,
// middle and end), which tells a recording that was only touched from one that was changed.
std::string clipper_source_stamp(const std::filesystem::path& source, double duration);
// Whether a stored stamp names the recording the stamp `now` was made of: the same stamp, or
// one whose only difference is the modification time while size and content hash agree (a backup
// tool or `touch` changed the time). A stamp written before stamps held a hash counts only when
// it equals the rest of `now`.
bool same_recording(std::string_view stored, std::string_view now);

// The progress label of a stage ("Preparing video", …; "Step" for any other name).
std::string_view clipper_stage_label(std::string_view stage);

// The job handler: loads the project named by the parameter "id", marks it running, runs the
// search and records its outcome on the project and the job.
Status run_clipper_job(jobs::JobContext& job);

// The four stages on a loaded project, which is changed in place and saved at every boundary.
Status find_clips(const ClipperRunContext& context, ClipperProject& project);

// Cancelled before anything changes when the job is cancelled; otherwise the stage is marked
// running, saved and reported at `fraction` with its label and "…".
Status begin_clipper_stage(const ClipperRunContext& context, ClipperProject& project, std::string_view stage,
                           double fraction);
// Marks the stage done with its summary and saves.
Status finish_clipper_stage(const AppState& state, EventSink* window, ClipperProject& project, std::string_view stage,
                            std::string_view summary);

// The transcript of the extracted audio and its cost in US dollars; the job's cancel flag is
// seen by the transcription itself.
struct ClipTranscription {
    autoedit::Transcript transcript;
    double cost_usd = 0.0;
};
Result<ClipTranscription> transcribe_clip_source(const ClipperRunContext& context, const ClipperProject& project,
                                                 const std::optional<std::filesystem::path>& audio);

// The clip search's texts of a clip, which an AI edit of it receives as facts of the clip.
autoedit::ClipFacts clip_facts(const Clip& clip);
// The part of the source an AI edit of the clip works on: 0.15 s before it to 0.3 s after it,
// within the source.
autoedit::SourceRange clip_edit_range(const Clip& clip, double source_duration);

// Makes, seeds and queues one AI edit per clip id, in order, linking each to its clip; answers
// the AI edits as read after queueing. Stops at the first error; what was made before stays made,
// queued and linked.
Result<std::vector<autoedit::AutoEdit>> make_clip_autoedits(AppState& state, EventSink* events, std::string_view id,
                                                            const std::vector<std::string>& clip_ids,
                                                            const std::optional<autoedit::AutoEditOptions>& options);

// Installs the body of clipper_make.
void register_clipper_make_command();
// Registers the "clipper" job handler as a setup hook and the clipper_make command. Call once
// before the setup step.
void install();

}  // namespace qb::clipper
