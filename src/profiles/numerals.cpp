/*
 * Turns runs of spoken Czech number words into single written tokens while the word timings stay
 * usable. Words are first cut into punctuation and a lower-cased core, and the lookup tables are
 * compared with that core only. A left-to-right scan then offers the current position to four
 * recognisers in a fixed order: ordinal, clock time, cardinal, age adjective. The first that
 * accepts tells how far its phrase reaches and what text replaces it; if none does, the word is
 * copied as it stands. The clock and cardinal recognisers share one phrase parser, a small state
 * machine that adds up units, tens, hundreds and multipliers.
 */
#include "profiles/numerals.hpp"

#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::profiles {

namespace {

// The class, not the value, decides which word may follow which in number_phrase_at. A compound is
// a finished number below one hundred in one word, such as "pětadvacet", so it behaves like a teen
// there and takes no further unit.
enum class WordClass { unit, teen, tens, compound, hundred, multiplier };

// For a hundred the class alone matters: number_phrase_at sets or multiplies by 100 itself and
// does not read the value.
struct NumberWord {
    WordClass word_class;
    std::uint64_t value = 0;
};

// The text must be written in lower case, because it is compared byte for byte with a lower-cased
// core.
struct Form {
    std::string_view text;
    std::uint64_t value;
};

// Every case and gender form that is recognised; no other.
constexpr Form unit_forms[] = {
    {"jeden", 1}, {"jedna", 1},  {"jedno", 1},  {"jedni", 1},   {"jedny", 1},  {"jednoho", 1}, {"jednomu", 1},
    {"jedné", 1}, {"jednou", 1}, {"jedním", 1}, {"jedněch", 1}, {"jedněm", 1}, {"jedněmi", 1}, {"dva", 2},
    {"dvě", 2},   {"dvou", 2},   {"dvěma", 2},  {"dvoum", 2},   {"tři", 3},    {"tří", 3},     {"třem", 3},
    {"třech", 3}, {"třemi", 3},  {"čtyři", 4},  {"čtyř", 4},    {"čtyřem", 4}, {"čtyřech", 4}, {"čtyřmi", 4},
    {"pět", 5},   {"pěti", 5},   {"šest", 6},   {"šesti", 6},   {"sedm", 7},   {"sedmi", 7},   {"osm", 8},
    {"osmi", 8},  {"devět", 9},  {"devíti", 9},
};

// 10 has its own two forms; 11 to 19 are also recognised with a final "i".
constexpr Form teen_forms[] = {
    {"deset", 10},   {"deseti", 10},   {"jedenáct", 11}, {"dvanáct", 12}, {"třináct", 13},    {"čtrnáct", 14},
    {"patnáct", 15}, {"šestnáct", 16}, {"sedmnáct", 17}, {"osmnáct", 18}, {"devatenáct", 19},
};

// Each also with a final "i".
constexpr Form tens_forms[] = {
    {"dvacet", 20},  {"třicet", 30},    {"čtyřicet", 40}, {"padesát", 50},
    {"šedesát", 60}, {"sedmdesát", 70}, {"osmdesát", 80}, {"devadesát", 90},
};

// The units that open an inverted compound ("pětadvacet"); for one both the written
// "jedenadvacet" and the common "jednadvacet" are read.
constexpr Form compound_units[] = {
    {"jeden", 1}, {"jedn", 1}, {"dva", 2},  {"tři", 3}, {"čtyři", 4},
    {"pět", 5},   {"šest", 6}, {"sedm", 7}, {"osm", 8}, {"devět", 9},
};

// Only "sto" can stand for 100 without a count. The other forms need a number in front of them, as
// in "dvě stě" or "pět set"; number_phrase_at enforces this.
constexpr std::string_view hundred_forms[] = {"sto", "sta", "stě", "set", "stem", "stech", "stům"};

// Matching is on the whole word, so the order of the rows is free. The values are not:
// number_phrase_at compares them to make sure that multipliers within one phrase go down in size.
constexpr Form multiplier_forms[] = {
    {"tisíc", 1'000},
    {"tisíce", 1'000},
    {"tisíci", 1'000},
    {"tisícem", 1'000},
    {"tisících", 1'000},
    {"tisícům", 1'000},
    {"milion", 1'000'000},
    {"milionu", 1'000'000},
    {"miliony", 1'000'000},
    {"milionů", 1'000'000},
    {"milionem", 1'000'000},
    {"milionech", 1'000'000},
    {"milión", 1'000'000},
    {"miliónu", 1'000'000},
    {"milióny", 1'000'000},
    {"miliónů", 1'000'000},
    {"miliarda", 1'000'000'000},
    {"miliardy", 1'000'000'000},
    {"miliard", 1'000'000'000},
    {"miliardu", 1'000'000'000},
    {"miliardách", 1'000'000'000},
    {"miliardám", 1'000'000'000},
};

// Ordinal stems in the order they are tried.
constexpr Form ordinal_stems[] = {
    {"prvn", 1},        {"druh", 2},      {"třet", 3},       {"čtvrt", 4},     {"pát", 5},       {"šest", 6},
    {"sedm", 7},        {"osm", 8},       {"devát", 9},      {"desát", 10},    {"jedenáct", 11}, {"dvanáct", 12},
    {"třináct", 13},    {"čtrnáct", 14},  {"patnáct", 15},   {"šestnáct", 16}, {"sedmnáct", 17}, {"osmnáct", 18},
    {"devatenáct", 19}, {"dvacát", 20},   {"třicát", 30},    {"čtyřicát", 40}, {"padesát", 50},  {"šedesát", 60},
    {"sedmdesát", 70},  {"osmdesát", 80}, {"devadesát", 90},
};
// "první", "třetí" decline softly; every other ordinal hard ("pátý", "pátého").
constexpr std::string_view soft_endings[] = {"í", "ím", "ího", "ímu", "ími", "ích"};
// An ending must equal all that is left after the stem. This is what lets short stems stand before
// longer ones that begin with the same letters.
constexpr std::string_view hard_endings[] = {"ý", "á", "é", "ou", "ém", "ým", "ého", "ému", "ými", "ých"};

// Genitive month names: a small ordinal before one of them is a date.
constexpr std::string_view month_names[] = {"ledna",    "února", "března", "dubna", "května",    "června",
                                            "července", "srpna", "září",   "října", "listopadu", "prosince"};

// Words after which an hour word and minutes read as a clock time.
constexpr std::string_view time_words[] = {"v",     "ve",    "po",   "do",     "od",    "asi",
                                           "kolem", "okolo", "před", "zhruba", "přesně"};
// Hours stop at twelve. In "v třináct třicet" the first word is not found here, so no clock time
// is formed and the two words are read as separate cardinals, 13 and 30.
constexpr Form hour_forms[] = {
    {"jedna", 1},   {"jednu", 1},     {"jedné", 1},      {"dvě", 2},      {"dvou", 2},
    {"tři", 3},     {"tří", 3},       {"čtyři", 4},      {"čtyř", 4},     {"pět", 5},
    {"pěti", 5},    {"šest", 6},      {"šesti", 6},      {"sedm", 7},     {"sedmi", 7},
    {"osm", 8},     {"osmi", 8},      {"devět", 9},      {"devíti", 9},   {"deset", 10},
    {"deseti", 10}, {"jedenáct", 11}, {"jedenácti", 11}, {"dvanáct", 12}, {"dvanácti", 12},
};

// Endings of age adjectives ("dvacetiletý"), tried in this order.
constexpr std::string_view age_endings[] = {"letý", "letého", "letému", "letém",  "letým", "letá",
                                            "leté", "letou",  "letí",   "letých", "letými"};

// Plain search for an exact match; the table length is deduced from the array, so a table can grow
// without any other change. An empty word matches nothing, as no table has an empty text.
template <std::size_t N>
std::optional<std::uint64_t> find_form(const Form (&forms)[N], std::string_view word) {
    for (const auto& form : forms)
        if (form.text == word) return form.value;
    return std::nullopt;
}

// A teen or tens word, also in its form with a final "i".
std::optional<NumberWord> classify_teen_or_tens(std::string_view word) {
    // Listed forms go first, so "deseti" is settled here and never needs its ending removed.
    if (auto value = find_form(teen_forms, word)) return NumberWord{WordClass::teen, *value};
    if (auto value = find_form(tens_forms, word)) return NumberWord{WordClass::tens, *value};
    // The letter is a single byte in UTF-8, so cutting one byte off the end cannot split an
    // accented character.
    if (word.ends_with('i')) {
        auto stem = word.substr(0, word.size() - 1);
        // "deset" has both its forms in the table. The test for more than 10 keeps a doubled
        // ending such as "desetii" from being read as 10.
        if (auto value = find_form(teen_forms, stem); value && *value > 10) return NumberWord{WordClass::teen, *value};
        if (auto value = find_form(tens_forms, stem)) return NumberWord{WordClass::tens, *value};
    }
    return std::nullopt;
}

// Expects a lower-cased word without outer punctuation and gives its class and value, or nothing.
// Simple words are looked up whole before the inverted compounds are taken apart.
std::optional<NumberWord> classify_number_word(std::string_view word) {
    if (auto value = find_form(unit_forms, word)) return NumberWord{WordClass::unit, *value};
    if (auto found = classify_teen_or_tens(word)) return found;
    for (const auto& unit : compound_units) {
        // The unit must be followed directly by the linking "a". substr at the very end of a word
        // gives an empty view and does not throw, so a word that is just the unit falls through
        // here. "jednadvacet" fails on "jeden", then matches "jedn" + "a" + "dvacet".
        if (!word.starts_with(unit.text) || word.substr(unit.text.size(), 1) != "a") continue;
        auto rest = word.substr(unit.text.size() + 1);
        // "pětadvacet" leaves "dvacet" after the link, which gives 5 + 20 = 25. A remainder that
        // is not a ten leaves the loop free to try the next unit.
        if (auto value = find_form(tens_forms, rest)) return NumberWord{WordClass::compound, unit.value + *value};
        // The same with a declined ten: "pětadvaceti" leaves "dvaceti", loses its final letter and
        // also gives 25.
        if (rest.ends_with('i'))
            if (auto value = find_form(tens_forms, rest.substr(0, rest.size() - 1)))
                return NumberWord{WordClass::compound, unit.value + *value};
    }
    if (base::is_one_of(hundred_forms, word)) return NumberWord{WordClass::hundred, 100};
    if (auto value = find_form(multiplier_forms, word)) return NumberWord{WordClass::multiplier, *value};
    return std::nullopt;
}

// Reads one ordinal word as stem plus ending. A number of two words, such as "dvacátého prvního",
// is put together by ordinal_at.
std::optional<std::uint64_t> parse_ordinal_word(std::string_view word) {
    for (const auto& stem : ordinal_stems) {
        // A stem that fits but leaves a wrong ending does not end the search. "sedmdesátý" first
        // meets "sedm", which leaves "desátý"; that is no ending, so the loop goes on to
        // "sedmdesát" with "ý" and returns 70.
        if (!word.starts_with(stem.text)) continue;
        auto ending = word.substr(stem.text.size());
        // The values 1 and 3 pick out "prvn" and "třet". Choosing one list by stem keeps mixed
        // forms, such as a hard ending on "prvn", from being accepted.
        bool soft = stem.value == 1 || stem.value == 3;
        if (soft ? base::is_one_of(soft_endings, ending) : base::is_one_of(hard_endings, ending)) return stem.value;
    }
    return std::nullopt;
}

// A word cut into what stands before its letters and digits, the letters and digits (lower-cased
// for comparison) and what follows them.
struct SplitWord {
    // Both views point into the text given to split_word, so that text must outlive them. The core
    // is an owned copy, as lower-casing makes new text.
    std::string_view prefix;
    std::string_view suffix;
    std::string core;
};

// "(Dvacet," becomes the prefix "(", the core "dvacet" and the suffix ",". Signs between two
// letters stay in the core, so a word like "dvacet-pět" keeps its hyphen and matches no table.
SplitWord split_word(std::string_view text) {
    std::size_t core_begin = std::string_view::npos;
    std::size_t core_end = 0;
    // There is no step in the loop header because next_scalar moves pos past the character it
    // reads. That also makes pos the end of the character just tested, which is what core_end
    // needs; here keeps its beginning.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t here = pos;
        if (base::is_alphanumeric(base::next_scalar(text, pos))) {
            if (core_begin == std::string_view::npos) core_begin = here;
            core_end = pos;
        }
    }
    // A word with no letter or digit becomes all prefix with an empty core. No recogniser accepts
    // an empty core, so such a word is copied and also breaks any phrase around it.
    if (core_begin == std::string_view::npos) return {text, {}, {}};
    return {text.substr(0, core_begin), text.substr(core_end),
            base::to_lower(text.substr(core_begin, core_end - core_begin))};
}

// What number_phrase_at hands to its two callers, which apply their own limits to the value before
// they accept it.
struct Phrase {
    std::uint64_t value = 0;
    // Index of the phrase's last word.
    std::size_t last = 0;
};

// Holds the input by reference and a parallel list of split words, so index i means the same word
// in both. Recognisers only read these two and return a proposal; run alone moves the position and
// builds the output. The input must stay alive and unchanged while a Scanner is in use.
class Scanner {
public:
    explicit Scanner(const std::vector<WordTiming>& words) : words_(words) {
        split_.reserve(words.size());
        for (const auto& word : words) split_.push_back(split_word(word.text));
    }

    // The order of the tests matters for clock times: with cardinals first, "v deset třicet" would
    // become "10" and "30" instead of "10:30". Context is looked up in the input and not in the
    // output, so a word that was already replaced can still serve as the word before the next one.
    // Each branch moves i forward by at least one, so the loop ends.
    std::vector<WordTiming> run() {
        std::vector<WordTiming> out;
        out.reserve(words_.size());
        for (std::size_t i = 0; i < words_.size();) {
            if (auto replaced = ordinal_at(i)) {
                i = push(out, i, *replaced);
            } else if (auto time = clock_time_at(i)) {
                i = push(out, i, *time);
            } else if (auto number = cardinal_at(i)) {
                i = push(out, i, *number);
            } else if (auto age = age_adjective_at(i)) {
                i = push(out, i, *age);
            } else {
                // The original word is copied, not its split form, so capitals and punctuation are
                // kept.
                out.push_back(words_[i]);
                ++i;
            }
        }
        return out;
    }

private:
    // A proposal from a recogniser: the index of the last word it covers and the new text without
    // outer punctuation, which push adds back.
    struct Replacement {
        std::size_t last = 0;
        std::string text;
    };

    const std::string& core(std::size_t i) const { return split_[i].core; }
    // A word with anything after its letters (a comma, a full stop) ends a phrase.
    bool ends_phrase(std::size_t i) const { return !split_[i].suffix.empty(); }

    // Replaces words first..last by one word with the first's prefix and the last's suffix;
    // returns where the scan goes on.
    std::size_t push(std::vector<WordTiming>& out, std::size_t first, const Replacement& replacement) const {
        auto last = replacement.last;
        // The new word runs from the start of the first word to the end of the last, with any
        // silence between them included. For "(dvacet pět)," the text is "(25),". Words inside the
        // phrase have no suffix to lose, because a suffix ends a phrase.
        out.push_back({words_[first].start, words_[last].end,
                       fmt::format("{}{}{}", split_[first].prefix, replacement.text, split_[last].suffix)});
        return last + 1;
    }

    // Reads the longest valid cardinal from start. current collects the group below the next
    // multiplier and total the groups already closed by one. In "dva tisíce pět set třicet",
    // current is 2, then total becomes 2000 and current 0; 5 turns into 500 and then 530, and the
    // result is 2530. A word that does not fit is left for the scan to look at on its own.
    std::optional<Phrase> number_phrase_at(std::size_t start) const {
        // after_unit also stands for a teen or a compound: the places below one hundred are full,
        // so only a hundred or a multiplier can follow. after_tens still has room for a unit.
        enum class State { after_unit, after_tens, after_hundreds, after_multiplier };
        auto first = classify_number_word(core(start));
        if (!first) return std::nullopt;
        std::uint64_t total = 0;
        std::uint64_t current = 0;
        // Starts at the highest value so that the first multiplier is accepted whatever its size.
        // Later ones must be smaller, so thousands, millions and thousand millions each count at
        // most once. As current stays below 10,000, the sum is far from the limit of 64 bits.
        std::uint64_t smallest_multiplier = std::numeric_limits<std::uint64_t>::max();
        State state = State::after_unit;
        // A lone multiplier ("tisíc", "milion") is a word, not a number.
        bool has_digit = true;
        switch (first->word_class) {
            case WordClass::unit:
            case WordClass::teen:
            case WordClass::compound:
                current = first->value;
                state = State::after_unit;
                break;
            case WordClass::tens:
                current = first->value;
                state = State::after_tens;
                break;
            case WordClass::hundred:
                // A bare "sta" or "set" at the beginning gives no number, since these forms need a
                // count before them.
                if (core(start) != "sto") return std::nullopt;
                current = 100;
                state = State::after_hundreds;
                break;
            case WordClass::multiplier:
                // A leading multiplier counts as one of its kind and goes straight into total, so
                // "tisíc pět" gives 1000 + 5 = 1005. With has_digit false, the phrase is dropped
                // unless another word joins it.
                total = first->value;
                smallest_multiplier = first->value;
                state = State::after_multiplier;
                has_digit = false;
                break;
        }
        std::size_t last = start;
        // The suffix of the previous word is checked before the next one is read. In "dvacet, pět"
        // the comma ends the phrase, which gives "20," and leaves "pět" as a word.
        for (std::size_t j = start + 1; j < words_.size() && !ends_phrase(j - 1); ++j) {
            auto word = classify_number_word(core(j));
            if (!word) break;
            // In both of these states the two lowest places of current are still empty, so adding
            // a number below one hundred cannot collide with one already there.
            bool after_big = state == State::after_hundreds || state == State::after_multiplier;
            bool fits = false;
            switch (word->word_class) {
                case WordClass::unit:
                    // A unit also joins a ten, as in "dvacet pět". After another unit or a teen it
                    // does not fit: "deset pět" is 10 followed by a separate 5.
                    if (after_big || state == State::after_tens) {
                        current += word->value;
                        state = State::after_unit;
                        fits = true;
                    }
                    break;
                case WordClass::tens:
                    if (after_big) {
                        current += word->value;
                        state = State::after_tens;
                        fits = true;
                    }
                    break;
                case WordClass::teen:
                case WordClass::compound:
                    if (after_big) {
                        current += word->value;
                        state = State::after_unit;
                        fits = true;
                    }
                    break;
                case WordClass::hundred:
                    // Directly after a multiplier there is no count for a hundred, so only "sto"
                    // is taken, as in "tisíc sto" for 1100.
                    if (state == State::after_multiplier && current == 0) {
                        if (core(j) == "sto") {
                            current = 100;
                            state = State::after_hundreds;
                            fits = true;
                        }
                    } else if (current >= 1 && current <= 99) {
                        current *= 100;
                        state = State::after_hundreds;
                        fits = true;
                    }
                    break;
                case WordClass::multiplier:
                    // A multiplier needs a count, so "milion tisíc" stops after the first word. In
                    // "dva miliony pět set tisíc", total is 2,000,000 when the last word adds 500
                    // times 1000, which gives 2,500,000.
                    if (word->value < smallest_multiplier && current != 0) {
                        total += current * word->value;
                        current = 0;
                        smallest_multiplier = word->value;
                        state = State::after_multiplier;
                        fits = true;
                    }
                    break;
            }
            if (!fits) break;
            // Reached only for a word that was accepted, so has_digit and last never take in the
            // word that stopped the loop. One accepted word is enough to make a leading multiplier
            // a real number.
            has_digit = true;
            last = j;
        }
        if (!has_digit) return std::nullopt;
        // What is left in current is the group below the last multiplier; it is 0 when the phrase
        // ends on one.
        return Phrase{total + current, last};
    }

    // "desátého" → "10.", "dvacátého prvního" → "21.", "pátého května" → "5." "května".
    std::optional<Replacement> ordinal_at(std::size_t i) const {
        auto value = parse_ordinal_word(core(i));
        if (!value) return std::nullopt;
        std::size_t last = i;
        // Only a round ten from 20 up can take a unit, so "desátý" stands alone. The punctuation
        // and range checks come before the next word is read.
        if (*value >= 20 && *value % 10 == 0 && !ends_phrase(i) && i + 1 < words_.size()) {
            // The second ordinal must be below 10. Otherwise the ten stays a number of its own and
            // the next word is read in the next round.
            if (auto unit = parse_ordinal_word(core(i + 1)); unit && *unit < 10) {
                *value += *unit;
                last = i + 1;
            }
        }
        // The month is only looked at and not included in last, so the scan copies it after the
        // number. last may already point to the unit, so the test is on the word after the
        // complete ordinal.
        bool before_month = !ends_phrase(last) && last + 1 < words_.size() && base::is_one_of(month_names, core(last + 1));
        // Without a month, small ordinals such as "druhý" stay words, while "desátý" becomes "10."
        // in any context.
        if (*value < 10 && !before_month) return std::nullopt;
        return Replacement{last, fmt::format("{}.", *value)};
    }

    // "v sedm třicet" → "v" "7:30".
    std::optional<Replacement> clock_time_at(std::size_t i) const {
        // The word before is required, because an hour word and a number side by side are not a
        // time by themselves. At index 0 there is no such word to read.
        if (i == 0 || !base::is_one_of(time_words, core(i - 1))) return std::nullopt;
        auto hour = find_form(hour_forms, core(i));
        if (!hour || ends_phrase(i) || i + 1 >= words_.size()) return std::nullopt;
        // The minutes may take several words: "v sedm třicet pět" reads 35 and gives "7:35". In
        // "po dvou tisících" the word after the hour is a lone multiplier, which is no phrase, so
        // the text is left to cardinal_at and becomes 2000.
        auto minutes = number_phrase_at(i + 1);
        // Zero is left out as well as anything from 60 up, so a larger number after an hour word
        // does not turn into minutes.
        if (!minutes || minutes->value < 1 || minutes->value > 59) return std::nullopt;
        // Minutes are padded to two digits, so "v deset pět" gives "10:05"; the hour is not
        // padded.
        return Replacement{minutes->last, fmt::format("{}:{:02}", *hour, minutes->value)};
    }

    // Numbers of 10 and more become digits; smaller ones only after "číslo" and its forms.
    std::optional<Replacement> cardinal_at(std::size_t i) const {
        auto phrase = number_phrase_at(i);
        if (!phrase) return std::nullopt;
        // The shared beginning covers "číslo", "čísla", "číslem" and the like. After one of them
        // "pět" becomes "5", while in "pět lidí" it stays a word.
        bool after_number_noun = i > 0 && core(i - 1).starts_with("čísl") && core(i - 1).size() >= 6;
        if (phrase->value < 10 && !after_number_noun) return std::nullopt;
        return Replacement{phrase->last, number_text(phrase->value)};
    }

    // "dvacetiletý" → "20letý"; units and hundreds stay words ("pětiletý", "stoletá").
    std::optional<Replacement> age_adjective_at(std::size_t i) const {
        // A view into the stored core, which does not change during the scan. No ending in the
        // list is the tail of another, so at most one can match and a failed stem can end the
        // search at once.
        std::string_view word = core(i);
        for (auto ending : age_endings) {
            if (!word.ends_with(ending)) continue;
            // The stem before the ending is read as one number word: "dvaceti" gives 20 and
            // "pětadvaceti" gives 25. For the plain verb "letí" the stem is empty, so the word
            // stays as it is.
            auto number = classify_number_word(word.substr(0, word.size() - ending.size()));
            if (!number || number->value < 10) return std::nullopt;
            auto kind = number->word_class;
            // Hundreds and multipliers pass the test for 10 and are stopped here by class. This
            // also keeps "tisíciletí", whose stem "tisíci" is a multiplier, from turning into a
            // number.
            if (kind != WordClass::teen && kind != WordClass::tens && kind != WordClass::compound) return std::nullopt;
            return Replacement{i, fmt::format("{}{}", number_text(number->value), ending)};
        }
        return std::nullopt;
    }

    // A reference, so building a Scanner copies no timed words; the views in split_ lead back into
    // the same list.
    const std::vector<WordTiming>& words_;
    std::vector<SplitWord> split_;
};

}  // namespace

// Numbers of up to four digits, years among them, are returned without a separator.
std::string number_text(std::uint64_t value) {
    auto digits = fmt::format("{}", value);
    if (value < 10'000) return digits;
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The separator goes where the count of digits still to come is a multiple of three, but
        // not in front of the first digit. For 12500 that is at i = 2 with three digits left,
        // which gives "12", the space and "500". The space takes two bytes in UTF-8, so it is
        // appended as a string and not as a character.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += "\u00A0";
        grouped += digits[i];
    }
    return grouped;
}

// The Scanner lives only for this call, so its reference to the input cannot outlast the list. The
// result is a new list, and an empty input gives an empty one.
std::vector<WordTiming> numbers_to_digits(const std::vector<WordTiming>& words) { return Scanner(words).run(); }

}  // namespace qb::profiles
