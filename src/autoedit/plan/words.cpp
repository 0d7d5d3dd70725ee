/*
 * Classifies single transcript words: whether one is too common to stress, which number it stands
 * for, and which stock footage query or icon suits it. Every lookup first reduces the word with
 * core_text, so surrounding punctuation does not matter, and compares in lower case, so table
 * entries must be lower case too. The functions keep no state, and a word that matches nothing
 * gives false or an empty optional.
 */
#include "autoedit/plan/plan.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <unicode/uchar.h>

#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

// Czech and English words too common to stress; "to" and "on" are words of both languages.
constexpr std::array<std::string_view, 94> stop_word_table = {
    "a",    "i",    "o",     "u",      "v",        "ve",      "na",    "se",     "si",    "je",     "jsou",    "to",
    "ten",  "ta",   "tohle", "tak",    "že",       "jak",     "pro",   "s",      "z",     "ze",     "za",      "do",
    "od",   "po",   "k",     "ke",     "vás",      "vám",     "nás",   "nám",    "my",    "vy",     "já",      "ty",
    "on",   "ona",  "ale",   "nebo",   "když",     "pokud",   "už",    "jen",    "jsem",  "jste",   "jsme",    "aby",
    "by",   "co",   "kde",   "který",  "která",    "které",   "jo",    "no",     "teda",  "prostě", "vlastně", "fakt",
    "taky", "také", "ještě", "přesně", "samotnou", "samotný", "celou", "tímhle", "tímto", "tomhle", "pod",     "nad",
    "vaše", "váš",  "naše",  "náš",    "the",      "an",      "of",    "and",    "is",    "are",    "you",     "we",
    "to",   "in",   "on",    "for",    "it",       "this",    "that",  "with",   "your",  "our",
};

// Only a whole word matches, and values are not combined: "sto" gives 100, but "sto pět" gives
// nothing.
struct NumberWordEntry {
    std::string_view word;
    double value;
};

constexpr std::array<NumberWordEntry, 12> number_word_table = {{
    {"dva", 2},
    {"dvě", 2},
    {"tři", 3},
    {"čtyři", 4},
    {"pět", 5},
    {"šest", 6},
    {"sedm", 7},
    {"osm", 8},
    {"devět", 9},
    {"deset", 10},
    {"sto", 100},
    {"tisíc", 1000},
}};

// A stem is compared with the start of a word, which lets one row cover many inflected endings.
// The array sizes below must equal their row counts: a larger size would add empty stems, and an
// empty stem matches every word.
struct StemEntry {
    std::string_view stem;
    std::string_view value;
};

// No stem is a prefix of another, so at most one matches.
constexpr std::array<StemEntry, 22> stock_stem_table = {{
    {"sociální", "woman scrolling instagram phone"},
    {"instagram", "scrolling instagram phone"},
    {"natáčen", "filming video camera crew"},
    {"kamer", "video camera filming"},
    {"postproduk", "video editing timeline"},
    {"střih", "video editing timeline"},
    {"scénář", "writing script notebook"},
    {"reklam", "social media ads phone"},
    {"zákazník", "happy customers shop"},
    {"klient", "business client meeting"},
    {"firm", "modern office team"},
    {"podnikatel", "entrepreneur working laptop"},
    {"konzultac", "business consultation meeting"},
    {"domluv", "business handshake meeting"},
    {"telefon", "smartphone in hand"},
    {"web", "website on laptop"},
    {"peníz", "counting money"},
    {"prodej", "online shopping checkout"},
    {"obsah", "content creator filming"},
    {"kancelář", "modern office"},
    {"kód", "programming code screen"},
    {"aplikac", "mobile app on phone"},
}};

constexpr std::array<StemEntry, 25> icon_stem_table = {{
    {"scénář", "file-text"},
    {"natáčen", "video"},
    {"video", "video"},
    {"kamer", "camera"},
    {"postproduk", "scissors"},
    {"střih", "scissors"},
    {"reklam", "megaphone"},
    {"sociální", "share-2"},
    {"instagram", "instagram"},
    {"zákazník", "users"},
    {"klient", "users"},
    {"firm", "building-2"},
    {"konzultac", "message-circle"},
    {"telefon", "phone"},
    {"e-mail", "mail"},
    {"email", "mail"},
    {"web", "globe"},
    {"peníz", "banknote"},
    {"korun", "banknote"},
    {"čas", "clock"},
    {"růst", "trending-up"},
    {"prodej", "shopping-cart"},
    {"obsah", "layout-grid"},
    {"strategi", "target"},
    {"nápad", "lightbulb"},
}};

// The percent sign counts as part of the word, so "50%." is trimmed to "50%" and not to "50".
bool keeps_in_core(char32_t c) {
    auto u = static_cast<UChar32>(c);
    return c == U'%' || u_isalpha(u) || u_isdigit(u);
}

template <std::size_t N>
std::optional<std::string_view> stem_value(const std::array<StemEntry, N>& table, std::string_view text) {
    // "Kameru," becomes "kameru", which starts with "kamer". The returned view points into the
    // static table, so it stays valid after this local string is gone.
    const std::string lower = base::to_lower(core_text(text));
    for (const auto& entry : table)
        if (std::string_view(lower).starts_with(entry.stem)) return entry.value;
    return std::nullopt;
}

}  // namespace

// Trims only the two ends. Characters inside stay, which is why the icon table needs both "e-mail"
// and "email". A text of nothing but punctuation gives an empty string.
std::string core_text(std::string_view text) {
    return std::string(base::trim_scalars(base::trim(text), keeps_in_core));
}

bool is_stop_word(std::string_view text) { return base::is_one_of(stop_word_table, base::to_lower(core_text(text))); }

// Reads digits first and number words second. "1 500 %" becomes "1500%" and then 1500, and "12,5"
// becomes 12.5. The percent sign is dropped, so the caller cannot tell 50 % from 50.
std::optional<double> is_number_word(std::string_view text) {
    const std::string core = core_text(text);
    std::string compact;
    bool has_digit = false;
    for (std::size_t pos = 0; pos < core.size();) {
        const std::size_t at = pos;
        const char32_t c = base::next_scalar(core, pos);
        // Plain and no-break spaces are skipped because they group thousands; from_chars would
        // stop at them.
        if (c == U' ' || c == U'\u00A0') continue;
        // A comma is read as a decimal point, so "1,000" gives 1, while "1,2,3" becomes "1.2.3"
        // and is rejected.
        if (c == U',') {
            compact.push_back('.');
            continue;
        }
        has_digit = has_digit || (c >= U'0' && c <= U'9');
        compact.append(core, at, pos - at);
    }
    if (has_digit) {
        while (!compact.empty() && compact.back() == '%') compact.pop_back();
        double value = 0.0;
        const char* first = compact.data();
        const char* last = compact.data() + compact.size();
        // A sign is already trimmed away as punctuation; from_chars reads no locale.
        auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
        // The whole text has to be consumed: "20x" stops at the "x" and gives no number, rather
        // than 20.
        if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
        return value;
    }
    const std::string lower = base::to_lower(compact);
    for (const auto& entry : number_word_table)
        if (entry.word == lower) return entry.value;
    return std::nullopt;
}

std::optional<std::string_view> stock_query_for_word(std::string_view text) {
    return stem_value(stock_stem_table, text);
}

std::optional<std::string_view> icon_for_word(std::string_view text) { return stem_value(icon_stem_table, text); }

}  // namespace qb::autoedit::plan
