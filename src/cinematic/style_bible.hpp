// Module cinematic/ (subsystem 11): cinematic direction. This header: the style bible, the one
// visual world of a film-style production (medium, palette, light, lens, period, place, motifs,
// picture rules, grade, atmosphere, graphics look, title font, people, continuity sheet, music
// brief, hero object); its JSON form and its file "style_bible.json" in the production's folder;
// and its creation by one AI call, brought into fixed value sets and fitted to the video type's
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

namespace qb::production {
struct Production;
}

namespace qb::cinematic {

// Every field is a text or a list of texts; the member order is the key order of the file and
// the position order of the array form.
struct StyleBible {
    // One of the thirteen medium keys (agents::illustration_medium_table).
    std::string medium;
    // The medium and its materials in one sentence; never empty in a stored bible.
    std::string medium_desc;
    std::string palette;
    // The palette's colours, each "#" and six hexadecimal digits.
    std::vector<std::string> palette_hex;
    std::string light;
    std::string lens;
    // The period only (years or decade).
    std::string era;
    std::string place;
    std::vector<std::string> motifs;
    // What a picture must never show: the five standard picture rules first.
    std::vector<std::string> rules;
    // "warm", "cold", "mono", "sepia", "teal-orange" or "natural".
    std::string grade;
    // One to three atmosphere layers of the moving plates.
    std::vector<std::string> fx;
    // The look of the rare graphics: "cinema", "archive", "editorial", "neon", "tarnblue", "tarnpaper".
    std::string graphics_lang;
    std::string graphics_look;
    // "serif", "sans" or "typewriter".
    std::string title_font;
    // Full names of real persons of the story, at most three.
    std::vector<std::string> people;
    // "<short name>: <fixed look>" of each recurring anonymous character or place.
    std::vector<std::string> continuity;
    std::string music;
    // "llm" for a bible from the AI answer, "fallback" for the default film style.
    std::string method;
    // The one physical object the script keeps naming, with its fixed look; may be empty.
    std::string hero_object;
    // The script's own words for the hero object, lower case.
    std::vector<std::string> hero_words;
    bool operator==(const StyleBible&) const = default;
};
QB_JSON_RECORD(StyleBible);

// ---------------------------------------------------------------- record and file

// The pretty JSON text: two spaces per level, every key always written, raw UTF-8, no final
// line feed.
std::string style_bible_to_json(const StyleBible& bible);
// A bible from JSON text: an object by key (unknown keys skipped, missing ones empty) or an
// array by position. A repeated key, a wrong type (null included), more than 21 elements or
// anything but white space after the value make it unreadable.
json::Read<StyleBible> parse_style_bible(std::string_view text);
// The same reading of an already parsed value, such as an AI answer.
json::Read<StyleBible> parse_style_bible_value(const nlohmann::json& value);

// `data_dir`/productions/<id>/style_bible.json.
std::filesystem::path style_bible_path(const std::filesystem::path& data_dir, std::string_view production_id);
// The stored bible; none when the file is missing, unreadable or its `mediumDesc` is empty.
std::optional<StyleBible> load_style_bible(const std::filesystem::path& data_dir, std::string_view production_id);
// Writes the bible, creating the production's folder when needed. The text goes to a temporary
// name beside the file and is renamed over it, so that a failed or interrupted save leaves the
// previous bible whole instead of a torn file that would load as none.
Status save_style_bible(const std::filesystem::path& data_dir, std::string_view production_id, const StyleBible& bible);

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

// Lends loading, saving, creation and the colour grade of style bibles to the pipeline's stages.
// Call once at start.
void install_style_bible();

}  // namespace qb::cinematic
