// The texts AI pictures are made from, derived from the style bible so that every still of a
// production looks like one film: the style clause every prompt ends with (cleaned of the story's
// own subjects, so that the style never drags a motif into a picture that does not show it), the
// prompts of insert shots and scene stills, the colour grade of the edit, and the picture plan
// that image generation works from.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cinematic/style_bible.hpp"
#include "imagegen/art_plan.hpp"

namespace qb::production {
struct Production;
struct StoryScene;
}  // namespace qb::production

namespace qb::cinematic {

// The opening of insert and scene prompts for the bible's medium; empty for the photographic media.
std::string_view medium_prefix(std::string_view medium);
// How the single-frame sentence names the medium ("photograph" for the photographic media).
std::string_view medium_phrase(std::string_view medium);

// The lower-case words (four characters or more) of the continuity labels and the motifs,
// without a few generic words, sorted.
std::set<std::string> subject_words(const StyleBible& bible);
// Whether a word of `text` is a subject word, also as its plural with "s" or "es".
bool mentions_subject(std::string_view text, const std::set<std::string>& words);
// The light text without its clauses that name a subject of the story.
std::string light_without_subjects(const StyleBible& bible);
// The medium description with a story subject before its material words replaced by "everything".
std::string general_medium_description(const StyleBible& bible);
// Appends " Label: value." when the value is not blank (trailing full stops of it dropped).
void append_clause(std::string& buffer, std::string_view label, std::string_view value);
// Whether a continuity entry's label occurs in `lower_text` (already lower-cased) while its
// description is not already spelled out there.
bool continuity_applies(std::string_view entry, std::string_view lower_text);
// " Continuity: a; b." of the entries that apply to `text`; empty when none does.
std::string continuity_clause(const StyleBible& bible, std::string_view text);

// The framing sentence of vertical stills.
inline constexpr std::string_view framing_sentence =
    "Vertical 9:16 composition, single clear focal subject in the middle third, calm uncluttered areas at the top "
    "and bottom of the frame.";

// What every picture must and must not show.
inline constexpr std::string_view content_sentence =
    "Show exactly what is described and nothing more: only the people it names and exactly as many as it names (no "
    "extra figures, bystanders or background crowds), only the props it names – nothing added to fill the frame. "
    "Every object in its real period shape, size, material and colour, the same in every shot. Correct anatomy: two "
    "arms, two legs, five fingers per hand, natural joints and poses. Absolutely no text, letters, numbers, "
    "captions, signs with writing, logos, watermarks, borders or frames. No collage, no split screen, no "
    "cross-section or cutaway, no split view above and below the waterline, no picture-in-picture, no inset. "
    "Natural anatomy and hands. Not glossy, not oversaturated, no HDR glow, no plastic skin, no fantasy AI-art "
    "look.";

// The style sentence appended to every picture prompt of the production.
std::string style_clause(const StyleBible& bible);

// The colour grade of the bible's grade word, as ordered (name, value) pairs.
using production::grade_for_look;
// Adds the grade's pairs to `grade` where a name has no value yet.
template <class GradeMap>
void merge_grade_for_look(GradeMap& grade, const StyleBible& bible) {
    for (const auto& [name, value] : grade_for_look(bible)) grade.try_emplace(std::string(name), value);
}

// The prompt of one insert shot: the storyboard position of its scene, its position among the
// film shot's inserts, and the text.
struct InsertPrompt {
    std::size_t scene_index = 0;
    std::size_t insert_index = 0;
    std::string prompt;
    bool operator==(const InsertPrompt&) const = default;
};
// The prompts of the inserts still to be made of every film shot whose generated still exists:
// inserts whose pictures already lie on disk (a run of existing regular files) are skipped.
std::vector<InsertPrompt> insert_shot_prompts(const production::Production& production, const StyleBible& bible);

// A note that asks for one scene's picture to be made again.
struct PictureNote {
    std::string scene_id;
    std::string text;
    bool operator==(const PictureNote&) const = default;
};
// The prompt of one scene still; the note of the scene, if any, is added after its subject.
std::string scene_picture_prompt(const production::StoryScene& scene, const StyleBible& bible,
                                 std::optional<std::span<const PictureNote>> notes);

// The most generated stills one production gets.
inline constexpr std::size_t picture_budget = 34;

// The plan of the stills to make and the storyboard positions of the planned scenes.
struct PicturePlan {
    imagegen::Plan plan;
    std::vector<std::size_t> positions;
    bool operator==(const PicturePlan&) const = default;
};
// The stills of a film-style production, made from its storyboard and bible within the budget
// left by the stills already generated. Without notes the whole storyboard is planned; with
// notes (an empty list included) only the scenes they name.
PicturePlan plan_pictures_from_bible(const production::Production& production, const StyleBible& bible,
                                     std::optional<std::span<const PictureNote>> notes);

}  // namespace qb::cinematic
