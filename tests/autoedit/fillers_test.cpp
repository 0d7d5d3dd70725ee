// The pre-pass over a transcript: hesitation forms, lexical fillers by language, pauses, stutters,
// false starts, similar takes and sentences, and the word similarity and speaker count.
#include <gtest/gtest.h>

#include "autoedit/fillers.hpp"

namespace qb::autoedit {
namespace {

// Words one after another, 0.25 s each with 0.125 s between them unless `gaps` says otherwise
// (times a binary fraction can hold exactly).
Transcript spoken(const std::vector<std::string>& texts, std::string language = "en", std::vector<double> gaps = {}) {
    Transcript t;
    t.language = std::move(language);
    double at = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        Word w;
        // The index equals the word's position in `texts`, so the word numbers expected in the
        // tests below can be counted straight off the word lists.
        w.i = k;
        w.text = texts[k];
        w.start = at;
        w.end = at + 0.25;
        // `gaps[k]` is the silence after word k, not before it. A `gaps` list shorter than the
        // words changes only the first places, and the rest fall back to 0.125 s.
        at = w.end + (k < gaps.size() ? gaps[k] : 0.125);
        t.words.push_back(w);
    }
    return t;
}

TEST(FillerSounds, FormsAndLengthenedForms) {
    for (const char* yes : {"Ehm,", "Hmmmm.", "um", "ÄHM", "öhm", "er", "ehhhm", "uuuh", "eeee", "mmm", "äh"})
        EXPECT_TRUE(is_filler_sound(yes)) << yes;
    // "umbrella" shows that beginning with a hesitation is not enough, and "hmhm" and "uh-huh"
    // that two sounds joined are not one lengthened form. A lone dash normalizes to nothing, which
    // must not count as a hesitation.
    for (const char* no : {"hmhm", "meh", "umbrella", "", "—", "hello", "uh-huh"})
        EXPECT_FALSE(is_filler_sound(no)) << no;
}

TEST(FillerSounds, NormalizedWordsKeepInnerPunctuation) {
    EXPECT_EQ(normalize_word("don't"), "don't");
    EXPECT_EQ(normalize_word("Ehm\u2026"), "ehm");
    EXPECT_EQ(normalize_word("\u2014"), "");
    // Quotes and the exclamation mark go from both ends while the two-byte last letter stays
    // whole, so the trimming must not cut through a UTF-8 sequence.
    EXPECT_EQ(normalize_word("\u00bbProst\u011b!\u00ab"), "prost\u011b");
}

TEST(Prepass, LexicalFillersFollowTheLanguage) {
    struct Case {
        std::string language;
        std::vector<std::string> words;
        std::vector<std::uint64_t> fillers;
    };
    // The same word changes its role with the language: "also" counts in German but not in
    // English, and "so" the other way round. "en-US" has to behave as "en", and capitals or a
    // trailing comma must not hide a match.
    const Case cases[] = {
        {"cs", {"prostě", "to", "No", "like"}, {0, 2}},
        {"en", {"So,", "also", "like", "prostě"}, {0, 2}},
        {"de", {"also", "so", "halt"}, {0, 2}},
        {"en-US", {"so", "also"}, {0}},
        {"", {"okay", "halt"}, {0}},
    };
    for (const auto& c : cases) {
        auto r = run_prepass(spoken(c.words, c.language), 0.5);
        EXPECT_EQ(r.filler_words, c.fillers) << c.language;
        // Lexical fillers and hesitations are reported in separate lists, so a word matched by the
        // language's list must not turn up among the sounds as well.
        EXPECT_TRUE(r.filler_sounds.empty());
    }
}

TEST(Prepass, AFlaggedWordIsAHesitationAndAnAudioEventNever) {
    auto t = spoken({"well", "ehm", "(laughs)"});
    // "well" is no hesitation form, so only the flag can put word 0 in the result.
    t.words[0].filler = true;
    t.words[2].kind = WordKind::audio_event;
    // With this text the last word would match as a hesitation, so its kind alone keeps it out.
    t.words[2].text = "ehm";
    auto r = run_prepass(t, 0.5);
    EXPECT_EQ(r.filler_sounds, (std::vector<std::uint64_t>{0, 1}));
}

TEST(Prepass, PausesAreStrictlyLongerThanTheThreshold) {
    // 0.5078125 is 0.5 + 1/128, just over the threshold, while the first gap equals it exactly.
    // Word 1 ends at 1.0 and word 2 starts at 1.5078125, which makes the one expected pause.
    auto t = spoken({"a", "b", "c", "d"}, "en", {0.5, 0.5078125, 0.125});
    auto r = run_prepass(t, 0.5);
    ASSERT_EQ(r.pauses.size(), 1u);
    EXPECT_EQ(r.pauses[0].after_word, 1u);
    EXPECT_DOUBLE_EQ(r.pauses[0].from, t.words[1].end);
    EXPECT_DOUBLE_EQ(r.pauses[0].to, t.words[2].start);
}

TEST(Prepass, RepeatsTakeTheLongestMatchAtEachPlace) {
    auto r = run_prepass(spoken({"I", "think", "I", "think", "we", "should"}), 0.5);
    ASSERT_EQ(r.retakes.size(), 1u);
    // The numbers are the first and last word of the earlier take, then of the later one, both
    // ends included, followed by the similarity.
    EXPECT_EQ(r.retakes[0], (RetakeCandidate{"repeat", 0, 1, 2, 3, 1.0}));

    EXPECT_EQ(run_prepass(spoken({"we", "we"}), 0.5).retakes.size(), 1u);
    EXPECT_TRUE(run_prepass(spoken({"a", "a"}), 0.5).retakes.empty());
    auto so = run_prepass(spoken({"so", "so", "so"}), 0.5).retakes;
    // The middle "so" is the repetition in one pair and the earlier take in the next, so three in
    // a row give two neighbouring pairs and no pair 0 to 2.
    ASSERT_EQ(so.size(), 2u);
    EXPECT_EQ(so[0], (RetakeCandidate{"repeat", 0, 0, 1, 1, 1.0}));
    EXPECT_EQ(so[1], (RetakeCandidate{"repeat", 1, 1, 2, 2, 1.0}));
    // A hesitation between the takes does not hide the stutter.
    auto um = run_prepass(spoken({"the", "um", "the", "plan"}), 0.5).retakes;
    ASSERT_EQ(um.size(), 1u);
    // The later take is word 2, not 1: hesitations are skipped for the comparison, but the result
    // still counts them in its word numbers.
    EXPECT_EQ(um[0], (RetakeCandidate{"repeat", 0, 0, 2, 2, 1.0}));
}

TEST(Prepass, SentencePairsGiveFalseStartsAndSimilarTakes) {
    auto prefix =
        run_prepass(spoken({"So", "I", "wanted", "to.", "So", "I", "wanted", "to", "show", "you", "this."}), 0.5);
    ASSERT_EQ(prefix.sentences.size(), 2u);
    EXPECT_EQ(prefix.sentences[0], (SentenceSpan{0, 3}));
    ASSERT_EQ(prefix.retakes.size(), 1u);
    // The four words of the first sentence open the second, which has seven: three insertions give
    // 1 - 3/7, rounded to 0.57.
    EXPECT_EQ(prefix.retakes[0], (RetakeCandidate{"falseStart", 0, 3, 4, 10, 0.57}));

    auto similar = run_prepass(
        spoken({"Today", "we", "talk", "about", "money.", "Today", "we", "are", "talking", "about", "money."}), 0.5);
    ASSERT_EQ(similar.retakes.size(), 1u);
    // Neither sentence opens with the whole of the other, so this is a similar take. One inserted
    // word and one changed word over the longer length of six give 1 - 2/6 = 0.67.
    EXPECT_EQ(similar.retakes[0], (RetakeCandidate{"similar", 0, 4, 5, 10, 0.67}));

    EXPECT_TRUE(run_prepass(spoken({"Okay.", "Let", "us", "go."}), 0.5).retakes.empty());
}

// A sentence begun, broken off and said again whole: found by its opening said again, word for
// word or with one word in five heard differently or not heard, whether a pause (one under the
// sentence gap too) or a hesitation breaks it, but not when the repetition is the whole thing,
// when the opening is a stutter of three words or fewer, when it comes back too late, or when the
// two openings end differently (parallel phrases) or differ in more words.
TEST(Prepass, FalseStartsInsideASentenceAreFoundByTheirOpeningSaidAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<double> gaps;
        std::vector<RetakeCandidate> retakes;
    };
    // Exactly 0.5 s is not longer than the threshold passed to the pre-pass, so it makes no entry
    // in `pauses`, yet the false start around it must still be found.
    const std::vector<double> half_second_after_4th = {0.125, 0.125, 0.125, 0.5};
    auto break_after_7th = [](double sec) {
        // Only the first seven gaps are given, the last of them being the break. Any later word
        // gets the default spacing from `spoken`.
        std::vector<double> gaps(7, 0.125);
        gaps[6] = sec;
        return gaps;
    };
    const std::vector<std::string> first_of_all = {"First", "of",   "all", "we",   "need",  "to",    "talk",
                                                   "we",    "need", "to",  "talk", "about", "money."};
    // The later take runs to the end of its sentence, so in "broken off twice" the first candidate
    // spans words 4 to 13, including the second attempt: 4 of 10 words, 0.4. The score counts
    // edits, not shared words: with "to" not heard the second time, one deletion and three
    // insertions over nine words give 5/9 = 0.56, although six words are shared.
    const Case cases[] = {
        {"broken by a pause",
         {"We", "need", "to", "talk", "we", "need", "to", "talk", "about", "the", "budget."},
         half_second_after_4th,
         {{"falseStart", 0, 3, 4, 10, 0.57}}},
        {"broken by a hesitation",
         {"So", "I", "wanted", "to", "show", "um,", "so", "I", "wanted", "to", "show", "you", "the", "plan."},
         {},
         {{"falseStart", 0, 4, 6, 13, 0.63}}},
        // The pause ends a sentence, but the broken one began after other words of it.
        {"begun inside a sentence", first_of_all, break_after_7th(1.0), {{"falseStart", 3, 6, 7, 12, 0.67}}},
        {"said again 3 s later", first_of_all, break_after_7th(3.0), {{"falseStart", 3, 6, 7, 12, 0.67}}},
        {"said again more than 3 s later", first_of_all, break_after_7th(3.125), {}},
        {"broken off twice",
         {"We", "need", "to", "talk", "we", "need", "to", "talk", "we", "need", "to", "talk", "about", "it."},
         {},
         {{"falseStart", 0, 3, 4, 13, 0.4}, {"falseStart", 4, 7, 8, 13, 0.67}}},
        {"repeated whole for emphasis",
         {"It", "works", "every", "time,", "it", "works", "every", "time."},
         half_second_after_4th,
         {}},
        {"one word misheard, broken off by 0.58 s",
         {"Today", "I", "want", "to", "show", "you,", "today", "I", "want", "to", "sew", "you", "the", "new", "plan."},
         {0.125, 0.125, 0.125, 0.125, 0.125, 0.58},
         {{"falseStart", 0, 5, 6, 14, 0.56}}},
        {"one word not heard the second time",
         {"We", "need", "to", "talk", "about", "the", "budget", "we", "need", "talk", "about", "the", "budget", "for",
          "next", "year."},
         {0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.5},
         {{"falseStart", 0, 6, 7, 15, 0.56}}},
        {"one word not heard the first time",
         {"We", "need", "talk", "about", "the", "budget", "we", "need", "to", "talk", "about", "the", "budget", "for",
          "next", "year."},
         {0.125, 0.125, 0.125, 0.125, 0.125, 0.5},
         {{"falseStart", 0, 5, 6, 15, 0.6}}},
        {"two words of six heard differently",
         {"Today", "I", "want", "to", "show", "you,", "today", "we", "want", "to", "sew", "you", "the", "new", "plan."},
         {0.125, 0.125, 0.125, 0.125, 0.125, 0.58},
         {}},
        {"a word said twice for weight, then a like phrase",
         {"I", "really", "really", "like", "this", "one,", "I", "really", "like", "that", "one", "too."},
         {},
         {{"repeat", 1, 1, 2, 2, 1.0}}},
        {"parallel phrases",
         {"We", "need", "to", "talk,", "we", "need", "to", "listen,", "and", "we", "need", "to", "act."},
         {},
         {}},
        {"an opening of three words is a stutter",
         {"We", "need", "to", "we", "need", "to", "talk", "about", "it."},
         {0.125, 0.125, 0.5},
         {{"repeat", 0, 2, 3, 5, 1.0}}},
    };
    for (const auto& c : cases) {
        const auto r = run_prepass(spoken(c.words, "en", c.gaps), 0.5);
        // The whole list is compared, so a case also fails when an extra candidate of another kind
        // appears beside the expected one.
        EXPECT_EQ(r.retakes, c.retakes) << c.name;
    }
}

