// The storyboard's building blocks, shared by the storyboard writer, the visual plan and the
// shot-list planner: the script as prompt lines, the check of a scene list against its script,
// the re-spreading of the script's words over the scenes, the storyboard made by rules when the
// model fails; the cutting of narration into ideas; the scene made of one planned visual; and the
// closed vocabulary of the visual plan (illustration media, graphic components, place, date and
// name tags) with the small text rules around it. Everything here is a pure function of its
// inputs: no model call, no I/O, no log lines of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"
#include "production/script.hpp"
#include "production/storyboard.hpp"

namespace qb::production {
struct Production;
struct ResearchFact;
}  // namespace qb::production

namespace qb::agents {

// ---------------------------------------------------------------- scenes from a script

// The script's sections as prompt lines, "[id | purpose label | ~12.3s] text", one per section,
// joined with line breaks (the label and the blank before it only when the section has one).
std::string format_section_list(std::span<const production::ScriptSection> sections);

// Why a model's scene list does not fit its script: too few scenes for the script's length,
// fewer than four fifths of the script's words in the narrations, or mostly empty scenes (no
// narration, or video and picture scenes without searches). Nothing when the list is acceptable.
// `scene_sec` is the target length of one scene.
std::optional<std::string> check_storyboard_scenes(std::span<const production::StoryScene> scenes,
                                                   const production::Script& script, double scene_sec);

// Replaces every scene's narration by the script's own words: each scene gets a share of the
// words in proportion to its current narration's length, with the cut moved up to four words to
// a sentence end (else a clause end). Every word lands in exactly one scene, in order; every
// scene but the last keeps at least one word while later scenes can still get one each.
void fit_narration_to_script(std::span<production::StoryScene> scenes,
                             std::span<const production::ScriptSection> sections);

// The storyboard made without a model: each section's words cut into scenes at sentence ends
// once a scene is spoken for 0.8 × `scene_sec` (at commas after 1.4 ×), never leaving a tail
// under 2 s behind; the scenes are graphics with fixed defaults, numbered "sc1", "sc2", ...
// across the whole script.
std::vector<production::StoryScene> split_script_into_scenes(const production::Script& script, double scene_sec);

// ---------------------------------------------------------------- ideas

// Cuts one narration piece (its words) into ideas of at most `max_words` words, recursively at
// the best break near the middle: after a comma, colon, semicolon or dash, before a dash or an
// English or Czech conjunction. Every word lands in exactly one idea, in order. A maximum below
// 4 counts as 4.
std::vector<std::vector<std::string>> split_idea_words(std::span<const std::string> words, std::size_t max_words);

// The score of a break before word `i` (1 ≤ i < number of words): 6 for a punctuation break, 3
// before a conjunction, else 0, less the distance of `i` from the middle.
double idea_break_score(std::span<const std::string> words, std::size_t i);

// ---------------------------------------------------------------- visual items

// One narration idea of the visual plan, in narration order; idea n is "u<n>" in prompts and
// answers.
struct VisualIdea {
    // The id of the script section the idea comes from.
    std::string section_id;
    // The narration words of the idea.
    std::string text;
    // What the script writer wants seen; may be empty.
    std::string see;
    // The script writer's suggested visual type; may be empty.
    std::string visual;
    bool operator==(const VisualIdea&) const = default;
};

// The checked visual planned for one idea.
struct VisualItem {
    // "real_footage", "archive_photo", "portrait", "map", "number", "quote_document",
    // "timeline" or "ai_image".
    std::string type;
    // What must be visible.
    std::string subject;
    std::vector<std::string> queries;
    // The full name of a real person, for portraits.
    std::string person;
    // Who that person is; not carried into the scene.
    std::string role;
    // The brief of a generated picture.
    std::string ai_brief;
    // "wide", "medium", "close", "detail" or "aerial" as asked, but any text or empty.
    std::string framing;
    double focus_x = 0.5;
    double focus_y = 0.5;
    // The tag over the picture: "none", "place", "date", "placeDate" or "name", with its texts.
    std::string overlay_kind;
    std::string overlay_text;
    std::string overlay_sub;
    // The one word of the idea that carries its meaning.
    std::string keyword;
    // The motion component of a graphic, and its props; empty and null when there is none.
    std::string component;
    ::qb::json::Any props;
    // A second real shot of the same moment and its searches.
    std::string alt_subject;
    std::vector<std::string> alt_queries;
    // "event", "generic" or "imaginary".
    std::string reality;
    bool operator==(const VisualItem&) const = default;
};

// The storyboard scene of idea number `index` (from 0) with its planned visual, spoken for
// `duration_sec`. `look` is the plan's look, "real" or "illustrated": in a real-looking film a
// generated picture is briefed as a drawn illustration, so that it never passes for a photograph.
production::StoryScene scene_from_visual(std::size_t index, const VisualIdea& idea, const VisualItem& item,
                                         double duration_sec, std::string_view look);

// Turns a graphic into a picture: an archive photo when it has searches (its own, else its
// alternative shot's), a generated picture otherwise; the component and its props go.
void demote_to_picture(VisualItem& item);

// True for the visual types drawn as motion graphics: map, number, timeline and quote_document.
bool is_graphic_type(std::string_view type);

// The prompt line of idea number `n` (from 1): `u3 [s2] "text" | SEE: ... | SUGGESTED: ...`,
// the two notes only when given.
std::string idea_line(std::size_t n, const VisualIdea& idea);

// The texts of a JSON array of an answer: strings only, trimmed, cut to `max_chars` characters,
// those of at most one byte dropped, at most `max_count` of them. Anything but an array gives none.
std::vector<std::string> read_string_list(const nlohmann::json& value, std::size_t max_chars, std::size_t max_count);

// A plain copy of a section's beats.
std::vector<production::ScriptBeat> beats_copy(std::span<const production::ScriptBeat> beats);

// The framings of the items at `indices`, in that order, "medium" for an empty one; an index
// past the items is skipped.
std::vector<std::string> framings_of(std::span<const VisualItem> items, std::span<const std::size_t> indices);

// ---------------------------------------------------------------- looks and components

// One illustration medium: the look of generated pictures, with the style text of image prompts,
// the graphics language and the colour grade that the style bible takes from it.
struct IllustrationMedium {
    std::string_view key;
    std::string_view description;
    std::string_view graphics_language;
    std::string_view grade;
};

// The thirteen media, in table order.
std::span<const IllustrationMedium> illustration_medium_table();
// The medium of `key` (exact); the "film35" medium for any other key.
const IllustrationMedium& medium_entry(std::string_view key);

// The media a production of the effective video type `video_type` may use: the editorial
// illustration, the type's direction-profile media, then oil painting, engraving, papercraft and
// diorama, each once. An unknown type counts as explainer.
std::vector<std::string> illustration_media(std::string_view video_type);

// The motion components that may draw a graphic of `graphic_type`: its core components present
// in the catalogue, or only when none is, its fallback components present; empty for types
// without components.
std::vector<std::string> graphic_components(std::string_view graphic_type, std::span<const nlohmann::json> catalog);

// The component of a place, date or name tag: "corePlace" or "coreName" when the catalogue has
// it, else "lowerThird" when it has that, else none.
std::optional<std::string> tag_component(std::string_view kind, std::span<const nlohmann::json> catalog);

// The props of a tag drawn by `component`, with the texts as they are.
nlohmann::json tag_props(std::string_view kind, std::string_view text, std::string_view sub,
                         std::string_view component);

// What the graphics checks compare against: the research summary, each fact on its own line,
// then each script section's text on its own line.
std::string research_lines(const production::Production& production);

// A research fact as a prompt line: "- " and the first 220 characters of its text.
std::string research_fact_line(const production::ResearchFact& fact);

// The section's beats when their texts, joined, spell the section text (white space normalised,
// letter case and punctuation exact); none otherwise, and for a section without beats.
std::optional<std::vector<production::ScriptBeat>> beats_match_section_text(const production::ScriptSection& section);

// `text` without its years ("1945", "1940s", "(1945)"), joined with single spaces, with spaces,
// commas and dashes trimmed from the ends and no blank before a comma.
std::string strip_years(std::string_view text);

// The words by which two picture subjects are compared: the significant words of the subject
// without its years, each without trailing "s", none under 3 bytes and none of the generic words
// (man, soldier, people, scene, view, ...).
std::set<std::string> subject_words(std::string_view subject);

// Whether picture j shows nearly the subject of picture i: never for a graphic or portrait j;
// else at least two shared subject words that make at least 0.6 of the smaller subject.
bool similar_picture_subject(std::span<const VisualItem> items, std::size_t i, std::size_t j);

// The earlier pictures (indices below `i`, ascending) that show nearly the subject of picture i.
std::vector<std::size_t> similar_pictures(std::span<const VisualItem> items, std::size_t i);

}  // namespace qb::agents
