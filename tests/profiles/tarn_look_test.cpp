/*
 * Checks the wording, colours and camera moves special to the documentary and story types, the
 * word matching around a hero object, and a compressor setting for the mix. Type names are matched
 * exactly, and other types get an empty string or their input back. The hero description is boiled
 * down to one lower-case key word, and clauses of a shot description that mention that object are
 * cut out unless the shot opens with it. Where a function may have nothing to give, the tests tell
 * a missing value from an empty or unchanged one.
 */
#include "profiles/tarn.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/text_lines.hpp"

namespace qb::profiles {
namespace {

// The rule lines the block gives word for word (all but the hero-object line).
const std::vector<std::pair<std::size_t, std::string>> fixed_direction_lines = {
    {2, "- TWO SPEEDS: the HOOK (0–5 s) is 3–4 scenes of ONE phrase each (0.8–1.5 s of speech – split the hook sentence "
        "at its commas / phrases); the CLIMAX right before the reveal is a BURST of 4–6 scenes of ≤ 1.5 s each; "
        "everything in between is CALM: 4–9 s per scene, each one a slow continuous camera move (push-in, lateral "
        "truck past foreground objects, top-down drift over a desk) or a graphic that adds an element every 1.5–3 s – "
        "never a static frame."},
    {4, "- EVERY FILM SHOT SHOWS ITS OWN LINE: the exact action of the line at its peak (the verb: falls, arrives, "
        "sits, speaks), with the people and place the line names – never people just standing around, never an "
        "object or event the line does not mention."},
    {5, "- CONTINUITY: consecutive shots of the same place keep the same place description, time of day, light "
        "direction and the same characters in the same clothes (copy the continuity wording); a figure that walks "
        "left-to-right keeps that screen direction across the cut; a new place gets one wide establishing shot "
        "first."},
    {6, "- VARIETY: never two film shots in a row with the same framing and angle; across the film mix "
        "wide/establishing, medium, close-up and one insert (hands, a detail of the action), eye-level with "
        "low-angle, high-angle or over-the-shoulder views."},
    {7, "- OBJECT MONTAGE (only when the story itself says the object was everywhere): 5–7 film shots of the HERO "
        "OBJECT at the SAME position and size in the frame, each in a different place the story names, 0.8–1.2 s "
        "each, hard cuts."},
    {8, "- PEOPLE are faceless mannequins in the 3D medium: backs, hands, silhouettes, over-the-shoulder; never a "
        "face. Every shot has foreground, subject and background layers and 'shallow depth of field'. One accent "
        "colour (danger red) in the light, the set dressing, maps and graphics."},
    {9, "- GRAPHICS are simple: ONE subject + at most 4 labels + ONE accent; they BUILD with the narration – one "
        "element per spoken noun or number. A document is READ: the spoken phrase highlighted, the rest dimmed. At "
        "most ONE big word over a shot in the whole video (the twist), at most one title card. No emoji bursts, "
        "glitch text, keyword slams, banners or rank badges."},
    {10, "- TRANSITIONS: about 90 % hard cuts. Never whip, slide, light leak or dolly-zoom. A zoom-through only INTO "
         "a screen or document (≤ 2), black only before the final line, a dissolve only for a jump in time (≤ 1)."},
};

TEST(TarnDirection, HeroObjectBlock) {
    struct Case {
        const char* hero;
        const char* named;
    };
    // The hero text is trimmed before use, so "  a sealed letter \n" is named without its blanks.
    // Text made of blanks alone counts as no hero object and gives the conditional wording, just
    // like an empty string.
    const Case cases[] = {
        {"a rusty tamping iron", "- HERO OBJECT = a rusty tamping iron – "},
        {"  a sealed letter \n", "- HERO OBJECT = a sealed letter – "},
        {"", "- If the narration keeps naming ONE physical object (the HERO OBJECT) – "},
        {" \t ", "- If the narration keeps naming ONE physical object (the HERO OBJECT) – "},
    };
    // Both types must give the same block, so each hero case runs under each of them.
    for (const char* type : {"documentary", "story"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << type << " '" << c.hero << "'");
            auto block = hero_object_prompt(type, c.hero);
            // A line feed, the heading, nine rules each closed by a line feed.
            auto lines = test::lines_of(block);
            // Twelve parts: the empty one before the first line feed, the heading, nine rules, and
            // the empty one after the last line feed. ASSERT stops the test here on a shorter
            // block, because the checks below index up to 10.
            ASSERT_EQ(lines.size(), 12u);
            EXPECT_EQ(lines.front(), "");
            EXPECT_EQ(lines.back(), "");
            EXPECT_TRUE(lines[1].starts_with("TARN DOCUMENTARY-STORY")) << lines[1];
            EXPECT_TRUE(lines[3].starts_with(c.named)) << lines[3];
            // These fragments are required whether or not a hero object is named, so both forms of
            // the line must keep the same restrictions.
            for (auto fragment : {"'lying nearby', 'in the foreground' or 'on the table' as decoration",
                                  "the accent colour never paints it", "fired, held, examined, found, exhibited"}) {
                EXPECT_NE(lines[3].find(fragment), std::string::npos) << fragment;
            }
            for (const auto& [index, line] : fixed_direction_lines) EXPECT_EQ(lines[index], line);
        }
    }
    // Having a hero object is not enough: another type, or "Story" with a capital, gives no block.
    EXPECT_EQ(hero_object_prompt("mystery", "a letter"), "");
    EXPECT_EQ(hero_object_prompt("Story", "a letter"), "");
}

TEST(TarnLook, PaletteChoice) {
    struct Case {
        const char* type;
        const char* light;
        const char* palette;
        const char* answer;
    };
    // A story gets tarnblue even with noon sun and gold. A documentary gets it only when a dark
    // mark turns up in the light or the palette text, whatever its letter case and even inside a
    // longer word such as "MOONLIT"; otherwise it gets tarnpaper. Czech light descriptions count
    // as well, and other types get an empty name even at night.
    const Case cases[] = {
        {"story", "bright noon sun", "white and gold", "tarnblue"},
        {"documentary", "Dark winter afternoon", "grey", "tarnblue"},
        {"documentary", "soft daylight", "sepia, candle glow", "tarnpaper"},
        {"documentary", "", "", "tarnpaper"},
        {"documentary", "a nocturne in blue", "", "tarnblue"},
        {"documentary", "MOONLIT pier", "", "tarnblue"},
        {"documentary", "neon signs", "", "tarnblue"},
        {"documentary", "", "Night city", "tarnblue"},
        {"documentary", "světlo Měsíce", "", "tarnblue"},
        {"documentary", "temná NOC", "", "tarnblue"},
        // The two texts are joined with a space, so a mark never spans them.
        {"documentary", "nig", "ht", "tarnpaper"},
        {"mystery", "night", "dark", ""},
        {"Documentary", "night", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile_palette_variant(c.type, c.light, c.palette), c.answer)
            << c.type << " / " << c.light << " / " << c.palette;
    }
}

TEST(TarnLook, PaletteThemes) {
    auto paper = profile_palette_theme("tarnpaper", std::nullopt);
    // Stops the test before the value is read, since reading an empty optional is undefined.
    ASSERT_TRUE(paper);
    // Parsed JSON is compared, so key order and spacing do not matter, but an extra or missing key
    // fails.
    EXPECT_EQ(paper->get(), nlohmann::json::parse(R"({"bg": "#ECEBE7", "ink": "#111111", "accent": "#D6332A",
        "accent2": "#5A5A5A", "paper": "#F6F5F1", "font": "sans", "house": "tarnpaper"})"));
    // The accent replaces only that one entry. Its last character is no hex digit, yet it is
    // accepted, because the test is on the shape of the text.
    auto blue = profile_palette_theme("tarnblue", std::string("#12345Z"));
    ASSERT_TRUE(blue);
    EXPECT_EQ(blue->get(), nlohmann::json::parse(R"({"bg": "#0B1220", "ink": "#DCE6F5", "accent": "#12345Z",
        "accent2": "#7FA6D9", "paper": "#ECEBE7", "font": "sans", "house": "tarnblue"})"));

    struct Accent {
        std::optional<std::string> given;
        const char* used;
    };
    // An accent is used when it is a '#' followed by six characters, and it is passed on with its
    // letter case unchanged. "#abc" is too short, "#12345678" too long and "D6332A" lacks the '#',
    // so all three give way to the default of the paper theme, as does no accent at all.
    const Accent accents[] = {
        {std::nullopt, "#D6332A"}, {"D6332A", "#D6332A"},  {"#abc", "#D6332A"}, {"#12345678", "#D6332A"},
        {"", "#D6332A"},           {"#2a9d8f", "#2a9d8f"}, {"#ZZZZZZ", "#ZZZZZZ"},
    };
    for (const auto& a : accents) {
        auto theme = profile_palette_theme("tarnpaper", a.given);
        ASSERT_TRUE(theme);
        EXPECT_EQ(theme->get().at("accent"), a.used) << a.given.value_or("(none)");
    }
    // A valid accent does not rescue an unknown name. Names are neither trimmed nor lower-cased,
    // so "tarnblue " and "TarnBlue" give no theme.
    for (const char* name : {"", "editorial", "cinema", "TarnBlue", "tarnblue "}) {
        EXPECT_FALSE(profile_palette_theme(name, std::string("#FFFFFF"))) << name;
    }
}

TEST(TarnLook, CameraMoves) {
    struct Case {
        const char* type;
        const char* camera;
        const char* used;
    };
    // Only the exact text "dolly-zoom" is replaced, and only for documentary and story. Any other
    // text, an empty one or "Dolly-Zoom" included, comes back as it was.
    const Case cases[] = {
        {"documentary", "dolly-zoom", "push-in"}, {"story", "dolly-zoom", "push-in"},
        {"story", "truck-left", "truck-left"},    {"story", "Dolly-Zoom", "Dolly-Zoom"},
        {"mystery", "dolly-zoom", "dolly-zoom"},  {"documentary", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_camera_move(c.type, c.camera), c.used) << c.type << " " << c.camera;
}

TEST(TarnHero, KeyWord) {
    struct Case {
        const char* hero;
        const char* key;
    };
    // The key word is the last word of the opening phrase, lower-cased and without quotes: "a
    // rusty tamping iron with a pointed tip" ends at "with" and gives "iron", not "tip". Two
    // letters are too few, so "ox" gives nothing while "key" passes. "old" gives nothing despite
    // its three letters, so length is not the only test.
    const Case cases[] = {
        {"a rusty tamping iron with a pointed tip", "iron"},
        {"the old pocket watch (1912)", "watch"},
        {"brass compass, scratched", "compass"},
        {"a 9mm pistol", "pistol"},
        {"a steel-grey 12-inch blade; very sharp", "blade"},
        {"The Red \"Telegram\"", "telegram"},
        {"an X-ray plate", "plate"},
        {"a key", "key"},
        {"an ox", ""},
        {"the old", ""},
        {"", ""},
        {"a long-handled shovel", "shovel"},
        {"ŽELEZNÝ klíč", "klíč"},
    };
    for (const auto& c : cases) EXPECT_EQ(hero_key_word(c.hero), c.key) << c.hero;
}

TEST(TarnHero, WordTests) {
    struct Mention {
        const char* text;
        const char* word;
        bool named;
    };
    // mentions_word wants the whole word, or it with "s" or "es" added, so "boxes" names "box" but
    // "letterbox" does not name "letter". A hyphen belongs to the word, which rules out
    // "letter-opener". Only the text is lower-cased: the word must arrive in lower case, as
    // hero_key_word returns it, or even "Letter" in "Letter" fails.
    const Mention mentions[] = {
        {"The letters were burned", "letter", true},
        {"LETTER!", "letter", true},
        {"three boxes", "box", true},
        {"a letterbox", "letter", false},
        {"the letter-opener", "letter", false},
        {"letter", "", false},
        {"Letter", "Letter", false},
        {"x-ray", "x-ray", true},
        {"two watches.", "watch", true},
    };
    for (const auto& m : mentions) EXPECT_EQ(mentions_word(m.text, m.word), m.named) << m.text << " / " << m.word;

    struct Any {
        const char* text;
        std::vector<std::string> words;
        bool named;
    };
    // mentions_any_word is looser: the given words are trimmed and lower-cased, and matching the
    // beginning of a word is enough, so "iron" is found in "ironwork". A hyphen starts a new word
    // here, hence "brass-iron" matches, while "environment" has "iron" only in its middle. Words
    // as short as "ox" are ignored.
    const Any anys[] = {
        {"Two telegrams arrived", {" Telegram "}, true},
        {"an ironwork fence", {"iron"}, true},
        {"brass-iron", {"iron"}, true},
        {"environment", {"iron"}, false},
        {"the ox", {"ox"}, false},
        {"the ox", {}, false},
        {"a desk", {"lamp", "DESK"}, true},
        {"", {"desk"}, false},
    };
    for (const auto& a : anys) EXPECT_EQ(mentions_any_word(a.text, a.words), a.named) << a.text;
}

TEST(TarnHero, CleanUpOfShotDescriptions) {
    struct Case {
        const char* shot;
        const char* hero;
        std::optional<std::string> cleaned;
    };
    // The text is cut at semicolons and at a comma with a space, clauses naming the key word are
    // dropped, and the rest is joined with ", ". In the first case only the middle clause names
    // "letter". A cut at a semicolon keeps the blank after it, hence two spaces before "fog.". If
    // the last clause goes, the text still ends in one full stop. No value is returned when the
    // first clause names the object, no clause does, or the hero has no key word.
    const Case cases[] = {
        {"Close-up of a desk; the letter lies beside a lamp, warm light.", "a sealed letter",
         "Close-up of a desk, warm light."},
        // The hero object is the subject of the shot.
        {"The letter on the desk, candle light", "a sealed letter", std::nullopt},
        {"A desk, the letters, a lamp", "a sealed letter", "A desk, a lamp"},
        {"Wide shot of the harbour; letters everywhere; fog.  ", "a sealed letter", "Wide shot of the harbour,  fog."},
        {"Desk, the letter..", "a sealed letter", "Desk."},
        {"A desk, a lamp.", "a sealed letter", std::nullopt},
        {"A desk, the letter.", "the old", std::nullopt},
        {"Foggy pier at night, a rusty iron on the planks, gulls", "a rusty tamping iron with a pointed tip",
         "Foggy pier at night, gulls"},
        // A comma without a space does not cut.
        {"Pier,the iron", "an iron", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_hero_object(c.shot, c.hero), c.cleaned) << c.shot;
}

TEST(TarnSound, GlueCompressor) {
    struct Case {
        double range;
        std::optional<std::string> ratio;
    };
    // Infinity lies above the lower limit, yet it must give no filter rather than the highest
    // ratio, so a plain comparison with the limit is not enough.
    const double inf = std::numeric_limits<double>::infinity();
    // The limit is exclusive: 5.3 gives no filter, 5.31 does. Below the cap the ratios fit 0.28 *
    // range + 0.2 with two decimals: 6.0 gives 1.88 and 11.0 gives 3.28. For 13.0 that would be
    // 3.84, which is held at 3.50.
    const Case cases[] = {
        {5.3, std::nullopt}, {5.0, std::nullopt}, {-3, std::nullopt}, {std::nan(""), std::nullopt},
        {inf, std::nullopt}, {-inf, std::nullopt}, {5.31, "1.69"},    {6.0, "1.88"},
        {7.0, "2.16"},       {11.0, "3.28"},       {13.0, "3.50"},    {20.0, "3.50"},
    };
    for (const auto& c : cases) {
        auto filter = mix_glue_compressor(c.range);
        // Cases without a ratio end here, because the comparison below reads the expected ratio.
        if (!c.ratio) {
            EXPECT_FALSE(filter) << c.range;
            continue;
        }
        // Only the ratio varies with the range. The optional is compared directly with the text,
        // so a missing filter counts as unequal and fails without being read.
        EXPECT_EQ(filter, "acompressor=threshold=-26dB:ratio=" + *c.ratio + ":attack=25:release=300:knee=6:makeup=1")
            << c.range;
    }
}

}  // namespace
}  // namespace qb::profiles
