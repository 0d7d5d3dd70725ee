/*
 * Gives documentary and story videos their picture rules: prompt text, palette, camera move and
 * the clean-up of shot texts around a hero object. The functions share no mutable state, and what
 * links them is passed as plain values. profile_palette_variant yields the palette names that
 * profile_palette_theme turns into colours. hero_key_word reduces a hero phrase to one lower-case
 * noun, which mentions_word looks for as a whole token, and strip_hero_object uses both to drop
 * clauses from a shot. Results that may not apply come back as an empty string or nullopt, so a
 * caller can tell "nothing to change" from a new value.
 */
#include "profiles/tarn.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/tarn_words.hpp"

namespace qb::profiles {

namespace {

// Articles, colours, sizes, materials' looks and units: the words of a hero phrase that are not
// the thing itself.
constexpr std::array<std::string_view, 60> key_word_stop_words = {
    "a",        "an",      "the",        "of",         "with",  "and",    "its",    "his",    "her",
    "one",      "single",  "black",      "white",      "grey",  "gray",   "red",    "blue",   "green",
    "yellow",   "brown",   "dark",       "light",      "pale",  "old",    "new",    "small",  "large",
    "big",      "long",    "short",      "thin",       "thick", "heavy",  "smooth", "sharp",  "rusty",
    "worn",     "battered", "shiny",     "glossy",     "matte", "tapered", "pointed", "slim", "huge",
    "tiny",     "black-grey", "steel-grey", "foot",    "feet",  "inch",   "inches", "pound",  "pounds",
    "metre",    "meter",   "metres",     "meters",     "cm",    "kg",
};

// Parts of the light and palette texts that mark a night look, English and Czech.
constexpr std::array<std::string_view, 7> night_marks = {"night", "moonlight", "moonlit", "neon", "dark", "noc", "měsí"};

// Used by profile_palette_theme when the caller gives no accent or one of the wrong form.
constexpr std::string_view default_accent = "#D6332A";

// The maximal runs of `text` whose characters pass `in_token`.
template <typename InToken>
std::vector<std::string_view> tokens(std::string_view text, InToken in_token) {
    // The returned views point into `text`, so the string behind it has to outlive them; callers
    // keep the lower-cased copy in a local variable for that reason.
    std::vector<std::string_view> out;
    std::size_t begin = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        // next_scalar moves `pos` past the character it reads, so the start is saved first. A
        // character can take several bytes, and `at` is the byte offset where a run begins or, for
        // the first character outside, ends.
        std::size_t at = pos;
        bool inside = in_token(base::next_scalar(text, pos));
        if (inside && begin == std::string_view::npos) begin = at;
        if (!inside && begin != std::string_view::npos) {
            out.push_back(text.substr(begin, at - begin));
            begin = std::string_view::npos;
        }
    }
    // A run that reaches the end of the text meets no closing character and is added here.
    if (begin != std::string_view::npos) out.push_back(text.substr(begin));
    return out;
}

// Counting the hyphen as part of a word keeps "steel-grey" whole, so it can match its entry in the
// stop list, and keeps "rod" from matching inside "rod-like".
bool letter_digit_or_hyphen(char32_t c) { return base::is_alphanumeric(c) || c == U'-'; }

// `text` cut into pieces at every occurrence of `separator`.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    // Empty pieces are kept, so n separators give n + 1 pieces and even an empty text gives one.
    // `separator` must not be empty: find would return `begin` each time and the loop would not
    // advance.
    for (std::size_t begin = 0;;) {
        std::size_t at = text.find(separator, begin);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(begin));
            return pieces;
        }
        pieces.push_back(text.substr(begin, at - begin));
        begin = at + separator.size();
    }
}

}  // namespace

