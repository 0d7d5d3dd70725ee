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
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "autoedit/model.hpp"
#include "base/base.hpp"
#include "json/json.hpp"
#include "timeline/word_timing.hpp"
#include "support/spoken_recording.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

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

// Makes the recording, or takes the one an earlier test process of this build made: ctest runs
// every case in a process of its own, and the making (speech, levels, muxing) would otherwise be
// paid by each. The folder is named by a hash of the script, is made under a private name and
// renamed into place whole, so a reader never sees half a recording.
inline Result<test::SpokenRecording> made_or_shared() {
    namespace fs = std::filesystem;
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto& part : script())
        for (char c : fmt::format("{}|{}|{};", part.text, part.pause_after_sec, part.gain_db))
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const auto shared = fs::path(test::binary_dir) / "test-media" / fmt::format("long-talk-{:016x}", hash);
    auto read_back = [&]() -> std::optional<test::SpokenRecording> {
        auto text = base::read_file(shared / "words.json");
        if (!text) return std::nullopt;
        auto words = qb::json::read_text<std::vector<timeline::WordTiming>>(*text);
        auto duration = base::read_file(shared / "duration.txt");
        if (!words || words->empty() || !duration) return std::nullopt;
        test::SpokenRecording r;
        r.video = shared / "long-talk.mkv";
        r.wav16 = shared / "long-talk.wav";
        r.words = std::move(*words);
        r.duration = std::stod(*duration);
        return r;
    };
    if (auto ready = read_back()) return std::move(*ready);
    const auto own = shared.parent_path() / fmt::format("long-talk-{:016x}-{}", hash, base::new_uuid());
    auto made = TRY(test::make_spoken_recording(own, "long-talk", script(), "en-us", test::RecordingFormat{1, true}));
    auto words = qb::json::write_compact(made.words);
    if (words) {
        TRY(base::write_file_atomic(own / "words.json", *words));
        TRY(base::write_file_atomic(own / "duration.txt", fmt::format("{:.6f}", made.duration)));
        std::error_code ec;
        fs::rename(own, shared, ec);
        // Another process was quicker: its recording is the same one.
        if (ec) fs::remove_all(own, ec);
        if (auto ready = read_back()) return std::move(*ready);
    }
    return made;
}

inline const Result<test::SpokenRecording>& talk() {
    static const auto made = made_or_shared();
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
