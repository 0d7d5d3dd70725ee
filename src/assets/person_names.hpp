// The forms under which a person named in a script is looked up: the written name without its
// leading titles and Czech case ending, the English transcription of a Czech-transcribed name,
// its Cyrillic form and the folded form in which names and texts are compared. Pure text
// functions on the Unicode rules of base/text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::assets {

// Words that stand before a name and are no part of it, compared with a word lower-cased and
// stripped of its trailing full stops.
extern const std::array<std::string_view, 39> name_title_words;

// One Czech case ending of a surname: the ending, the length the lower-cased word must reach
// (in characters) and how many characters are cut.
struct SurnameCaseEnding {
    std::string_view ending;
    std::size_t min_chars;
    std::size_t cut_chars;
};
// Tried in this order; the first that fits is used.
extern const std::array<SurnameCaseEnding, 6> surname_case_endings;

// The words of a name: the runs between white space with everything but letters, digits,
// hyphens and apostrophes cut from both ends; empty runs are dropped.
std::vector<std::string> split_name_words(std::string_view name);

// Appends `form` when it has at least two words and no entry equals it with ASCII letters
// compared without case (every other character exactly).
void push_name_form(std::vector<std::string>& forms, std::string form);

// The forms of a written name: the name without leading titles, its first and last word (for
// three words or more), and both again with the surname's case ending cut. May be empty.
std::vector<std::string> person_name_forms(std::string_view name);

// The English transcription of a name in Czech transcription ("Chruščov" gives "Khrushchov");
// none when nothing changes.
std::optional<std::string> english_name_transcription(std::string_view form);

// The transcriptions of the forms that change, in order.
std::vector<std::string> transliterated_name_forms(const std::vector<std::string>& forms);

// The forms a portrait search tries: the name forms, then their new transcriptions.
std::vector<std::string> portrait_search_forms(std::string_view name);

// The Cyrillic form of a name form, for the Russian-language search; as many words as the form.
std::string cyrillic_name_form(std::string_view form);

// Lower-cased with the Czech, Slovak and common western accents removed (ã, å, î, ñ and others
// stay), the form in which names and texts are compared.
std::string fold_accents(std::string_view text);

}  // namespace qb::assets
