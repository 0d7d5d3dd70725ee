// The clip search's candidate scoring on a made-up long talk: the running-sum scorer against the
// plain one that tokenizes and scores every window by itself, on the same sentences and
// loudness. Prints both times, their ratio and whether the two short lists agree to the bit.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "clipper/score.hpp"

namespace {

using namespace qb;

constexpr bench::Program program{"bench_clipper", "[--hours H] [--min-sec S] [--max-sec S] [--count N] [--seed N]"};

// Words of English and Czech talk, with the scoring's own vocabulary among them.
const std::vector<std::string> vocabulary = {
    "the",   "we",      "talk",   "about",   "money",  "and",     "time",    "why",     "you",   "never",
    "really", "amazing", "crazy", "love",    "hate",   "problem", "reason",  "percent", "half",  "million",
    "it",    "was",     "so",     "point",   "lesson", "that's",  "proč",    "nikdo",   "tak",   "takže",
    "as",    "i",       "said",   "mentioned", "going", "back",   "to",      "earlier", "secret", "truth",
    "people", "think",  "this",   "that",    "works",  "works",   "always",  "best",    "worst", "stop"};

// The loudness list has one value for each second of the talk, counted from its start, so a
// sentence's start and end times lead to its stretch of values.
struct Talk {
    std::vector<clipper::ClipSentence> sentences;
    std::vector<double> lufs;
};

// Builds the words first and cuts them into sentences afterwards. Each random value comes from the
// one generator, so the order of the draws is part of the result: one draw more or less shifts
// what follows it, and the same seed then gives another talk.
Talk made_up_talk(double hours, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> word(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> length(4, 22);
    std::uniform_real_distribution<double> pause(0.1, 1.4);
    std::vector<clipper::ClipWord> words;
    double at = 0;
    const double end = hours * 3600.0;
    std::uint64_t index = 0;
    // The length is checked between sentences only, so the last sentence and its pause may run
    // past the end.
    while (at < end) {
        const int n = length(rng);
        for (int k = 0; k < n; ++k) {
            std::string text = vocabulary[word(rng)];
            // The vocabulary word is drawn before this test, so a number (0 to 999, about one word
            // in 17) replaces a draw already made.
            if (rng() % 17 == 0) text = std::to_string(rng() % 1000);
            // The words reach split_clip_sentences as one flat list. The mark on the last word and
            // the pause after it are what a sentence's end leaves in that list.
            if (k + 1 == n) text += rng() % 5 == 0 ? "?" : ".";
            words.push_back(clipper::ClipWord{text, std::string("speaker_0"), index++, at, at + 0.3, false});
            // Words start 0.38 s apart and last 0.3 s, which leaves 0.08 s between them; a
            // sentence of 10 words moves the clock by 3.8 s.
            at += 0.38;
        }
        // The event takes an index of its own and has no speaker. It does not move the clock, so
        // the pause drawn next runs alongside it.
        if (rng() % 50 == 0) words.push_back(clipper::ClipWord{"(laughter)", std::nullopt, index++, at, at + 1.0, true});
        at += pause(rng);
    }
    Talk talk;
    talk.sentences = clipper::split_clip_sentences(words);
    std::normal_distribution<double> level(-24.0, 5.0);
    // The extra value covers the second in which the talk ends: a clock at 14400.5 gives 14401
    // values, for seconds 0 to 14400. About one in 30 is near silence.
    for (int s = 0; s < static_cast<int>(at) + 1; ++s) talk.lufs.push_back(rng() % 30 == 0 ? -70.0 : level(rng));
    return talk;
}

// Order counts, and scores are compared with no tolerance, so a change that adds the same terms in
// another order can fail here through rounding alone.
bool same(const std::vector<clipper::ClipCandidate>& a, const std::vector<clipper::ClipCandidate>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].first_sentence != b[k].first_sentence || a[k].last_sentence != b[k].last_sentence ||
            a[k].score != b[k].score || !(a[k].features == b[k].features))
            return false;
    return true;
}

}  // namespace

// The exit status is 0 when both scorers agree and 1 when they differ, so a script can use the run
// as a check.
int main(int argc, char** argv) {
    double hours = 4.0;
    double min_sec = 20.0;
    double max_sec = 600.0;
    std::size_t count = 20;
    unsigned seed = 108;
    bench::read_flags(program, argc, argv,
                      {{"--hours", true, [&](const std::string& v) { hours = std::stod(v); }},
                       {"--min-sec", true, [&](const std::string& v) { min_sec = std::stod(v); }},
                       {"--max-sec", true, [&](const std::string& v) { max_sec = std::stod(v); }},
                       {"--count", true, [&](const std::string& v) { count = std::stoul(v); }},
                       {"--seed", true, [&](const std::string& v) { seed = static_cast<unsigned>(std::stoul(v)); }}});
    // The negated comparisons also turn away a NaN, which would pass a plain "hours <= 0".
    if (!(hours > 0) || !(max_sec >= min_sec)) bench::usage_and_exit(program, "the lengths do not fit");
    const auto talk = made_up_talk(hours, seed);
    // Three candidates for each clip asked for, held between 8 and 60: a count of 2 gives 8, 5
    // gives 15, and 20 or more gives 60.
    const std::size_t limit = std::min<std::size_t>(std::max<std::size_t>(3 * count, 8), 60);
    std::size_t windows = 0;
    for (std::size_t j = 0; j < talk.sentences.size(); ++j)
        for (std::size_t k = j; k < talk.sentences.size(); ++k) {
            double d = talk.sentences[k].end - talk.sentences[j].start;
            // Sentences are in time order, so once a window is too long, each later end makes it
            // longer still and the inner loop can stop.
            if (d > max_sec) break;
            if (d >= min_sec) ++windows;
        }
    std::printf("talk: %.1f h, %zu sentences, %zu loudness values, %zu windows of %.0f to %.0f s, short list of %zu\n",
                hours, talk.sentences.size(), talk.lufs.size(), windows, min_sec, max_sec, limit);

    auto started = std::chrono::steady_clock::now();
    auto fast = clipper::find_clip_candidates(talk.sentences, talk.lufs, min_sec, max_sec, limit, 0.35);
    const double fast_sec = bench::seconds_since(started);
    std::printf("running sums: %.3f s\n", fast_sec);
    // Shows the first time before the slower scorer starts its run.
    std::fflush(stdout);
    started = std::chrono::steady_clock::now();
    auto plain = clipper::find_clip_candidates_plain(talk.sentences, talk.lufs, min_sec, max_sec, limit, 0.35);
    const double plain_sec = bench::seconds_since(started);
    std::printf("window by window: %.3f s\n", plain_sec);
    std::printf("running sums / window by window: %.5f (%.0f times faster)\n", fast_sec / plain_sec,
                plain_sec / std::max(fast_sec, 1e-9));
    const bool agree = same(fast, plain);
    std::printf("short lists: %zu candidates, %s\n", fast.size(), agree ? "identical" : "DIFFERENT");
    return agree ? 0 : 1;
}
