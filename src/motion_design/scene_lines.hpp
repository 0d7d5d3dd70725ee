// The texts both motion design calls build from a production: the head of a scene's line in the
// prompt (length, layout, footage, plan mark, narration and timed voice words), the pictures a
// scene already has, the line of a scene without footage, and the block of research facts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "motion_design/content_mix.hpp"

namespace qb::production {
struct Production;
struct StoryScene;
}  // namespace qb::production

namespace qb::motion_design {

// "[id] dur≈…s layout=… footage=…[ PLAN=…] | narration: … | words(index:text@sec): …".
std::string scene_line_head(const production::StoryScene& scene, std::optional<SceneMix> plan_mark);

// " PICTURES=person:<subject>,…[,still]" for the pictures of the production's image index made
// for the scene (portraits and cut-outs by subject, a repeated tag once, "still" for generated
// stills, insert shots no tag); empty when the scene has none. Reads the index of the published application state's
// data folder.
std::string scene_pictures_text(std::string_view production_id, std::string_view scene_id);
// The same for a given data folder.
std::string scene_pictures_text(const std::filesystem::path& data_dir, std::string_view production_id,
                                std::string_view scene_id);

// The line of a scene without footage: its head, " SITUATION=" with its situations joined by
// "+", and its pictures.
std::string bare_scene_line(const production::StoryScene& scene, const production::Production& production);
std::string bare_scene_line(const production::StoryScene& scene, const production::Production& production,
                            const std::filesystem::path& data_dir);

// "RESEARCH FACTS (…):" with the summary (600 characters) and up to 40 facts (260 characters
// each) that are not of low confidence, while the block is at most 5,000 bytes; empty without
// research.
std::string research_facts_block(const production::Production& production);

}  // namespace qb::motion_design
