// Person name forms: titles, Czech case endings, transcriptions and accent folding.
#include "assets/person_names.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.hpp"

namespace qb::assets {

const std::array<std::string_view, 39> name_title_words = {
    "kapitán",   "kapitan",    "captain", "capt",     "prezident", "president", "generál",  "general",
    "plukovník", "colonel",    "major",   "doktor",   "dr",        "doctor",    "profesor", "professor",
    "prof",      "král",       "king",    "královna", "queen",     "sir",       "lord",     "lady",
    "papež",     "pope",       "premiér", "ministr",  "admirál",   "admiral",   "seržant",  "sergeant",
    "poručík",   "lieutenant", "pan",     "paní",     "mr",        "mrs",       "ms",
};

const std::array<SurnameCaseEnding, 6> surname_case_endings = {{
    {"ovi", 7, 3},
    {"ovou", 8, 4},
    {"em", 6, 2},
    {"e", 5, 1},
    {"a", 5, 1},
    {"u", 5, 1},
}};

namespace {

std::u32string name_scalars(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(base::next_scalar(text, pos));
    return out;
}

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
    bool upper = base::is_upper_case_letter(source);
    for (std::size_t i = 0; i < replacement.size(); ++i)
        base::append_utf8(out, i == 0 && upper ? base::simple_upper(replacement[i]) : replacement[i]);
}

}  // namespace

std::vector<std::string> split_name_words(std::string_view name) {
    std::vector<std::string> words;
    for (auto piece : base::split_white(name)) {
        auto word =
            base::trim_scalars(piece, [](char32_t c) { return base::is_alphanumeric(c) || c == U'-' || c == U'\''; });
        if (!word.empty()) words.emplace_back(word);
    }
    return words;
}

void push_name_form(std::vector<std::string>& forms, std::string form) {
    if (base::split_white(form).size() < 2) return;
    for (const auto& entry : forms)
        if (base::ascii_iequals(entry, form)) return;
    forms.push_back(std::move(form));
}

std::vector<std::string> person_name_forms(std::string_view name) {
    auto words = split_name_words(name);
    auto first_kept = std::find_if(words.begin(), words.end(), [](const std::string& w) { return !is_title_word(w); });
    std::vector<std::string> rest(first_kept, words.end());

    std::vector<std::string> forms;
    push_name_form(forms, joined_words(rest));
    if (rest.size() > 2) push_name_form(forms, rest.front() + " " + rest.back());
    if (rest.empty()) return forms;

    const std::string& last = rest.back();
    auto lower = base::to_lower(last);
    auto lower_chars = base::scalar_count(lower);
    for (const auto& row : surname_case_endings) {
        if (!lower.ends_with(row.ending) || lower_chars < row.min_chars) continue;
        auto written_chars = base::scalar_count(last);
        std::string stem(base::first_scalars(last, written_chars >= row.cut_chars ? written_chars - row.cut_chars : 0));
        rest.back() = stem;
        push_name_form(forms, joined_words(rest));
        if (rest.size() > 2) push_name_form(forms, rest.front() + " " + stem);
        break;
    }
    return forms;
}

std::optional<std::string> english_name_transcription(std::string_view form) {
    const auto chars = name_scalars(form);
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        const char32_t source = chars[i];
        const char32_t letter = base::simple_lower(source);
        const std::optional<char32_t> next =
            i + 1 < chars.size() ? std::optional<char32_t>(base::simple_lower(chars[i + 1])) : std::nullopt;
        std::size_t consumed = 1;
        std::u32string_view replacement;
        switch (letter) {
            case U'c':
                if (next == U'h') {
                    replacement = U"kh";
                    consumed = 2;
                } else {
                    replacement = U"ts";
                }
                break;
            case U'j': {
                bool after_non_letter_or_vowel =
                    i == 0 || !base::is_alphabetic(chars[i - 1]) || is_name_vowel(chars[i - 1]);
                bool before_vowel = next && is_name_vowel(*next);
                if (after_non_letter_or_vowel || before_vowel) replacement = U"y";
                break;
            }
            case U'á': replacement = U"a"; break;
            case U'é':
            case U'ě': replacement = U"e"; break;
            case U'í':
            case U'ý': replacement = U"i"; break;
            case U'ó': replacement = U"o"; break;
            case U'ú':
            case U'ů': replacement = U"u"; break;
            case U'č': replacement = U"ch"; break;
            case U'ř': replacement = U"r"; break;
            case U'š': replacement = U"sh"; break;
            case U'ž': replacement = U"zh"; break;
            default: break;
        }
        if (replacement.empty())
            base::append_utf8(out, source);
        else
            append_cased(out, replacement, source);
        i += consumed;
    }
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
    for (auto& english : transliterated_name_forms(forms)) {
        bool known = std::any_of(forms.begin(), forms.end(),
                                 [&](const std::string& entry) { return base::ascii_iequals(entry, english); });
        if (!known) forms.push_back(std::move(english));
    }
    return forms;
}

std::string cyrillic_name_form(std::string_view form) {
    const auto chars = name_scalars(form);
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        const char32_t source = chars[i];
        const char32_t letter = base::simple_lower(source);
        const char32_t next = i + 1 < chars.size() ? base::simple_lower(chars[i + 1]) : U'\0';
        std::size_t consumed = 1;
        char32_t mapped = 0;
        switch (letter) {
            case U'a':
            case U'á': mapped = U'а'; break;
            case U'b': mapped = U'б'; break;
            case U'c':
                if (next == U'h') {
                    mapped = U'х';
                    consumed = 2;
                } else {
                    mapped = U'ц';
                }
                break;
            case U'd':
            case U'ď': mapped = U'д'; break;
            case U'e':
            case U'é':
            case U'ě': mapped = U'е'; break;
            case U'f': mapped = U'ф'; break;
            case U'g':
            case U'h': mapped = U'г'; break;
            case U'i':
            case U'í': mapped = U'и'; break;
            case U'j':
                consumed = 2;
                if (next == U'a')
                    mapped = U'я';
                else if (next == U'e')
                    mapped = U'е';
                else if (next == U'o')
                    mapped = U'ё';
                else if (next == U'u')
                    mapped = U'ю';
                else {
                    mapped = U'й';
                    consumed = 1;
                }
                break;
            case U'k': mapped = U'к'; break;
            case U'l': mapped = U'л'; break;
            case U'm': mapped = U'м'; break;
            case U'n':
            case U'ň': mapped = U'н'; break;
            case U'o':
            case U'ó': mapped = U'о'; break;
            case U'p': mapped = U'п'; break;
            case U'r':
            case U'ř': mapped = U'р'; break;
            case U's': mapped = U'с'; break;
            case U't':
            case U'ť': mapped = U'т'; break;
            case U'u':
            case U'ú':
            case U'ů': mapped = U'у'; break;
            case U'v':
            case U'w': mapped = U'в'; break;
            case U'y':
            case U'ý': mapped = U'ы'; break;
            case U'z': mapped = U'з'; break;
            case U'č': mapped = U'ч'; break;
            case U'š':
                if (next == U'č') {
                    mapped = U'щ';
                    consumed = 2;
                } else {
                    mapped = U'ш';
                }
                break;
            case U'ž': mapped = U'ж'; break;
            default: break;
        }
        if (mapped == 0)
            base::append_utf8(out, source);
        else
            base::append_utf8(out, base::is_upper_case_letter(source) ? base::simple_upper(mapped) : mapped);
        i += consumed;
    }
    return out;
}

std::string fold_accents(std::string_view text) {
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
