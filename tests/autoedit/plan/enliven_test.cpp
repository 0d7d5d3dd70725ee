// The enlivening pass: emphasis scores and top-up, punch-ins, section starts and phrases.
#include <gtest/gtest.h>

#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"

namespace qb::autoedit::plan {
namespace {

using test_fixture::add_words;
using test_fixture::find_word;
using test_fixture::make_timing;
using test_fixture::whole_timing;

// Checks how the enlivening pass scores words and tops up a plan with emphasis, punch-ins, section
// starts, cutaways and graphics. Each test builds a transcript from text, where spoken words sit
// at even indexes and the gaps between them take the odd ones, and turns it into a timing that
// keeps all of it or only given ranges. liven_up_plan then changes the caller's lists in place, so
// what a list holds beforehand counts as already planned. Unless a test says otherwise a word
// takes 0.3 s and a gap 0.1 s, which is where the times and counts come from.
std::string repeat_words(std::string_view word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(word) + " ";
    return text;
}

TEST(EmphasisScore, LengthNumbersSentenceEndsAndCallsToAction) {
    Transcript t;
    add_words(t, "je. Zdarma! Klikněte ahoj kamera kamerami tisíc 1000. odkaz? (smích) ~hmmmmmmmm stojí… PŘÍLEŽITOST");
    const PlanTiming timing = whole_timing(t);
    struct Case {
        std::string_view text;
        int score;
    };
    // Points add up. In these rows four letters give 0, five or six give 1, and eight or more give
    // 2; a sentence end adds 1, a call to action 2 and a number 3. PŘÍLEŽITOST shows that eleven
    // letters earn no more than eight.
    for (const Case& c : std::initializer_list<Case>{
             {"je.", 0},       // a stop word scores nothing, sentence end or not
             {"Zdarma!", 4},   // 1 + 1 + 2
             {"Klikněte", 4},  // 8 letters: 2, and a call to action: 2
             {"ahoj", 0},
             {"kamera", 1},
             {"kamerami", 2},
             {"tisíc", 4},   // 1 + a number 3
             {"1000.", 4},   // 0 + 3 + 1
             {"odkaz?", 4},  // 1 + 1 + 2
             {"stojí…", 1},  // an ellipsis is not a sentence end here
             {"PŘÍLEŽITOST", 2},
         })
        EXPECT_EQ(score_emphasis_word(timing, find_word(timing.transcript, c.text)), c.score) << c.text;
    // An index past the end of the transcript scores zero instead of being looked up.
    EXPECT_EQ(score_emphasis_word(timing, 9999), 0);
}

// Two separate rules meet here: "Zdarma!" earns the call-to-action points as a word, but its
// sentence does not become the call to action, while "Klikněte" does both.
TEST(EmphasisScore, ZdarmaScoresWithoutMakingACallToActionSentence) {
    struct Case {
        std::string_view late_sentence;
        bool cta;
    };
    for (const Case& c : std::initializer_list<Case>{{"Všechno je Zdarma!", false}, {"Klikněte sem hned.", true}}) {
        Transcript t;
        // Eight words of 0.4 s put the second sentence at 3.2 s of about 4.3 s. That is well past
        // the 45 % mark, so only the wording decides.
        const double end = add_words(t, "Úvodní věta je tady a je docela dlouhá.");
        add_words(t, c.late_sentence, end);
        const PlanTiming timing = whole_timing(t);
        const PlanWords words = build_plan_words(timing);
        ASSERT_EQ(words.sentences.size(), 2u);
        EXPECT_EQ(words.cta_sentence.has_value(), c.cta) << c.late_sentence;
        if (c.cta) {
            EXPECT_EQ(*words.cta_sentence, 1u);
        }
    }
    // A call-to-action word before 45 % of the output does not count.
    Transcript early;
    const double end = add_words(early, "Klikněte sem.");
    add_words(early, "A potom dlouho mluvíme o všem možném i nemožném.", end);
    EXPECT_FALSE(build_plan_words(whole_timing(early)).cta_sentence);
}

TEST(EmphasisTopUp, OneWordPerNineSecondsNeverCloserThanFourSpokenWords) {
    struct Case {
        int words;  // 0.4 s each
        std::size_t expected;
    };
    // A started stretch of nine seconds counts in full: 25 words last 9.9 s and get 2, 12 words
    // last 4.7 s and get 1, 70 words last 27.9 s and get 4. The repeated word scores 2, so there
    // are always enough candidates.
    for (const Case& c : std::initializer_list<Case>{{25, 2}, {12, 1}, {70, 4}}) {
        Transcript t;
        add_words(t, repeat_words("kamerami", c.words));
        const PlanTiming timing = whole_timing(t);
        std::vector<std::uint64_t> emphasis, punches, sections;
        liven_up_plan(timing, emphasis, punches, sections, nullptr, nullptr);
        EXPECT_EQ(emphasis.size(), c.expected) << c.words;
        const PlanWords words = build_plan_words(timing);
        // The list holds transcript indexes, which also count the gaps. The distance rule is about
        // spoken words, so each index is first turned into its spoken position.
        for (std::size_t i = 1; i < emphasis.size(); ++i)
            EXPECT_GE(words.spoken_index.at(emphasis[i]) - words.spoken_index.at(emphasis[i - 1]), 4u);
    }
    // The best words go first; the list ends sorted by position and keeps what the model sent.
    Transcript t;
    add_words(t,
              "ahoj kamerami ahoj ahoj ahoj ahoj ahoj ahoj Klikněte! ahoj ahoj ahoj ahoj ahoj ahoj ahoj "
              "ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj ahoj");
    const PlanTiming timing = whole_timing(t);
    // The output is long enough for two words and one is already given, which leaves one place.
    // "kamerami" is only one spoken word away from the given one and is too close; "Klikněte!" is
    // eight away and also scores higher.
    std::vector<std::uint64_t> emphasis = {find_word(t, "ahoj")}, punches, sections;
    liven_up_plan(timing, emphasis, punches, sections, nullptr, nullptr);
    EXPECT_EQ(emphasis, (std::vector<std::uint64_t>{0, find_word(t, "Klikněte!")}));
}

TEST(PunchTopUp, TheStyleCountKeepsTheBestScoredThenSortsByTime) {
    Transcript t;
    add_words(t, repeat_words("ahoj", 10) + "nic kamera " + repeat_words("ahoj", 10) + "tisíc kamerami " +
                     repeat_words("ahoj", 20) + "Klikněte! " + repeat_words("ahoj", 30));
    PlanTiming timing = whole_timing(t);
    // One punch per 8 s, rounded down: 29.9 / 8 gives 3, so two of the five punches passed in must
    // go.
    timing.preset.punch_word_spacing_sec = 8;
    ASSERT_NEAR(timing.duration, 29.9, 1e-9);
    std::vector<std::uint64_t> emphasis = {find_word(t, "tisíc")};
    // Passed in out of order on purpose. "Klikněte!" scores 5, "tisíc" 4, "kamerami" 2, "kamera" 1
    // and "nic" 0, so the last two are dropped. "tisíc" and "kamerami" stand side by side and both
    // stay: punches already in the list are cut by score, not by distance.
    std::vector<std::uint64_t> punches = {find_word(t, "Klikněte!"), find_word(t, "nic"), find_word(t, "kamera"),
                                          find_word(t, "kamerami"), find_word(t, "tisíc")};
    std::vector<std::uint64_t> sections;
    liven_up_plan(timing, emphasis, punches, sections, nullptr, nullptr);
    EXPECT_EQ(punches,
              (std::vector<std::uint64_t>{find_word(t, "tisíc"), find_word(t, "kamerami"), find_word(t, "Klikněte!")}));
}

TEST(PunchTopUp, OnePerSegmentAwayFromTheSegmentEdges) {
    Transcript t;
    add_words(t, "ahoj ahoj kamerami ahoj kamerami. ahoj ahoj");  // 0..12
    add_words(t, "ahoj ahoj ahoj ahoj fantastické", 5.0);         // 14..22
    add_words(t, "kamerový ahoj ahoj ahoj", 8.0);                 // 24..30
    // A range ends where its last word ends, so shortening word 22 also moves the segment's end.
    // The word then starts just 0.2 s before that edge.
    t.words[22].end = t.words[22].start + 0.2;
    PlanTiming timing = make_timing(t, {{0, 12}, {14, 22}, {24, 30}});
    timing.preset.punch_word_spacing_sec = 0;  // no count limit
    // In segment 0 both long words score 2 for length, and the one at index 8 gains a point for
    // its full stop. It is also the emphasised word.
    std::vector<std::uint64_t> emphasis = {8}, punches, sections;
    liven_up_plan(timing, emphasis, punches, sections, nullptr, nullptr);
    // Segment 0 takes its best word; "fantastické" ends 0.2 s before its segment's end and
    // "kamerový" opens its segment.
    EXPECT_EQ(punches, (std::vector<std::uint64_t>{8}));
}

TEST(SectionTopUp, SentenceEndsBetweenRangesAndTheCallToAction) {
    struct Case {
        std::string what;
        std::string first_range;
        std::string second_range;
        std::string third_range;
        std::vector<std::uint64_t> expected;  // by word text
    };
    Transcript t;
    add_words(t, "Úvod.", 0.0, 1.8);
    const double a = add_words(t, "Tady máme první část videa.", 1.9);
    add_words(t, "Druhá část je delší než ta první a má víc slov tady.", a);
    const std::uint64_t last = t.words.size() - 1;
    const std::uint64_t second_start = find_word(t, "Tady");
    const std::uint64_t third_start = find_word(t, "Druhá");
    // Ranges end on a word, not on the gap after it, hence the minus 2. The 0.1 s gaps between
    // ranges are cut out, so the second range starts at 1.8 s of output and the third at 3.7 s.
    // Both follow a sentence end, so only their time tells them apart.
    PlanTiming timing = make_timing(t, {{0, 0}, {second_start, third_start - 2}, {third_start, last}});
    timing.preset.transition_spacing_sec = 2;
    ASSERT_NEAR(*word_time(timing, second_start), 1.8, 1e-9);  // too early for a section
    std::vector<std::uint64_t> emphasis, punches, sections;
    liven_up_plan(timing, emphasis, punches, sections, nullptr, nullptr);
    EXPECT_EQ(sections, (std::vector<std::uint64_t>{third_start}));

    // A present section nearer than half the interval blocks it; the list ends sorted by time.
    std::vector<std::uint64_t> crowded = {find_word(t, "první"), third_start + 2};
    // Emptied so that the second pass starts like the first; otherwise the earlier results would
    // count as planned. With an interval of 2 s, the present section at 4.1 s is 0.4 s from the
    // candidate at 3.7 s, nearer than the 1 s required.
    emphasis.clear();
    punches.clear();
    liven_up_plan(timing, emphasis, punches, crowded, nullptr, nullptr);
    EXPECT_EQ(crowded, (std::vector<std::uint64_t>{find_word(t, "první"), third_start + 2}));
}

// Neither split follows a sentence end: the word before it is "tom" in one case and "klikněte" in
// the other. Any section found therefore comes from the call to action and not from the rule for
// sentence ends.
TEST(SectionTopUp, ACallToActionInALaterSegmentOpensASection) {
    struct Case {
        std::string what;
        std::uint64_t split;  // the second range starts here
        std::size_t sections;
    };
    Transcript t;
    const double a = add_words(t, "Dneska si povíme něco o střihu videa a o tom co dělat.");
    add_words(t, "potom klikněte na odkaz pod videem a napište nám hned", a);
    const std::uint64_t cta = find_word(t, "potom");
    const std::uint64_t last = t.words.size() - 1;
    for (const Case& c : std::initializer_list<Case>{{"the sentence starts in the second segment", cta - 4, 1},
                                                     {"the sentence starts in the first segment", cta + 4, 0}}) {
        // In the first case the second range opens two words before "potom", so the sentence lies
        // wholly inside it. In the second it opens two words after, at "na", and the sentence has
        // already begun in the first range.
        PlanTiming timing = make_timing(t, {{0, c.split - 2}, {c.split, last}});
        timing.preset.transition_spacing_sec = 2;
        const PlanWords words = build_plan_words(timing);
        ASSERT_TRUE(words.cta_sentence) << c.what;
        std::vector<std::uint64_t> emphasis, punches, sections;
        liven_up_plan(timing, emphasis, punches, sections, nullptr, nullptr);
        EXPECT_EQ(sections.size(), c.sections) << c.what;
        if (c.sections == 1) {
            // The section is placed on the first word of the segment, not on the first word of the
            // sentence.
            EXPECT_EQ(sections[0], cta - 4);
        }
    }
}

TEST(Phrases, ThePhraseBeforeAWordStopsAtPunctuationAndSheddsLeadingStopWords) {
    Transcript t;
    add_words(t, "Máme nové, skvělé ceny a to kamery");  // 0 2 4 6 8 10 12
    const PlanTiming whole = whole_timing(t);
    // Up to three words are collected backwards from the given one. The comma after "nové," stops
    // the walk, so only two are left.
    EXPECT_EQ(phrase_before_word(whole, 6, 3), (std::vector<std::uint64_t>{4, 6}));
    EXPECT_EQ(phrase_text(whole, std::vector<std::uint64_t>{4, 6}), "Skvělé ceny");
    // Stop words are shed only from the front. "ceny" leads here, so "a" and "to" stay at the end.
    EXPECT_EQ(phrase_before_word(whole, 10, 3), (std::vector<std::uint64_t>{6, 8, 10}));
    EXPECT_EQ(phrase_before_word(whole, 12, 3), (std::vector<std::uint64_t>{12}));  // "a to" cannot lead
    EXPECT_EQ(phrase_before_word(whole, 0, 3), (std::vector<std::uint64_t>{0}));

    // Word 2 is cut away. Asked about that word, the function returns it alone; walking back from
    // word 4 passes over it, and its comma no longer stops the phrase, so words 0 and 4 join up.
    const PlanTiming timing = make_timing(t, {{0, 0}, {4, 12}});
    EXPECT_EQ(phrase_before_word(timing, 2, 3), (std::vector<std::uint64_t>{2}));  // cut away
    EXPECT_EQ(phrase_before_word(timing, 4, 3), (std::vector<std::uint64_t>{0, 4}));
    EXPECT_EQ(phrase_text(timing, {}), "");
    // Texts come back without their punctuation and with their case kept. A word that was cut away
    // still has a text.
    EXPECT_EQ(core_word_texts(timing, std::vector<std::uint64_t>{2, 6}), (std::vector<std::string>{"nové", "ceny"}));

    Transcript german;
    // Capitalising the first letter may make the text longer: ß becomes SS. The second ß is not
    // touched.
    add_words(german, "ßtraße");
    EXPECT_EQ(phrase_text(whole_timing(german), std::vector<std::uint64_t>{0}), "SStraße");
}

TEST(EmphasisOrder, AWordMissingFromTheMapCountsAsTheFirstOnBothSides) {
    Transcript t;
    add_words(t, "kamerami kamerami kamerami");
    const PlanTiming timing = whole_timing(t);
    // The three words are the same and score alike, so only their spoken position decides the
    // order.
    const SpokenIndex spoken = {{2, 1}, {4, 2}};
    // Word 0 is missing and counts as 0: ahead of both, and neither is ahead of it.
    EXPECT_TRUE(cmp_emphasis_candidates(timing, spoken, 0, 2));
    EXPECT_FALSE(cmp_emphasis_candidates(timing, spoken, 2, 0));
    EXPECT_FALSE(cmp_emphasis_candidates(timing, spoken, 0, 0));
    // Both words are in the map here, and the earlier one goes first.
    EXPECT_TRUE(cmp_emphasis_candidates(timing, spoken, 2, 4));
}

TEST(LivenUp, ZeroIntervalsLeavePunchesUnlimitedAndSectionsOff) {
    Transcript t;
    double end = 0.0;
    for (int i = 0; i < 12; ++i) end = add_words(t, "Tady jsou kamerami natočené fantastické záběry.", end + 1.0);
    std::vector<WordRange> ranges;
    // Each pass of the loop above adds six words, which take twelve indexes with their gaps. A
    // range from the first to the eleventh of these gives one segment per sentence.
    for (std::uint64_t from = 0; from < t.words.size(); from += 12) ranges.push_back({from, from + 10});
    PlanTiming timing = make_timing(t, ranges);
    timing.preset.punch_word_spacing_sec = 0;
    timing.preset.transition_spacing_sec = 0;
    timing.preset.graphic_spacing_sec = 0;
    // The sections start unsorted on purpose, so that even a bare sort of the list would show up
    // in the check below.
    std::vector<std::uint64_t> emphasis, punches, sections = {30, 2};
    std::vector<GraphicCue> graphics;
    std::vector<BrollCue> broll;
    const std::size_t added = liven_up_plan(timing, emphasis, punches, sections, &broll, &graphics);
    EXPECT_EQ(punches.size(), 12u);                            // one per segment, no count limit
    EXPECT_EQ(sections, (std::vector<std::uint64_t>{30, 2}));  // untouched, not even sorted
    EXPECT_GT(graphics.size(), 6u);
    // The four lists were empty before the call, so their sizes equal what was added. The two
    // sections came from the caller and are not counted.
    EXPECT_EQ(added, emphasis.size() + punches.size() + broll.size() + graphics.size());
}

TEST(LivenUp, EmptyTranscriptsAndPlansThatAreFullAddNothing) {
    PlanTiming empty = make_timing(Transcript{}, {});
    std::vector<std::uint64_t> emphasis, punches, sections;
    std::vector<GraphicCue> graphics;
    std::vector<BrollCue> broll;
    EXPECT_EQ(liven_up_plan(empty, emphasis, punches, sections, &broll, &graphics), 0u);
    EXPECT_TRUE(emphasis.empty() && punches.empty() && sections.empty() && graphics.empty() && broll.empty());

    // Running the pass again on its own result adds nothing more.
    Transcript t;
    double end = 0.0;
    for (int i = 0; i < 6; ++i)
        end = add_words(t, "Máme kamery, střih, reklamy a klienty. Fantastické věci!", end + 0.5);
    std::vector<WordRange> ranges;
    // A sentence pair has eight words but a range holds ten, so the cuts fall at different places
    // in the text. The last range starts at 80 and would reach 98, past the last word, so its end
    // is limited.
    for (std::uint64_t from = 0; from < t.words.size(); from += 20)
        ranges.push_back({from, std::min<std::uint64_t>(from + 18, t.words.size() - 1)});
    const PlanTiming timing = make_timing(t, ranges);
    ASSERT_GT(liven_up_plan(timing, emphasis, punches, sections, &broll, &graphics), 0u);
    // The tuple holds copies, since the second call changes the same lists in place. Comparing
    // contents as well as the returned zero also catches entries that were moved or replaced
    // without the count changing.
    const auto before = std::tuple(emphasis, punches, sections, broll, graphics);
    EXPECT_EQ(liven_up_plan(timing, emphasis, punches, sections, &broll, &graphics), 0u);
    EXPECT_TRUE((std::tuple(emphasis, punches, sections, broll, graphics) == before));
}

}  // namespace
}  // namespace qb::autoedit::plan
