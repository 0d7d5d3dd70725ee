/*
 * Checks keep_segments, which turns the word ranges of a plan into segments on the output clock,
 * along with its helpers keep_pads and on_source_frame. The tests write words with source times by
 * hand, cut them with a small plan and compare the segment bounds, word slots and totals with
 * numbers worked out from the padding and frame rules. Most plans end with a spare range, since
 * the last range gets a longer tail that would hide the rule under test. The final test drops
 * fixed numbers and checks on generated plans that segments join without gaps and hold their
 * slots.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autoedit/build/build.hpp"

namespace qb::autoedit::build {
namespace {

struct TimedWord {
    const char* text;
    double start;
    double end;
};

// A word's index is its place in the list; the plans below name words by that index.
std::vector<Word> kept_test_words(std::initializer_list<TimedWord> timed) {
    std::vector<Word> words;
    for (const TimedWord& t : timed) {
        Word w;
        w.i = words.size();
        w.text = t.text;
        w.start = t.start;
        w.end = t.end;
        words.push_back(w);
    }
    return words;
}

EditPlan kept_test_plan(std::initializer_list<WordRange> keep) {
    EditPlan plan;
    plan.keep = keep;
    return plan;
}

// The source runs from 0 to 10 s. The source frame rate stays at its default, so segment starts
// are not moved to source frames unless a test sets it.
KeepSettings kept_test_settings(double fps = 30.0, double pause_keep_sec = 0.1) {
    return KeepSettings{0.0, 10.0, fps, pause_keep_sec};
}

// "Hello world um so next end. more": two cut words between the kept ranges.
std::vector<Word> kept_sample_words() {
    return kept_test_words({{"Hello", 1.0, 1.3},
                            {"world", 1.4, 1.8},
                            {"um", 2.0, 2.3},
                            {"so", 2.4, 2.6},
                            {"next", 3.0, 3.4},
                            {"end.", 3.5, 3.9},
                            {"more", 5.0, 5.4}});
}

TEST(KeepPads, LeadAndTailFollowTheKeptPauseWithinTheirBounds) {
    struct Case {
        double pause, lead, tail;
    };
    // The pads are 0.6 and 1.2 times the pause, held within 0.07 to 0.12 and 0.12 to 0.24: a pause
    // of 0.16 gives 0.096 and 0.192, while 0.1 would give a lead of 0.06 and is raised to 0.07.
    for (const Case& c :
         {Case{0.1, 0.07, 0.12}, Case{0.16, 0.096, 0.192}, Case{0.0, 0.07, 0.12}, Case{1.0, 0.12, 0.24}}) {
        const auto [lead, tail] = keep_pads(c.pause);
        EXPECT_NEAR(lead, c.lead, 1e-12) << c.pause;
        EXPECT_NEAR(tail, c.tail, 1e-12) << c.pause;
    }
}

TEST(KeepSegments, CutWordsBetweenRangesDoNotLeakAndTheLastRangeKeepsItsLongTail) {
    const auto words = kept_sample_words();
    const auto edit = keep_segments(kept_test_plan({{0, 1}, {4, 5}}), words, kept_test_settings());
    ASSERT_TRUE(edit.has_value());
    ASSERT_EQ(edit->segments.size(), 2u);
    const KeptSegment& first = edit->segments[0];
    EXPECT_NEAR(first.src_start, 0.93, 1e-9);     // lead 0.07 before "Hello"
    EXPECT_NEAR(first.out_duration, 1.0, 1e-12);  // 0.99 s is 29.7 frames, rounded to 30
    EXPECT_NEAR(first.src_end, 1.93, 1e-9);
    // Rounding up to 30 frames moved the end from 1.92 to 1.93, and it must still stop 0.01 s
    // before the cut word "um" at 2.0.
    EXPECT_LE(first.src_end, words[2].start - 0.01 + 1e-9);
    const KeptSegment& second = edit->segments[1];
    EXPECT_NEAR(second.src_start, 2.93, 1e-9);
    EXPECT_GE(second.src_start, words[3].end + 0.01);
    // The last range keeps 1.2 s of tail but stops 0.3 s before "more": 2.93 .. 4.7 is 53 frames.
    EXPECT_EQ(second.out_start, 1.0);
    EXPECT_NEAR(second.out_duration, 53.0 / 30.0, 1e-12);
    EXPECT_NEAR(edit->total, 83.0 / 30.0, 1e-12);
    const WordSlot& next = edit->slots.at(4);
    EXPECT_EQ(next.segment, 1u);
    // A slot is the word's source time moved by its segment: 3.0 - 2.93 + 1.0 = 1.07.
    EXPECT_NEAR(next.out_start, 1.07, 1e-9);
    EXPECT_NEAR(next.out_end, 1.47, 1e-9);
    // A cut word has no slot at all, so look one up only after checking that it exists.
    EXPECT_FALSE(edit->slots.contains(2));
}

TEST(KeepSegments, TheTailDependsOnTheRangesLastWord) {
    struct Case {
        const char* last_text;
        double next_start;
        double expected_end;
    };
    // The word ends at 3.9. Closing punctuation, the ellipsis included, earns a tail of 0.3 s and
    // ends at 4.2; a plain word gets 0.12 s and ends at 4.02. A near next word wins over both: at
    // 4.05 the segment stops 0.01 s before it, at 4.04.
    for (const Case& c : {Case{"end.", 5.0, 4.2}, Case{"and", 5.0, 4.02}, Case{"wait…", 5.0, 4.2},
                          Case{"end.", 4.05, 4.04}, Case{"why?", 4.1, 4.09}}) {
        auto words = kept_sample_words();
        words[5].text = c.last_text;
        words[6].start = c.next_start;
        words[6].end = c.next_start + 0.3;
        // A later range keeps this one from being the last of the plan.
        const auto edit = keep_segments(kept_test_plan({{4, 5}, {6, 6}}), words, kept_test_settings(1000.0));
        ASSERT_TRUE(edit.has_value());
        EXPECT_NEAR(edit->segments[0].src_end, c.expected_end, 1e-9) << c.last_text << " " << c.next_start;
    }
}

TEST(KeepSegments, AShortWordGrowsToTheMinimumUnlessItsNeighboursSqueezeIt) {
    struct Case {
        double before_end, after_start, src_start, frames;
    };
    // Free room: 4.93 .. 5.53 (0.6 s); squeezed: only 4.96 .. 5.24 (0.28 s, 8.4 frames).
    for (const Case& c : {Case{3.0, 7.0, 4.93, 18}, Case{4.95, 5.25, 4.96, 8}}) {
        const auto words = kept_test_words(
            {{"a", 2.0, c.before_end}, {"hi", 5.0, 5.2}, {"b", c.after_start, c.after_start + 0.3}, {"c", 8.0, 8.3}});
        const auto edit = keep_segments(kept_test_plan({{1, 1}, {3, 3}}), words, kept_test_settings());
        ASSERT_TRUE(edit.has_value());
        EXPECT_NEAR(edit->segments[0].src_start, c.src_start, 1e-9);
        EXPECT_NEAR(edit->segments[0].out_duration * 30.0, c.frames, 1e-9);
    }
}

TEST(KeepSegments, SegmentsStayOnTheFrameGrid) {
    // 1.01 s at 30 fps lasts 30 frames, and the next segment starts exactly at frame 30.
    const auto words = kept_test_words({{"one", 0.07, 0.89}, {"x", 2.0, 2.3}, {"two", 3.0, 3.5}, {"y", 5.0, 5.2}});
    const auto edit = keep_segments(kept_test_plan({{0, 0}, {2, 2}}), words, kept_test_settings());
    ASSERT_TRUE(edit.has_value());
    // 0.07 less the lead is 0 and 0.89 plus the tail is 1.01, which is 30.3 frames. The comparison
    // is exact on purpose: a start built from rounded frames carries no leftover fraction into the
    // next segment.
    EXPECT_EQ(edit->segments[0].out_duration, 1.0);
    EXPECT_EQ(edit->segments[1].out_start, 30.0 / 30.0);

    // At one frame a second a 0.6 s segment would round to one frame; it keeps two.
    const auto slow = keep_segments(kept_test_plan({{1, 1}, {3, 3}}), words, kept_test_settings(1.0));
    ASSERT_TRUE(slow.has_value());
    EXPECT_EQ(slow->segments[0].out_duration, 2.0);
}

// A segment starts on a frame of the source, counted from its first picture, so that its sound
// starts with the picture it was recorded with; never in the word before it.
TEST(KeepSegments, SegmentsStartOnTheSourcesFrames) {
    const auto words =
        kept_test_words({{"one", 0.6, 0.9}, {"two", 1.628, 2.3}, {"x", 2.45, 2.61}, {"three", 2.695, 3.2}});
    auto settings = kept_test_settings();
    settings.source_fps = 30.0;
    // Source frames are counted from this time, so frame n lies at 0.01 + n / 30.
    settings.picture_start = 0.01;
    const auto edit = keep_segments(kept_test_plan({{0, 0}, {1, 1}, {3, 3}}), words, settings);
    ASSERT_TRUE(edit.has_value());
    ASSERT_EQ(edit->segments.size(), 3u);
    // 0.6 less the 0.07 s lead is nearest to frame 16, 1.558 to frame 46.
    EXPECT_NEAR(edit->segments[0].src_start, 0.01 + 16.0 / 30, 1e-9);
    // Rounding goes both ways: 0.53 lies 15.6 frames after the first picture and moves later to
    // 16, while 1.558 lies 46.44 frames after it and moves earlier to 46.
    EXPECT_NEAR(edit->segments[1].src_start, 0.01 + 46.0 / 30, 1e-9);
    // 2.625 is nearest to frame 78 (2.61 s), which is inside "x" (to 2.61 + 0.01): frame 79.
    EXPECT_NEAR(edit->segments[2].src_start, 0.01 + 79.0 / 30, 1e-9);
    // The output keeps its own frame grid.
    EXPECT_NEAR(edit->segments[1].out_start * 30, std::round(edit->segments[1].out_start * 30), 1e-9);

    // A source rate of 0 switches the snapping off and the time comes back unchanged.
    EXPECT_EQ(on_source_frame(1.0, 0.0, 0.3), 1.0);
    EXPECT_NEAR(on_source_frame(0.528, 30.0, 0.0), 16.0 / 30, 1e-12);
}

TEST(KeepSegments, AKeepListOfOnlyInvalidRangesIsTheNoWordsError) {
    const auto words = kept_sample_words();
    // There are seven words, 0 to 6. The range from 2 to 9 starts on a real word but ends past the
    // list, and it is dropped whole instead of being shortened to 6. An empty list ends in the
    // same error.
    for (const EditPlan& plan : {kept_test_plan({}), kept_test_plan({{7, 7}, {2, 9}})}) {
        const auto edit = keep_segments(plan, words, kept_test_settings());
        ASSERT_FALSE(edit.has_value());
        EXPECT_EQ(edit.error().message(), "No words left after cutting – check the instructions or the recording.");
    }
}

TEST(KeepSegments, ASkippedEntryMeansNoEntryIsTheLast) {
    const auto words = kept_sample_words();
    // The dropped range stands first, yet the valid one after it loses its long tail: 3.9 + 0.3 =
    // 4.2.
    const auto skipped = keep_segments(kept_test_plan({{40, 41}, {4, 5}}), words, kept_test_settings(1000.0));
    ASSERT_TRUE(skipped.has_value());
    EXPECT_NEAR(skipped->segments[0].src_end, 4.2, 1e-9);  // the 0.3 s clause tail, not 1.2 s
    // Alone in the plan the same range counts as the last: 3.9 + 1.2 would be 5.1, but the end is
    // held 0.3 s before "more" at 5.0.
    const auto last = keep_segments(kept_test_plan({{4, 5}}), words, kept_test_settings(1000.0));
    EXPECT_NEAR(last->segments[0].src_end, 4.7, 1e-9);
}

TEST(KeepSegments, AWordAtTheVeryEndOfAShortenedSegmentEndsThere) {
    // 0 .. 1.04 s at 10 fps is 10 frames (1.0 s): "b" starts at or after the output end minus 0.02 s.
    for (double b_start : {1.0, 0.99}) {
        const auto words = kept_test_words({{"a", 0.0, b_start}, {"b", b_start, 1.04}, {"c", 1.05, 1.5}});
        // The tail after 1.04 is held back by "c" at 1.05 less 0.01 s, so the range is 1.04 s
        // long, or 10.4 frames, before rounding.
        const auto edit = keep_segments(kept_test_plan({{0, 1}, {2, 2}}), words, kept_test_settings(10.0));
        ASSERT_TRUE(edit.has_value());
        ASSERT_EQ(edit->segments[0].out_end(), 1.0);
        const WordSlot& slot = edit->slots.at(1);
        EXPECT_NEAR(slot.out_start, b_start, 1e-9);
        EXPECT_EQ(slot.out_end, 1.0);
    }
}

TEST(KeepSegments, ZoomsPunchesSectionsAndEmphasisBecomeSegmentFacts) {
    const auto words = kept_sample_words();
    EditPlan plan = kept_test_plan({{0, 1}, {4, 5}});
    // Word 4 is given twice and the later zoom, 1.2, wins.
    plan.zooms = {{4, 1.1}, {0, 1.05}, {4, 1.2}};
    // For punches the earlier entry wins instead: word 5 sets segment 1 and word 4 is ignored.
    plan.punches = {5, 4, 2, 1};  // 2 is cut; 4 comes after 5 in the same segment
    plan.sections = {0, 4};
    plan.emphasis = {5, 0};
    const auto edit = keep_segments(plan, words, kept_test_settings());
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->segments[0].zoom, 1.05);
    EXPECT_EQ(edit->segments[1].zoom, 1.2);
    ASSERT_EQ(edit->punch_offsets.size(), 2u);
    EXPECT_NEAR(edit->punch_offsets.at(1), 3.5 - 2.93, 1e-9);
    EXPECT_NEAR(edit->punch_offsets.at(0), 1.4 - 0.93, 1e-9);
    // The section at word 4 is placed at its segment's start, 1.0, and not at the word's own slot,
    // which begins after the lead at 1.07.
    EXPECT_EQ(edit->section_starts, std::vector<double>{1.0});  // the first section starts at 0
    // Emphasis keeps the plan's order and is not sorted by time.
    EXPECT_EQ(edit->emphasis, (std::vector<std::uint64_t>{5, 0}));
}

TEST(KeepSegments, EveryGeneratedPlanKeepsSlotsInsideTheirSegments) {
    // A fixed seed, used through plain remainders instead of the library's distributions, gives
    // the same plans with every standard library, so a failing round can be repeated.
    std::mt19937_64 random(103);
    for (int round = 0; round < 200; ++round) {
        std::vector<Word> words;
        double t = static_cast<double>(random() % 100) / 100.0;
        const std::size_t count = 2 + random() % 30;
        for (std::size_t i = 0; i < count; ++i) {
            Word w;
            w.i = i;
            w.text = random() % 4 == 0 ? "word." : "word";
            w.start = t;
            w.end = t + 0.01 + static_cast<double>(random() % 60) / 100.0;
            // Words last 0.01 to 0.6 s and the gap after them is 0 to 0.79 s, so touching words,
            // which leave no room for pads, occur too.
            t = w.end + static_cast<double>(random() % 80) / 100.0;
            words.push_back(w);
        }
        EditPlan plan;
        // Ranges span one to five words, cut short at the last word, and about a third are left
        // out. The next one starts zero to two words further on, so the ranges rise and never
        // overlap.
        for (std::size_t from = 0; from < count;) {
            const std::size_t to = std::min(count - 1, from + random() % 5);
            if (random() % 3 != 0) plan.keep.push_back({from, to});
            from = to + 1 + random() % 3;
        }
        const double fps = std::array{24.0, 25.0, 30.0}[random() % 3];
        const auto edit = keep_segments(plan, words, KeepSettings{0.0, t + 1.0, fps, 0.1});
        // Every range may have been left out; an error is then the right answer and the round ends
        // here.
        if (plan.keep.empty()) {
            EXPECT_FALSE(edit.has_value());
            continue;
        }
        ASSERT_TRUE(edit.has_value());
        double out = 0.0;
        for (const KeptSegment& seg : edit->segments) {
            // Each segment has to start where the one before ended, the first at 0, so the output
            // has neither gaps nor overlaps.
            EXPECT_NEAR(seg.out_start, out, 1e-9);
            const double frames = seg.out_duration * fps;
            EXPECT_NEAR(frames, std::round(frames), 1e-9);
            EXPECT_GE(std::round(frames), 2.0);
            out = seg.out_end();
        }
        EXPECT_NEAR(edit->total, out, 1e-9);
        for (const auto& [word, slot] : edit->slots) {
            const KeptSegment& seg = edit->segments.at(slot.segment);
            // These bounds have no tolerance, so a slot may not pass its segment's edge even by a
            // rounding error.
            EXPECT_LE(seg.out_start, slot.out_start) << round << " word " << word;
            EXPECT_LE(slot.out_start, slot.out_end) << round << " word " << word;
            EXPECT_LE(slot.out_end, seg.out_end()) << round << " word " << word;
        }
    }
}

}  // namespace
}  // namespace qb::autoedit::build