// Returns an empty string for other video types, so the result can be appended to a prompt without
// a check. The text starts and ends with a line break for the same reason.
std::string hero_object_prompt(std::string_view video_type, std::string_view hero_object) {
    if (!is_tarn_video_type(video_type)) return {};
    auto hero = base::trim(hero_object);
    // This fills the single placeholder, the start of the hero bullet. With a known object it
    // reads "HERO OBJECT = iron rod"; with a blank one it becomes a condition that leaves the
    // model to find the object in the narration.
    std::string named = hero.empty() ? std::string("If the narration keeps naming ONE physical object (the HERO OBJECT)")
                                     : fmt::format("HERO OBJECT = {}", hero);
    return fmt::format(
        "\nTARN DOCUMENTARY-STORY DIRECTION – these rules bind this format:\n"
        "- TWO SPEEDS: the HOOK (0–5 s) is 3–4 scenes of ONE phrase each (0.8–1.5 s of speech – split the hook "
        "sentence at its commas / phrases); the CLIMAX right before the reveal is a BURST of 4–6 scenes of ≤ 1.5 s "
        "each; everything in between is CALM: 4–9 s per scene, each one a slow continuous camera move (push-in, "
        "lateral truck past foreground objects, top-down drift over a desk) or a graphic that adds an element every "
        "1.5–3 s – never a static frame.\n"
        "- {} – it is in the picture ONLY in shots whose line talks about it or where someone acts with it (fired, "
        "held, examined, found, exhibited). There is no share of shots to reach (in March 2025 a film put its "
        "tamping iron into 9 of 12 shots and the viewers stopped seeing it). In every other shot it is NOT in the "
        "picture at all – never 'lying nearby', 'in the foreground' or 'on the table' as decoration. It keeps its "
        "real material and colour; the accent colour never paints it.\n"
        "- EVERY FILM SHOT SHOWS ITS OWN LINE: the exact action of the line at its peak (the verb: falls, arrives, "
        "sits, speaks), with the people and place the line names – never people just standing around, never an "
        "object or event the line does not mention.\n"
        "- CONTINUITY: consecutive shots of the same place keep the same place description, time of day, light "
        "direction and the same characters in the same clothes (copy the continuity wording); a figure that walks "
        "left-to-right keeps that screen direction across the cut; a new place gets one wide establishing shot "
        "first.\n"
        "- VARIETY: never two film shots in a row with the same framing and angle; across the film mix "
        "wide/establishing, medium, close-up and one insert (hands, a detail of the action), eye-level with "
        "low-angle, high-angle or over-the-shoulder views.\n"
        "- OBJECT MONTAGE (only when the story itself says the object was everywhere): 5–7 film shots of the HERO "
        "OBJECT at the SAME position and size in the frame, each in a different place the story names, 0.8–1.2 s "
        "each, hard cuts.\n"
        "- PEOPLE are faceless mannequins in the 3D medium: backs, hands, silhouettes, over-the-shoulder; never a "
        "face. Every shot has foreground, subject and background layers and 'shallow depth of field'. One accent "
        "colour (danger red) in the light, the set dressing, maps and graphics.\n"
        "- GRAPHICS are simple: ONE subject + at most 4 labels + ONE accent; they BUILD with the narration – one "
        "element per spoken noun or number. A document is READ: the spoken phrase highlighted, the rest dimmed. At "
        "most ONE big word over a shot in the whole video (the twist), at most one title card. No emoji bursts, "
        "glitch text, keyword slams, banners or rank badges.\n"
        "- TRANSITIONS: about 90 % hard cuts. Never whip, slide, light leak or dolly-zoom. A zoom-through only INTO a "
        "screen or document (≤ 2), black only before the final line, a dissolve only for a jump in time (≤ 1).\n",
        named);
}

// A story gets the blue palette whatever its texts say, and a type that is neither story nor
// documentary gets an empty name. Only a documentary is judged by its light and palette texts,
// with paper as the result when no night mark occurs.
std::string profile_palette_variant(std::string_view video_type, std::string_view light, std::string_view palette) {
    if (video_type == "story") return std::string(tarn_blue_palette);
    if (video_type != "documentary") return {};
    // The space between the two texts stops the end of one and the start of the other from forming
    // a mark together. Marks are matched as substrings, so "Midnight harbour" counts as night
    // through "night".
    std::string look = base::to_lower(fmt::format("{} {}", light, palette));
    bool night = std::any_of(night_marks.begin(), night_marks.end(),
                             [&](std::string_view mark) { return look.find(mark) != std::string::npos; });
    return std::string(night ? tarn_blue_palette : tarn_paper_palette);
}

// Returns nullopt for a name other than the two palettes, so the caller can tell an unknown
// palette from a theme. An unusable accent does not fail the call; the default colour takes its
// place.
std::optional<json::Any> profile_palette_theme(std::string_view palette_name,
                                               const std::optional<std::string>& accent) {
    bool paper = palette_name == tarn_paper_palette;
    if (!paper && palette_name != tarn_blue_palette) return std::nullopt;
    // Only the form "#" plus six characters is taken; the renderer checks the digits.
    bool accent_usable = accent && accent->size() == 7 && accent->front() == '#';
    // nlohmann::json turns a list of pairs that each start with a string into an object, so these
    // become keyed fields. "house" carries the palette name along with the colours.
    nlohmann::json theme = {
        {"bg", paper ? "#ECEBE7" : "#0B1220"},
        {"ink", paper ? "#111111" : "#DCE6F5"},
        {"accent", accent_usable ? *accent : std::string(default_accent)},
        {"accent2", paper ? "#5A5A5A" : "#7FA6D9"},
        {"paper", paper ? "#F6F5F1" : "#ECEBE7"},
        {"font", "sans"},
        {"house", std::string(palette_name)},
    };
    return json::Any(theme);
}

// Replaces the one camera move that the direction text forbids with the push-in it recommends.
// Other moves, and other video types, pass through unchanged.
std::string profile_camera_move(std::string_view video_type, std::string_view camera) {
    if (is_tarn_video_type(video_type) && camera == "dolly-zoom") return "push-in";
    return std::string(camera);
}

