// The plan step of an AI edit: the pre-pass over the transcript, the two texts that describe the
// recording to the AI editor (system prompt and user message), the request for a plan in the
// strict reply format, the rules plan when no usable answer comes, and the plan check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "autoedit/fillers.hpp"
#include "autoedit/model.hpp"
#include "autoedit/pipeline.hpp"
#include "base/error.hpp"

namespace qb::autoedit {

// The facts of the recording the plan request names, each computed once per run.
struct PlanFacts {
    double duration_sec = 0.0;
    std::string source_aspect;
    std::string output_aspect;
    double words_per_minute = 0.0;
    std::size_t speakers = 1;
    std::string loudness;        // "-16.0 LUFS" or "?"
    std::string loudness_range;  // "5.2 LU" or "?"
    std::string face;            // the analysis' face summary, or "not analysed"
    // The clip search's texts when the project is made of a clip.
    std::optional<ClipFacts> clip;
};

// Spoken words per minute of the transcript (0 when its speech spans 1 s or less).
double plan_speech_rate(const Transcript& transcript);

PlanFacts plan_facts(const AutoEdit& project, const Transcript& transcript);

// The transcript lines of the request, one per entry with its flags, and the pause lines.
std::string plan_transcript_block(const Transcript& transcript, const PrepassResult& prepass);

// The system prompt around the style catalogue and the component catalogue block.
std::string plan_system_prompt(std::string_view styles, std::string_view catalogue_block);

// The line of the user message that gives a clip's texts, labelled as facts of the clip:
// "CLIP FACTS (…, not the user's words): Clip from a longer video: "{title}". Opening caption
// (hook) for the first ~2 s: "{hook}". Pointa: "{payoff}"." with each text quoted as a JSON
// string (so that it cannot break the line), the parts with an empty text left out and the
// payoff's trailing full stops dropped.
std::string plan_clip_facts_line(const ClipFacts& clip);

// The user message: facts (and the clip's, when there is one), options, the user's own
// instructions, pre-pass counts and the transcript block.
std::string plan_user_message(const PlanFacts& facts, const AutoEditOptions& options, const Transcript& transcript,
                              const PrepassResult& prepass);

// min(3 × entries + 6000, 32000).
std::uint32_t plan_max_tokens(std::size_t entries);

// "the AI has no credit" when the error text names credit (or billing), else "the AI is not available".
std::string_view plan_fallback_reason(std::string_view error_text);

// "Style {} · {} segments · {} words cut · {} graphics · {} B-roll", and " · no AI (rules)" for a rules plan.
// The graphics are those the builder lays over the edit with captions on or off
// (`plan::builder_places_graphic`).
std::string plan_summary(const EditPlan& plan, bool captions);

// Fewer spoken words than this are too few to name a recording by.
inline constexpr std::size_t title_least_words = 6;
// A transcript whose spoken words the recogniser was on average less sure of than this is mostly
// guessed: its words may serve the cut, not a title.
inline constexpr double title_least_confidence = 0.6;

// True when the transcript is too weak to title the edit: fewer than `title_least_words` spoken
// words (not fillers, not sounds), or, when the recogniser gave confidences for at least half of
// them, an average confidence below `title_least_confidence`.
bool transcript_too_weak_for_title(const Transcript& transcript);

// True when a project of this title takes the plan's title.
bool takes_plan_title(std::string_view project_title);

// The plan's title as a project's title: the words of `plan_title` without a trailing word that
// the plan check may have cut (a title of its full length), without trailing punctuation and
// without the small words a phrase does not end on ("the", "and", "a", "že", "und", …), the first
// letter upper-case. Empty when no word is left: the project then keeps its own title.
std::string title_from_plan(std::string_view plan_title);

// The body of step "plan".
Status run_plan_step(AutoEdit& project, StepContext& ctx, StepRange range);

}  // namespace qb::autoedit
