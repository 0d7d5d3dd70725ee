// Sentences, features, windows and the short list of the rule-based clip scoring, and the fast
// road held against the plain one on generated talks.
#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "clipper/score.hpp"

namespace qb::clipper {
namespace {

ClipWord word(std::uint64_t i, std::string text, double start, double end, std::optional<std::string> speaker = {},
              bool event = false) {
    return ClipWord{std::move(text), std::move(speaker), i, start, end, event};
}

// Sentences of the given texts, each 1 s long with `gap` seconds between them.
std::vector<ClipSentence> sentences_of(const std::vector<std::string>& texts, double length = 1.0, double gap = 1.0) {
    std::vector<ClipSentence> out;
    double at = 0;
    std::uint64_t next_word = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        ClipSentence s;
        s.text = texts[k];
        s.word_count = std::max<std::size_t>(clip_tokens(texts[k]).size(), 1);
        s.first_word = next_word;
        s.last_word = next_word + s.word_count - 1;
        next_word += s.word_count;
        s.start = at;
        s.end = at + length;
        s.pause_after = k + 1 < texts.size() ? gap : 0.0;
        s.question = !s.text.empty() && s.text.back() == '?';
        out.push_back(s);
        at += length + gap;
    }
    return out;
}

Features features_of(const std::vector<ClipSentence>& s, std::size_t first, std::size_t last,
                     const std::vector<double>& lufs = {}) {
    return score_clip_candidate(s, first, last, lufs, clip_scoring_baseline(s, lufs), 20, 60);
}

TEST(ClipTokens, StripOuterPunctuationKeepInnerApostrophesAndLowerCase) {
    EXPECT_EQ(clip_tokens("\u201EAnd\u2026 you're  WOW!! \u2014 re-do ??"),
              (std::vector<std::string>{"and", "you're", "wow", "re-do"}));
    EXPECT_EQ(clip_tokens("Proč to nikdo NEVÍ?"), (std::vector<std::string>{"proč", "to", "nikdo", "neví"}));
}

TEST(ClipFeatures, HookOfTheCzechQuestionIsPointEight) {
    auto s = sentences_of({"Proč to nikdo neví?", "Tak."});
    EXPECT_NEAR(features_of(s, 0, 1).hook, 0.8, 1e-12);
}

TEST(ClipFeatures, AnOpeningConnectiveCostsHookAndStandaloneInEveryWriting) {
    for (std::string opening : {"And then we left.", "And\u2026 then we left.", "\u201CAnd then we left."}) {
        auto s = sentences_of({opening, "Fine."}, 1.0, 1.0);
        auto f = features_of(s, 0, 1);
        // 0.15 + 0.15 (four tokens) − 0.4, clamped at 0.
        EXPECT_DOUBLE_EQ(f.hook, 0.0) << opening;
        EXPECT_DOUBLE_EQ(f.standalone, 0.55) << opening;
    }
}

TEST(ClipFeatures, BackReferencesCostByWhereTheyStand) {
    auto early = sentences_of({"Hello there.", "As I said, it works.", "Good.", "Done."});
    EXPECT_DOUBLE_EQ(features_of(early, 0, 3).standalone, 0.65);
    // Following the sentence before it by less than 0.25 s costs another 0.15.
    auto close = sentences_of({"Before.", "Hello there.", "As I said, it works.", "Good."}, 1.0, 0.1);
    EXPECT_DOUBLE_EQ(features_of(close, 1, 3).standalone, 0.5);
    auto late = sentences_of({"Hello there.", "Good.", "Like I said, it works.", "Done."});
    EXPECT_DOUBLE_EQ(features_of(late, 0, 3).standalone, 0.75);
    // A phrase split over two sentences of the later text still counts, as in their joined text.
    auto split = sentences_of({"Hello there.", "Good.", "Well as", "i said it works."});
    EXPECT_DOUBLE_EQ(features_of(split, 0, 3).standalone, 0.75);
}

// A recorded talk as the speech recogniser writes it (no capitals or stops, passages apart by
// pauses): a window that opens by pointing back at what was said before makes less sense on its
// own than one that opens on its subject, however the pointing is spelled, and its reasons stop
// saying it makes sense without the rest.
TEST(ClipFeatures, AWindowThatOpensOnAReferenceBackStandsAloneLessThanOneThatOpensOnItsSubject) {
    struct Case {
        std::string opening;
        double standalone;
    };
    const std::vector<Case> cases = {
        {"sharks have been around for four hundred million years", 1.0},
        {"as i said sharks are older than trees", 0.65},
        {"that is the reason sharks never stop swimming", 0.55},
        {"that's why sharks never stop swimming", 0.55},
        {"that\u2019s why sharks never stop swimming", 0.55},
        {"so this is why the fins matter so much", 0.55},
        {"it's the oldest trick in the whole ocean", 0.55},
        {"they're older than the rings of saturn", 0.55},
    };
    const std::string standalone_label = "makes sense without the rest of the video";
    for (const auto& c : cases) {
        std::vector<std::string> passages = {"we were out on the boat all morning", c.opening,
                                             "nobody on the boat believed it at first",
                                             "and then the biggest one came right up to us"};
        std::vector<ClipWord> words;
        double at = 0;
        for (const auto& passage : passages) {
            for (const auto& token : clip_tokens(passage)) {
                words.push_back(word(words.size(), token, at, at + 0.3));
                at += 0.35;
            }
            at += 1.2;
        }
        words.back().text += ".";
        auto sentences = split_clip_sentences(words);
        ASSERT_EQ(sentences.size(), 4u) << c.opening;
        auto f = features_of(sentences, 1, 3);
        EXPECT_DOUBLE_EQ(f.standalone, c.standalone) << c.opening;
        auto labels = clip_feature_labels(f);
        const bool claims = std::find(labels.begin(), labels.end(), standalone_label) != labels.end();
        EXPECT_EQ(claims, c.standalone >= 0.6) << c.opening;
        // The fast road scores the window as the plain one does.
        auto found = find_clip_candidates(sentences, {}, 0, 60, 20, 1.0);
        auto same = std::find_if(found.begin(), found.end(),
                                 [](const ClipCandidate& k) { return k.first_sentence == 1 && k.last_sentence == 3; });
        ASSERT_NE(same, found.end()) << c.opening;
        EXPECT_DOUBLE_EQ(same->features.standalone, c.standalone) << c.opening;
    }
}

TEST(ClipFeatures, QuestionAndAnswerByThePositionOfTheFirstQuestion) {
    struct Case {
        std::vector<std::string> texts;
        double qa;
    };
    for (const auto& c : std::vector<Case>{{{"Why?", "Because.", "Yes."}, 1.0},
                                           {{"Well.", "Why?", "Because."}, 0.6},
                                           {{"Well.", "Fine.", "Why?"}, 0.0},
                                           {{"Well.", "Fine.", "Good."}, 0.0}}) {
        auto s = sentences_of(c.texts);
        EXPECT_DOUBLE_EQ(features_of(s, 0, 2).qa, c.qa) << c.texts[0] << " " << c.texts[1];
    }
}

TEST(ClipFeatures, LengthPeaksAtSixTenthsOfTheRange) {
    auto s = sentences_of({"One.", "Two."}, 22.0, 0.0);  // 44 s
    EXPECT_DOUBLE_EQ(features_of(s, 0, 1).length, 1.0);
    auto shorter = sentences_of({"One.", "Two."}, 12.0, 0.0);  // 24 s
    EXPECT_DOUBLE_EQ(features_of(shorter, 0, 1).length, 0.5);
}

TEST(ClipFeatures, SilentLoudnessGivesNoBaselineAndNeutralEnergy) {
    auto s = sentences_of({"One two three four.", "Five six seven."}, 10.0);
    std::vector<double> silence(30, -70.0);
    EXPECT_FALSE(clip_scoring_baseline(s, silence).has_loudness);
    EXPECT_DOUBLE_EQ(features_of(s, 0, 1, silence).energy, 0.5);
    // Seconds 0 to 9 at −20 against a median of −24: (4 + 2) / 6 = 1; the median itself 2 / 6.
    std::vector<double> lufs(30, -24.0);
    for (std::size_t k = 0; k < 11; ++k) lufs[k] = -20.0;
    auto loud = sentences_of({"One two three four.", "Five six seven."}, 10.0, 10.0);
    EXPECT_DOUBLE_EQ(features_of(loud, 0, 0, lufs).energy, 1.0);
    EXPECT_NEAR(features_of(loud, 1, 1, lufs).energy, 2.0 / 6.0, 1e-12);
}

TEST(ClipFeatures, LabelsOfTheStrongestFeaturesFirst) {
    Features f;
    f.hook = 0.8;
    f.payoff = 0.6;
    f.standalone = 1.0;
    f.qa = 0.6;
    f.energy = 0.59;
    EXPECT_EQ(clip_feature_labels(f),
              (std::vector<std::string>{"makes sense without the rest of the video", "strong opening line",
                                        "clear payoff at the end"}));
}

TEST(ClipSentences, EndAtClosingPunctuationGapsAndSpeakers) {
    std::vector<ClipWord> words = {
        word(0, "Really?\u201D", 0.0, 0.4),  word(1, "yes", 0.5, 0.8),      word(2, "indeed", 1.3, 1.6),
        word(3, "then", 2.4, 2.6, "a"),      word(4, "we", 2.7, 2.8, "a"),  word(5, "go", 2.9, 3.0, "b"),
        word(6, "on", 3.1, 3.2),             word(7, "(laughs)", 3.3, 3.5, {}, true), word(8, "ok.", 3.6, 3.8)};
    auto s = split_clip_sentences(words);
    ASSERT_EQ(s.size(), 4u);
    // A question mark before a closing quote ends the sentence but does not make a question.
    EXPECT_EQ(s[0].text, "Really?\u201D");
    EXPECT_FALSE(s[0].question);
    // 0.5 s without punctuation goes on; 0.8 s ends.
    EXPECT_EQ(s[1].text, "yes indeed");
    EXPECT_EQ(s[2].text, "then we");
    // A change to speaker b ends "we"; a word without a speaker is no change.
    EXPECT_EQ(s[3].text, "go on ok.");
    EXPECT_TRUE(s[3].laugh);
    EXPECT_EQ(s[3].first_word, 5u);
    EXPECT_EQ(s[3].last_word, 8u);
    EXPECT_DOUBLE_EQ(s[1].pause_after, 0.8);
}

TEST(ClipSentences, PastFortyFourWordsACommaOrAShortPauseBreaks) {
    std::vector<ClipWord> words;
    for (std::uint64_t k = 0; k < 50; ++k)
        words.push_back(word(k, k == 46 ? "word," : "word", 0.3 * static_cast<double>(k), 0.3 * static_cast<double>(k) + 0.25));
    auto s = split_clip_sentences(words);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].word_count, 47u);
}

