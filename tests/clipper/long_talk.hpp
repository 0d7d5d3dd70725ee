// The long talk of the clip-search tests, made once per test program: about eight minutes of
// espeak-ng English in eight topics with a pause between them. Each topic asks a question that
// its fourth sentence answers, carries numbers and emotion words, and three topics are spoken
// louder (the others lowered by ffmpeg's volume filter). Matroska with PCM speech over one
// picture a second keeps the making to seconds; the recording's timed words stand in for its
// transcript wherever a test is not about transcription itself. The made recording stays in the
// build folder's "test-media" for the next test process (about 30 MB).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "autoedit/model.hpp"
#include "timeline/word_timing.hpp"
#include "support/spoken_recording.hpp"

namespace qb::clipper::long_talk {

struct Topic {
    const char* subject;
    const char* fails;
    const char* mistake;
    const char* fix;
    const char* cost;
    const char* unit;
    const char* lesson;
};

inline constexpr std::array<Topic, 8> topics = {{
    {"home gardens", "die in the summer", "watering mistake", "water early in the morning", "water bill", "plant",
     "the soil matters more than the seeds"},
    {"small cafes", "close in the first year", "pricing mistake", "charge for the real cost of a cup", "rent",
     "customer", "know your numbers before you open"},
    {"electric bikes", "break down so soon", "charging mistake", "keep the battery between twenty and eighty",
     "repair budget", "ride", "treat the battery like a friend"},
    {"old houses", "feel cold in the winter", "heating mistake", "seal the windows before you buy a new boiler",
     "heating bill", "room", "fix the leaks first"},
    {"online shops", "lose their customers", "delivery mistake", "answer every message within one hour",
     "advertising budget", "order", "people buy from people they trust"},
    {"school lunches", "end up in the bin", "menu mistake", "let the children choose between two meals", "food budget",
     "meal", "ask the people who eat it"},
    {"city buses", "run late every morning", "timetable mistake", "give buses their own lane at the crossings",
     "fuel bill", "route", "small changes move whole cities"},
    {"family budgets", "run out before payday", "spending mistake", "write down every purchase for a month",
     "monthly spending", "receipt", "what you measure you can change"},
}};

// The topic's fourteen sentences: the question first, its answer three sentences on.
inline std::string topic_text(const Topic& t, std::size_t n) {
    const int years = 3 + static_cast<int>(n);
    return fmt::format(
        "Why do {0} always {1}? Most people never think about {0} until it is far too late for them. I have worked "
        "with {0} for {2} years and I have seen every kind of {3}. The answer is simple: {4}, and it saves about {5} "
        "percent of the {6} every single month. That is amazing when you think about it, because the old way cost "
        "{7} thousand dollars. How do you start if you have no money and no time at all? Here is the thing that "
        "nobody tells you about the first week. You start small, with one {8} a day, and you write down what "
        "happened. After {9} days the results are incredible, and people are honestly shocked by them. I was "
        "scared the first time, I really was, but I love it now. Think about what that means for you and your "
        "family over a whole year. It sounds crazy, but the numbers do not lie, and I checked them twice. So the "
        "lesson is clear: {10}. Let us move on to the next topic now.",
        t.subject, t.fails, years, t.mistake, t.fix, 20 + 5 * static_cast<int>(n), t.cost, 2 + static_cast<int>(n),
        t.unit, 30 + 10 * static_cast<int>(n), t.lesson);
}

// Topics 2, 5 and 7 (from 1) are the louder passages.
inline bool loud_topic(std::size_t n) { return n == 1 || n == 4 || n == 6; }

inline std::vector<test::ScriptPart> script() {
    std::vector<test::ScriptPart> parts;
    for (std::size_t n = 0; n < topics.size(); ++n)
        parts.push_back({topic_text(topics[n], n), 3.0, loud_topic(n) ? 0.0 : -9.0});
    return parts;
}

inline const Result<test::SpokenRecording>& talk() {
    static const auto made =
        test::shared_spoken_recording("long-talk", script(), "en-us", test::RecordingFormat{1, true});
    return made;
}

// The recording's timed words as a stored transcript: kind word, one speaker, English.
inline autoedit::Transcript transcript() {
    autoedit::Transcript t;
    t.language = "en";
    t.provider = "espeak-ng timing";
    for (const auto& w : talk()->words)
        t.words.push_back(autoedit::Word{t.words.size(), w.text, w.start, w.end, autoedit::WordKind::word,
                                         std::string("speaker_0"), false});
    t.duration = talk()->duration;
    return t;
}

}  // namespace qb::clipper::long_talk
