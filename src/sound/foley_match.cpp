// Matching the sound library's words against the texts of a storyboard scene: one normalised
// form of every text, one word rule, the story's earliest year, and the score of a sound.
#include "sound/foley.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qb::sound {

namespace {

// Joins texts with single spaces, empty ones included.
std::string joined_by_spaces(std::span<const std::string> parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ' ';
        out += parts[i];
    }
    return out;
}

// An empty list gives false: a sound without avoid words is not excluded by them, while one that
// requires a preferred word but lists none never passes.
bool any_word(std::string_view text, std::span<const std::string> words) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return foley_has_word(text, w); });
}

// Counts list entries that occur, not occurrences: a keyword spoken three times counts once.
std::size_t count_words(std::string_view text, std::span<const std::string> words) {
    return static_cast<std::size_t>(
        std::count_if(words.begin(), words.end(), [&](const std::string& w) { return foley_has_word(text, w); }));
}

// Every run of exactly four ASCII digits from 1000 to 2100 in `text`, the smallest into `best`.
void earliest_year_in(std::string_view text, std::optional<std::int32_t>& best) {
    // Looks at digit runs as a whole, so "1920s" yields 1920 while "19205" yields nothing. The
    // caller passes the same `best` through several texts to get their common minimum.
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end - i == 4) {
            std::int32_t year = 0;
            for (std::size_t k = i; k < end; ++k) year = year * 10 + (text[k] - '0');
            if (year >= 1000 && year <= 2100 && (!best || year < *best)) best = year;
        }
        // Jumping to the end of the run keeps the last four digits of a longer number from being
        // read as a year.
        i = end;
    }
}

}  // namespace

// Lower-cases letters and digits and turns every other character into one space, with a space at
// both ends: "Shock-wave" becomes " shock wave ". Runs of spaces are not merged.
std::string foley_normalize(std::string_view text) {
    // The outer spaces let foley_has_word find the first and last word by the same pattern as the
    // others.
    std::string out = " ";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t begin = pos;
        const char32_t c = base::next_scalar(text, pos);
        if (base::is_alphanumeric(c))
            out += base::to_lower(text.substr(begin, pos - begin));
        else
            out += ' ';
    }
    out += ' ';
    return out;
}

// Expects `text` already normalised; `word` is normalised here. A plain word matches the beginning
// of words, so "exploz" finds "exploze". A leading "=" or a trailing space asks for a whole word:
// "=boom" does not match "boomerang".
bool foley_has_word(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    bool whole = false;
    if (word.front() == '=') {
        whole = true;
        word.remove_prefix(1);
    } else if (word.back() == ' ') {
        whole = true;
    }
    const std::string normalised = foley_normalize(word);
    // The view points into `normalised`, which must stay alive until the pattern is built.
    std::string_view core = normalised;
    while (!core.empty() && core.front() == ' ') core.remove_prefix(1);
    while (!core.empty() && core.back() == ' ') core.remove_suffix(1);
    // Catches words with nothing searchable in them, such as a lone "=", which would otherwise
    // match any space.
    if (core.empty()) return false;
    // The leading space ties the match to a word's start, so "art" is not found in "heart".
    std::string pattern = " ";
    pattern += core;
    if (whole) pattern += ' ';
    return text.find(pattern) != std::string_view::npos;
}

// Leaves story_year unset because it depends on all scenes; callers fill it in before scoring.
FoleyMatch foley_match_text(const production::StoryScene& scene) {
    std::string sfx;
    for (std::size_t i = 0; i < scene.sfx.size(); ++i) {
        if (i > 0) sfx += ' ';
        std::string name = scene.sfx[i];
        std::replace(name.begin(), name.end(), '_', ' ');
        sfx += name;
    }
    // The scene's effect names and search queries count as visual text, so they can satisfy the
    // picture-only tests too.
    const std::string parts[] = {
        scene.cine ? scene.cine->shot : std::string(),
        scene.cine ? joined_by_spaces(scene.cine->inserts) : std::string(),
        scene.visual,
        joined_by_spaces(scene.search_queries),
        sfx,
    };
    FoleyMatch match;
    match.narration = foley_normalize(scene.narration);
    match.visual = foley_normalize(joined_by_spaces(parts));
    match.intensity = scene.intensity;
    return match;
}

