// What a spoken line shows, by fixed Czech and English keyword rules: the situations of a line
// (a character acting, a place, a process, a number, a quote, a time, a document, a person, a
// piece of evidence, a question), the person's name it mentions, whether it speaks a number, and
// the three scene orderings of the content-mix planners. Keywords are stems matched as plain
// byte substrings of the fully lower-cased text; nothing here keeps state or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::production {
struct StoryScene;
}

namespace qb::motion_design {

// One situation; the codes are fixed, the names are the texts written into prompts.
enum class LineSituation : std::uint8_t {
    character = 0,
    place = 1,
    process = 2,
    number = 3,
    quote = 4,
    time = 5,
    document = 6,
    person = 7,
    evidence = 8,
    question = 9,
};

// "CHARACTER", "PLACE", ... for the prompts.
std::string_view line_situation_name(LineSituation situation);

// Whether the text mentions a number: an ASCII digit, or a number word of either language
// (tested on the lower-cased text without padding, so "sto " at the very end does not count).
bool text_has_number(std::string_view text);

// The text without the ASCII digits 0 to 9.
std::string strip_ascii_digits(std::string_view text);

// A word that can be part of a person's name: at least two characters, the first upper case,
// and at least one lower case (so acronyms are not).
bool is_name_word(std::string_view word);

// The first person's name in the text (in its own letter case): two adjacent name words that
// are not split by a clause break and are no place, or the word after a title such as
// "prezident" or "king".
std::optional<std::string> find_person_name(std::string_view text);

// The situations of a narration in test order (QUOTE, CHARACTER, PERSON, PROCESS, EVIDENCE,
// QUESTION, DOCUMENT, PLACE, TIME, NUMBER), each at most once.
std::vector<LineSituation> classify_narration(std::string_view narration);
// The same for a storyboard scene's narration.
std::vector<LineSituation> classify_line_situations(const production::StoryScene& scene);

// Whether the scene's footage moves: it has an asset whose candidate is not a still "image".
bool has_moving_footage(const production::StoryScene& scene);
// The length of a scene: its voice's duration when it is voiced, else its own `durationSec`.
double scene_seconds(const production::StoryScene& scene);

// Durations at 0.1 s resolution: seconds × 10 truncated to a signed 64-bit integer (NaN gives 0,
// values beyond the range the nearest end of it).
std::int64_t tenths_truncated(double seconds);

// Strict "comes before" relations between scene positions `i` and `j` of one storyboard, with
// `seconds` the scene lengths by position; callers sort positions with a stable sort.
// Numbers first, then the weaker footage match, then the shorter scene.
bool order_demote_candidates(std::span<const production::StoryScene> scenes, std::span<const double> seconds,
                             std::size_t i, std::size_t j);
// Scenes without moving footage first, then numbers, then the longer scene.
bool order_overlay_candidates(std::span<const production::StoryScene> scenes, std::span<const double> seconds,
                              std::size_t i, std::size_t j);
// The higher intensity (+0.3 with a number, +0.1 with moving footage) first, else the earlier.
bool order_break_candidates(std::span<const production::StoryScene> scenes, std::size_t i, std::size_t j);

}  // namespace qb::motion_design
