// The keyword tables of spoken lines and the tests built on them.
#include "motion_design/line_situations.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "motion_design/keywords.hpp"
#include "production/storyboard.hpp"

namespace qb::motion_design {

namespace {

using namespace std::string_view_literals;

// Sorts spoken lines into situations by substring tests against fixed word tables, and orders
// scenes by what such tests find. classify_narration puts a blank at each end of the lower-cased
// line, so that a keyword with a blank at its edge, such as "sto ", can still match at the line's
// first or last word. The search for a person works on the original letter case instead, because
// capitals are what mark a name. The three orderings test the raw narration for a number and
// combine that with footage, match score, length or intensity.
constexpr std::array number_words = {
    "procent"sv, "tisíc"sv,    "milion"sv,   "miliard"sv,  "sto "sv,    "dva "sv,    "dvě "sv,
    "tři "sv,    "čtyři"sv,    "pět "sv,     "šest "sv,    "sedm "sv,   "osm "sv,    "devět "sv,
    "deset"sv,   "jedenáct"sv, "dvanáct"sv,  "patnáct"sv,  "dvacet"sv,  "třicet"sv,  "čtyřicet"sv,
    "padesát"sv, "polovin"sv,  "čtvrtin"sv,  "kilometr"sv, "metr"sv,    "sekund"sv,  "minut"sv,
    "hodin"sv,   "percent"sv,  "thousand"sv, "million"sv,  "billion"sv, "hundred"sv,
};

// Past-tense verbs of someone doing something.
constexpr std::array action_verbs = {
    "šel "sv,      "šla "sv,     "šli "sv,    "běžel"sv,    "utekl"sv,  "utíkal"sv,  "plaval"sv,   "přeplav"sv,
    "skočil"sv,    "spadl"sv,    "upadl"sv,   "zhroutil"sv, "zemřel"sv, "přežil"sv,  "pracoval"sv, "řekl"sv,
    "křičel"sv,    "zavolal"sv,  "odešel"sv,  "vrátil"sv,   "jel "sv,   "jela "sv,   "letěl"sv,    "bojoval"sv,
    "zachránil"sv, "našel"sv,    "ztratil"sv, "čekal"sv,    "seděl"sv,  "stál "sv,   "usnul"sv,    "probudil"sv,
    "rozhodl"sv,   "podepsal"sv, "vyšel"sv,   "vstoupil"sv, "potkal"sv, "pomohl"sv,  "zaútočil"sv, "zatkl"sv,
    "ukradl"sv,    "napsal"sv,   "plakal"sv,  "smál"sv,     "hádal"sv,  "slavil"sv,  "vyhrál"sv,   "prohrál"sv,
    "volal"sv,     "mluvil"sv,   "kráčel"sv,  "dorazil"sv,  "unikl"sv,  "schoval"sv, "walked"sv,   "ran "sv,
    "swam"sv,      "jumped"sv,   "fell"sv,    "survived"sv, "said"sv,   "shouted"sv, "called"sv,   "fought"sv,
    "escaped"sv,   "waited"sv,   "decided"sv,
};

// A leading blank ties a stem to the start of a word while its ending stays open, so " muž" also
// finds "muži". These words count as CHARACTER only in a line without a number; see
// classify_narration.
constexpr std::array people_words = {
    " muž"sv,    " žena"sv,   " dítě"sv,    " děti"sv,  " lidé"sv,   " lidi"sv,   "voják"sv,  "vojáci"sv, "dělník"sv,
    "lékař"sv,   "inženýr"sv, "policist"sv, "hasič"sv,  "kapitán"sv, "pilot"sv,   "vědec"sv,  "matka"sv,  "otec"sv,
    "chlapec"sv, "dívka"sv,   " man "sv,    " woman"sv, " people"sv, "soldier"sv, "doctor"sv, "worker"sv,
};

constexpr std::array process_words = {
    "funguje"sv, "fungov"sv,  "proces"sv, "krok"sv,    "nejdřív"sv, "postup"sv, "mechanism"sv, "princip"sv, "způsob"sv,
    "cyklus"sv,  "koloběh"sv, "vznik"sv,  "jak se "sv, "promění"sv, "works"sv,  "process"sv,   "step"sv,    "how "sv,
};

constexpr std::array evidence_words = {
    "našli"sv,    "nalezl"sv, "nalezen"sv,   "kapse"sv,     "kapsách"sv,    "kufr"sv,     "kufř"sv,    "aktovk"sv,
    "peněženk"sv, "klíč"sv,   "fotografi"sv, "fotku"sv,     "fotky"sv,      "důkaz"sv,    "předmět"sv, "průkaz"sv,
    "doklad"sv,   " pas "sv,  "pasu"sv,      "věci"sv,      "dopisy"sv,     "vstupenk"sv, "lístek"sv,  "found"sv,
    "evidence"sv, "wallet"sv, "pocket"sv,    "briefcase"sv, "belongings"sv, "clue"sv,
};

constexpr std::array question_words = {
    "záhad"sv, "nikdo neví"sv, "nikdo nevěděl"sv, "hledal"sv, "pátral"sv,  "vyhledáv"sv,
    "googl"sv, "otázk"sv,      "kdo byl"sv,       "kdo je"sv, "mystery"sv, "who was"sv,
};

constexpr std::array document_words = {
    "dopis"sv,   "zpráv"sv,  "novin"sv,  "dokument"sv,  "spis"sv,     "telegram"sv, "úřed"sv,  "tajn"sv,
    "hlášení"sv, "smlouv"sv, "letter"sv, "newspaper"sv, "document"sv, "report"sv,   "file "sv,
};

// Used in two ways: as written against the padded line, and with blanks removed in names_a_place,
// where the text has no padding.
constexpr std::array place_words = {
    "měst"sv,     "ulic"sv,   "vesnic"sv,  "budov"sv, "továrn"sv, "elektrárn"sv, "ostrov"sv,  "přístav"sv,  "nádraž"sv,
    "nemocnic"sv, "škol"sv,   " řek"sv,    " moř"sv,  "hory"sv,   " hor "sv,     "poušť"sv,   "lese"sv,     " les "sv,
    "letišt"sv,   "náměst"sv, "čtvrt"sv,   "city"sv,  "town"sv,   "street"sv,    "village"sv, "building"sv, "factory"sv,
    "island"sv,   "harbor"sv, "harbour"sv, "river"sv, "sea "sv,   "mountain"sv,  "airport"sv,
};

// "hodin", "minut" and "sekund" are number words too, so a line with one of them is both TIME and
// NUMBER.
constexpr std::array time_words = {
    "hodin"sv, "minut"sv, "sekund"sv,    "ráno"sv,     "večer"sv,  " noc"sv,   "rok "sv,     "roku"sv,
    "ledna"sv, "února"sv, "března"sv,    "dubna"sv,    "května"sv, "června"sv, "července"sv, "srpna"sv,
    "září"sv,  "října"sv, "listopadu"sv, "prosince"sv, "o den"sv,  "týden"sv,  "dní"sv,
};

// Used only to recognise a day of the month, as in "5. května", so that its digits do not count as
// a NUMBER.
constexpr std::array month_genitives = {
    "ledna"sv,    "února"sv, "března"sv, "dubna"sv, "května"sv,    "června"sv,
    "července"sv, "srpna"sv, "září"sv,   "října"sv, "listopadu"sv, "prosince"sv,
};

// Compared with their blanks removed.
constexpr std::array person_titles = {
    "prezident"sv, "generál"sv,  "major "sv,  "kapitán"sv, "plukovník"sv, "doktor"sv,
    "profesor"sv,  "král "sv,    "královn"sv, "papež"sv,   "premiér"sv,   "ministr"sv,
    "president"sv, "general "sv, "captain"sv, "king "sv,   "queen"sv,
};

// Two-word names that are places or institutions.
constexpr std::array not_person_pairs = {
    "new york"sv,      "hong kong"sv,   "los angeles"sv,   "bílý dům"sv,      "pearl harbor"sv,  "rudé právo"sv,
    "san francisco"sv, "jižní korea"sv, "severní korea"sv, "spojené státy"sv, "sovětský svaz"sv, "velká británie"sv,
};

// Indexed by the enum's numeric value, so the order must follow LineSituation: quote is 4 and
// finds "QUOTE". A new situation needs its name at the same position.
constexpr std::array situation_names = {"CHARACTER"sv, "PLACE"sv,    "PROCESS"sv, "NUMBER"sv,   "QUOTE"sv,
                                        "TIME"sv,      "DOCUMENT"sv, "PERSON"sv,  "EVIDENCE"sv, "QUESTION"sv};

std::string without_blanks(std::string_view word) {
    std::string out;
    for (char c : word)
        if (c != ' ') out += c;
    return out;
}

// The runs of consecutive ASCII digits, in text order.
std::vector<std::string_view> digit_runs(std::string_view text) {
    // The runs are views into the given text and are valid only as long as it lives. "8 dní v
    // 1969" gives "8" and "1969".
    std::vector<std::string_view> runs;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!base::is_ascii_digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && base::is_ascii_digit(text[i])) ++i;
        runs.push_back(text.substr(start, i - start));
    }
    return runs;
}

