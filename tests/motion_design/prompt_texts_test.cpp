// The fixed texts of the motion design prompts: their sizes, line ends and the sentences that
// other parts of the system and the checks in code rely on, word for word.
#include "motion_design/prompt_texts.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qb::motion_design {
namespace {

// Where each of `parts` occurs in `text`, in the order given; fails for one missing or out of order.
void expect_in_order(std::string_view text, std::initializer_list<std::string_view> parts) {
    // Offset in bytes where the next search starts. It is carried from part to part, which is what
    // turns a set of plain searches into a check of order.
    std::size_t from = 0;
    // The list is the expected reading order, so a part put in the wrong place here fails even
    // when the text itself contains it.
    for (auto part : parts) {
        // Takes the first occurrence at or after `from`. A part listed twice therefore needs two
        // separate occurrences, since the second search starts behind the first match. The match
        // is on bare bytes, not on whole words or numbers: "5 s" is also found inside "2.5 s" or
        // "15 s", so short parts prove little without distinctive neighbours.
        const auto at = text.find(part, from);
        // A non-fatal check, so one run goes on to the remaining parts and names the others that
        // fail as well.
        EXPECT_NE(at, std::string_view::npos) << "missing or out of order: " << part;
        // Moves past the whole match, so two parts can't share bytes. After a miss `from` stays
        // where it was, and the next part is searched from the last good match. Without the
        // condition npos would wrap: npos plus a part of 4 bytes is 3, and the search would start
        // again near the top of the text, hiding later errors of order.
        if (at != std::string_view::npos) from = at + part.size();
    }
}

// Pins exact sizes and line ends, which the searches in the other tests don't cover: an edit
// between two listed parts leaves those tests green, but shows here if it changes the length of
// the table or the editing rules. The designer rules have no pinned size, just checks of their
// line ends and their last bytes.
TEST(MotionPromptTexts, SizesAndLineEnds) {
    // size() counts bytes, not characters. In UTF-8 an arrow or an en dash takes three, so
    // swapping an en dash for a hyphen makes the text 2 bytes shorter. A deliberate change of
    // wording has to update this number too.
    EXPECT_EQ(situation_decision_table.size(), 3414u);
    // Each line end counts as two bytes here, so a copy converted to plain line feeds would come
    // out one byte shorter per line.
    EXPECT_EQ(pro_editing_rules.size(), 11910u);

    // Every line of the editing rules ends in CR LF, the last one included, and no CR stands alone.
    ASSERT_TRUE(pro_editing_rules.ends_with("\r\n"));
    // Looks at both neighbours of each byte, because the pairing has to hold in both directions:
    // "\r\n\n" breaks it at its second line feed, "\r\r\n" at its first CR. The first break ends
    // the whole test, so a text with converted line ends gives one message instead of one per
    // line, and the checks below the loop don't run.
    for (std::size_t i = 0; i < pro_editing_rules.size(); ++i) {
        // The test for i > 0 keeps i - 1 from wrapping at the first byte. A text that opens with a
        // line feed gets false here and fails below.
        const bool after_cr = i > 0 && pro_editing_rules[i - 1] == '\r';
        // The bound keeps the look ahead inside the text. A CR as the very last byte has nothing
        // after it, gets false and is reported as standing alone.
        const bool before_lf = i + 1 < pro_editing_rules.size() && pro_editing_rules[i + 1] == '\n';
        if (pro_editing_rules[i] == '\n') {
            ASSERT_TRUE(after_cr) << "a line feed without CR at byte " << i;
        }
        if (pro_editing_rules[i] == '\r') {
            ASSERT_TRUE(before_lf) << "a CR without line feed at byte " << i;
        }
    }
    // The other two use plain line feeds; the rules end in one blank after their last sentence.
    EXPECT_EQ(situation_decision_table.find('\r'), std::string_view::npos);
    // With no line feed at its end, whatever is joined directly to the table continues its last
    // line, so a separator has to come from the joining side.
    EXPECT_FALSE(situation_decision_table.ends_with("\n"));
    EXPECT_EQ(motion_designer_rules.find('\r'), std::string_view::npos);
    // The closing blank separates the last sentence from text joined behind it, and an editor that
    // trims trailing blanks would remove it. The message is built just on failure and shows the
    // last 20 bytes, which needs a text at least that long.
    EXPECT_TRUE(motion_designer_rules.ends_with(". "))
        << motion_designer_rules.substr(motion_designer_rules.size() - 20);
    // Tells two wrong endings apart: a doubled blank fails both this check and the one above, a
    // missing blank only the one above.
    EXPECT_FALSE(motion_designer_rules.ends_with("  "));
}

// The list follows the text, not the numbers: (4d) stands before (4c), (15) before (14), and (11)
// comes after (14). Sorting it by number would make the test fail.
TEST(MotionPromptTexts, DesignerRulesInTheirOrder) {
    // Ties the sentence to byte 0. expect_in_order would accept it at any position.
    EXPECT_TRUE(motion_designer_rules.starts_with("You are the motion designer of a premium short-form studio"));
    expect_in_order(motion_designer_rules,
                    {"Design the motion graphics for EVERY scene using ONLY the component library below.",
                     "(1) ",
                     "(2) ",
                     "use it 1-3 times for the most dramatic lines",
                     "ONLY with a component whose layout is 'fullscreen-graphic'",
                     "(2b) ",
                     "MUST be visualMode 'graphic' with exactly one component whose layout is 'fullscreen-graphic' "
                     "and which is NOT pure text",
                     "(3) ",
                     "max(2 s, 0.5 s + characters/15)",
                     "3-6 s",
                     "(4) 0-2 components per scene",
                     "(4b) ",
                     "ILLUSTRATED LIVING SCENES",
                     "20 %",
                     "(4d) ",
                     "NO REPETITION: every component name at most ONCE per video (wordReveal at most twice, for "
                     "blackouts)",
                     "(4c) ",
                     "(5) ",
                     "(5b) ",
                     "(6) ",
                     "years are dates (calendarDate / timeline), never a counting statCounter",
                     "(7) ",
                     "propsJson = a JSON object string matching that component's props schema EXACTLY (required "
                     "keys, enums)",
                     "(8) ",
                     "35-50 %",
                     "30-40 %",
                     "(9) ",
                     "0.2 s",
                     "0.6 s + characters/14",
                     "clock runSeconds \u2248 60 % of its time, processFlow speed \u2264 0.8",
                     "(10) ",
                     "VIDEO FORMAT",
                     "(12) ",
                     "amber, steel, toxic, crimson, ember, teal, violet, ice, sepia, rose, dusk",
                     "(time, data, place, media, concept, scene, hybrid, text)",
                     "(13) ",
                     "+HYBRID",
                     "footageCard3D, footageWindow, trackedCallout",
                     "holoLayer twice",
                     "(15) ",
                     "+BREAK",
                     "1\u20132",
                     "timeTunnel, keywordSpace, numberWorld",
                     "(14) ",
                     "(11) ",
                     "NOTHING FLASHES BY (binding, enforced in code)",
                     "(16) ",
                     "SITUATION FIRST",
                     "SITUATION=",
                     "an abstract visual for a concrete action (\"he swam across the river\" \u2192 a floating "
                     "sphere) is rejected in code"});
}

TEST(MotionPromptTexts, SituationTableLinesAndClosingRules) {
    // The header is checked with its line feed, so nothing may follow the colon on that line.
    EXPECT_TRUE(situation_decision_table.starts_with(
        "SITUATION \u2192 WHAT FITS (decide by what the line SAYS, not by its mood):\n"));
    // The leading "\n" proves that a heading starts a line and isn't a word inside a sentence. The
    // search starts again at byte 0, so the line feed that ends the header can serve as the one
    // before CHARACTER. Accented letters are written as single code points, and a text that builds
    // them from a letter and a combining mark would not match.
    expect_in_order(situation_decision_table,
                    {"\nCHARACTER (",
                     "illustratedScene (action + setting)",
                     "never an abstract sphere/icons/network",
                     "\nPLACE (",
                     "horizonScene",
                     "\nPROCESS (",
                     "\nNUMBER (",
                     "\nQUOTE (",
                     "\nTIME (",
                     "\nDOCUMENT / QUOTED RECORD (",
                     "\nPERSON (",
                     "portraitTitle",
                     "\nEVIDENCE (",
                     "\nQUESTION / MYSTERY (",
                     "\nOPENING (scene marked +OPENING) / CHAPTER / MOOD",
                     "\nAbstract components (parallaxIcons, orbitScene, networkScene, keywordSpace, depthCards) only "
                     "for genuinely abstract ideas.",
                     "CONCRETE TEXT",
                     "RESEARCH FACTS",
                     "'Jm\u00e9no P\u0159\u00edjmen\u00ed'",
                     "'Lorem'",
                     "'D\u016fle\u017eit\u00fd dokument'",
                     "'Osoba A'",
                     "highlight.text",
                     "Leave image/cutout fields out (the app fills them); give 'subject' (English, what the picture "
                     "must show) for objects and people.",
                     "PICTURES=",
                     "'person:<name>'",
                     "'still'"});
}

TEST(MotionPromptTexts, EditingRulesSectionsInTheirOrder) {
    // Covers the whole title line up to its CR LF, so words added at its end fail as well.
    EXPECT_TRUE(pro_editing_rules.starts_with("# PRO EDITING RULES (9:16 shorts) \u2013 follow strictly\r\n"));
    expect_in_order(pro_editing_rules, {"never like an AI template",
                                        "\r\n## Structure\r\n",
                                        "7 words",
                                        "5 s",
                                        "3\u20138 s",
                                        "8\u201315 s",
                                        "\r\n## Pacing\r\n",
                                        "1.5\u20133 s",
                                        "hype 2\u20132.4 s, explainer 2\u20133 s, documentary 3\u20135 s, luxury "
                                        "3.5\u20136 s",
                                        "3+ shots",
                                        "0.5\u20131 s",
                                        "\r\n## Footage must match the words\r\n",
                                        "2\u20134 frames",
                                        ">1.5x",
                                        "\r\n## Graphic instead of footage when the line has\r\n",
                                        "2.5\u20134 s",
                                        "30\u201350 %",
                                        "2 full-screen graphic scenes in a row",
                                        "\r\n## Content mix (binding \u2013 checked in code and logged)\r\n",
                                        "35\u201350 %",
                                        "\u2265 75 %",
                                        "30\u201340 %",
                                        "0.3 s",
                                        "\r\n## Timing to the voice (binding \u2013 enforced in code)\r\n",
                                        "0\u20130.25 s",
                                        "0.2 s",
                                        "\u2265 2.5 s",
                                        "\u2265 0.6 s + characters/14",
                                        "\u2265 3.5 s",
                                        "~60 %",
                                        "\u2264 0.8",
                                        "\r\n## Surprise moments (sparingly)\r\n",
                                        "1\u20132 per video",
                                        "~1 per 15 s",
                                        "12 s",
                                        "5 s",
                                        "\r\n## Motion timing (most important)\r\n",
                                        "0.4\u20130.8 s",
                                        "0.25\u20130.45 s",
                                        "60\u2013120 ms",
                                        "80\u2013150 ms",
                                        "\u2264 0.8 s",
                                        "max(2.5 s, 0.6 s + chars/14)",
                                        "2.5 s",
                                        "3 s",
                                        "4\u20136 s",
                                        "+0.5 s",
                                        "REPLACE, DON'T VANISH",
                                        "0.1\u20130.3 s",
                                        "\r\n## Density and design\r\n",
                                        "max 3",
                                        "\u2264 7 words",
                                        "\u2264 2 lines",
                                        "Max 2 font families",
                                        "\u2264 15 %",
                                        "72\u201396 px",
                                        "0.78 H",
                                        "0.88 W",
                                        "~0.62\u20130.76 H",
                                        "\r\n## Modern looks to use\r\n",
                                        "4\u20138 %",
                                        "1200\u20132000 px",
                                        "3\u20136 %",
                                        "10\u201320 %",
                                        "NEVER",
                                        "\r\n## Transitions\r\n",
                                        "80\u201390 %",
                                        "8\u201312 s",
                                        "0.2\u20130.5 s",
                                        "\r\n## Camera on stock/stills\r\n",
                                        "1.00 \u2192 1.04\u20131.08",
                                        "110\u2013125 %",
                                        "\r\n## Captions\r\n",
                                        "1\u20134 words",
                                        "\u2264 2 lines",
                                        "\u2264 22 chars/line",
                                        "\u2264 18 chars/s",
                                        "60\u201380 px",
                                        "\r\n## Colour and sound\r\n",
                                        "-14 LUFS",
                                        "-1 dBTP",
                                        "18\u201324 dB",
                                        "6\u201312 dB",
                                        "50\u2013100 ms",
                                        "300\u2013500 ms",
                                        "1 per 2\u20134 s",
                                        "6\u201312 dB",
                                        "\r\n## Nothing flashes by (binding \u2013 enforced and verified in code)\r\n",
                                        "\u2265 2 s",
                                        "2.3\u20132.6 s",
                                        "\u2265 1.8 s",
                                        "\u2265 2.5 s",
                                        "\u2265 0.8 s",
                                        "one or two spoken words",
                                        "\r\n## Big-production cutting (clean, fluid, never chaotic)\r\n",
                                        "Cut on motion",
                                        "J/L cuts",
                                        "beat",
                                        "match cut",
                                        "speed ramp",
                                        "0.4\u20130.8 s",
                                        "6\u201310 frames",
                                        "masked wipes",
                                        "3\u20134 fast cuts",
                                        "\u2265 2.5 s",
                                        "\r\n## Typical per video format\r\n",
                                        "explainer",
                                        "documentary",
                                        "top_list",
                                        "story",
                                        "facts",
                                        "mystery",
                                        "motivation",
                                        "news",
                                        "\r\n## Self-check before output\r\n",
                                        "no shot < 2 s",
                                        "no graphic < 2.5 s",
                                        "within 2.5 s",
                                        "after its word",
                                        "The first frame is the hook."});
}

}  // namespace
}  // namespace qb::motion_design
