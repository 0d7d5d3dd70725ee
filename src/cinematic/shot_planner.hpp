// The shot list of a film-style production turned into its storyboard: the lenient reading of the
// model's answer into scenes with their film-shot plans under the per-video limits, the planner
// that asks once, asks a second time with the reason of the rejection and falls back to a split
// by script sentences, and the test that stops a production when the AI provider refuses to work
// for account reasons (no credit, rejected sign-in).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "base/error.hpp"
#include "cinematic/shot_list.hpp"
#include "cinematic/style_bible.hpp"
#include "motion_design/catalog.hpp"
#include "production/script.hpp"
#include "production/settings.hpp"
#include "production/storyboard.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::cinematic {

// The stop message for a failed gateway call when the provider is out of credit or rejected the
// sign-in (a signed-out user and a blocked or unverified account included); none for any other
// failure, which the caller answers with its own fallback.
std::optional<std::string> classify_provider_error(const AppError& error);

// The answer of one shot-list call as scenes "sc1", "sc2", ..., each with its film-shot plan:
// every value checked against its fixed set or clamped, graphics through the graphic gate, and the
// limits on overlays, archive photos, inserts and AI pictures applied in answer order and then
// over the whole list. Never fails; anything but {"scenes": [...]} gives no scenes.
std::vector<production::StoryScene> plan_shots(const nlohmann::json& answer, const production::Script& script,
                                               std::span<const std::string> offered_components,
                                               std::span<const motion_design::CatalogComponent> catalogue,
                                               std::size_t min_graphics, std::size_t max_graphics,
                                               std::size_t picture_budget, const profiles::VideoTypeDirection& profile,
                                               const agents::LogSink& log);

// The share of the list's time spent on graphics (scenes whose plan names a component); 0 for an
// empty list or one without time.
double graphic_time_share(std::span<const production::StoryScene> scenes);

// The words of a text as compared with the script: split at white space, each piece reduced to
// its letters and digits and lower-cased (a piece of punctuation alone gives an empty word).
std::vector<std::string> word_sequence(std::string_view text);

// One shot-list call: the request with `extra_text` as a second part when given, the answer kept
// as the debug copy "shotlist" and read by plan_shots. A gateway error comes back unchanged.
Result<std::vector<production::StoryScene>> request_shot_list(
    const agents::AgentContext& agent, const ShotListCall& call, const std::optional<std::string>& extra_text,
    llm::LlmRole role, std::span<const motion_design::CatalogComponent> catalogue, const production::Script& script);

// The storyboard of a film-style production: the first call, a second one with the rejection when
// the first list is unusable, the split by script sentences when the second is too; the accepted
// list aligned with the script word for word and, in story and documentary formats, the hero
// object taken out of film shots whose line does not mention it. Fails with Cancelled when the job
// is cancelled during either call, with the stop message of classify_provider_error, or with
// "AI returned no shots.".
Result<std::vector<production::StoryScene>> plan_shot_list(
    const agents::AgentContext& agent, std::string_view idea, const production::ProductionSettings& settings,
    const production::Script& script, const styles::StylePreset& preset, const StyleBible& bible,
    std::span<const motion_design::CatalogComponent> catalogue,
    const ShotListEnvironment& environment = installed_shot_list_environment());

}  // namespace qb::cinematic
