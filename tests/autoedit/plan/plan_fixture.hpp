// Plan contexts for the rule-pass tests: transcripts written as plain sentences, kept ranges with
// output times computed as the plan check computes them, and the plan test catalogue.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "base/text.hpp"
#include "test_paths.hpp"

namespace qb::autoedit::plan::test_fixture {

// The catalogue every plan test uses (tests/fixtures/autoedit/plan/catalog.json).
inline std::vector<::qb::json::Any> plan_test_catalogue() {
    std::ifstream in(std::filesystem::path(qb::test::fixtures_dir) / "autoedit" / "plan" / "catalog.json");
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<::qb::json::Any> components;
    const nlohmann::json catalogue = nlohmann::json::parse(text.str());
    for (const auto& component : catalogue.at("components")) components.emplace_back(component);
    return components;
}

// Appends the white-space separated words of `text` to `transcript`, each `word_sec` long with
// `gap_sec` of silence (a spacing token) before the next one, from `start` on. Returns the time
// after the last word. A word written "~um" is a filler, one written "(laughter)" an audio event.
inline double add_words(Transcript& transcript, std::string_view text, double start = 0.0, double word_sec = 0.3,
                        double gap_sec = 0.1) {
    double t = start;
    for (std::string_view token : base::split_white(text)) {
        if (!transcript.words.empty() && transcript.words.back().kind != WordKind::spacing) {
            Word space{transcript.words.size(), " ", t - gap_sec, t, WordKind::spacing, std::nullopt, false};
            transcript.words.push_back(space);
        }
        Word word{transcript.words.size(), std::string(token), t, t + word_sec, WordKind::word, std::nullopt, false};
        if (token.starts_with('~')) {
            word.text = std::string(token.substr(1));
            word.filler = true;
        } else if (token.starts_with('(')) {
            word.kind = WordKind::audio_event;
        }
        transcript.words.push_back(word);
        t += word_sec + gap_sec;
    }
    transcript.duration = t;
    return t;
}

// The positions of the transcript's tokens that are words (no spacing).
inline std::vector<std::uint64_t> word_positions(const Transcript& transcript) {
    std::vector<std::uint64_t> positions;
    for (const auto& word : transcript.words)
        if (word.kind != WordKind::spacing) positions.push_back(word.i);
    return positions;
}

// The context of a plan keeping `ranges` in order: a word's output time is the end of the ranges
// before its own plus its distance from its range's first word.
inline PlanTiming make_timing(Transcript transcript, std::vector<WordRange> ranges,
                              std::string_view style = "educational-clean",
                              const std::vector<::qb::json::Any>& catalogue = plan_test_catalogue()) {
    PlanTiming timing;
    timing.preset = edit_style_or_default(style);
    double offset = 0.0;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        const WordRange& range = ranges[r];
        const double first = transcript.words[range.from].start;
        for (std::uint64_t w = range.from; w <= range.to; ++w) {
            timing.time_of_word[w] = offset + (transcript.words[w].start - first);
            timing.segment_of_word[w] = r;
        }
        offset += transcript.words[range.to].end - first;
    }
    timing.duration = offset;
    timing.kept_ranges = std::move(ranges);
    timing.transcript = std::move(transcript);
    timing.catalogue = plan_catalogue(catalogue);
    timing.overlay_components = select_overlay_components(catalogue);
    return timing;
}

// The context of a plan that keeps the whole transcript as one range.
inline PlanTiming whole_timing(Transcript transcript, std::string_view style = "educational-clean") {
    std::vector<WordRange> ranges;
    if (!transcript.words.empty()) ranges.push_back({0, transcript.words.size() - 1});
    return make_timing(std::move(transcript), std::move(ranges), style);
}

// The position of the first word whose text is `text` (exact), for readable tests.
inline std::uint64_t find_word(const Transcript& transcript, std::string_view text) {
    for (const auto& word : transcript.words)
        if (word.text == text) return word.i;
    ADD_FAILURE() << "no word " << text;
    return 0;
}

}  // namespace qb::autoedit::plan::test_fixture
