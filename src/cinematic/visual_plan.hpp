// The visual plan of a production's storyboard: the script cut into short narration ideas, one
// "storyboard" call that chooses one primary visual per idea and the film's global look, and the
// code rules that check the answer (graphics only with a valid component, a picture for the
// hook, no three graphics in a row, portraits once per person, a bounded graphics share, sparse
// overlays, numbers and dates the narration says, real material before AI pictures, variety of
// repeated subjects) before the ideas become scenes beside the production's style bible.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "agents/storyboard.hpp"
#include "base/error.hpp"
#include "cinematic/style_bible.hpp"
#include "llm/llm.hpp"
#include "motion_design/catalog.hpp"
#include "production/production.hpp"
#include "production/script.hpp"
#include "production/storyboard.hpp"
#include "settings/settings.hpp"

namespace qb::cinematic {

// The extra block of the system prompt chosen by the quality tier.
enum class VisualPlanTier { none, motion, cinema };

// The two numbers the quality profile gives the plan.
struct VisualPlanParameters {
    std::size_t max_idea_words = 11;
    VisualPlanTier tier = VisualPlanTier::motion;
    bool operator==(const VisualPlanParameters&) const = default;
};

// From the settings' quality profile: its longest idea (at least 7 words) and the CINEMA block
// for premium footage, else MOTION from a video bonus of 10 on; without a profile 11 words and
// MOTION.
VisualPlanParameters visual_plan_parameters(const settings::AppSettings& settings);

// The sentences of a section text: a ".", "!", "?" or "…" followed by white space ends one when
// the next character is an upper-case letter, an ASCII digit or an opening quote; after a digit's
// full stop only an upper-case letter ends it. Trimmed, none empty.
std::vector<std::string> plan_sentences(std::string_view text);

// The ideas of the whole script in narration order: the section's beats when they spell its text,
// else its sentences, each cut to at most `max_words` words, with ideas of three words or fewer
// merged into a neighbour of the same section.
std::vector<agents::VisualIdea> cut_visual_ideas(const production::Script& script, std::size_t max_words);

// The graphic types in their fixed order, and the offered components of each.
inline constexpr std::array<std::string_view, 4> plan_graphic_types = {"map", "number", "quote_document", "timeline"};
using OfferedComponents = std::array<std::vector<std::string>, 4>;

// What the call is built of: the ideas, the offered components per type, every offered name once
// in order, and the request itself.
struct VisualPlanCall {
    std::vector<agents::VisualIdea> ideas;
    OfferedComponents offered;
    std::vector<std::string> names;
    llm::LlmRequest request;
};

// The request of the plan; Invalid "The script is empty." when the script gives no idea.
Result<VisualPlanCall> build_visual_plan_call(const settings::AppSettings& settings,
                                              const production::Production& production,
                                              const production::Script& script,
                                              std::span<const motion_design::CatalogComponent> catalogue);

// The scenes of the plan and the production's look.
struct VisualPlanResult {
    std::vector<production::StoryScene> scenes;
    StyleBible bible;
};

// The answer (null after a failed call) checked by the code rules into one scene per idea and
// the style bible; every change of the model's choice is logged. Never fails.
VisualPlanResult apply_visual_plan_answer(const VisualPlanCall& call, const nlohmann::json& answer,
                                          std::span<const motion_design::CatalogComponent> catalogue,
                                          const production::Production& production, const production::Script& script,
                                          const agents::LogSink& log);

// The whole plan: the call, its debug copy "visualplan", and the code rules. Fails with Invalid
// for an empty script, Cancelled at once for a cancelled job and Other with the stop message for
// a provider that refuses for account reasons; any other failed call plans from the script's
// own notes.
Result<VisualPlanResult> plan_visuals(const agents::AgentContext& agent, const production::Production& production,
                                      const production::Script& script,
                                      std::span<const motion_design::CatalogComponent> catalogue);

}  // namespace qb::cinematic
