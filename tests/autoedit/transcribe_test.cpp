// Word transcription without the engines: language codes, the chunk plan, the merge of chunk
// replies at their boundaries, the word rules and the length of a WAV from its size.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/transcribe.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit {
namespace {

using nlohmann::json;

TEST(LanguageCode, IsTrimmedLoweredCutAndMappedFromThreeLetters) {
    // Trimming and lowering come before the lookup, so " CES " ends as "cs". A region after "-" or
    // "_" is cut off. Both three-letter forms of a language meet in one code, as with "deu" and
    // "ger". A code with no mapping, such as "ita", passes through unchanged, and so do "auto" and
    // the empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"en-US", "en"},  {"pt_BR", "pt"}, {" CES ", "cs"}, {"cze", "cs"}, {"slk", "sk"},
        {"slo", "sk"},    {"eng", "en"},   {"deu", "de"},   {"ger", "de"}, {"pol", "pl"},
        {"auto", "auto"}, {"ita", "ita"},  {"", ""},        {"de", "de"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_language_code(in), out) << in;
}

TEST(TranscribeChunks, OverlapByFiveSecondsAndTheLastRunsToTheEnd) {
    auto one = plan_transcribe_chunks(31.25);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].length, 31.25);
    // Chunks start every 600 s and run 605 s, so neighbours share 5 s. The last is cut at the end
    // of the audio: 1300 - 1200 = 100.
    auto three = plan_transcribe_chunks(1300);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_DOUBLE_EQ(three[0].start, 0);
    EXPECT_DOUBLE_EQ(three[0].length, 605);
    EXPECT_DOUBLE_EQ(three[1].start, 600);
    EXPECT_DOUBLE_EQ(three[1].length, 605);
    EXPECT_DOUBLE_EQ(three[2].start, 1200);
    EXPECT_DOUBLE_EQ(three[2].length, 100);
    // Zero length still gives one chunk, and exactly 600 s does not open an empty second one.
    EXPECT_EQ(plan_transcribe_chunks(0).size(), 1u);
    EXPECT_EQ(plan_transcribe_chunks(600).size(), 1u);
}

TEST(TranscribeChunks, WavLengthComesFromItsSize) {
    test::TempDir temp;
    auto write = [&](const char* name, std::size_t bytes) {
        auto path = temp.path() / name;
        // The temporary stream is closed at the end of this statement, so the file has its full
        // size before it is measured.
        std::ofstream(path, std::ios::binary) << std::string(bytes, '\0');
        return path;
    };
    // The 44 header bytes are taken off and the rest is divided by 32,000 bytes per second:
    // 1,000,000 / 32,000 = 31.25. The file holds only zeros, so the size alone decides.
    EXPECT_DOUBLE_EQ(wav16_length_sec(write("a.wav", 1'000'044)), 31.25);
    EXPECT_DOUBLE_EQ(wav16_length_sec(write("b.wav", 44)), 0);
    // A file shorter than the header gives 0 rather than a negative length, and a missing file
    // also gives 0 instead of throwing.
    EXPECT_DOUBLE_EQ(wav16_length_sec(write("c.wav", 10)), 0);
    EXPECT_DOUBLE_EQ(wav16_length_sec(temp.path() / "missing.wav"), 0);
}

// The times are json rather than double so that a test can pass a value that is not a number.
json word(const char* text, json start, json end, const char* type = "word", json speaker = "speaker_0") {
    return json{{"text", text}, {"type", type}, {"start", start}, {"end", end}, {"speakerId", speaker}};
}

