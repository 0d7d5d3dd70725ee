// Person name forms: titles, Czech case endings, transcriptions and accent folding.
#include "assets/person_names.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.hpp"

namespace qb::assets {

// Entries must be lower case and free of full stops, because is_title_word lower-cases a word and
// drops its trailing dots before an exact comparison: "Dr." is found as "dr". The array size is
// part of the declaration in the header too, so a new entry changes both.
const std::array<std::string_view, 39> name_title_words = {
    "kapitán",   "kapitan",    "captain", "capt",     "prezident", "president", "generál",  "general",
    "plukovník", "colonel",    "major",   "doktor",   "dr",        "doctor",    "profesor", "professor",
    "prof",      "král",       "king",    "královna", "queen",     "sir",       "lord",     "lady",
    "papež",     "pope",       "premiér", "ministr",  "admirál",   "admiral",   "seržant",  "sergeant",
    "poručík",   "lieutenant", "pan",     "paní",     "mr",        "mrs",       "ms",
};

// The first row whose ending and length both fit wins, so "ovou" has to stand before "u":
// "Novákovou" loses four letters and gives "Novák", where the "u" row would leave "Novákovo". The
// minimum length keeps short surnames whole: "Hora" has four letters, fewer than the five the "a"
// row asks for.
const std::array<SurnameCaseEnding, 6> surname_case_endings = {{
    {"ovi", 7, 3},
    {"ovou", 8, 4},
    {"em", 6, 2},
    {"e", 5, 1},
    {"a", 5, 1},
    {"u", 5, 1},
}};

namespace {

// Decoding the whole text first lets the transcription steps look at neighbouring letters by
// index, which UTF-8 bytes would not allow. next_scalar advances the position itself, so the loop
// has no increment.
std::u32string name_scalars(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(base::next_scalar(text, pos));
    return out;
}

// The accented vowels are listed one by one because simple_lower changes only the case. The letter
// y counts as a vowel, which matters for a neighbouring "j" in the English transcription.
bool is_name_vowel(char32_t c) {
    static constexpr std::u32string_view vowels = U"aeiouyáéíóúůýě";
    return vowels.find(base::simple_lower(c)) != std::u32string_view::npos;
}

bool is_title_word(std::string_view word) {
    auto lower = base::to_lower(word);
    while (!lower.empty() && lower.back() == '.') lower.pop_back();
    return base::is_one_of(name_title_words, lower);
}

std::string joined_words(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, " ")); }

// The replacement of one character, upper-cased at its first character when the source is an
// upper-case letter.
void append_cased(std::string& out, std::u32string_view replacement, char32_t source) {
    // Only the first replaced letter decides the case, and only the first new letter takes it: "Č"
    // becomes "Ch", also inside a word written in capitals.
    bool upper = base::is_upper_case_letter(source);
    for (std::size_t i = 0; i < replacement.size(); ++i)
        base::append_utf8(out, i == 0 && upper ? base::simple_upper(replacement[i]) : replacement[i]);
}

// One step of a transcription: the replacement of the letter at a position (empty keeps the
// letter as written) and how many letters it stands for.
struct NameStep {
    std::u32string_view replacement;
    std::size_t consumed = 1;
};

// A name written anew letter by letter by `step`, each replacement upper-cased at its first
// character where the letter it replaces is upper case.
template <class Step>
std::string transcribe_name(std::string_view form, Step step) {
    const auto chars = name_scalars(form);
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        // The step receives the whole name and a position rather than one letter, so its rules can
        // depend on the letters before and after.
        const NameStep taken = step(std::u32string_view(chars), i);
        if (taken.replacement.empty())
            base::append_utf8(out, chars[i]);
        else
            append_cased(out, taken.replacement, chars[i]);
        // The count must be at least 1 or the loop would not end. A step that returns an empty
        // replacement must leave it at 1, since only the letter at the current position is copied.
        i += taken.consumed;
    }
    return out;
}

}  // namespace

std::vector<std::string> split_name_words(std::string_view name) {
    std::vector<std::string> words;
    for (auto piece : base::split_white(name)) {
        auto word =
            base::trim_scalars(piece, [](char32_t c) { return base::is_alphanumeric(c) || c == U'-' || c == U'\''; });
        // A dash or bracket standing alone between spaces is trimmed to nothing and must not count
        // as a word, because the later rules depend on the number of words.
        if (!word.empty()) words.emplace_back(word);
    }
    return words;
}

