// The texts, sections, parts and choices of the clip selection that need no AI call.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "clipper/select.hpp"

namespace qb::clipper {
namespace {

// Covers the clip selection steps that work on plain values: formatting times and titles, joining
// spoken words, choosing clips that do not overlap, cutting and packing sections, and building the
// prompt, schemas and ranking lines. Two small builders fill only the fields a case needs, and the
// rest keep their defaults. Most cases call one function and compare its exact result. The section
// case chains two, passing the ranges from the first to the second, so its text depends on both.
ClipSentence sentence(std::uint64_t first, std::uint64_t last, double start, double end, std::string text) {
    ClipSentence s;
    s.first_word = first;
    s.last_word = last;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    // Both word indexes are inclusive, hence the + 1: words 3 to 5 count as 3. The subtraction is
    // unsigned, so `last` must not be below `first`.
    s.word_count = last - first + 1;
    return s;
}

// Leaves `id` and `reason` unset, since the chooser is expected to fill them in; tests that need
// an id or a title set it themselves.
Clip clip(double start, double end, double score, std::vector<std::string> reasons = {}) {
    Clip c;
    c.start = start;
    c.end = end;
    c.score = score;
    c.reasons = std::move(reasons);
    return c;
}

TEST(ClipTimes, MinutesBelowAnHourAndHoursFromOneHourOn) {
    EXPECT_EQ(clip_time_text(247), "4:07");
    EXPECT_EQ(clip_time_text(3729), "1:02:09");
    // Fractions are cut, not rounded: 5405.7 s is 1 h 30 min 5.7 s and prints 05. The -3 below is
    // held at zero.
    EXPECT_EQ(clip_time_text(5405.7), "1:30:05");
    EXPECT_EQ(clip_time_text(0.4), "0:00");
    EXPECT_EQ(clip_time_text(-3), "0:00");
}

TEST(ClipTitles, EightWordsWithoutTrailingMarks) {
    // The eighth word is the second "the", so "summer?" falls away and an ellipsis shows that the
    // title was cut.
    EXPECT_EQ(clip_title_from_text("Why do home gardens always die in the summer?"),
              "Why do home gardens always die in the\u2026");
    EXPECT_EQ(clip_title_from_text("Short and sweet \u2013"), "Short and sweet ");
    // The whole run of closing marks goes, while the comma inside the text stays.
    EXPECT_EQ(clip_title_from_text("It works, really:;."), "It works, really");
}

TEST(ClipWordsText, SpokenWordsOfTheRangeTrimmedAndJoined) {
    std::vector<ClipWord> words = {{" Hello ", {}, 0, 0, 1, false},
                                   {"(laughs)", {}, 1, 1, 2, true},
                                   {"there.", {}, 3, 2, 3, false},
                                   {"Next", {}, 4, 3, 4, false}};
    // The range is inclusive and refers to the words' own indexes (0, 1, 3, 4), not to their
    // places in the vector: place 3 would bring in "Next". The entry flagged true is no spoken
    // word and is left out.
    EXPECT_EQ(clip_words_text(words, 0, 3), "Hello there.");
    // Index 2 has no word, so a range may start in a gap and simply picks up from index 3.
    EXPECT_EQ(clip_words_text(words, 2, 4), "there. Next");
}

TEST(ChooseClips, DropsEveryOverlapAndNumbersGaplessly) {
    // Clips are taken by falling score: 20–50 (90) first, then 45–75 (70) is dropped, 100–130 (70)
    // is kept, 50–60 (65) is kept and 0–30 (60) is dropped. Only kept clips block others, so the
    // dropped 45–75 does not stand in the way of 50–60.
    auto chosen = choose_non_overlapping_clips(
        {clip(0, 30, 60), clip(20, 50, 90, {"a", "b"}), clip(45, 75, 70), clip(100, 130, 70), clip(50, 60, 65)},
        std::nullopt);
    ASSERT_EQ(chosen.size(), 3u);
    // Ids follow the order of choice, not the time line, and are given to kept clips only, so
    // drops leave no holes.
    EXPECT_EQ(chosen[0].id, "c1");
    EXPECT_EQ(chosen[0].start, 20);
    EXPECT_EQ(chosen[0].reason, "a \u00B7 b");
    // 45–75 shares only 5 s with 20–50 and is still dropped; 50–60 touches it and stays.
    EXPECT_EQ(chosen[1].start, 100);
    EXPECT_EQ(chosen[2].start, 50);
    EXPECT_EQ(chosen[2].id, "c3");
    // No reasons gives no value at all, not an empty string.
    EXPECT_FALSE(chosen[2].reason);
    EXPECT_EQ(choose_non_overlapping_clips({clip(0, 30, 60), clip(100, 130, 70)}, 1).size(), 1u);
}

TEST(ClipSections, NeighbourhoodsMergeWhenTheyTouch) {
    std::vector<ClipSentence> s;
    // Sentence k holds words 3k to 3k+2 and runs from 10k to 10k+9 seconds, so sentence 4 is words
    // 12–14 at 0:40.
    for (std::uint64_t k = 0; k < 12; ++k) s.push_back(sentence(3 * k, 3 * k + 2, 10.0 * k, 10.0 * k + 9, "Text."));
    s[4].speaker = "speaker_1";
    s[5].laugh = true;
    std::vector<ClipCandidate> candidates(3);
    // The candidates are deliberately out of time order (4–5 before 1), so the ranges cannot rely
    // on sorted input.
    candidates[0].first_sentence = 4;
    candidates[0].last_sentence = 5;
    candidates[1].first_sentence = 1;
    candidates[1].last_sentence = 1;
    candidates[2].first_sentence = 8;
    candidates[2].last_sentence = 9;
    // Each candidate is widened by one sentence on both sides: 1 gives 0–2, 4–5 gives 3–6, 8–9
    // gives 7–10. Ranges merge when the next starts right after the last one ends, without sharing
    // a sentence.
    auto ranges = clip_section_ranges(s, candidates);
    // 0–2 and 3–6 touch and merge, and so does 7–10.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first, 0u);
    EXPECT_EQ(ranges[0].last, 10u);
    // Now 10–11 widens to 9–11, held at the last sentence, and sentences 7 and 8 keep it apart
    // from 0–6.
    candidates[2].first_sentence = 10;
    candidates[2].last_sentence = 11;
    ranges = clip_section_ranges(s, candidates);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].first, 9u);
    EXPECT_EQ(ranges[1].last, 11u);
    auto texts = clip_sections_text(s, ranges);
    // The heading runs from the start of the first sentence to the end of the last: sentence 6
    // ends at 69 s, which is 1:09.
    EXPECT_TRUE(texts[0].starts_with("=== Section 1 (0:00\u20131:09) ===\n0\u20132 [0:00] Text.\n")) << texts[0];
    EXPECT_NE(texts[0].find("\n12\u201314 [0:40] <speaker_1> Text.\n15\u201317 [0:50] Text. (laughter)\n"), std::string::npos);
    EXPECT_TRUE(texts[1].starts_with("=== Section 2 (1:30\u20131:59) ===\n")) << texts[1];
}

