// Choosing the lines of a film that get a one-off animation, and the cache keys of those
// animations and of every placed graphic.
#include "motion_design/bespoke_choice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "production/production.hpp"

namespace qb::motion_design {

namespace {

// Pairs a purpose word with its beat; several words may lead to the same beat.
struct BeatWord {
    std::string_view word;
    BespokeBeat beat;
};

// Words must be written as normalised_purpose leaves them, in lower case with underscores, since
// the lookup is an exact comparison. Keep the array size equal to the number of entries: a spare
// slot would hold an empty word with the first beat, and an empty purpose would then count as a
// hook.
constexpr std::array<BeatWord, 19> beat_words = {{
    {"hook", BespokeBeat::hook},         {"teaser", BespokeBeat::hook},     {"opening", BespokeBeat::hook},
    {"question", BespokeBeat::hook},     {"cold_open", BespokeBeat::hook},  {"turn", BespokeBeat::turn},
    {"peak", BespokeBeat::turn},         {"twist", BespokeBeat::turn},      {"reveal", BespokeBeat::turn},
    {"climax", BespokeBeat::turn},       {"stakes", BespokeBeat::turn},     {"conflict", BespokeBeat::turn},
    {"revelation", BespokeBeat::turn},   {"escalation", BespokeBeat::turn}, {"payoff", BespokeBeat::payoff},
    {"answer", BespokeBeat::payoff},     {"ending", BespokeBeat::payoff},   {"punchline", BespokeBeat::payoff},
    {"resolution", BespokeBeat::payoff},
}};

// Graphics that already carry a scene well: a one-off animation gains less over them.
constexpr std::array<std::string_view, 16> strong_graphics = {
    "idCard",         "globe3d",        "mapRoute",        "storyMap",        "corkBoard",     "mapPieces",
    "mdkInsetMap",    "webArticle",     "zoomReveal",      "classifiedDoc",   "evidenceTable", "portraitTitle",
    "documentReveal", "newspaperFront", "archiveClipping", "versusPortraits",
};

// Words of lines that explain a mechanism, a path, a place or a quantity (stems match any ending).
constexpr std::array<std::string_view, 59> diagram_keywords = {
    "through", "into",      "under",  "inside", "across",  "entered", "burst",   "pierc",  "sank",  "sink",
    "flood",   "crash",     "collid", "explod", "route",   "flew",    "flight",  "sailed", "map",   "miles",
    "km",      "feet",      "metres", "meters", "pounds",  "tons",    "percent", "%",      "deep",  "high",
    "wide",    "mechanism", "engine", "valve",  "skull",   "brain",   "heart",   "hull",   "orbit", "skrz",
    "přes",    "pod ",      "uvnitř", "potop",  "narazil", "trasa",   "letěl",   "letadl", "lodí",  "loď",
    "mapa",    "kilometr",  "metr",   "tun",    "procent", "lebk",    "mozek",   "srdce",  "trup",
};

// In seconds. A scene shorter than this is never chosen, however well it scores.
constexpr double min_scene_duration = 2.2;
// How far full-frame elements may take the graphics share above the requested one: with a share of
// 0.35 the limit is 0.43.
constexpr double share_slack = 0.08;

// Brings spelling variants to one form: " Cold-Open " and "cold open" both become "cold_open".
std::string normalised_purpose(std::string_view purpose) {
    std::string text = base::to_lower(base::trim(purpose));
    std::replace(text.begin(), text.end(), '-', '_');
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

// The size test must come first, as the unsigned subtraction would wrap around for a text shorter
// than the tail.
bool key_ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// For example 1.005 times 100 is slightly below 100.5 in binary; the small push lifts it over the
// half and the result is 1.01 instead of 1.
double round_to_hundredths(double value) {
    // A hair towards the half so that a half written in binary still goes away from zero.
    return std::round(value * 100.0 + (value >= 0 ? 1e-7 : -1e-7)) / 100.0;
}

// Length is counted in characters and not in bytes, so accented letters do not make a short word
// pass. The set keeps each word once, so repeating a word cannot raise a score.
std::set<std::string> long_words(std::string_view text) {
    std::set<std::string> words;
    for (auto& word : base::alphanumeric_words(base::to_lower(text)))
        if (base::scalar_count(word) >= 4) words.insert(std::move(word));
    return words;
}

// An empty id is refused as well, and so is any letter outside ASCII, because its bytes fall
// outside these ranges.
bool safe_scene_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

// There is no default case, so a compiler can warn when a new beat is left out. The names are part
// of the element's cache key: renaming one changes the keys of all its elements.
std::string_view beat_name(BespokeBeat beat) {
    switch (beat) {
        case BespokeBeat::hook: return "hook";
        case BespokeBeat::turn: return "turn";
        case BespokeBeat::payoff: return "payoff";
        case BespokeBeat::explain: break;
    }
    return "explain";
}

// Never answers explain, as no word in the table leads to it; choose_bespoke_elements uses that
// beat for lines where this finds none.
std::optional<BespokeBeat> parse_beat_name(std::string_view purpose) {
    const std::string text = normalised_purpose(purpose);
    for (const auto& entry : beat_words)
        if (entry.word == text) return entry.beat;
    return std::nullopt;
}

// The caller works out the flag over the whole film with parse_beat_name alone, so an "outro" does
// not block itself from becoming the payoff.
std::optional<BespokeBeat> beat_with_outro_fallback(std::string_view purpose, bool video_has_payoff) {
    if (auto beat = parse_beat_name(purpose)) return beat;
    if (video_has_payoff) return std::nullopt;
    const std::string text = base::to_lower(base::trim(purpose));
    if (text == "conclusion" || text == "outro") return BespokeBeat::payoff;
    return std::nullopt;
}

std::vector<BespokeCandidate> bespoke_candidates(const production::Production& production,
                                                 std::span<const MotionPlanEntry> plan) {
    std::vector<BespokeCandidate> out;
    if (!production.storyboard) return out;
    for (const auto& scene : production.storyboard->scenes) {
        BespokeCandidate candidate;
        candidate.scene_id = scene.id;
        candidate.purpose = std::string(base::trim(scene.purpose));
        // A scene's own purpose goes first; only a blank one is replaced by the purpose of the
        // script section it belongs to.
        if (candidate.purpose.empty() && production.script)
            for (const auto& section : production.script->sections)
                if (section.id == scene.section_id) {
                    candidate.purpose = section.purpose;
                    break;
                }
        candidate.narration = scene.narration;
        // The voice's length replaces the planned one wherever a voice exists.
        candidate.duration = scene.voice ? scene.voice->duration_sec : scene.duration_sec;
        if (const auto* entry = find_plan_entry(plan, scene.id)) {
            // Three things must hold for a scene to count as having a graphic: the key ends in
            // "|graphic", there is a component, and the first one is not a cinematicPlate.
            candidate.has_graphic = key_ends_with(entry->key, "|graphic") && !entry->components.empty() &&
                                    entry->components.front().name != "cinematicPlate";
            if (candidate.has_graphic)
                for (const auto& component : entry->components)
                    if (component.name != "ambientBackdrop") {
                        candidate.graphic_name = component.name;
                        break;
                    }
        }
        // Every scene is added, even one that can never be chosen, because choose_bespoke_elements
        // takes the index as the position in the film when it tests for neighbours.
        out.push_back(std::move(candidate));
    }
    return out;
}

// The base is 0 without a graphic, 2 over a strong one and 4 over another, and the words add at
// most 2, so the result lies between 0 and 6.
int bespoke_line_score(const BespokeCandidate& candidate) {
    int base = 0;
    if (candidate.has_graphic)
        base =
            std::find(strong_graphics.begin(), strong_graphics.end(), candidate.graphic_name) != strong_graphics.end()
                ? 2
                : 4;
    const std::string line = base::to_lower(candidate.narration);
    int hits = 0;
    // Keywords match anywhere in the line, also inside longer words, and overlapping stems each
    // count. "Through the skull" gives two hits, which is already the most that can matter.
    for (const auto keyword : diagram_keywords) hits += line.find(keyword) != std::string::npos ? 1 : 0;
    // Digits add one hit in total, however many numbers the line holds.
    if (std::any_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) ++hits;
    return base + std::min(hits, 2);
}

// Works in two passes over the ranked scenes: the first gives out full-frame elements within the
// graphics share, the second fills the remaining places with overlays from the scenes that did not
// fit.
std::vector<BespokeChoice> choose_bespoke_elements(std::span<const BespokeCandidate> candidates, std::size_t limit,
                                                   double graphics_share) {
    std::vector<BespokeChoice> chosen;
    if (limit == 0) return chosen;
    double total = 0.0;
    double used = 0.0;
    for (const auto& c : candidates) {
        total += std::max(c.duration, 0.0);
        if (c.has_graphic) used += std::max(c.duration, 0.0);
    }
    // Written as a negation so that a total that is not a number ends here too. It also guards the
    // division by total further down.
    if (!(total > 0.0)) return chosen;
    // Settled over all candidates before ranking, since one real payoff anywhere in the film turns
    // off the outro fallback for every scene.
    const bool has_payoff = std::any_of(candidates.begin(), candidates.end(), [](const BespokeCandidate& c) {
        return parse_beat_name(c.purpose) == BespokeBeat::payoff;
    });

    struct Ranked {
        std::size_t index;
        int score;
        std::optional<BespokeBeat> beat;
    };
    std::vector<Ranked> ranked;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        const auto beat = beat_with_outro_fallback(c.purpose, has_payoff);
        const int line = bespoke_line_score(c);
        // A scene without a beat needs a line score of at least 2, while one with a beat may enter
        // with 0. The negated comparison also refuses a duration that is not a number.
        if (!(c.duration >= min_scene_duration) || (!beat && line < 2)) continue;
        int score = line + (beat ? 1 : 0);
        // This takes back the beat's extra point for a hook without a graphic: with one keyword
        // hit it scores 1 + 1 - 1 = 1, where a turn would score 2.
        if (beat == BespokeBeat::hook && !c.has_graphic) --score;
        ranked.push_back({i, score, beat});
    }
    // The sort must be stable: scenes with equal scores keep storyboard order, so the same input
    // always gives the same choice.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });

    // The smaller index is taken from the larger because the unsigned difference would otherwise
    // wrap. A distance of 0 or 1 is refused, so at least one scene lies between two elements.
    const auto near_chosen = [&](std::size_t index) {
        return std::any_of(chosen.begin(), chosen.end(), [&](const BespokeChoice& c) {
            return (index > c.scene ? index - c.scene : c.scene - index) <= 1;
        });
    };
    // Holds pointers into ranked, which must not change from here on.
    std::vector<const Ranked*> set_aside;
    for (const auto& r : ranked) {
        if (chosen.size() >= limit) break;
        if (near_chosen(r.index)) continue;
        const auto& c = candidates[r.index];
        // A scene that has a graphic is already counted in used, so a full-frame element there
        // adds nothing to the share.
        if (!c.has_graphic) {
            // With 100 s in total, 30 s used and a limit of 0.43, a 12 s scene fits at 0.42 and a
            // 14 s scene is set aside at 0.44. The loop goes on after that, so a shorter scene of
            // lower rank may still fit.
            if ((used + c.duration) / total > graphics_share + share_slack) {
                set_aside.push_back(&r);
                continue;
            }
            used += c.duration;
        }
        chosen.push_back({r.beat.value_or(BespokeBeat::explain), r.index, true});
    }
    for (const auto* r : set_aside) {
        if (chosen.size() >= limit) break;
        // Tested again because scenes chosen after this one was set aside may now be its
        // neighbours. An overlay leaves the share as it is.
        if (near_chosen(r->index)) continue;
        chosen.push_back({r->beat.value_or(BespokeBeat::explain), r->index, false});
    }
    // Choices were made in order of score; the result goes back to storyboard order.
    std::sort(chosen.begin(), chosen.end(),
              [](const BespokeChoice& a, const BespokeChoice& b) { return a.scene < b.scene; });
    return chosen;
}

// Spreads seven times evenly from just after the start to just before the end. For 5 s in full
// frame they run from 0.12 to 4.88 in steps of about 0.79; an overlay's last time is 4.4.
std::vector<double> bespoke_still_times(double duration, bool full) {
    const double a = std::min(0.05 * duration, 0.12);
    const double s = std::max(duration - (full ? 0.12 : 0.6), 0.2) - a;
    std::vector<double> times;
    for (int k = 0; k <= 6; ++k) times.push_back(round_to_hundredths(a + k * s / 6.0));
    return times;
}

// The start is 12 % of the scene, at most half a second, and the rest is the length: 3 s gives
// 0.36 and 2.64, 10 s gives 0.5 and 9.5. The length never drops below one second.
OverlayTiming bespoke_overlay_timing(double duration) {
    const double start = std::min(0.12 * duration, 0.5);
    return {start, std::max(duration - start, 1.0)};
}

std::string bespoke_element_key(BespokeBeat beat, bool full, std::string_view line, double duration,
                                std::span<const std::string> palette_hex, std::string_view medium,
                                std::string_view language) {
    // Rounding to the half second keeps the key stable when the voice's length shifts a little:
    // 4.2 s and 3.9 s both become 4.0, while 4.3 s becomes 4.5.
    const double halves = std::round(duration * 2.0) / 2.0;
    // Every input that should lead to a new animation has to be in this text. Changing the leading
    // "v3" changes all keys at once, so elements cached under the old ones are no longer found.
    const auto text = fmt::format("v3|{}|{}|{}|{:.1f}|{}|{}|{}", beat_name(beat), full ? "true" : "false",
                                  base::trim(line), halves, fmt::join(palette_hex, ","), medium, language);
    return base::sha256_hex(text).substr(0, 16);
}

std::string bespoke_cache_file_name(std::string_view scene_id, std::string_view key) {
    // A scene id written by a model may hold path characters: only a plain one names the file.
    const std::string stem =
        safe_scene_id(scene_id) ? std::string(scene_id) : "scene-" + base::sha256_hex(scene_id).substr(0, 16);
    return fmt::format("{}-{}.json", stem, key);
}

// The score is the number of different long words a fact shares with the context; a single shared
// word is not enough.
std::vector<std::string> rank_research_facts(std::string_view context, std::span<const std::string> facts) {
    const auto context_words = long_words(context);
    struct Scored {
        std::size_t index;
        std::size_t score;
    };
    std::vector<Scored> scored;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        std::size_t shared = 0;
        // The set's count is 0 or 1, so each word of the fact adds at most one.
        for (const auto& word : long_words(facts[i])) shared += context_words.count(word);
        if (shared >= 2) scored.push_back({i, shared});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scored.size() && i < 4; ++i)
        out.emplace_back(base::first_scalars(facts[scored[i].index], 300));
    return out;
}

std::string graphic_cache_key(const production::ComponentSpec& component) {
    // Invalid UTF-8 in the props is replaced instead of making dump throw, so a key always comes
    // out.
    const auto props = component.props.get().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The duration enters with two decimals, so 4.001 s and 4.004 s share a key while 4.01 s gets
    // its own.
    return base::sha256_hex(fmt::format("{}|{:.2f}|{}", component.name, component.duration, props)).substr(0, 20);
}

}  // namespace qb::motion_design
