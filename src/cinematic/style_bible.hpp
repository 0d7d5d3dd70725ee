// Module cinematic/ (subsystem 11): cinematic direction. This header: the style bible of a
// film-style production (its record and file are the production module's), and its creation by
// one AI call, brought into fixed value sets and fitted to the video type's
// media and the story's period, with a rule-made default film style whenever the answer is
// unusable, so that a production never stops here.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "production/style_bible.hpp"

namespace qb::production {
struct Production;
}

namespace qb::pipeline {
struct StageContext;
}

namespace qb::settings {
struct AppSettings;
}

namespace qb::cinematic {

// The record and its file belong to the production; the cinematic module makes the bible.
using production::load_style_bible;
using production::parse_style_bible;
using production::parse_style_bible_value;
using production::save_style_bible;
using production::style_bible_path;
using production::style_bible_to_json;
using production::StyleBible;

// ---------------------------------------------------------------- creation

// The five picture rules every bible starts its rules with.
std::span<const std::string_view> standard_picture_rules();

// Whether a medium is plausible for the story's year (none: a modern or timeless story).
bool medium_fits_year(std::string_view medium, std::optional<int> story_year);

// The brief the model writes the bible from (the system text of the call).
std::string style_bible_brief();
// The five request lines: topic, title, format with its media, research and script.
std::string style_bible_request(const production::Production& production);
// The strict answer schema: twenty properties (every field but `method`), all required.
nlohmann::json style_bible_schema();

// Brings an answer into the value sets and lengths of the record; `method` becomes "llm".
StyleBible normalize_style_bible(StyleBible bible);
// Replaces a medium that the production's format does not list, or that does not fit the story
// year, by the format's first medium that fits (else its first), with that medium's description,
// graphics language and grade; logs the switch.
StyleBible fit_medium_to_format(StyleBible bible, const production::Production& production, const agents::LogSink& log);
// Gives documentary and story productions their profile palette as graphics language.
StyleBible apply_format_graphics_palette(StyleBible bible, const production::Production& production);
// The rule-made bible used when the AI answer cannot be used.
StyleBible default_film_style_bible(const production::Production& production, const agents::LogSink& log);

// One model call and the steps above; never fails. A failed call or an unusable answer logs one
// line and gives the default film style; a cancelled call gives it silently.
StyleBible create_style_bible(const agents::AgentContext& agent, const production::Production& production);

// The style bible of the stage's production as a value: the stored one unchanged, or else a new
// one (the run's profile asks the model), stored (a failed store is logged and the new one still
// used) with its grade written into the production's grade overrides.
json::Any ensure_style_bible(pipeline::StageContext& ctx, const settings::AppSettings& profile);

}  // namespace qb::cinematic