// Reads narration, visual text and the shot description, but not search queries or inserts. Empty
// when no year appears.
std::optional<std::int32_t> earliest_story_year(std::span<const production::StoryScene> scenes) {
    std::optional<std::int32_t> best;
    for (const auto& scene : scenes) {
        earliest_year_in(scene.narration, best);
        earliest_year_in(scene.visual, best);
        if (scene.cine) earliest_year_in(scene.cine->shot, best);
    }
    return best;
}

// Expects normalised text. The entries are mostly stems in two languages, matched at word
// beginnings.
bool explosion_keywords(std::string_view text) {
    static const std::string words[] = {
        "výbuch",         "vybuch",     "vybouch",   "exploz",   "explod",      "explosion",
        "detonac",        "detonat",    "blast",     "blew up",  "blown up",    "vyhodil do vzduchu",
        "shockwave",      "shock wave", "tlakov",    "fireball", "ohnivá koul", "ohniva koul",
        "mushroom cloud", "=boom",      "boom bass",
    };
    return any_word(text, words);
}

WordHits foley_word_hits(const Entry& sound, const FoleyMatch& match) {
    // Both texts begin and end with a space, so joining them cannot fuse two words or form a
    // phrase across the seam.
    const std::string all = match.narration + match.visual;
    if (any_word(all, sound.avoid)) return {};
    // A story without a known year passes this test.
    if (sound.min_year > 0 && match.story_year && *match.story_year < sound.min_year) return {};
    // Explosions sound only where the pictures show one.
    if (sound.category == "explosion" && !explosion_keywords(match.visual)) return {};
    if (sound.require_prefer && !any_word(all, sound.prefer)) return {};
    const std::size_t n = count_words(match.narration, sound.keywords);
    const std::size_t v = count_words(match.visual, sound.keywords);
    // Preferred words raise a score but cannot carry a sound alone; at least one keyword must
    // occur.
    if (n == 0 && v == 0) return {};
    const std::size_t p = count_words(all, sound.prefer);
    WordHits hits;
    // Each count is capped so that a long word list cannot dominate. Three preferred, two visual
    // and one narrated word give 3.0 + 2.4 + 1.0 = 6.4; the highest score is 9.6.
    hits.score = 1.5 * static_cast<double>(std::min<std::size_t>(p, 2)) +
                 1.2 * static_cast<double>(std::min<std::size_t>(v, 3)) +
                 static_cast<double>(std::min<std::size_t>(n, 3));
    hits.narration_hit = n > 0;
    return hits;
}

std::optional<std::string> pick_library_sound(std::span<const production::StoryScene> scenes, std::size_t index,
                                              const std::function<bool(std::string_view)>& accept) {
    return pick_library_sound(foley_library(), scenes, index, accept);
}

// Picks the best-scoring library sound that is not a hit for one scene, or nothing when none
// passes or the index is out of range.
std::optional<std::string> pick_library_sound(std::span<const Entry> library,
                                              std::span<const production::StoryScene> scenes, std::size_t index,
                                              const std::function<bool(std::string_view)>& accept) {
    if (index >= scenes.size()) return std::nullopt;
    FoleyMatch match = foley_match_text(scenes[index]);
    match.story_year = earliest_story_year(scenes);
    const Entry* chosen = nullptr;
    double chosen_score = 0.0;
    for (const auto& sound : library) {
        if (sound.kind == "hit") continue;
        const double score = foley_word_hits(sound, match).score;
        // Without a keyword in the pictures, one narrated word scores 1.0 and fails; two score 2.0
        // and pass, as does one word plus one preferred word at 2.5.
        const bool seen = any_word(match.visual, sound.keywords);
        // A sound that fits through the narration alone needs more than one word there.
        const bool passes = seen ? score > 0.0 : score >= 2.0;
        // The caller's test runs for every sound that passes the score, not just the final choice,
        // so it should not treat a call as a selection.
        if (!passes || !accept(sound.name)) continue;
        // The strict comparison leaves ties with the sound listed first in the library.
        if (!chosen || score > chosen_score) {
            chosen = &sound;
            chosen_score = score;
        }
    }
    if (!chosen) return std::nullopt;
    return chosen->name;
}

}  // namespace qb::sound