// Accepts 1000 to 1999 and 2000 to 2099. "1969" is a year, while "2150" and "500" are left to
// count as plain numbers.
bool is_year_run(std::string_view run) {
    return run.size() == 4 && (run[0] == '1' || (run[0] == '2' && run[1] == '0'));
}

// The word without the characters at either end that are neither letters, digits nor "-".
std::string_view trim_name_word(std::string_view word) {
    return base::trim_scalars(word, [](char32_t c) { return c == U'-' || base::is_alphanumeric(c); });
}

bool ends_clause(std::string_view word) {
    if (word.empty()) return false;
    char last = word.back();
    return last == ',' || last == '.' || last == ':' || last == ';';
}

// The whole word must equal the title: "prezident" matches but "prezidenta" does not. The second
// pass of find_person_name is looser and accepts endings.
bool is_person_title(std::string_view lower_word) {
    for (auto title : person_titles)
        if (without_blanks(title) == lower_word) return true;
    return false;
}

// The fixed pairs are compared as a whole, then the place stems are searched inside the pair. The
// stems lose their blanks first, because " moř" could not match at the start of an unpadded pair.
bool names_a_place(std::string_view lower_pair) {
    for (auto pair : not_person_pairs)
        if (pair == lower_pair) return true;
    for (auto word : place_words)
        if (contains_keyword(lower_pair, without_blanks(word))) return true;
    return false;
}