TEST(ClipCandidates, WindowBoundsAreInclusive) {
    auto s = sentences_of({"One.", "Two.", "Three."}, 10.0, 0.0);
    auto at_min = find_clip_candidates(s, {}, 20, 25, 10, 1.0);
    ASSERT_EQ(at_min.size(), 2u);
    for (const auto& c : at_min) EXPECT_DOUBLE_EQ(c.end - c.start, 20.0);
    EXPECT_EQ(find_clip_candidates(s, {}, 30, 30, 10, 1.0).size(), 1u);
    EXPECT_TRUE(find_clip_candidates(s, {}, 30.01, 40, 10, 1.0).empty());
    EXPECT_EQ(find_clip_candidates(s, {}, 5, 29.99, 10, 1.0).size(), 5u);
}

TEST(ClipCandidates, EqualScoresKeepTheEarlierWindowFirst) {
    auto s = sentences_of({"Same words here.", "Same words here.", "Same words here.", "Same words here."}, 10.0, 0.0);
    auto c = find_clip_candidates(s, {}, 10, 10, 10, 1.0);
    ASSERT_EQ(c.size(), 4u);
    // The last one's payoff outweighs the first one's standalone start; the two between tie.
    EXPECT_EQ(c[0].first_sentence, 3u);
    EXPECT_EQ(c[1].first_sentence, 0u);
    EXPECT_EQ(c[2].first_sentence, 1u);
    EXPECT_EQ(c[3].first_sentence, 2u);
}

