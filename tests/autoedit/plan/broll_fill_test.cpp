// B-roll cutaways of the enlivening pass: which sentences get a clip, where it starts and ends.
#include <gtest/gtest.h>

#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"

namespace qb::autoedit::plan {
namespace {

using test_fixture::add_words;
using test_fixture::find_word;
using test_fixture::whole_timing;

struct BrollRun {
    std::vector<BrollCue> broll;
    std::size_t added = 0;
    std::vector<BusyInterval> busy;
};

BrollRun run_broll(const PlanTiming& timing, const std::vector<std::uint64_t>& emphasis = {},
                   std::vector<BrollCue> broll = {}) {
    BrollRun run;
    run.broll = std::move(broll);
    auto [added, busy] = fill_broll(timing, build_plan_words(timing), emphasis, run.broll);
    run.added = added;
    run.busy = std::move(busy);
    return run;
}

std::vector<std::string> queries(const BrollRun& run) {
    std::vector<std::string> out;
    for (const auto& cue : run.broll) out.push_back(cue.query);
    return out;
}

TEST(BrollFill, ShortSentencesAndShortSpansStayOnTheFace) {
    struct Case {
        std::string what;
        std::string text;
        double word_sec;
        double gap_sec;
        std::size_t clips;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"six words in 1.4 s", "Kamery jsou opravdu super drahé věci.", 0.2, 0.04, 0},
             {"five words", "Kamery jsou super drahé věci.", 0.3, 0.1, 0},
             {"six words in 2.3 s", "Kamery jsou opravdu super drahé věci.", 0.3, 0.1, 1},
             {"no stock word", "Tohle jsou opravdu super drahé věci.", 0.3, 0.1, 0},
         }) {
        Transcript t;
        add_words(t, c.text, 0.0, c.word_sec, c.gap_sec);
        EXPECT_EQ(run_broll(whole_timing(t)).added, c.clips) << c.what;
    }
}

TEST(BrollFill, ASingleClipStartsNoEarlierThanTheFirstThirdOfASecond) {
    Transcript t;
    add_words(t, "Kamery jsou opravdu super drahé věci.");
    const auto run = run_broll(whole_timing(t));
    ASSERT_EQ(run.broll.size(), 1u);
    const BrollCue& cue = run.broll[0];
    EXPECT_EQ(cue.from_word, 0u);
    EXPECT_EQ(cue.to_word, find_word(t, "věci."));  // the last word before 2.35 − 0.1 s
    EXPECT_EQ(cue.query, "video camera filming");
    EXPECT_EQ(cue.mode, "cutaway");
    EXPECT_EQ(cue.path, std::nullopt);
    EXPECT_EQ(cue.credit, std::nullopt);
    ASSERT_EQ(run.busy.size(), 1u);
    EXPECT_DOUBLE_EQ(run.busy[0].start, 0.35);
    EXPECT_DOUBLE_EQ(run.busy[0].end, 2.35);
}

TEST(BrollFill, AnEnumerationGetsOneShortClipPerItemAndCountsOnce) {
    Transcript t;
    // 0.6 s per word, so that the items lie more than half a second apart.
    const double end = add_words(t, "Máme kamery, střih, reklamy a klienty.", 0.0, 0.45, 0.15);
    add_words(t, "Potom natáčení trvá jenom pár krátkých dní.", end, 0.45, 0.15);
    PlanTiming timing = whole_timing(t);
    timing.preset.broll_sentence_share = 1.0;
    const auto run = run_broll(timing);
    EXPECT_EQ(queries(run),
              (std::vector<std::string>{"video camera filming", "video editing timeline", "social media ads phone",
                                        "business client meeting", "filming video camera crew"}));
    // Each item clip starts at its group's first word and lasts 0.5 to 1.0 s.
    const std::vector<std::string> firsts = {"Máme", "střih,", "reklamy", "klienty."};
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        EXPECT_EQ(run.broll[i].from_word, find_word(t, firsts[i]));
        const double length = run.busy[i].end - run.busy[i].start;
        EXPECT_GE(length, 0.5 - 1e-9);
        EXPECT_LE(length, 1.0 + 1e-9);
        EXPECT_DOUBLE_EQ(run.busy[i].start, std::max(0.35, *word_time(timing, find_word(t, firsts[i]))));
    }
    EXPECT_EQ(run.broll[0].to_word, find_word(t, "kamery,"));

    // With a share that covers one sentence, the list is that one.
    timing.preset.broll_sentence_share = 0.5;
    EXPECT_EQ(run_broll(timing).added, 4u);
}