// A scene without an asset or without a score counts as 100, so order_demote_candidates puts it
// behind scenes with lower scores.
int match_score(const production::StoryScene& scene) {
    return scene.asset && scene.asset->match_score ? *scene.asset->match_score : 100;
}

// The total order of doubles: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
std::int64_t total_order_key(double value) {
    // For a negative value the shift yields all ones, and the mask flips every bit except the
    // sign, so a larger magnitude becomes a smaller integer. Positive values stay as they are.
    // -0.0 becomes -1 and +0.0 becomes 0, which puts them in order.
    auto bits = std::bit_cast<std::int64_t>(value);
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

}  // namespace

std::string_view line_situation_name(LineSituation situation) {
    return situation_names[static_cast<std::size_t>(situation)];
}

// The answer depends on the caller's padding: "bylo jich sto" is no number as raw narration, but
// is one when classify_narration passes it with blanks around it.
bool text_has_number(std::string_view text) {
    const std::string lower = base::to_lower(text);
    for (char c : lower)
        if (base::is_ascii_digit(c)) return true;
    return contains_any_keyword(lower, number_words);
}

// Removing single bytes cannot damage UTF-8 text, since the bytes of a multi-byte character are
// never ASCII digits.
std::string strip_ascii_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!base::is_ascii_digit(c)) out += c;
    return out;
}