void push_name_form(std::vector<std::string>& forms, std::string form) {
    // A single word is refused as too vague a name, so "generál Novák" yields no form at all once
    // its title is gone. The same test drops the empty string that a name made only of titles
    // produces.
    if (base::split_white(form).size() < 2) return;
    for (const auto& entry : forms)
        if (base::ascii_iequals(entry, form)) return;
    forms.push_back(std::move(form));
}

std::vector<std::string> person_name_forms(std::string_view name) {
    auto words = split_name_words(name);
    // Only the run of titles at the start is skipped. A title word after the first kept word
    // stays, since it may be part of the name.
    auto first_kept = std::find_if(words.begin(), words.end(), [](const std::string& w) { return !is_title_word(w); });
    std::vector<std::string> rest(first_kept, words.end());

    std::vector<std::string> forms;
    push_name_form(forms, joined_words(rest));
    // With exactly two words the first and last are the whole name, which has just been added.
    if (rest.size() > 2) push_name_form(forms, rest.front() + " " + rest.back());
    // The surname steps below read the last word, so a name that consisted only of titles has to
    // leave here.
    if (rest.empty()) return forms;

    // This is a reference into rest, so assigning the stem to rest.back() below changes it as
    // well. The stem is therefore computed first, and the loop must not go on after the
    // assignment.
    const std::string& last = rest.back();
    auto lower = base::to_lower(last);
    auto lower_chars = base::scalar_count(lower);
    for (const auto& row : surname_case_endings) {
        // A row that fits by ending but not by length does not stop the search: the five letters
        // of "Novou" are too few for "ovou", yet enough for the "u" row.
        if (!lower.ends_with(row.ending) || lower_chars < row.min_chars) continue;
        auto written_chars = base::scalar_count(last);
        // The cut is made on the word as written, so its capitals survive. Its characters are
        // counted anew because the lower-cased copy need not have the same number, and the
        // comparison keeps the unsigned subtraction from wrapping below zero.
        std::string stem(base::first_scalars(last, written_chars >= row.cut_chars ? written_chars - row.cut_chars : 0));
        // Only the surname loses its ending; the first name stays as written, so "Nikity
        // Chruščova" gives "Nikity Chruščov".
        rest.back() = stem;
        push_name_form(forms, joined_words(rest));
        if (rest.size() > 2) push_name_form(forms, rest.front() + " " + stem);
        break;
    }
    return forms;
}

std::optional<std::string> english_name_transcription(std::string_view form) {
    auto out = transcribe_name(form, [](std::u32string_view chars, std::size_t i) -> NameStep {
        const char32_t letter = base::simple_lower(chars[i]);
        // An empty value marks the end of the name, so "c" or "j" as the last letter is handled
        // without reading past the text.
        const std::optional<char32_t> next =
            i + 1 < chars.size() ? std::optional<char32_t>(base::simple_lower(chars[i + 1])) : std::nullopt;
        switch (letter) {
            case U'c':
                // The pair has to be tested before the single "c", which would otherwise turn "ch"
                // into "tsh". Both letters are consumed together.
                if (next == U'h') return {U"kh", 2};
                return {U"ts"};
            case U'j': {
                // A "j" becomes "y" at the start of a word, after a vowel or before one: "Jelcin"
                // gives "Yeltsin" and "Andrej" gives "Andrey". Between two consonants, or at the
                // end after a consonant, it is kept.
                bool after_non_letter_or_vowel =
                    i == 0 || !base::is_alphabetic(chars[i - 1]) || is_name_vowel(chars[i - 1]);
                bool before_vowel = next && is_name_vowel(*next);
                if (after_non_letter_or_vowel || before_vowel) return {U"y"};
                return {};
            }
            case U'á': return {U"a"};
            case U'é':
            case U'ě': return {U"e"};
            case U'í':
            case U'ý': return {U"i"};
            case U'ó': return {U"o"};
            case U'ú':
            case U'ů': return {U"u"};
            case U'č': return {U"ch"};
            case U'ř': return {U"r"};
            case U'š': return {U"sh"};
            case U'ž': return {U"zh"};
            default: return {};
        }
    });
    // An unchanged name is reported as none, so the callers do not search the same words twice.
    if (out == form) return std::nullopt;
    return out;
}

std::vector<std::string> transliterated_name_forms(const std::vector<std::string>& forms) {
    std::vector<std::string> out;
    for (const auto& form : forms)
        if (auto english = english_name_transcription(form)) out.push_back(std::move(*english));
    return out;
}

