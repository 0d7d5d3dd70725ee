/*
 * Checks the narration rules that apply to the types "story" and "documentary", from the rules
 * block for the prompt, through the helpers split_sentences and hero_stem, to
 * check_script_style_rules, which measures a finished narration against four of those rules. Times
 * become word positions through the speaking rate: at 2.5 words per second, the first 20 s are 50
 * words. Later tests change single sentences of a narration that passes, or build filler text, and
 * pick out findings by their opening words so that other rules do not disturb the comparison.
 */
#include "profiles/tarn.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/text_lines.hpp"

namespace qb::profiles {
namespace {

// The rule lines of the block, with the three word positions filled in.
std::vector<std::string> expected_rule_lines(int escalation, int rehook_from, int rehook_to) {
    // Neighbouring literals without a comma join into one string, so the commas alone mark the
    // seven rule lines. A lost or added comma changes the number of lines and fails the
    // comparison, which is exact down to the long dashes and arrows.
    return {
        "- HOOK (sentence 1, 5–10 words) uses one of three proven patterns: (a) a calm image with a threatening "
        "sentence ('It is a quiet morning in a small harbour town. In a few minutes the silence will end.'), (b) "
        "escalation by numbers – every sentence adds ONE number or a bigger scale (one house → 16 countries → 9,000 "
        "officers), (c) the object reveal ('And at the heart of it all was this letter.'). The name of the place / "
        "thing / operation arrives by 6–10 s ('This is …').",
        "- ESCALATION: at least TWO concrete numbers before ~20 s (before word ~" + std::to_string(escalation) +
            "); each escalation sentence adds one number or a bigger scale.",
        "- ONE strong RE-HOOK of at most 6 words at 33–40 % of the length (between word ~" +
            std::to_string(rehook_from) + " and ~" + std::to_string(rehook_to) +
            "), a hard turn that opens the second half ('Then the phone rang.', 'To understand why, go back to "
            "1912.') – never a vague question; small escalations every 6–9 s otherwise.",
        "- HERO OBJECT: the story names ONE recurring physical object (a phone, a letter, a ship, a battery, a key) "
        "at least 3 times – in the hook, in the middle and in the reveal – and the last or second-to-last line "
        "reveals its role. It becomes the visual thread of the video.",
        "- SHOWABLE: every sentence names at least one thing a camera or a graphic can show (an object, a place, a "
        "number, a document, a person doing something) – the picture changes with every sentence.",
        "- Sentence length: median 8–12 words, none over 18, at least one of at most 6 words in every 10 s. The "
        "climax sentences get shorter and faster; right before the reveal one sentence ends and the voice pauses for "
        "a breath.",
        "- A cold open may foretell in future tense (max 3 sentences), then the story runs in past or present tense. "
        "At most ONE quoted line from a real document (it becomes a highlighted document on screen). No call to "
        "action; the last line (≤ 10 words) echoes the hook or the hero object.",
    };
}

// Each position is seconds times words per second, rounded to a whole word. 60 s at 2.5 are 150
// words: 20 s give 50, 33 % gives 49.5 and so 50, and 40 % gives 60. The 30 s story has 75 words,
// which gives 24.75, rounded to 25, and 30; its escalation limit is 13.5 × 2.5 = 33.75, rounded to
// 34.
TEST(TarnRulesBlock, HeadingAndRulesWithTheWordPositions) {
    struct Case {
        const char* type;
        double target_sec, words_per_sec;
        int escalation, rehook_from, rehook_to;
    };
    // The last two rows reach the lower limit in two ways, by a length of zero and by a negative
    // rate. Without that limit the prompt would name word 0 or a negative word.
    const Case cases[] = {
        {"documentary", 60, 2.5, 50, 50, 60},
        // 45 % of 30 s is 13.5 s, earlier than 20 s.
        {"story", 30, 2.5, 34, 25, 30},
        // Every position is at least 1.
        {"story", 0, 2.5, 1, 1, 1},
        {"documentary", 30, -2, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.target_sec << " s at " << c.words_per_sec);
        auto block = profile_script_rules_prompt(c.type, c.target_sec, c.words_per_sec);
        // The block has no line break at its end, so whoever joins it to other text has to add the
        // separator.
        EXPECT_FALSE(block.ends_with('\n'));
        // The heading and the seven rules, one line each.
        auto lines = test::lines_of(block);
        // This must be an ASSERT: lines[0] and the range from begin() + 1 need at least one line
        // to exist.
        ASSERT_EQ(lines.size(), 8u);
        // The heading is checked by its opening and two words only, so the rest of it may be
        // reworded freely. The rules below it are compared letter for letter.
        EXPECT_TRUE(lines[0].starts_with("TARN DOCUMENTARY-STORY PROFILE")) << lines[0];
        EXPECT_NE(lines[0].find("premium"), std::string::npos);
        EXPECT_NE(lines[0].find("binding"), std::string::npos);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
                  expected_rule_lines(c.escalation, c.rehook_from, c.rehook_to));
    }
}

// A narration of 47 words that breaks all four checked rules.
std::vector<std::string> bad_narration() {
    // The opening sentence has 25 words and the other two have 11 each, so none is short enough
    // for a turn. There is no number, and no word stem returns in three sentences. Tests below
    // rely on the total of 47, so adding or removing a word shifts the figures in their expected
    // messages.
    return {
        "The quiet harbour town sleeps under a grey morning sky while fishermen mend their nets and children walk "
        "slowly along the wet stones toward school.",
        "Nobody in the little town expects anything unusual to happen today. Gulls circle above the market square "
        "and the bakery opens early.",
    };
}

// Types are matched exactly, with no folding of case and no plural forms. Another type is not an
// error: the prompt block is then an empty string and the check returns no findings.
TEST(TarnRulesBlock, OnlyTheTwoExactTypes) {
    for (const char* type : {"Documentary", "docs", "STORY", "stories", "mystery", "explainer", "auto", ""}) {
        EXPECT_EQ(profile_script_rules_prompt(type, 60, 2.5), "") << type;
        EXPECT_TRUE(check_script_style_rules(type, bad_narration(), 2.5).empty()) << type;
    }
    // The same narration gives four findings for a matching type, which shows that the empty
    // results above come from the type and not from the text.
    EXPECT_EQ(check_script_style_rules("story", bad_narration(), 2.5).size(), 4u);
    EXPECT_TRUE(is_tarn_video_type("story"));
    EXPECT_TRUE(is_tarn_video_type("documentary"));
    EXPECT_FALSE(is_tarn_video_type("Documentary"));
}

// An end mark closes a sentence only before white space or at the end of the text, so "3.5" and
// "Wait!What?" stay whole and "..." closes once. Text after the last mark still counts as a
// sentence, as "Yes" does. Outer white space is trimmed, inner spacing is kept, and a mark
// standing alone is a sentence of its own.
TEST(TarnSentences, SplitAtEndMarksBeforeWhiteSpace) {
    struct Case {
        const char* text;
        std::vector<std::string> sentences;
    };
    const Case cases[] = {
        {"It was 3.5 metres long. Then it fell.", {"It was 3.5 metres long.", "Then it fell."}},
        // A full stop after a digit is an ordinal or a date, never a sentence end.
        {"He came on 1. května. Then…", {"He came on 1. května.", "Then…"}},
        {"Wait!What? Yes", {"Wait!What?", "Yes"}},
        {"  Spaces   around.  \n Next one…\tLast ", {"Spaces   around.", "Next one…", "Last"}},
        {"Dots... more!", {"Dots...", "more!"}},
        // A no-break space is white space too.
        {"One.\u00A0Two.", {"One.", "Two."}},
        {"In 1912. The end.", {"In 1912. The end."}},
        {"", {}},
        {" \n\t ", {}},
        {". . !", {".", ".", "!"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_sentences(c.text), c.sentences) << '"' << c.text << '"';
}

// A stem is the first five characters in lower case, after the punctuation around the word is
// dropped, so "letter" and "(letters)" meet as "lette". Shorter words and words with a digit in
// any place have no stem, and neither do certain words that are long enough, such as "which".
TEST(TarnSentences, HeroStems) {
    struct Case {
        const char* word;
        std::optional<std::string> stem;
    };
    // Only the start of a word counts: "phone" and "telephone" give "phone" and "telep", so the
    // check sees two different objects.
    const Case cases[] = {
        {"phone", "phone"},
        {"phones", "phone"},
        {"Phone,", "phone"},
        {"letter", "lette"},
        {"(letters)", "lette"},
        {"telephone", "telep"},
        {"tele", std::nullopt},
        {"which", std::nullopt},
        {"Which,", std::nullopt},
        {"«Ještě»", std::nullopt},
        {"1912s", std::nullopt},
        {"ab3cdef", std::nullopt},
        // Five characters, not five bytes.
        {"čtyřicet", "čtyři"},
        {"ŠKODOVKA", "škodo"},
        {"...", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hero_stem(c.word), c.stem) << c.word;
}

// A narration that keeps every rule: numbers early, a short turn at 37 %, a letter in four
// sentences including the last.
std::vector<std::string> good_narration() {
    // The sentences have 10, 9, 8, 4, 9, 9, 9, 7 and 8 words, 73 in all. "Then the phone rang."
    // begins after 27 of them, and 27 / 73 is 37 %. Later tests replace entries 1 and 3 by index,
    // so the division into four entries matters too.
    return {
        "It is a quiet morning in a small harbour town. One letter arrives at the post office before nine.",
        "Within an hour the letter reaches 16 families. Then the phone rang.",
        "The harbour master opens the letter with shaking hands. Inside he finds a map of the old lighthouse. Every "
        "boat in the harbour turns toward the rocks. The fog rolls in across the water.",
        "At the end, the letter was a warning.",
    };
}

// Comparing with an empty list instead of calling empty() makes a failure print the unexpected
// findings.
TEST(TarnScriptCheck, AGoodNarrationHasNoFindings) {
    EXPECT_EQ(check_script_style_rules("documentary", good_narration(), 2.5), std::vector<std::string>{});
    EXPECT_EQ(check_script_style_rules("story", good_narration(), 2.7), std::vector<std::string>{});
}

// The findings come in rule order: S3, S4, S5, S8. The re-hook window is 47 × 0.33 = 15.51 and 47
// × 0.40 = 18.8, rounded to 16 and 19. The 50 words of the first 20 s are cut to the 47 that
// exist. The long sentence is quoted up to its 60th character, and it is reported for passing 20
// words, although the prompt asks for at most 18.
TEST(TarnScriptCheck, AllFourFindingsInOrder) {
    // 47 words: the escalation window is all of them, the re-hook window words 16 to 19.
    EXPECT_EQ(
        check_script_style_rules("story", bad_narration(), 2.5),
        (std::vector<std::string>{
            "Escalation (Tarn S3): only 0 concrete number(s) in the first 20 s (first 47 words) – each escalation "
            "sentence adds one number or a bigger scale; at least two numbers before ~20 s.",
            "Re-hook (Tarn S4): no short turn (≤ 6 words, a statement) between word ~16 and ~19 (33–40 % of the "
            "video) – add one hard turn there that opens the second half ('Then the phone rang.').",
            "Sentence length (Tarn S5): 1 sentence(s) over 20 words (\"The quiet harbour town sleeps under a grey "
            "morning sky while…\") – split them, the picture changes per sentence.",
            "Hero object (Tarn S8): no physical object is named in at least 3 sentences – pick ONE recurring object "
            "(phone, letter, ship…) and name it in the hook, the middle and the reveal.",
        }));
}

// The limit applies to the words of all entries together: 25 + 4 = 29 gives no findings, while 25
// + 5 = 30 gives all four.
TEST(TarnScriptCheck, NarrationsUnderThirtyWordsAreNotChecked) {
    const std::string twenty_five =
        "The quiet harbour town sleeps under a grey morning sky while fishermen mend their nets and children walk "
        "slowly along the wet stones toward school.";
    EXPECT_TRUE(check_script_style_rules("story", {twenty_five, "Nobody expects this today."}, 2.5).empty());
    EXPECT_EQ(check_script_style_rules("story", {twenty_five, "Nobody expects this today, really."}, 2.5).size(), 4u);
}

// The words of a narration of `count` filler words with some replaced.
std::string filler_with(std::size_t count, const std::vector<std::pair<std::size_t, std::string>>& at) {
    // Indexes count from 0, so {20, "Two,"} becomes the 21st word, and each must be below count
    // because operator[] does not check it. The only full stop is added at the very end, which
    // makes the whole text one sentence.
    std::vector<std::string> words(count, "calm");
    for (const auto& [index, word] : at) words[index] = word;
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text + ".";
}

std::vector<std::string> escalation_findings(const std::string& narration, double words_per_sec) {
    std::vector<std::string> found;
    // Filler text is one overlong sentence and so gives other findings as well; only those about
    // numbers are kept.
    for (auto& finding : check_script_style_rules("documentary", {narration}, words_per_sec)) {
        if (finding.starts_with("Escalation")) found.push_back(finding);
    }
    return found;
}

// The window is the number of words really looked at, after the cut to the narration's length.
std::string escalation_text(int count, int window) {
    return "Escalation (Tarn S3): only " + std::to_string(count) + " concrete number(s) in the first 20 s (first " +
           std::to_string(window) +
           " words) – each escalation sentence adds one number or a bigger scale; at least two numbers before ~20 s.";
}

// One text is read at several rates: 54 words reach both numbers, 50 words only the 21st, and 20
// words neither of them.
TEST(TarnScriptCheck, EscalationWindowFollowsTheSpeakingRate) {
    // Numbers as the 21st and the 52nd word; "thirteen" is not a listed number word.
    auto narration = filler_with(60, {{5, "thirteen"}, {20, "Two,"}, {51, "1,200"}});
    EXPECT_TRUE(escalation_findings(narration, 2.7).empty());  // first 54 words
    EXPECT_EQ(escalation_findings(narration, 2.5), std::vector<std::string>{escalation_text(1, 50)});
    // A rate below 1 counts as 1: the first 20 words.
    EXPECT_EQ(escalation_findings(narration, 0.4), std::vector<std::string>{escalation_text(0, 20)});
    // NaN compares false with every number, so a plain "less than 1" test would let it through. It
    // has to end at the same 20 words as a rate that is too low.
    EXPECT_EQ(escalation_findings(narration, std::nan("")), std::vector<std::string>{escalation_text(0, 20)});
    // The window never reaches past the narration.
    EXPECT_EQ(escalation_findings(filler_with(35, {{3, "3rd"}}), 2.7), std::vector<std::string>{escalation_text(1, 35)});

    struct Case {
        const char* word;
        bool number;
    };
    const Case words[] = {{"1,200", true}, {"3rd", true},    {"Two,", true},   {"thirteen", false},
                          {"(půl)", true}, {"TISÍC", true},  {"dozens!", true}, {"twos", false},
                          {"1.", true},    {"«sto»", true},  {"seventy", false}};
    // "seven" supplies one number, so the required two are reached only if the word under test
    // counts as well. Case and surrounding punctuation do not matter, but the word must match
    // whole: "twos" is not "two".
    for (const auto& w : words) {
        auto text = filler_with(40, {{1, w.word}, {2, "seven"}});
        EXPECT_EQ(escalation_findings(text, 2.5).empty(), w.number) << w.word;
    }
}

// Type and rate are fixed here, so the word positions in the messages depend on the narration
// alone.
std::vector<std::string> findings_starting(const std::vector<std::string>& narration, std::string_view prefix) {
    std::vector<std::string> found;
    for (auto& finding : check_script_style_rules("story", narration, 2.5)) {
        if (finding.starts_with(prefix)) found.push_back(finding);
    }
    return found;
}

TEST(TarnScriptCheck, ReHookMustBeAShortStatementInTheWindow) {
    // 27 words come before the replaced sentence, so it begins about 35 % into the 76 or 77 words
    // each time. Only its length and its end mark differ between the three variants.
    auto narration = good_narration();
    // A seven-word statement at 35 % of the words still counts (the check is a little wider).
    narration[1] = "Within an hour the letter reaches 16 families. Then somebody rang the phone at dawn.";
    EXPECT_TRUE(findings_starting(narration, "Re-hook").empty());
    // A question there does not: 76 words, so the message names words 25 and 30.
    narration[1] = "Within an hour the letter reaches 16 families. Then who rang the phone at dawn?";
    EXPECT_EQ(findings_starting(narration, "Re-hook"),
              std::vector<std::string>{
                  "Re-hook (Tarn S4): no short turn (≤ 6 words, a statement) between word ~25 and ~30 (33–40 % of the "
                  "video) – add one hard turn there that opens the second half ('Then the phone rang.')."});
    // Eight words are too many.
    narration[1] = "Within an hour the letter reaches 16 families. Then somebody rang the old phone at dawn.";
    EXPECT_EQ(findings_starting(narration, "Re-hook").size(), 1u);
}

TEST(TarnScriptCheck, LongSentencesAreCountedAndTheFirstQuoted) {
    auto narration = good_narration();
    // The added sentences have 23, 22 and 4 words, so two of them pass the limit of 20. The
    // message counts both but quotes only the first, cut after 60 characters, here in the middle
    // of "plain".
    narration.push_back(
        "Nobody in the harbour town could have known that this one plain envelope would change the lives of every "
        "family on the coast. The letter was never answered by anyone in the town hall, the church or the harbour "
        "office during that long cold winter. It was the letter.");
    EXPECT_EQ(findings_starting(narration, "Sentence length"),
              std::vector<std::string>{
                  "Sentence length (Tarn S5): 2 sentence(s) over 20 words (\"Nobody in the harbour town could have "
                  "known that this one pl…\") – split them, the picture changes per sentence."});
}

// Two conditions are tested: a stem has to occur in at least three sentences, and the most
// frequent one also has to occur in one of the last two.
TEST(TarnScriptCheck, HeroObjectMustReturnAtTheEnd) {
    auto narration = good_narration();
    // "letter" and "harbour" are now both in three sentences; the stem first by bytes wins.
    narration[3] = "At the end, the warning came too late.";
    EXPECT_EQ(findings_starting(narration, "Hero object"),
              std::vector<std::string>{
                  "Hero object (Tarn S8): the most repeated thing (\"harbo…\") is not in the last two sentences – the "
                  "reveal at the end must name the hero object."});

    // The second-to-last sentence is enough, and a plural names the same stem.
    const std::vector<std::string> telephone = {
        "It is a quiet morning in a small harbour town and a telephone rings twice before 6 am.",
        "Nobody answers the telephone in the empty office, and 12 more calls follow within the hour.",
        "The caller waits on the line while the fog rolls over the water and the boats.",
        "Then the old telephone stops ringing.",
        "Years later the telephones were found in a drawer.",
        "Nobody ever learned who called.",
    };
    EXPECT_TRUE(findings_starting(telephone, "Hero object").empty());
    auto without = telephone;
    // The stem stays in the first, second and fourth of six sentences, enough to remain the most
    // repeated one, but the last two no longer contain it.
    without[4] = "Years later the drawer was opened again.";
    EXPECT_EQ(findings_starting(without, "Hero object"),
              std::vector<std::string>{
                  "Hero object (Tarn S8): the most repeated thing (\"telep…\") is not in the last two sentences – the "
                  "reveal at the end must name the hero object."});
}

}  // namespace
}  // namespace qb::profiles
