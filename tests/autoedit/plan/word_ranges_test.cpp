// The word-range helpers of the planner: the spoken-word walk, the check of word lists from the
// model, sentence starts between kept ranges, number labels and sentence tails.
#include <gtest/gtest.h>

#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"

namespace qb::autoedit::plan {
namespace {

using test_fixture::add_words;

Transcript sample() {
    Transcript t;
    // 0 Máme 1 _ 2 um(filler) 3 _ 4 (smích) 5 _ 6 nové. 7 _ 8 ceny, 9 _ 10 a 11 _ 12 sto 13 _ 14 korun
    add_words(t, "Máme ~um (smích) nové. ceny, a sto korun");
    return t;
}

TEST(SpokenWalk, WordsOnlyInRangeOrderWithRepeats) {
    const Transcript t = sample();
    struct Case {
        std::string what;
        std::vector<WordRange> ranges;
        std::vector<std::uint64_t> spoken;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"fillers, spacing and audio events are left out", {{0, 6}}, {0, 6}},
             {"ranges in list order", {{8, 14}, {0, 2}}, {8, 10, 12, 14, 0}},
             {"an index in two ranges twice", {{0, 0}, {0, 1}}, {0, 0}},
             {"a reversed range yields nothing", {{6, 2}, {8, 8}}, {8}},
             {"positions past the transcript are passed over", {{12, 400}, {500, 600}}, {12, 14}},
             {"no ranges", {}, {}},
         })
        EXPECT_EQ(kept_spoken_word_indices(t, c.ranges), c.spoken) << c.what;

    // The step function itself stays exhausted.
    const std::vector<WordRange> ranges = {{0, 0}};
    SpokenWalk walk;
    EXPECT_EQ(next_spoken_word_index(t, ranges, walk), 0u);
    EXPECT_EQ(next_spoken_word_index(t, ranges, walk), std::nullopt);
    EXPECT_EQ(next_spoken_word_index(t, ranges, walk), std::nullopt);
    EXPECT_TRUE(kept_spoken_word_indices(Transcript{}, ranges).empty());
}

TEST(ModelWordLists, ValidIndicesAreKeptNonFillersBelowTheCount) {
    const Transcript t = sample();
    std::vector<bool> kept(t.words.size(), true);
    kept[8] = false;
    const std::vector<std::uint64_t> indices = {6, 15, 2, 8, 6, 14, 99};
    EXPECT_EQ(valid_kept_word_indices(indices, t.words.size(), kept, t), (std::vector<std::uint64_t>{6, 6, 14}));
}

TEST(SentenceStarts, APreviousRangeEndingASentenceOpensTheNext) {
    Transcript t;
    // 0 One 2 end.  4 Two 6 comma, 8 Three 10 ask? 12 Four 14 dots… 16 Five
    add_words(t, "One end.   Two comma, Three ask? Four dots\u2026 Five");
    t.words[2].text = "end.  ";
    const std::vector<WordRange> ranges = {{0, 2}, {4, 6}, {8, 10}, {12, 14}, {16, 16}};
    EXPECT_EQ(sentence_start_positions(ranges, 1, ranges.size(), t), (std::vector<std::uint64_t>{4, 12, 16}));
    EXPECT_TRUE(sentence_start_positions(std::span(ranges).first(1), 1, 1, t).empty());
    EXPECT_TRUE(sentence_start_positions({}, 1, 0, t).empty());
    // The first position is at least 1, whatever the caller asks.
    EXPECT_EQ(sentence_start_positions(ranges, 0, 2, t), (std::vector<std::uint64_t>{4}));
}

TEST(NumberLabels, TheTwoWordsAfterTheTargetPassingOverStopWords) {
    Transcript t;
    // 0 Za 2 sto 4 a 6 to 8 nových 10 kamer 12 dnes 14 tisíc
    add_words(t, "Za sto a to nových kamer dnes tisíc");
    const std::vector<std::uint64_t> words = {0, 2, 4, 6, 8, 10, 12, 14};
    EXPECT_EQ(label_words_after(words, 2, 1, 2, t), (std::vector<std::uint64_t>{8, 10}));
    EXPECT_EQ(label_words_after(words, 14, 1, 2, t), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(label_words_after(words, 3, 1, 2, t), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(label_words_after(words, 0, 3, 1, t), (std::vector<std::uint64_t>{8}));
    EXPECT_EQ(label_words_after(words, 10, 1, 5, t), (std::vector<std::uint64_t>{12, 14}));
}

TEST(SentenceTails, TheLastTwoWordsThatAreNotStopWords) {
    Transcript t;
    // 0 A 2 to 4 je 6 nová 8 kamera 10 pro 12 vás 14 Velký 16 střih 18 teď
    add_words(t, "A to je nová kamera pro vás Velký střih teď");
    std::vector<std::vector<std::uint64_t>> groups = {{0, 2, 4, 6, 8, 10, 12}, {0, 2}, {14}, {}, {14, 16, 18}};
    sentence_tail_keywords(groups, t);
    EXPECT_EQ(groups, (std::vector<std::vector<std::uint64_t>>{{6, 8}, {}, {14}, {}, {16, 18}}));
}

}  // namespace
}  // namespace qb::autoedit::plan