TEST(ClipParts, NoPartGrowsPastFortyThousandBytes) {
    std::vector<std::string> sections = {std::string(15'000, 'a'), std::string(15'000, 'b'), std::string(9'999, 'c'),
                                         std::string(45'000, 'd'), std::string(10, 'e')};
    // The first two sections make 30,001 bytes with their separator; the third would bring that to
    // 40,001, one too many, so it opens a new part. A section over the limit by itself is neither
    // split nor dropped but forms its own part.
    auto parts = clip_parts_of(sections);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].size(), 15'000u + 1 + 15'000u);
    EXPECT_EQ(parts[1].size(), 9'999u);
    EXPECT_EQ(parts[2].size(), 45'000u);
    EXPECT_EQ(parts[3].size(), 10u);
}

TEST(ClipPrompt, CarriesEveryCriterionAndFieldRuleAndNamesNoProduct) {
    std::string prompt(clip_pick_system_prompt());
    // These are exact substrings, so rewording the prompt means changing them here too. The
    // "firstWord–lastWord [time] text" form has to match the lines that `clip_sections_text`
    // writes.
    for (std::string_view part :
         {"senior editor of short vertical videos", "under 3 seconds", "as I said", "stranger", "punchline",
          "concrete numbers", "firstWord\u2013lastWord [time] text", "startWord", "endWord", "orientation only",
          "minimum and maximum length", "must not overlap", "Fewer excellent clips beat filler", "70 and more",
          "below 40", "at most 60 characters", "hookLine", "at most 8 words", "empty when the spoken hook",
          "at most 12 words", "one to three short English reasons"})
        EXPECT_NE(prompt.find(part), std::string::npos) << part;
    // The names below are written in lower case, so the prompt is lowered first to catch any
    // spelling.
    auto lower = base::to_lower(prompt);
    for (std::string_view name : {"orvante", "quillbay", "claude", "youtube", "tiktok"})
        EXPECT_EQ(lower.find(name), std::string::npos) << name;
}

TEST(ClipSchemas, AreStrictWithEveryFieldRequired) {
    auto pick = clip_pick_schema();
    EXPECT_EQ(pick["additionalProperties"], false);
    const auto& item = pick["properties"]["clips"]["items"];
    EXPECT_EQ(item["additionalProperties"], false);
    // Adding or removing a clip field changes this count.
    EXPECT_EQ(item["required"].size(), 8u);
    EXPECT_EQ(item["properties"]["reasons"]["items"]["type"], "string");
    auto ranking = ranking_schema();
    EXPECT_EQ(ranking["properties"]["ranking"]["items"]["required"], nlohmann::json({"id", "score"}));
}

TEST(RankingLines, IdTimesLengthScoreTitleAndTheTextBeginning) {
    Clip c = clip(65, 105.4, 72);
    c.id = "c2";
    c.title = "Why gardens die";
    c.text = std::string(800, 'x');
    // The end at 105.4 s prints as 1:45 and the length of 40.4 s as 40. Of the 800 characters of
    // text only the first 700 are kept.
    auto lines = ranking_candidate_lines({c});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "c2 (1:05\u20131:45, 40 s, score 72) \u201EWhy gardens die\u201C\n" + std::string(700, 'x') + "\n");
}

}  // namespace
}  // namespace qb::clipper
