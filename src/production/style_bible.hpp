// The style bible of a production: the one visual world of a film-style production (medium,
// palette, light, lens, period, place, motifs, picture rules, grade, atmosphere, graphics look,
// title font, people, continuity sheet, music brief, hero object), its JSON form and its file
// "style_bible.json" in the production's folder. Its creation by the AI is the cinematic module's;
// every stage that reads or keeps the bible does so here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::production {

// Every field is a text or a list of texts; the member order is the key order of the file and
// the position order of the array form.
struct StyleBible {
    // One of the thirteen medium keys of the illustration media.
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
// The record of a value as the stages pass bibles on; of a value that does not read as one, only
// its grade word (an object's "grade" text), every other field at its default.
StyleBible style_bible_or_grade(const nlohmann::json& value);

// `data_dir`/productions/<id>/style_bible.json.
std::filesystem::path style_bible_path(const std::filesystem::path& data_dir, std::string_view production_id);
// The stored bible; none when the file is missing, unreadable or its `mediumDesc` is empty.
std::optional<StyleBible> load_style_bible(const std::filesystem::path& data_dir, std::string_view production_id);
// Writes the bible, creating the production's folder when needed. The text goes to a temporary
// name beside the file and is renamed over it, so that a failed or interrupted save leaves the
// previous bible whole instead of a torn file that would load as none.
Status save_style_bible(const std::filesystem::path& data_dir, std::string_view production_id, const StyleBible& bible);

// The colour grade of the bible's grade word, as ordered (name, value) pairs.
std::vector<std::pair<std::string_view, double>> grade_for_look(const StyleBible& bible);

}  // namespace qb::production
