// The build step of an AI edit: everything the timeline build needs that the project does not
// hold — B-roll footage for the plan's cutaways, a music bed, the built-in sound effects, the
// motion catalogue, the voice gain, the face track, whether the source is black and white and the
// person mattes of text behind the head — then one build (two when mattes are wanted), the
// production record that holds the timeline, and the step's finish.
//
// Only cancellation ends the step early among the gatherings: a search, a check, a download or a
// music choice that fails leaves its line in the job's log and the edit goes on without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autoedit/head_mattes.hpp"
#include "autoedit/model.hpp"
#include "autoedit/pipeline.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "timeline/timeline.hpp"

namespace qb::autoedit {

// ---- The step

// The body of the "build" step.
Status run_build_step(AutoEdit& project, StepContext& ctx, StepRange range);

// The clamp of the gain that brings speech measured at `integrated` LUFS to -16 LUFS.
double voice_gain_for_loudness(double integrated);
// The gain from the analysis' "loudness"."integrated"; 0 when it is not there.
double voice_gain_from_analysis(const std::optional<::qb::json::Any>& analysis);

// The saturation filter that samples about eight frames over `length` seconds (at least 1).
std::string saturation_filter(double length);
// The mean of the numbers after "SATAVG=" in ffmpeg's log; 50 when there are none.
double mean_saturation(std::string_view stderr_text);
// The source's average saturation (SATAVG) measured on the proxy (else the source) over the
// edit range; 50 when nothing could be measured.
double measure_source_saturation(const StepContext& ctx, const AutoEdit& project);

// ---- B-roll

// The speech around a cue: the texts of the entries from three before its first word to three
// after its last, joined with blanks.
std::string broll_narration(const Transcript& transcript, const BrollCue& cue);

// Fills the file and credit of every cue that has no file yet, in plan order: stock video of
// 3 s or more (portrait when the frame is upright and every cue is a cutaway), the first ten
// checked against the speech, the accepted picks (70 and up) downloaded in order until one
// arrives. Credit lines of sources that must be named join the plan's notes as "Footage source:
// …". Only a cancel fails it (and leaves the project's plan as it was).
Status prepare_broll(AutoEdit& project, StepContext& ctx, std::uint32_t out_w, std::uint32_t out_h,
                     const StepProgress& progress);

// ---- The music bed

// A licensed track made long enough for the edit.
struct MusicBed {
    std::string path;
    double length = 0.0;  // seconds of music the file gives
    std::string label;
    std::optional<std::string> credit;
};

// Seconds of music the edit needs: every kept range inside the transcript plus 0.2 s, plus 2 s.
double needed_music_length(const Transcript& transcript, const EditPlan& plan);
// The video-type hint the music chooser gets for a plan's music mood.
std::string_view music_video_type_for_mood(std::string_view mood);
// The wanted music in words, the same for every AI edit.
inline constexpr std::string_view music_bed_description = "instrumental bed under a person talking to camera, no vocals";

// Chooses and fits a music bed when the option is on, the plan wants a mood and names a preset
// style; none otherwise or when no track was found ("Could not find music ({}) – the video
// will have no music").
std::optional<MusicBed> prepare_music_bed(const AutoEdit& project, StepContext& ctx, const Transcript& transcript,
                                          const EditPlan& plan);

// ---- The production record

// The notes that name a source ("Footage source: …", "Zdroj záběru: …"), without the prefix.
std::vector<std::string> production_credits_from_notes(const std::vector<std::string>& notes);

// Creates (on the first build, or when the old one is gone) or updates the production that holds
// the edit's timeline, and returns its id.
Result<std::string> store_edit_production(const AutoEdit& project, StepContext& ctx, const timeline::Timeline& timeline,
                                          const std::optional<MusicBed>& music);

}  // namespace qb::autoedit