std::vector<std::string> portrait_search_forms(std::string_view name) {
    auto forms = person_name_forms(name);
    // The transcriptions are built into a vector of their own before the loop starts, so appending
    // to forms inside it does not disturb the iteration. The written forms stay in front and are
    // tried first.
    for (auto& english : transliterated_name_forms(forms)) {
        bool known = std::any_of(forms.begin(), forms.end(),
                                 [&](const std::string& entry) { return base::ascii_iequals(entry, english); });
        if (!known) forms.push_back(std::move(english));
    }
    return forms;
}

std::string cyrillic_name_form(std::string_view form) {
    return transcribe_name(form, [](std::u32string_view chars, std::size_t i) -> NameStep {
        const char32_t letter = base::simple_lower(chars[i]);
        // The zero character stands for the end of the name and equals none of the letters
        // compared below.
        const char32_t next = i + 1 < chars.size() ? base::simple_lower(chars[i + 1]) : U'\0';
        switch (letter) {
            case U'a':
            case U'á': return {U"а"};
            case U'b': return {U"б"};
            case U'c':
                if (next == U'h') return {U"х", 2};
                return {U"ц"};
            case U'd':
            case U'ď': return {U"д"};
            case U'e':
            case U'é':
            case U'ě': return {U"е"};
            case U'f': return {U"ф"};
            case U'g':
            case U'h': return {U"г"};
            case U'i':
            case U'í': return {U"и"};
            case U'j':
                // The "j" and its vowel become one Cyrillic letter that takes its case from the
                // "j": "Jan" gives "Ян". Other vowels, accented ones included, leave "j" as "й"
                // and are transcribed on their own.
                if (next == U'a') return {U"я", 2};
                if (next == U'e') return {U"е", 2};
                if (next == U'o') return {U"ё", 2};
                if (next == U'u') return {U"ю", 2};
                return {U"й"};
            case U'k': return {U"к"};
            case U'l': return {U"л"};
            case U'm': return {U"м"};
            case U'n':
            case U'ň': return {U"н"};
            case U'o':
            case U'ó': return {U"о"};
            case U'p': return {U"п"};
            case U'r':
            case U'ř': return {U"р"};
            case U's': return {U"с"};
            case U't':
            case U'ť': return {U"т"};
            case U'u':
            case U'ú':
            case U'ů': return {U"у"};
            case U'v':
            case U'w': return {U"в"};
            case U'y':
            case U'ý': return {U"ы"};
            case U'z': return {U"з"};
            case U'č': return {U"ч"};
            case U'š':
                // As with "ch", the pair comes before the single letter: "Chruščov" gives
                // "Хрущов", where "š" alone would give "ш" followed by "ч".
                if (next == U'č') return {U"щ", 2};
                return {U"ш"};
            case U'ž': return {U"ж"};
            // Spaces, hyphens and letters without a rule, such as "x" and "q", pass through
            // unchanged, which keeps the number of words.
            default: return {};
        }
    });
}

std::string fold_accents(std::string_view text) {
    // Lower-casing comes first, so the table below needs only the small accented letters: "Ř"
    // arrives as "ř" and leaves as "r".
    const auto lower = base::to_lower(text);
    std::string out;
    out.reserve(lower.size());
    for (std::size_t pos = 0; pos < lower.size();) {
        char32_t c = base::next_scalar(lower, pos);
        switch (c) {
            case U'à':
            case U'á':
            case U'â':
            case U'ä': c = U'a'; break;
            case U'è':
            case U'é':
            case U'ê':
            case U'ë':
            case U'ě': c = U'e'; break;
            case U'ì':
            case U'í':
            case U'ï': c = U'i'; break;
            case U'ò':
            case U'ó':
            case U'ô':
            case U'ö': c = U'o'; break;
            case U'ù':
            case U'ú':
            case U'ü':
            case U'ů': c = U'u'; break;
            case U'ý': c = U'y'; break;
            case U'č': c = U'c'; break;
            case U'ď': c = U'd'; break;
            case U'ň': c = U'n'; break;
            case U'ř': c = U'r'; break;
            case U'š': c = U's'; break;
            case U'ť': c = U't'; break;
            case U'ž': c = U'z'; break;
            default: break;
        }
        base::append_utf8(out, c);
    }
    return out;
}

}  // namespace qb::assets
