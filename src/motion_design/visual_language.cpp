// The table of visual languages and the choice of a production's language.
#include "motion_design/visual_language.hpp"

#include <bit>
#include <limits>
#include <map>
#include <string>

#include "base/base.hpp"
#include "base/text.hpp"
#include "motion_design/keywords.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"
#include "styles/styles.hpp"

namespace qb::motion_design {

namespace {

using namespace std::string_view_literals;

// The table below stores only spans into these lists, so they need static storage; a list built
// inside a function would leave its row pointing at dead memory.
constexpr std::array studio_components = {
    "globe3d"sv,      "numberWorld"sv,     "dataTowers"sv,      "depthCards"sv, "webArticle"sv,
    "searchScreen"sv, "versusPortraits"sv, "blueprintScene"sv,  "orbitScene"sv, "networkScene"sv,
    "timeTunnel"sv,   "isometricScene"sv,  "illustratedScene"sv};
constexpr std::array cinema_components = {
    "filmIntro"sv,      "portraitTitle"sv, "newspaperFront"sv,   "evidenceTable"sv,   "mapPieces"sv,    "filmTitle"sv,
    "cinematicTitle"sv, "quoteScene"sv,    "illustratedScene"sv, "archiveClipping"sv, "horizonScene"sv, "timeTunnel"sv};
constexpr std::array neon_components = {"filmTitle"sv,    "quoteScene"sv,      "searchScreen"sv, "versusPortraits"sv,
                                        "networkScene"sv, "isometricScene"sv,  "numberWorld"sv,  "dataTowers"sv,
                                        "glitchText"sv,   "illustratedScene"sv};
constexpr std::array blueprint_components = {"sketchDiagram"sv, "blueprintScene"sv, "isometricScene"sv,
                                             "processFlow"sv,   "dataTowers"sv,     "filmTitle"sv};
constexpr std::array chalk_components = {"sketchDiagram"sv, "illustratedScene"sv, "quoteScene"sv, "particleCount"sv,
                                         "comicPanel"sv};
constexpr std::array archive_components = {
    "classifiedDoc"sv, "newspaperFront"sv, "corkBoard"sv,    "idCard"sv,    "archiveClipping"sv, "filmTitle"sv,
    "quoteScene"sv,    "documentReveal"sv, "calendarDate"sv, "mapPieces"sv, "illustratedScene"sv};
constexpr std::array sketch_components = {"sketchDiagram"sv, "illustratedScene"sv, "quoteScene"sv,
                                          "comicPanel"sv,    "archiveClipping"sv,  "mapPieces"sv};
constexpr std::array paper_components = {"paperCollage"sv, "corkBoard"sv,     "archiveClipping"sv, "illustratedScene"sv,
                                         "quoteScene"sv,   "sketchDiagram"sv, "calendarDate"sv};
constexpr std::array editorial_components = {
    "editorialSpread"sv, "newspaperFront"sv,  "webArticle"sv,       "portraitTitle"sv, "quoteScene"sv,
    "filmTitle"sv,       "archiveClipping"sv, "illustratedScene"sv, "dataTowers"sv,    "barChart"sv};
constexpr std::array swiss_components = {"editorialSpread"sv, "quoteScene"sv,     "filmTitle"sv,    "dataTowers"sv,
                                         "statCounter"sv,     "isometricScene"sv, "sketchDiagram"sv};
constexpr std::array comic_components = {"comicPanel"sv, "illustratedScene"sv, "quoteScene"sv,
                                         "filmTitle"sv,  "paperCollage"sv,     "sketchDiagram"sv};
constexpr std::array iso_components = {"isometricScene"sv, "illustratedScene"sv, "sketchDiagram"sv, "dataTowers"sv,
                                       "processFlow"sv};
constexpr std::array clay_components = {"isometricScene"sv, "illustratedScene"sv, "quoteScene"sv, "sketchDiagram"sv,
                                        "dataTowers"sv};

// A row's position carries meaning: it feeds the jitter, decides ties, and row 0 is the fallback
// of visual_language_by_name. Moving a row can therefore change which language a production gets.
// Keep as many rows as visual_language_count says, since missing ones would be filled with empty
// names, which is_language_name would then accept.
const std::array<VisualLanguage, visual_language_count> table = {{
    {"studio", "Studio 3D", "Studio 3D", "dark premium studio: glossy 3D B-roll worlds, glass cards, soft glow",
     studio_components, false},
    {"cinema", "Filmový", "Cinematic",
     "cinematic documentary: warm-black frames, letterbox, elegant serif film titles, dust in light, restrained "
     "colour",
     cinema_components, false},
    {"neon", "Neon noir", "Neon noir",
     "neon noir: deep violet night, glowing magenta/cyan tubes, wide display type, scanlines", neon_components, false},
    {"blueprint", "Technický výkres", "Blueprint",
     "technical blueprint: blue drafting paper, white hairlines, mono labels, dimension lines", blueprint_components,
     false},
    {"chalk", "Tabule", "Chalkboard", "chalkboard: slate-green board, chalk handwriting and hand-drawn boiling lines",
     chalk_components, false},
    {"archive", "Archivní film", "Archive film",
     "archival film: sepia, film grain and scratches, typewriter labels, clippings and case files", archive_components,
     false},
    {"sketch", "Skica / nákres", "Sketch",
     "hand-drawn sketchbook: cream paper, pencil lines that draw themselves, handwriting, hatching", sketch_components,
     true},
    {"paper", "Papírová koláž", "Paper collage",
     "paper cut-out collage: torn paper layers, tape, ransom-note word strips, stop-motion", paper_components, true},
    {"editorial", "Magazín", "Magazine",
     "editorial magazine: newsprint white, huge serif headlines, red accent, columns and rules", editorial_components,
     true},
    {"swiss", "Švýcarský minimal", "Swiss minimal",
     "Swiss minimal: off-white, black grotesk, one strong red, strict grid, flat shapes", swiss_components, true},
    {"comic", "Komiks", "Comic", "comic / graphic novel: thick ink outlines, halftone, speech balloons, onomatopoeia",
     comic_components, true},
    {"iso", "Izometrický explainer", "Isometric explainer",
     "flat isometric explainer: pastel sky, isometric blocks, rounded type, little people", iso_components, true},
    {"clay", "Měkká hlína", "Soft clay", "soft clay 3D: warm pastel, puffy rounded cards, soft shadows, friendly",
     clay_components, true},
}};

// The languages a video type's profile favours, +3 each.
struct TypeLanguages {
    std::string_view profile_id;
    // Names must match rows of the table letter for letter. A misspelt one would not fail: the
    // scoring would create a new key that no row reads, and the bonus would be lost.
    std::initializer_list<std::string_view> languages;
};
const TypeLanguages type_languages[] = {
    {"news", {"editorial", "swiss", "studio"}},
    {"motivation", {"swiss", "editorial", "cinema", "neon"}},
    {"story", {"cinema", "comic", "sketch", "paper", "archive"}},
    {"facts", {"swiss", "iso", "editorial", "clay", "chalk", "paper"}},
    {"documentary", {"cinema", "archive", "editorial", "paper"}},
    {"mystery", {"cinema", "archive", "neon", "comic"}},
    {"top_list", {"swiss", "comic", "editorial", "neon", "clay"}},
    {"explainer", {"blueprint", "iso", "sketch", "swiss", "clay", "chalk"}},
};

// Topic keywords and the languages they favour, +2 each when any keyword is in the topic.
struct KeywordGroup {
    std::initializer_list<std::string_view> keywords;
    std::initializer_list<std::string_view> languages;
};
// Several hits within one group count once, but groups add up. A topic that hits both the history
// and the nuclear group gives archive and cinema 2 + 2 = 4 points each, more than the 3 of a
// matching profile.
const KeywordGroup keyword_groups[] = {
    // history
    {{"histor", "válk", " war", "století", "century", "král", "říš", "empire", "archiv", "194", "193", "192", "191",
      "195", "196", "197", "198"},
     {"archive", "cinema", "editorial", "paper"}},
    // how it works
    {{"jak funguje", "how ", "proč ", "why ", "věd", "scien", "technolog", "fyzik", "physic", "engine", "motor", "gps",
      "počítač", "computer"},
     {"blueprint", "iso", "sketch", "swiss", "chalk"}},
    // crime and mystery
    {{"zloč", "vražd", "crime", "murder", "záhad", "myster", "tajem", "secret", "špion", "spy", "zmizel"},
     {"cinema", "archive", "neon", "comic"}},
    // space
    {{"vesmír", "space", "planet", "raket", "satelit", "nasa", "hvězd"}, {"neon", "studio", "blueprint"}},
    // money
    {{"peníz", "peněz", "money", "ekonom", "finan", "firm", "business", "akci", "bank"}, {"swiss", "editorial", "iso"}},
    // nature, children, food
    {{"zvíř", "animal", "příro", "nature", "dět", "kid", "jídl", "food", "včel", "pes ", "kočk"},
     {"clay", "comic", "paper", "sketch"}},
    // health and body
    {{"zdraví", "health", "tělo", "body", "mozek", "brain", "spánek", "sleep"}, {"clay", "iso", "sketch"}},
    // nuclear and disaster
    {{"jadern", "nuclear", "černobyl", "radiac", "katastrof", "atom", "bomb"}, {"archive", "cinema", "blueprint"}},
};

// The penalties of the languages of the five most recent other productions.
constexpr double recent_penalties[] = {1000.0, 4.0, 2.5, 1.5, 1.0};

// Tells a known name from an unknown one, which visual_language_by_name cannot do because it
// answers studio for unknown text too.
bool is_language_name(std::string_view name) {
    for (const auto& language : table)
        if (language.name == name) return true;
    return false;
}

// The language the production's own prompt or instructions ask for, if any.
const VisualLanguage* requested_language(const production::Production& production) {
    std::string request = production.prompt;
    request += ' ';
    request += production.settings.instructions.value_or("");
    const std::string text = base::to_lower(request);
    // Rows are tried in table order, so among several requests the earlier row wins, not the
    // earlier mention: "language: comic, language: neon" gives neon.
    for (const auto& language : table) {
        const std::string label_cs = base::to_lower(language.label_cs);
        const std::string label_en = base::to_lower(language.label_en);
        // The prefix is part of each needle, so merely mentioning a language asks for nothing.
        // "grafika: " is tried only with the Czech label, while the identifier is accepted after
        // both "jazyk: " and "language: ". Labels are lower-cased because the searched text is.
        const std::string needles[] = {
            "jazyk: " + std::string(language.name),    "jazyk: " + label_cs,    "grafika: " + label_cs,
            "language: " + std::string(language.name), "language: " + label_en,
        };
        for (const auto& needle : needles)
            if (contains_keyword(text, needle)) return &language;
    }
    return nullptr;
}

}  // namespace

std::span<const VisualLanguage, visual_language_count> visual_languages() { return table; }

const VisualLanguage& visual_language_by_name(std::string_view name) {
    for (const auto& language : table)
        if (language.name == name) return language;
    return table[0];
}

std::uint64_t production_jitter_seed(std::string_view production_id) {
    const std::string digest = base::sha256_hex(production_id);
    std::uint64_t seed = 0;
    // Byte k of the digest is hex digits 2k and 2k+1; little-endian puts byte k at bits 8k.
    for (std::size_t k = 0; k < 8; ++k) {
        // The first hex digit is the high half of the byte. A digest starting "01ff" gives byte 0
        // = 1 and byte 1 = 255, so the low 16 bits of the seed are 255 * 256 + 1 = 65281. The cast
        // to 64 bits must come before the shift, which reaches 56 bits and would overflow an int.
        auto byte = static_cast<std::uint64_t>(base::hex_digit_value(digest[2 * k]) * 16 +
                                               base::hex_digit_value(digest[2 * k + 1]));
        seed |= byte << (8 * k);
    }
    return seed;
}

// Seed 1 and index 1 rotate to 32, which gives 32 / 1000 * 1.5 = 0.048. With 13 rows the largest
// rotation is 60 bits, so each row has its own. The jitter stays below a single bonus of 2 or 3
// points and mainly separates languages whose points are equal.
double visual_language_jitter(std::uint64_t seed, std::size_t index) {
    const auto rotated = std::rotl(seed, static_cast<int>((5 * index) % 64));
    return static_cast<double>(rotated % 1000) / 1000.0 * 1.5;
}

// Points are collected by name, since the rules, the style and the history all speak in names, and
// are then read out by table index. A documentary on a history topic gives cinema 3 + 2 = 5 before
// style and jitter; if the second latest other production used cinema, 4 is taken off and 1
// remains.
std::array<double, visual_language_count> visual_language_scores(const production::Production& production,
                                                                 std::string_view style_id,
                                                                 std::span<const HistEntry> history) {
    std::map<std::string, double, std::less<>> points;
    for (const auto& language : table) points[std::string(language.name)] = 0.0;

    const std::string_view profile_id = profiles::effective_video_type_profile(production).id;
    for (const auto& row : type_languages)
        if (row.profile_id == profile_id)
            for (auto name : row.languages) points[std::string(name)] += 3.0;

    // A style may name a language that is no row of the table; it is scored and never chosen.
    for (auto name : styles::style_visual_languages(style_id)) points[std::string(name)] += 2.0;

    // The spaces at both ends let keywords that carry one, such as " war" or "pes ", match at the
    // very start of the title or end of the prompt too.
    const std::string topic = base::to_lower(" " + production.title + " " + production.prompt + " ");
    for (const auto& group : keyword_groups) {
        if (contains_any_keyword(topic, group.keywords))
            for (auto name : group.languages) points[std::string(name)] += 2.0;
    }

    std::vector<std::string_view> recent;
    for (const auto& entry : history) {
        // The length of the penalty list also limits how many entries are remembered. The history
        // runs newest first, so position 0 is the latest other production; the production's own
        // entries are skipped and take up no position.
        if (recent.size() == std::size(recent_penalties)) break;
        if (entry.id != production.id) recent.push_back(entry.lang);
    }

    const std::uint64_t seed = production_jitter_seed(production.id);
    std::array<double, visual_language_count> scores{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& language = table[i];
        auto found = points.find(language.name);
        double score = (found == points.end() ? 0.0 : found->second) + visual_language_jitter(seed, i);
        // With no bonus anywhere, studio lies between -1 and 0.4985 and the others between 0 and
        // 1.4985, so it wins only when their jitters are low.
        if (language.name == "studio") score -= 1.0;
        // The loop goes on after a match, so a language used repeatedly collects each penalty: 4 +
        // 2.5 = 6.5 for the second and third latest entries. The first penalty dwarfs the bonuses
        // and in effect rules out the language used last.
        for (std::size_t position = 0; position < recent.size(); ++position)
            if (recent[position] == language.name) score -= recent_penalties[position];
        scores[i] = score;
    }
    return scores;
}

// Stops at the first source that answers. Because the history comes first, a request added to the
// prompt after the first design does not change a recognised language.
std::string_view choose_visual_language(const production::Production& production, std::string_view style_id,
                                        std::span<const HistEntry> history) {
    // A production keeps the language of its last design.
    for (const auto& entry : history) {
        if (entry.id != production.id) continue;
        // Hands out the table's own text of the name, not the history's, so the returned view
        // stays valid after the caller's history is gone.
        if (is_language_name(entry.lang)) return visual_language_by_name(entry.lang).name;
        // Only the newest entry of the production counts. If its language is unknown, older
        // entries are not searched and the choice falls through to the request and the scores.
        break;
    }
    if (const auto* requested = requested_language(production)) return requested->name;

    const auto scores = visual_language_scores(production, style_id, history);
    std::size_t best = 0;
    // Scores can be negative after penalties, so the search starts below any of them and the first
    // row is always taken as a candidate.
    double best_score = std::numeric_limits<double>::lowest();
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] > best_score) {
            best_score = scores[i];
            best = i;
        }
    }
    return table[best].name;
}

}  // namespace qb::motion_design