TEST(ClipCandidates, OverlapIsMeasuredOnTheShorterWindow) {
    // A 40 s and a 30 s window: sharing 10 s (1/3 of the shorter) both stay, sharing 11 s one goes.
    for (double shared : {10.0, 11.0}) {
        std::vector<ClipSentence> s = sentences_of({"Why do you love it?", "Because it works.", "Fine thing."}, 1.0);
        s[0].start = 0;
        s[0].end = 40;
        s[1].start = 40 - shared;
        s[1].end = 70 - shared;
        s[2].start = 200;
        s[2].end = 201;
        // Two one-sentence windows only: 40 s and 30 s long.
        auto c = find_clip_candidates(s, {}, 30, 40, 5, 0.35);
        EXPECT_EQ(c.size(), shared == 10.0 ? 2u : 1u) << shared;
    }
}

// Random talks: every candidate of the fast road is the plain road's, to the last bit.
TEST(ClipCandidates, RunningSumsGiveThePlainResultsExactly) {
    const std::vector<std::string> vocabulary = {
        "and",   "why",     "you",   "never",   "amazing", "7",     "percent", "as",     "i",     "said",
        "love",  "problem", "that's", "point", "so",      "Proč",  "nikdo",   "hundred", "crazy", "we",
        "talked", "about",  "stop",  "lesson",  "the",     "best",  "Páni",    "you're",  "it",    "mentioned"};
    std::mt19937 rng(20261217);
    for (int round = 0; round < 12; ++round) {
        std::vector<ClipWord> words;
        double at = 0;
        std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
        std::uniform_real_distribution<double> gap(0.05, 1.2);
        const std::size_t count = 300 + 50 * static_cast<std::size_t>(round);
        for (std::uint64_t k = 0; k < count; ++k) {
            std::string text = vocabulary[pick(rng)];
            int mark = static_cast<int>(rng() % 9);
            if (mark == 0) text += ".";
            if (mark == 1) text += "?";
            if (mark == 2) text += "!";
            if (mark == 3) text += ",";
            bool event = rng() % 40 == 0;
            if (event) text = "(laughter)";
            words.push_back(word(k, text, at, at + 0.3, rng() % 30 == 0 ? std::optional<std::string>("s2") : std::nullopt, event));
            at += 0.3 + gap(rng) * (rng() % 5 == 0 ? 1.0 : 0.2);
        }
        auto sentences = split_clip_sentences(words);
        std::vector<double> lufs;
        std::uniform_real_distribution<double> level(-75.0, -10.0);
        for (int k = 0; k < static_cast<int>(at) + (round % 3 == 0 ? -20 : 3); ++k) lufs.push_back(level(rng));
        const double min_sec = 5.0 + round;
        const double max_sec = min_sec + 10.0 + 3.0 * round;
        auto fast = find_clip_candidates(sentences, lufs, min_sec, max_sec, 60, 0.35);
        auto plain = find_clip_candidates_plain(sentences, lufs, min_sec, max_sec, 60, 0.35);
        ASSERT_FALSE(fast.empty()) << round;
        ASSERT_EQ(fast.size(), plain.size()) << round;
        for (std::size_t k = 0; k < fast.size(); ++k) {
            EXPECT_EQ(fast[k].first_sentence, plain[k].first_sentence) << round << " " << k;
            EXPECT_EQ(fast[k].last_sentence, plain[k].last_sentence) << round << " " << k;
            EXPECT_EQ(fast[k].features, plain[k].features) << round << " " << k;
            EXPECT_EQ(fast[k].score, plain[k].score) << round << " " << k;
        }
        // Every window, not only the short list: all features of both roads agree.
        auto all_fast = find_clip_candidates(sentences, lufs, min_sec, max_sec, 1'000'000, 1.0);
        auto all_plain = find_clip_candidates_plain(sentences, lufs, min_sec, max_sec, 1'000'000, 1.0);
        ASSERT_EQ(all_fast.size(), all_plain.size());
        for (std::size_t k = 0; k < all_fast.size(); ++k) ASSERT_EQ(all_fast[k].features, all_plain[k].features) << k;
    }
}

}  // namespace
}  // namespace qb::clipper