bool is_name_word(std::string_view word) {
    if (word.empty()) return false;
    std::size_t pos = 0;
    const char32_t first = base::next_scalar(word, pos);
    // ASCII capitals are tested by range and other letters by their Unicode property, so "Čapek"
    // passes like "Jan". The lower-case test below works the same way and rejects "NASA".
    const bool upper = (first >= U'A' && first <= U'Z') || (first >= 0xC0 && base::has_uppercase_property(first));
    if (!upper) return false;
    if (base::scalar_count(word) < 2) return false;
    for (pos = 0; pos < word.size();) {
        const char32_t c = base::next_scalar(word, pos);
        if ((c >= U'a' && c <= U'z') || (c >= 0xAA && base::has_lowercase_property(c))) return true;
    }
    return false;
}

// Works in two passes. The first takes the earliest suitable pair of neighbouring name words; the
// second, reached only when no pair was found, looks for a title followed by one name word, as in
// "prezident Beneš".
std::optional<std::string> find_person_name(std::string_view text) {
    const auto words = base::split_white(text);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        // Trimming removes the punctuation, so the clause test below has to look at the untrimmed
        // words[i].
        const auto a = trim_name_word(words[i]);
        const auto b = trim_name_word(words[i + 1]);
        if (!is_name_word(a) || !is_name_word(b)) continue;
        // A name does not run across a clause break.
        if (ends_clause(words[i])) continue;
        // A capitalised title looks like a first name: "Prezident Beneš" must give "Beneš", not
        // the pair.
        if (is_person_title(base::to_lower(a))) return std::string(b);
        std::string pair = std::string(a) + " " + std::string(b);
        if (names_a_place(base::to_lower(pair))) continue;
        return pair;
    }
    // Titles are tried in table order, not text order, so with two titles in a line the one listed
    // earlier decides. If its first bearer has no name word after it, the search goes on with the
    // next title.
    for (auto title : person_titles) {
        const std::string stem = without_blanks(title);
        for (std::size_t i = 0; i < words.size(); ++i) {
            // A prefix test, so that inflected titles such as "prezidenta" are found as well.
            if (!base::to_lower(words[i]).starts_with(stem)) continue;
            // Only the first word that carries the title counts.
            if (i + 1 < words.size()) {
                const auto next = trim_name_word(words[i + 1]);
                if (is_name_word(next)) return std::string(next);
            }
            break;
        }
    }
    return std::nullopt;
}

std::vector<LineSituation> classify_narration(std::string_view narration) {
    // Without the added blanks, "šel " would miss a line that ends in "šel".
    const std::string line = " " + base::to_lower(narration) + " ";
    std::vector<LineSituation> found;
    auto add_if = [&](bool holds, LineSituation situation) {
        if (holds) found.push_back(situation);
    };
    add_if(contains_keyword(line, "\u201E") || contains_keyword(line, "\"") || contains_keyword(line, "citát"),
           LineSituation::quote);
    // An action verb is enough by itself. A word for people is not enough beside a number: "300
    // people were on board" is about the amount and does not become CHARACTER.
    add_if(contains_any_keyword(line, action_verbs) ||
               (contains_any_keyword(line, people_words) && !text_has_number(line)),
           LineSituation::character);
    // Takes the original narration, because the lower-cased line has no capitals left to find a
    // name by.
    add_if(find_person_name(narration).has_value(), LineSituation::person);
    add_if(contains_any_keyword(line, process_words), LineSituation::process);
    add_if(contains_any_keyword(line, evidence_words), LineSituation::evidence);
    add_if(contains_keyword(line, "?") || contains_any_keyword(line, question_words), LineSituation::question);
    add_if(contains_any_keyword(line, document_words), LineSituation::document);
    add_if(contains_any_keyword(line, place_words), LineSituation::place);

    // The runs point into line, which stays unchanged to the end of the method.
    const auto runs = digit_runs(line);
    bool has_year = false;
    for (auto run : runs) has_year = has_year || is_year_run(run);
    add_if(has_year || contains_any_keyword(line, time_words), LineSituation::time);

    // Years and days of the month belong to TIME, so they are passed over here. "5. května 1945"
    // yields TIME but not NUMBER: 5 is followed by a month and 1945 is a year run. The first run
    // that is neither settles it.
    bool number = false;
    for (auto run : runs) {
        if (is_year_run(run)) continue;
        if (run.size() <= 2) {
            bool date_day = false;
            for (auto month : month_genitives)
                date_day = date_day || contains_keyword(line, std::string(run) + ". " + std::string(month));
            if (date_day) continue;
        }
        number = true;
        break;
    }
    // The digits are taken out first, otherwise a year passed over above would make
    // text_has_number true again. Only number words can still count here.
    if (!number) number = text_has_number(strip_ascii_digits(line));
    add_if(number, LineSituation::number);
    return found;
}