TEST(BrollFill, QueriesAreNotRepeatedAndPresentCuesCount) {
    Transcript t;
    const double end = add_words(t, "Kamery jsou opravdu super drahé věci.");
    add_words(t, "Kamerou natočíte úplně všechno co chcete.", end);
    PlanTiming timing = whole_timing(t);
    timing.preset.broll_sentence_share = 1.0;
    EXPECT_EQ(run_broll(timing).added, 1u);

    // A sentence that holds the start of a cue gets nothing more and covers its share.
    const BrollCue present{find_word(t, "drahé"), find_word(t, "věci."), "money", "cutaway",
                           std::nullopt,          std::nullopt};
    const auto run = run_broll(timing, {}, {present});
    EXPECT_EQ(queries(run), (std::vector<std::string>{"money", "video camera filming"}));
    ASSERT_EQ(run.busy.size(), 2u);
    EXPECT_DOUBLE_EQ(run.busy[0].start, *word_time(timing, present.from_word));
    EXPECT_DOUBLE_EQ(run.busy[0].end, *word_time(timing, present.to_word) + 0.3);
}

// Two plain sentences, one with a stock word, then a long call to action after 45 % of the output.
Transcript call_to_action_transcript() {
    Transcript t;
    double end = add_words(t, "Dneska mluvíme o tom jak to celé funguje.");
    end = add_words(t, "Na webu najdete opravdu hodně zajímavých věcí.", end);
    add_words(t, "Pokud chcete nový krásný moderní web klikněte na odkaz a napište nám.", end);
    return t;
}

TEST(BrollFill, TheCallToActionGetsAClipInItsMiddleWhateverTheShare) {
    const Transcript t = call_to_action_transcript();
    PlanTiming timing = whole_timing(t);
    ASSERT_TRUE(build_plan_words(timing).cta_sentence);
    timing.preset.broll_sentence_share = 0;
    auto run = run_broll(timing);
    ASSERT_EQ(run.broll.size(), 1u);
    EXPECT_EQ(run.broll[0].from_word, find_word(t, "web"));
    EXPECT_EQ(run.broll[0].to_word, find_word(t, "na"));
    EXPECT_DOUBLE_EQ(run.busy[0].end - run.busy[0].start, 1.2);

    // With a share, the earlier sentence gets its clip too, and the call to action may repeat
    // its query.
    timing.preset.broll_sentence_share = 1.0;
    run = run_broll(timing);
    EXPECT_EQ(queries(run), (std::vector<std::string>{"website on laptop", "website on laptop"}));
}

TEST(BrollFill, TheOpeningTitleKeepsItsWindowFree) {
    Transcript t;
    add_words(t, "Kamery jsou opravdu super drahé věci.");
    const PlanTiming timing = whole_timing(t);
    ASSERT_TRUE(base::is_one_of(timing.overlay_components, "behindTitle"));
    EXPECT_EQ(run_broll(timing, {}).added, 1u);
    // "drahé" at 1.6 s: the clip from 0.35 s to 2.35 s falls in (1.4, 3.3).
    EXPECT_EQ(run_broll(timing, {find_word(t, "drahé")}).added, 0u);

    PlanTiming no_titles = timing;
    no_titles.preset.behind_titles = 0;
    EXPECT_EQ(run_broll(no_titles, {find_word(t, "drahé")}).added, 1u);
}

TEST(BrollFill, TheLastWordBeforeALimit) {
    Transcript t;
    add_words(t, "jedna dva tři");  // 0.0, 0.4, 0.8 s
    const PlanTiming timing = whole_timing(t);
    const std::vector<std::uint64_t> words = {0, 2, 4};
    EXPECT_EQ(last_word_before(timing, words, 0.95), 4u);
    EXPECT_EQ(last_word_before(timing, words, 0.85), 2u);
    EXPECT_EQ(last_word_before(timing, words, 0.1), std::nullopt);
}

}  // namespace
}  // namespace qb::autoedit::plan