TEST(Prepass, SentencesEndAtPunctuationAndAtGapsOfSixTenths) {
    // The gaps of 0.625 and 0.75 s each end a sentence and count as a pause. The 0.5 s gap does
    // neither, which leaves words 1 to 3 together.
    auto t = spoken({"one", "two", "three", "(music)", "four"}, "en", {0.625, 0.5, 0.125, 0.75});
    t.words[3].kind = WordKind::audio_event;
    auto r = run_prepass(t, 0.5);
    // The audio event closes the middle span as word 3, so events belong to sentences even though
    // they are never fillers.
    EXPECT_EQ(r.sentences, (std::vector<SentenceSpan>{{0, 0}, {1, 3}, {4, 4}}));
    EXPECT_EQ(r.pauses.size(), 2u) << "an audio event takes part in pauses";
    EXPECT_EQ(r.pauses[1].after_word, 3u);
}

TEST(Prepass, EmptyOrSpacingOnlyGivesNothing) {
    auto t = spoken({" ", " "});
    // The gaps and texts are still there, so it is the kind that must keep these words out of
    // every list.
    for (auto& w : t.words) w.kind = WordKind::spacing;
    for (const auto& transcript : {Transcript{}, t}) {
        auto r = run_prepass(transcript, 0.5);
        EXPECT_TRUE(r.filler_sounds.empty() && r.filler_words.empty() && r.pauses.empty() && r.retakes.empty() &&
                    r.sentences.empty());
        // The count is one even without a single word, so a caller never gets zero speakers.
        EXPECT_EQ(count_speakers(transcript), 1u);
    }
}

TEST(Prepass, SimilarityAndSpeakers) {
    EXPECT_DOUBLE_EQ(word_sequence_similarity({"a", "b", "c"}, {"a", "b", "c"}), 1.0);
    // Four edits over the longer length of four give exactly 0. Dividing by the shorter length
    // would give 1 - 4/2 = -1, outside the range.
    EXPECT_DOUBLE_EQ(word_sequence_similarity({"a", "b"}, {"c", "d", "e", "f"}), 0.0);
    // One substitution in three words costs one third.
    EXPECT_NEAR(word_sequence_similarity({"a", "x", "c"}, {"a", "b", "c"}), 2.0 / 3.0, 1e-12);
    auto t = spoken({"a", "b", "c"});
    t.words[0].speaker = "speaker_1";
    t.words[1].speaker = "speaker_0";
    t.words[2].speaker = "speaker_1";
    // Distinct labels are counted, not turns: speaker_1 comes back after speaker_0, which makes
    // three turns but two speakers.
    EXPECT_EQ(count_speakers(t), 2u);
}

}  // namespace
}  // namespace qb::autoedit
