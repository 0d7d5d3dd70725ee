// The autoedit_ commands: create, read, list, delete, change the options, list the styles,
// estimate the cost and start a run, with the parts the clip-search workspace calls too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "autoedit/model.hpp"
#include "base/error.hpp"
#include "cloud/cloud.hpp"

namespace qb {
struct AppState;
class EventSink;
}  // namespace qb

namespace qb::autoedit {

// The sentence of the first option rule broken (aspect, style, background, target length,
// instructions), or none.
std::optional<std::string> validate_autoedit_options(const AutoEditOptions& options);

// Probes the source and saves a new "idle" project with nine pending steps, silently. The range
// is clamped to the source and must keep at least one second. `clip` holds the clip search's
// texts when the project is made of one of its clips.
Result<AutoEdit> create_autoedit_project(AppState& state, std::string_view media_path, const AutoEditOptions& options,
                                         const std::optional<SourceRange>& range,
                                         const std::optional<std::string>& title,
                                         const std::optional<ClipFacts>& clip = std::nullopt);

// The price band of an AI edit of `duration_sec` seconds of source, with the price of a
// typical run of the same options inside it.
struct CostEstimate {
    double usd_min = 0;
    double usd_max = 0;
    double usd_expected = 0;
};
// What the price of a run depends on besides the source and the options.
struct CostBasis {
    // Signed out, every step runs on this computer and nothing is charged.
    bool signed_in = true;
    // The dollar value of the one credit the service charges at the least for a job.
    double credit_usd = cloud::default_credit_usd;
};
// What a run submits to the cloud, each job at its list price and in whole credits: the
// transcription of each chunk and the plan's text call, with music the music choice and with
// B-roll the check of each cue's footage. Those two are charged only when music or footage is
// found, so the low end leaves them out; a typical run checks footage every 20 s of source, the
// high end every 10 s. The speech clean-up is made on this computer.
CostEstimate estimate_autoedit_cost(double duration_sec, const AutoEditOptions& options,
                                    const std::optional<SourceRange>& range, const CostBasis& basis = {});

// The first step that changed options make stale: the earliest step of every changed group
// (language: transcribe; cleanAudio: clean_audio; style, targetSec, instructions, aspect,
// graphics, broll, sfx, music: plan; captions: build); none when only the background changed.
std::optional<std::string_view> stale_step_for_options(const AutoEditOptions& stored, const AutoEditOptions& wanted);

// A project stored "running" whose job is no longer queued or running (cancelled while it waited,
// or gone) is settled as its job ended: "idle" with "Cancelled by the user." after a cancel, else
// "error" with the interruption text; the settled project is saved silently. True when it changed.
bool settle_ended_run(AppState& state, AutoEdit& project);

// Starts a run: the job row first, then the project saved "running" with its job id (sending
// "autoedit://update" through `events`), and only then the id on the queue, so that the job's
// own saves always come after the command's. A failed save withdraws the job. Answers the job id.
Result<std::string> start_autoedit_run(AppState& state, EventSink* events, std::string_view id,
                                       const std::optional<std::string>& from_stage);

// Installs the readers of the "AutoEditOptions" and "SourceRange" arguments and the bodies of the
// eight autoedit_ commands.
void register_autoedit_commands();
// Registers the start-up recovery of projects left running and the "autoedit" job handler as
// setup hooks. Call once before the setup step.
void install();

}  // namespace qb::autoedit
