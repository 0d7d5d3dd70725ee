// The ingest and transcribe steps of an AI edit, the transcript cache "transcript.json" they
// share with a seeded clip, and its stamp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "autoedit/model.hpp"
#include "autoedit/pipeline.hpp"
#include "base/error.hpp"

namespace qb::autoedit {

// The part of the source an AI edit works on: the range (start not below 0, a missing end the
// source's duration), else the whole source.
struct EditSpan {
    double start = 0.0;
    double end = 0.0;
};
EditSpan edit_span_of(const AutoEdit& project);

// The stamp of a cached transcript: source path, start and end with three decimals, the
// language ("auto" when none), then the source file's size and modification time.
std::string transcript_stamp_text(const std::filesystem::path& source, double start, double end,
                                  const std::optional<std::string>& language);

// Writes {"stamp", "transcript"} compactly to "transcript.json" in `dir` through a temporary name.
Status write_transcript_cache(const std::filesystem::path& dir, std::string_view stamp, const Transcript& transcript);

// The step bodies.
Status run_ingest_step(AutoEdit& project, StepContext& ctx, StepRange range);
Status run_transcribe_step(AutoEdit& project, StepContext& ctx, StepRange range);

// Gives a saved project the words of an already made transcript (seconds of the source) that
// fall in its range, as the cache its transcribe step will find.
Status seed_autoedit_transcript(AppState& state, std::string_view project_id, const Transcript& transcript);

}  // namespace qb::autoedit