// Takes the last word that survives the filters, since an English noun phrase ends in its noun. "A
// 3-foot tapered iron rod, 13 pounds" is cut at the comma; "a" is too short, "3-foot" has a digit,
// "tapered" is a stop word, "iron" is kept and then replaced by "rod". The result is empty when no
// word survives.
std::string hero_key_word(std::string_view hero_object) {
    std::string phrase = base::to_lower(hero_object);
    // Details after a bracket, comma, semicolon or " with " would otherwise supply the last word.
    // When nothing is found, find returns npos and substr keeps the whole phrase.
    phrase = phrase.substr(0, phrase.find_first_of(";(,"));
    phrase = phrase.substr(0, phrase.find(" with "));
    std::string key;
    for (auto word : base::split_white(phrase)) {
        auto bare = detail::trim_scalars(word, letter_digit_or_hyphen);
        // Length is counted in characters, not bytes, so accented letters do not make a short word
        // pass.
        if (base::scalar_count(bare) < 3 || detail::has_ascii_digit(bare)) continue;
        if (std::find(key_word_stop_words.begin(), key_word_stop_words.end(), bare) != key_word_stop_words.end()) {
            continue;
        }
        key = bare;
    }
    return key;
}

// Compares whole tokens, so "rod" matches "rod" and "rods" but not "rodeo". Only `text` is
// lower-cased here; `word` must already be in lower case, as hero_key_word returns it.
bool mentions_word(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    std::string lower = base::to_lower(text);
    std::string plural_s = fmt::format("{}s", word);
    std::string plural_es = fmt::format("{}es", word);
    auto found = tokens(lower, letter_digit_or_hyphen);
    return std::any_of(found.begin(), found.end(),
                       [&](std::string_view token) { return token == word || token == plural_s || token == plural_es; });
}

// Looser than mentions_word: a run only has to start with a wanted word, so "letter" also finds
// "letterbox". Hyphens split runs here, so "love-letter" is found through its second half.
bool mentions_any_word(std::string_view text, const std::vector<std::string>& words) {
    std::vector<std::string> wanted;
    for (const auto& word : words) {
        std::string lower = base::to_lower(base::trim(word));
        // Matching by prefix would let a word of one or two characters hit far too many runs, so
        // those are dropped. If none is left, the answer is false.
        if (base::scalar_count(lower) >= 3) wanted.push_back(std::move(lower));
    }
    if (wanted.empty()) return false;
    std::string lower = base::to_lower(text);
    auto runs = tokens(lower, [](char32_t c) { return base::is_alphanumeric(c); });
    return std::any_of(runs.begin(), runs.end(), [&](std::string_view run) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& word) { return run.starts_with(word); });
    });
}

// Removes the clauses that name the hero object and keeps the rest. For the hero "iron rod", "A
// man reads a letter, a rod beside him, dim light." becomes "A man reads a letter, dim light." It
// returns nullopt when the object is not mentioned or the opening clause names it.
std::optional<std::string> strip_hero_object(std::string_view shot_text, std::string_view hero_object) {
    std::string key = hero_key_word(hero_object);
    if (key.empty() || !mentions_word(shot_text, key)) return std::nullopt;
    // Noted before the full stops are cut off, so that one can be put back even if the clause that
    // carried it is removed. A closing "..." comes back as a single full stop.
    bool full_stop = base::trim(shot_text).ends_with('.');
    auto body = base::trim(shot_text);
    while (body.ends_with('.')) body.remove_suffix(1);
    // Clauses are cut at semicolons and then at commas followed by a space; they keep their
    // own spacing.
    std::vector<std::string_view> pieces;
    for (auto part : split_on(body, ";")) {
        for (auto piece : split_on(part, ", ")) pieces.push_back(piece);
    }
    // The opening clause holds the subject of the shot; without it the remaining clauses would
    // have nothing to refer to, so the text is left alone.
    if (pieces.empty() || mentions_word(pieces.front(), key)) return std::nullopt;
    std::string result(pieces.front());
    bool removed = false;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (mentions_word(pieces[i], key)) {
            removed = true;
            continue;
        }
        result += ", ";
        result += pieces[i];
    }
    if (!removed) return std::nullopt;
    if (full_stop) result += '.';
    return result;
}

// The ratio grows with the loudness range: a range of 6 gives 1.0 * 0.28 + 1.6 = 1.88, and from
// about 11.8 upwards it stays at 3.5. At 5.3 or below, no compressor is returned.
std::optional<std::string> mix_glue_compressor(double loudness_range) {
    // An infinite or not-a-number range yields no filter, so neither can reach the ratio.
    if (!std::isfinite(loudness_range) || !(loudness_range > 5.3)) return std::nullopt;
    double ratio = std::min(std::min(loudness_range - 5.0, 8.0) * 0.28 + 1.6, 3.5);
    // The result is an FFmpeg acompressor filter in which only the ratio varies.
    return fmt::format("acompressor=threshold=-26dB:ratio={:.2f}:attack=25:release=300:knee=6:makeup=1", ratio);
}

}  // namespace qb::profiles