std::vector<LineSituation> classify_line_situations(const production::StoryScene& scene) {
    return classify_narration(scene.narration);
}

bool has_moving_footage(const production::StoryScene& scene) {
    return scene.asset && scene.asset->candidate.kind != "image";
}

double scene_seconds(const production::StoryScene& scene) {
    return scene.voice ? scene.voice->duration_sec : scene.duration_sec;
}

std::int64_t tenths_truncated(double seconds) {
    const double tenths = seconds * 10.0;
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases
    // have to be answered before the cast.
    if (std::isnan(tenths)) return 0;
    // 2^63 is the first double beyond the range; everything from it on saturates.
    if (tenths >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (tenths <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(tenths);
}

// Lengths are compared in whole tenths, so 4.21 s and 4.29 s both count as 42 and tie. Such a tie
// returns false both ways, and the caller's stable sort keeps their order.
bool order_demote_candidates(std::span<const production::StoryScene> scenes, std::span<const double> seconds,
                             std::size_t i, std::size_t j) {
    const bool number_i = text_has_number(scenes[i].narration);
    const bool number_j = text_has_number(scenes[j].narration);
    if (number_i != number_j) return number_i;
    const int score_i = match_score(scenes[i]);
    const int score_j = match_score(scenes[j]);
    if (score_i != score_j) return score_i < score_j;
    return tenths_truncated(seconds[i]) < tenths_truncated(seconds[j]);
}

// The length test runs the opposite way to order_demote_candidates: here the longer scene wins.
// Both positions must be valid in scenes and in seconds.
bool order_overlay_candidates(std::span<const production::StoryScene> scenes, std::span<const double> seconds,
                              std::size_t i, std::size_t j) {
    const bool moving_i = has_moving_footage(scenes[i]);
    const bool moving_j = has_moving_footage(scenes[j]);
    if (moving_i != moving_j) return !moving_i;
    const bool number_i = text_has_number(scenes[i].narration);
    const bool number_j = text_has_number(scenes[j].narration);
    if (number_i != number_j) return number_i;
    return tenths_truncated(seconds[i]) > tenths_truncated(seconds[j]);
}

bool order_break_candidates(std::span<const production::StoryScene> scenes, std::size_t i, std::size_t j) {
    // Intensity 0.5 with a number gives 0.8 and comes before 0.6 with moving footage, which gives
    // 0.7. Comparing integer keys keeps the order consistent even if an intensity is NaN, which
    // plain double comparison would not.
    auto key = [&](std::size_t k) {
        const auto& scene = scenes[k];
        double value = scene.intensity;
        if (text_has_number(scene.narration)) value += 0.3;
        if (has_moving_footage(scene)) value += 0.1;
        return total_order_key(value);
    };
    const auto key_i = key(i);
    const auto key_j = key(j);
    if (key_i != key_j) return key_i > key_j;
    return i < j;
}

}  // namespace qb::motion_design