TEST(ChunkMerge, BoundaryWordsGoToTheNextChunkAndOverlapWordsAreNotRepeated) {
    json merged = json::array();
    // Chunk 0: the last word ends at 599.9 s; a word starting at 600.2 s belongs to chunk 1.
    merge_chunk_words(merged,
                      json{{"words", json::array({word("one", 1.0, 1.3), word("edge", 599.5, 599.9),
                                                  word("late", 600.2, 600.6), word("later", 601, 602)})}},
                      0, false);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[1]["text"], "edge");
    // Chunk 1 starts at 600 s: its words before 599.85 s absolute are the previous chunk's.
    merge_chunk_words(
        merged,
        json{{"words", json::array({word("dup", -0.5 + 0.3, 0.0), word("edge", -0.5, -0.1), word("near", -0.14, 0.1),
                                    word("late", 0.2, 0.6), word("bad", "x", 1.0), word("tail", 700, 701)})}},
        600, true);
    std::vector<std::string> texts;
    for (const auto& w : merged) texts.push_back(w["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "edge", "near", "late", "tail"}));
    EXPECT_DOUBLE_EQ(merged[3]["start"].get<double>(), 600.2);
    // The reply's speakerId is stored as speaker_id, the key the transcript parser reads.
    EXPECT_EQ(merged[3]["speaker_id"], "speaker_0");
}

TEST(ChunkMerge, TypesBecomeWordOrAudioEvent) {
    json merged = json::array();
    merge_chunk_words(merged,
                      json{{"words", json::array({word("hi", 0, 0.2), word(" ", 0.2, 0.3, "spacing"),
                                                  word("(laughs)", 0.3, 0.9, "audio_event", "speaker_1"),
                                                  word("x", 1, 1.1, "other")})}},
                      0, true);
    ASSERT_EQ(merged.size(), 4u);
    // Merging keeps the blank spacing entry and turns its type into "word"; it is the parser below
    // that drops it.
    EXPECT_EQ(merged[1]["type"], "word");
    EXPECT_EQ(merged[2]["type"], "audio_event");
    EXPECT_EQ(merged[3]["type"], "word");
    auto t = parse_cloud_transcript(json{{"language_code", "ces"}, {"words", merged}}, 0, 2);
    ASSERT_EQ(t.words.size(), 3u) << "the blank spacing text is dropped";
    EXPECT_EQ(t.words[1].kind, WordKind::audio_event);
    EXPECT_EQ(t.words[1].speaker, "speaker_1");
    // Indexes are given after dropping, so "x", fourth in the merged list, gets 2.
    EXPECT_EQ(t.words[2].i, 2u);
    EXPECT_EQ(t.language, "cs");
    EXPECT_DOUBLE_EQ(t.duration, 2);
}

TEST(CloudWords, OffsetMonotonicStartsAndShortestWord) {
    json merged = {{"language_code", "en"},
                   {"words", json::array({
                                 json{{"text", " hello "}, {"type", "word"}, {"start", 1.0}, {"end", 1.3}},
                                 json{{"text", "back"}, {"type", "word"}, {"start", 0.9}, {"end", 0.95}},
                                 json{{"text", "flat"}, {"type", "word"}, {"start", 2.0}, {"end", 1.0}},
                                 json{{"text", "   "}, {"type", "word"}, {"start", 3.0}, {"end", 3.5}},
                                 json{{"text", 7}, {"type", "word"}, {"start", 3.0}, {"end", 3.5}},
                                 json{{"text", "gap"}, {"type", "spacing"}, {"start", 3.0}, {"end", 3.5}},
                                 json{{"text", "nostart"}, {"type", "word"}, {"end", 3.5}},
                             })}};
    // The offset 12.5 is added to each time. "back" would start at 13.4 and is raised to 13.5, the
    // start before it; its end of 13.45 then becomes 13.52, since a word lasts at least 0.02 s.
    // The last four entries fail on blank text, text that is not a string, the spacing type and a
    // missing start.
    auto t = parse_cloud_transcript(merged, 12.5, 10);
    ASSERT_EQ(t.words.size(), 3u);
    EXPECT_EQ(t.words[0].text, "hello");
    EXPECT_DOUBLE_EQ(t.words[0].start, 13.5);
    EXPECT_DOUBLE_EQ(t.words[0].end, 13.8);
    EXPECT_DOUBLE_EQ(t.words[1].start, 13.5) << "a start never goes back";
    EXPECT_DOUBLE_EQ(t.words[1].end, 13.52);
    EXPECT_DOUBLE_EQ(t.words[2].start, 14.5);
    EXPECT_DOUBLE_EQ(t.words[2].end, 14.52);
    EXPECT_FALSE(t.words[0].speaker);
    for (const auto& w : t.words) EXPECT_FALSE(w.filler);
}

}  // namespace
}  // namespace qb::autoedit
