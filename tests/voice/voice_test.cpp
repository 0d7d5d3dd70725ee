// The rules of narration that need no process: refusals before any provider speaks, file keys,
// the post-processing filter chain and the estimate, the word times made of the engine's events,
// the speaking-rate table, the catalogue readers and the user-key providers.
#include "voice/voice.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "support/temp_dir.hpp"
#include "voice/espeak.hpp"

namespace qb::voice {
namespace {

using nlohmann::json;

// The piece is appended whole, so a multi-byte letter stays intact and the count is in letters,
// not bytes. The length limits below rely on that.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// One refusal covers both ends of the range: text that is blank after trimming and text over 400
// scalar values give the same Invalid error with the same wording.
TEST(VoicePreviewText, IsTrimmedThenCountedInScalarValues) {
    struct Case {
        std::string text;
        std::optional<std::string> kept;
    };
    const std::string four_hundred = repeat("a", 400);
    // An emoji is one scalar value of four bytes: 400 of them are 1600 bytes and still fit.
    const std::string emoji_400 = repeat("\U0001F600", 400);
    // The first case is 403 scalar values long as given and passes only because trimming comes
    // before counting. Trimming must know Unicode spaces as well as ASCII ones: U+3000, U+00A0 and
    // U+2003 all appear at the edges.
    const Case cases[] = {
        {" \u3000" + four_hundred + "\n\u00a0", four_hundred},
        {repeat("a", 401), std::nullopt},
        {emoji_400, emoji_400},
        {emoji_400 + "\U0001F600", std::nullopt},
        {" \t\u2003 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace shows the byte size instead of the text, which can be 1600 bytes long. Sizes
        // still tell the long cases apart, for example 400 from 401.
        SCOPED_TRACE(c.text.size());
        auto text = preview_sample_text(c.text);
        if (c.kept) {
            ASSERT_TRUE(text) << text.error().display();
            EXPECT_EQ(*text, *c.kept);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().kind(), ErrorKind::Invalid);
            EXPECT_EQ(text.error().display(), "Sample text must be 1\u2013400 characters.");
        }
    }
}

// The table pins which check answers first. Text is judged before the voice id is looked up, then
// the id's form, the provider name, the provider's own voice rule, and last the key. The expected
// strings join the error kind and its message, so a change in either one fails the test.
TEST(VoiceSynthesis, RefusesBeforeAnyProviderSpeaks) {
    struct Case {
        std::string voice;
        std::string text;
        std::string error;
    };
    // The ElevenLabs rows fix the id rule from both sides. A hyphen, an underscore, a non-ASCII
    // letter or a length of 65 is refused as an invalid id, while 20 or 64 ASCII letters and
    // digits get as far as the missing key. OpenAI names are case-sensitive: "Alloy" is unknown,
    // "alloy" only lacks its key.
    const Case cases[] = {
        {"piper:cs_CZ-jirka-medium", " \t\r\n ", "Invalid: The voice text is empty."},
        {"piper:cs_CZ-jirka-medium", repeat("ž", 4001),
         "Invalid: The text is longer than 4000 characters – split it into parts."},
        {"piper", "Ahoj", "Invalid: Invalid voice id: piper"},
        {"foo:x", "Ahoj", "Invalid: Unknown voice provider: foo"},
        {"piper:en_US-lessac-medium", "Hello", "Invalid: Unknown Piper voice: en_US-lessac-medium"},
        {"elevenlabs:" + repeat("a", 65), "Hello", "Invalid: Invalid ElevenLabs voice id: " + repeat("a", 65)},
        {"elevenlabs:voice-1", "Hello", "Invalid: Invalid ElevenLabs voice id: voice-1"},
        {"elevenlabs:stimme_1", "Hello", "Invalid: Invalid ElevenLabs voice id: stimme_1"},
        {"elevenlabs:hlasČ", "Hello", "Invalid: Invalid ElevenLabs voice id: hlasČ"},
        {"elevenlabs:" + repeat("Ab3", 20).substr(0, 20), "Hello",
         "Invalid: Missing ElevenLabs API key (Settings → Developer mode)."},
        {"elevenlabs:" + repeat("x", 64), "Hello", "Invalid: Missing ElevenLabs API key (Settings → Developer mode)."},
        {"openai:Alloy", "Hello", "Invalid: Unknown OpenAI voice: Alloy"},
        {"openai:alloy", "Hello", "Invalid: Missing OpenAI API key (Settings → AI providers)."},
        {"openai:shimmer", "Hello", "Invalid: Missing OpenAI API key (Settings → AI providers)."},
        // Without an application state the cloud is not reachable at all.
        {"cloud:cs-vera", "Ahoj", "Other: Settings are not available."},
    };
    test::TempDir temp;
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        // The callback collects the lines reported during synthesis. The list must stay empty,
        // since a refusal has to come before any work is reported.
        auto made = synthesize_voice(VoiceRequest{c.voice, c.text, std::nullopt, 1.0}, temp.path() / "voice", "ffmpeg",
                                     "ffprobe", [&](std::string_view line) { lines.emplace_back(line); });
        ASSERT_FALSE(made) << c.voice;
        EXPECT_EQ(fmt::format("{}: {}", error_kind_name(made.error().kind()), made.error().display()), c.error)
            << c.voice;
        EXPECT_TRUE(lines.empty()) << c.voice;
    }
}

// Every engine failure becomes a Tool error. Three of the four kinds pass the engine's own message
// through; only timed_out has it replaced, by a sentence that names the five-minute limit.
TEST(LocalVoiceErrors, AreWordedAfterTheEngineThatSpeaks) {
    const std::pair<EspeakError, std::string> cases[] = {
        {{EspeakFailure::unavailable, "espeak-ng could not start (is espeak-ng-data installed?)"},
         "espeak-ng could not start (is espeak-ng-data installed?)"},
        {{EspeakFailure::timed_out, "espeak-ng ran out of time"}, "espeak-ng did not respond within 5 minutes."},
        {{EspeakFailure::no_voice, "espeak-ng has no voice cs"}, "espeak-ng has no voice cs"},
        {{EspeakFailure::failed, "espeak-ng produced no sound"}, "espeak-ng produced no sound"},
    };
    for (const auto& [engine, text] : cases) {
        const auto error = local_voice_error(engine);
        EXPECT_EQ(error.kind(), ErrorKind::Tool) << text;
        EXPECT_EQ(error.display(), text);
    }
}

TEST(VoiceSynthesis, FourThousandMultiByteLettersPassTheLengthCheck) {
    // The length counts letters, not bytes: 4000 Czech letters (8000 bytes) reach the provider,
    // which here is one that refuses every request after its own check.
    test::TempDir temp;
    auto made = synthesize_voice(VoiceRequest{"openai:Alloy", repeat("ř", 4000), std::nullopt, 1.0}, temp.path(),
                                 "ffmpeg", "ffprobe", {});
    ASSERT_FALSE(made);
    // The provider's refusal is the evidence here: it can be reached only if the length check let
    // 4000 letters through. The table above covers the other side of the limit with 4001 letters.
    EXPECT_EQ(made.error(), AppError::invalid("Unknown OpenAI voice: Alloy"));
}

// The key is 24 hex digits over voice, speed, style and text joined by "|". Speed is written with
// three decimals and an empty style still keeps its place between the bars, so any change to this
// joined form changes the keys.
TEST(VoiceSynthesis, FileKeyIsTheDigestOfVoiceSpeedStyleAndNormalisedText) {
    // Digests of "piper:cs_CZ-jirka-medium|1.000||Ahoj světe" and of "...|0.500|calm|Ahoj světe".
    EXPECT_EQ(voice_file_key("piper:cs_CZ-jirka-medium", 1.0, "", "Ahoj světe"), "f6fe9e2a2c0788d52033cba0");
    EXPECT_EQ(voice_file_key("piper:cs_CZ-jirka-medium", 0.5, "calm", "Ahoj světe"), "e2aa479630c10722fbfb34a8");
    // Each run of white space, whatever its mix, becomes one plain space and the ends are trimmed.
    // The newline followed by U+00A0 therefore leaves a single space, and texts that differ only
    // in spacing normalise to the same string.
    EXPECT_EQ(normalize_voice_text("  Ahoj\t\tsvěte,\n\u00a0jak se\u2003máš?  "), "Ahoj světe, jak se máš?");
}

// The tag is added when the provider part is "elevenlabs:", with or without the "fallback-for:"
// prefix. A bare "elevenlabs" without the colon is left alone, as are ids of the cloud provider.
TEST(VoiceSynthesis, RateKeysOfElevenLabsVoicesCarryTheModelTag) {
    EXPECT_EQ(voice_cache_id("elevenlabs:abc"), "elevenlabs:abc@v4en");
    EXPECT_EQ(voice_cache_id("fallback-for:elevenlabs:abc"), "fallback-for:elevenlabs:abc@v4en");
    EXPECT_EQ(voice_cache_id("cloud:abc"), "cloud:abc");
    EXPECT_EQ(voice_cache_id("fallback-for:cloud:abc"), "fallback-for:cloud:abc");
    EXPECT_EQ(voice_cache_id("elevenlabs"), "elevenlabs");
}

// With word times the sound is cut by them: 0.08 s before the first word and 0.25 s after the
// last, so 1.0..1.5 becomes 0.920..1.750. Without words the chain falls back to silence detection.
// Loudness normalisation and resampling close the chain in both forms.
TEST(VoicePostprocessing, FilterChainFollowsTheProviderWordsAndTheTempo) {
    struct Case {
        std::vector<WordTiming> words;
        double tempo;
        std::string chain;
    };
    const std::string tail = "loudnorm=I=-16:TP=-1.5:LRA=11,aresample=48000";
    const std::string silence = "silenceremove=start_periods=1:start_threshold=-50dB:start_silence=0.05";
    // A first word at 0.05 would give a start of -0.03, so the start is held at zero. A tempo of
    // 1.004 is close enough to 1 to add no atempo step, and 3.0 is capped at 2.0. The silence
    // filter trims only the front, so the sound is reversed, trimmed again and reversed back to
    // clean its end.
    const Case cases[] = {
        {{{0.05, 0.4, "Ahoj"}, {0.5, 1.2, "světe"}}, 1.0, "atrim=start=0.000:end=1.450,asetpts=PTS-STARTPTS," + tail},
        {{{1.0, 1.5, "Ahoj"}}, 1.004, "atrim=start=0.920:end=1.750,asetpts=PTS-STARTPTS," + tail},
        {{}, 3.0, silence + ",areverse," + silence + ",areverse,atempo=2.0000," + tail},
        {{}, 0.8, silence + ",areverse," + silence + ",areverse,atempo=0.8000," + tail},
        {{}, 1.0, silence + ",areverse," + silence + ",areverse," + tail},
    };
    for (const auto& c : cases) EXPECT_EQ(voice_filter_chain(c.words, c.tempo).filters, c.chain);
    // The cut at the front is also returned as a number, separate from the filter text. It must
    // equal the atrim start, because word times measured on the uncut sound are off by that amount
    // afterwards.
    EXPECT_DOUBLE_EQ(voice_filter_chain({{1.0, 1.5, "Ahoj"}}, 1.0).trim_start_sec, 0.92);
}

// A word weighs its letters and digits plus 1.5 units of speech, then a pause for its closing
// mark: 2 for a comma, 4 for a full stop. "Ahoj," is 5.5 + 2 and "světe." is 6.5 + 4, 18 units in
// all. Over 3 s a unit lasts 1/6 s, so the first word ends at 5.5/6 = 0.9167 and the second starts
// at 7.5/6 = 1.25.
TEST(VoicePostprocessing, EstimateSpreadsTheDurationByWordLengthAndPauses) {
    auto two = estimate_word_timings("Ahoj, světe.", 3.0);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text, "Ahoj,");
    EXPECT_NEAR(two[0].start, 0.0, 1e-9);
    EXPECT_NEAR(two[0].end, 0.9167, 1e-4);
    EXPECT_EQ(two[1].text, "světe.");
    EXPECT_NEAR(two[1].start, 1.25, 1e-9);
    EXPECT_NEAR(two[1].end, 2.3333, 1e-4);

    auto one = estimate_word_timings("Ahoj.", 2.0);
    ASSERT_EQ(one.size(), 1u);
    // The word ends before the sound does: of 9.5 units the last 4 are the pause after the full
    // stop.
    EXPECT_NEAR(one[0].end, 2.0 * 5.5 / 9.5, 1e-9);
    EXPECT_TRUE(estimate_word_timings("", 2.0).empty());
    // Pause marks: the en dash and the ellipsis count like their ASCII kin.
    EXPECT_EQ(word_units("tak–").pause, 2.0);
    EXPECT_EQ(word_units("konec…").pause, 4.0);
    EXPECT_EQ(word_units("slovo").pause, 0.0);
    // Two digits plus the fixed 1.5 make 3.5, so the percent sign adds nothing to the speech
    // length.
    EXPECT_EQ(word_units("25%").speech, 3.5);
}

// Seven words share five events. A word with an event at its first letter starts at that time;
// words without one divide the span up to the next event with the word before them, by their
// units. The last word runs to the total duration of 2.5 s.
TEST(VoiceEngineWords, EveryWhiteSpaceWordGetsATimeFromTheEvents) {
    // "do lesa" came as one event in a real run; "–" had none of its own.
    const std::string text = "Šli jsme do lesa. Pak – domů.";
    // Each event is a position in the text and a time in seconds. Positions count letters from
    // zero, not bytes: "jsme" is at 4, although the two-byte "Š" puts it at byte 5.
    const WordEvent events[] = {{0, 0.0}, {4, 0.2}, {9, 0.4}, {18, 1.4}, {24, 1.9}};
    auto words = words_from_events(text, events, 2.5);
    // An assertion rather than an expectation, because the loop below indexes a fixed array of
    // seven texts by the size of the result.
    ASSERT_EQ(words.size(), 7u);
    const char* texts[] = {"Šli", "jsme", "do", "lesa.", "Pak", "–", "domů."};
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].text, texts[i]);
        if (i > 0) {
            EXPECT_EQ(words[i].start, words[i - 1].end) << "a word ends where the next begins";
        }
        EXPECT_LE(words[i].start, words[i].end);
    }
    EXPECT_EQ(words[0].start, 0.0);
    EXPECT_EQ(words[2].start, 0.4);
    // "do" (3.5 units) and "lesa." (9.5 units) share 0.4..1.4 by their length.
    EXPECT_NEAR(words[3].start, 0.4 + 1.0 * 3.5 / 13.0, 1e-9);
    EXPECT_EQ(words[4].start, 1.4);
    // "Pak" weighs 4.5 units and the lone dash 3.5 (1.5 of speech, 2 of pause), so the dash starts
    // 4.5/8 of the way through 1.4..1.9.
    EXPECT_NEAR(words[5].start, 1.4 + 0.5 * 4.5 / 8.0, 1e-9);
    EXPECT_EQ(words[6].start, 1.9);
    EXPECT_EQ(words[6].end, 2.5);
}

// "1234" covers positions 5 to 8, so the events at 5, 6 and 7 all fall inside it and only the
// first sets its start. The event at 8 comes after the one at 10 and must not move "1234" or
// "konec!".
TEST(VoiceEngineWords, EventsThatGoBackOrRepeatAreIgnored) {
    const std::string text = "Ahoj 1234 konec!";
    // Numbers are spoken as several events inside one word; a stray end event points back.
    const WordEvent events[] = {{0, 0.0}, {5, 0.5}, {6, 0.8}, {7, 1.1}, {10, 1.6}, {8, 2.0}};
    auto words = words_from_events(text, events, 2.2);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1].start, 0.5);
    EXPECT_EQ(words[2].start, 1.6);
    EXPECT_EQ(words[2].end, 2.2);
    // No events means no words at all, not an estimate; the caller can tell from the empty list
    // that the engine gave no times.
    EXPECT_TRUE(words_from_events(text, {}, 2.0).empty());
    EXPECT_TRUE(words_from_events("", events, 2.0).empty());
}

// The rate is 175 times the speed, rounded to a whole number: 0.5 gives 87.5 and so 88. A speed of
// 9.0 ends at the same 350 as 2.0, so the upper end is clamped.
TEST(VoiceEngine, SpeedBecomesTheEngineRate) {
    EXPECT_EQ(espeak_rate_for_speed(1.0), 175);
    EXPECT_EQ(espeak_rate_for_speed(2.0), 350);
    EXPECT_EQ(espeak_rate_for_speed(0.5), 88);
    EXPECT_EQ(espeak_rate_for_speed(9.0), 350);
}

// The file is a 44-byte header followed by the samples, two bytes each, so three samples make 50
// bytes.
TEST(VoiceEngine, WavFileHeaderDescribesMonoSixteenBitPcm) {
    const std::int16_t samples[] = {0, 1000, -1000};
    auto bytes = wav_file_bytes(samples, 22050);
    ASSERT_EQ(bytes.size(), 44u + 6u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    // WAV numbers are little-endian. The casts to unsigned char matter where char is signed: a
    // byte of 0x80 or more would otherwise be sign-extended and spoil the combined value.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    };
    EXPECT_EQ(u16(22), 1);  // channels
    // The sample rate is a 32-bit field, read here as two 16-bit halves with the low one first.
    EXPECT_EQ(u16(24) | u16(26) << 16, 22050);
    EXPECT_EQ(u16(34), 16);  // bits
    EXPECT_EQ(u16(40), 6);   // data bytes
    // The second sample sits at 44 + 2, so this checks both that the data follows the header
    // directly and that its byte order is right.
    EXPECT_EQ(u16(46), 1000);
}

// A Piper voice outside the two in the table counts as retired, and its message announces the
// language's default voice. Passing such an id to synthesize_voice directly is refused instead, as
// the table of refusals above shows.
TEST(LocalVoices, OnlyTheTwoTableVoicesAreOffered) {
    EXPECT_FALSE(is_retired_piper_voice("cs_CZ-jirka-medium"));
    EXPECT_FALSE(is_retired_piper_voice("de_DE-thorsten-medium"));
    EXPECT_TRUE(is_retired_piper_voice("en_US-lessac-medium"));
    EXPECT_EQ(retired_piper_voice_message("en_US-lessac-medium"),
              "Voice en_US-lessac-medium is no longer available (its licence does not allow commercial use) – using "
              "the default voice for the language.");
}

// A sample counts only with at least six words and at least one second of sound. The first twenty
// are averaged evenly; from then on each new one moves the rate by a twentieth of its distance, so
// the table keeps adapting however many samples it has seen.
TEST(SpeakingRates, SamplesAverageThenMoveByOneTwentieth) {
    test::TempDir temp;
    auto file = temp.path() / "models" / "speaking_rates.json";
    SpeakingRateTable table(file);
    const std::string six = "jedna dva tři čtyři pět šest";
    table.record("piper:x", "jedna dva tři čtyři pět", 2.0);  // five words: nothing
    table.record("piper:x", six, 0.9);                        // under a second: nothing
    EXPECT_FALSE(table.entry("piper:x"));
    // Rejected samples must not touch the disk either. Nothing in this test creates the models
    // directory, so the first accepted sample has to bring it into being along with the file.
    EXPECT_FALSE(std::filesystem::exists(file));

    table.record("piper:x", six, 3.0);  // 2 words per second
    table.record("piper:x", six, 2.0);  // 3 words per second
    auto two = table.entry("piper:x");
    ASSERT_TRUE(two);
    EXPECT_DOUBLE_EQ(two->first, 2.5);
    EXPECT_EQ(two->second, 2u);
    // Eighteen more samples at 2 words per second bring the count to 20 and the average to (2 + 3
    // + 36) / 20 = 2.05. The next sample, at 4, then moves it by 1.95 / 20 to 2.1475.
    for (int i = 0; i < 18; ++i) table.record("piper:x", six, 3.0);
    auto twenty = table.entry("piper:x");
    ASSERT_EQ(twenty->second, 20u);
    table.record("piper:x", six, 1.5);  // 4 words per second, the 21st sample
    auto moved = table.entry("piper:x");
    EXPECT_NEAR(moved->first, twenty->first + (4.0 - twenty->first) / 20.0, 1e-12);
    EXPECT_EQ(moved->second, 21u);

    // The file holds the whole table and a fresh reader starts from it.
    auto stored = json::parse(*base::read_file(file));
    // An entry is stored as a two-element array, the rate first and the sample count second.
    EXPECT_EQ(stored["piper:x"][1], 21);
    SpeakingRateTable again(file);
    EXPECT_NEAR(*again.rate_for("piper:x"), moved->first, 1e-12);
}

// Rates of 0.5 and 6.0 are refused while 5.0 is still accepted, so the upper bound includes 5.0.
// An entry that is not a pair, or that has a negative count, is dropped without harming its
// neighbours.
TEST(SpeakingRates, ImplausibleOrDamagedEntriesCountAsAbsent) {
    test::TempDir temp;
    auto file = temp.path() / "speaking_rates.json";
    ASSERT_TRUE(base::write_file_atomic(
        file, R"({"slow": [0.5, 3], "fast": [6.0, 3], "edge": [5.0, 1], "odd": "x", "neg": [2.0, -1]})"));
    SpeakingRateTable table(file);
    EXPECT_FALSE(table.rate_for("slow"));
    EXPECT_FALSE(table.rate_for("fast"));
    EXPECT_EQ(table.rate_for("edge"), 5.0);
    EXPECT_FALSE(table.entry("odd"));
    EXPECT_FALSE(table.entry("neg"));

    // A file that does not parse is treated as an empty table. The next accepted sample then
    // replaces it: six words in 2 s leave just "k" with 3.0 and a count of 1.
    ASSERT_TRUE(base::write_file_atomic(file, "{not json"));
    SpeakingRateTable damaged(file);
    EXPECT_FALSE(damaged.entry("edge"));
    damaged.record("k", "a b c d e f", 2.0);
    EXPECT_EQ(json::parse(*base::read_file(file)), (json{{"k", {3.0, 1}}}));
}

// Only the language part of the tag decides, so "cs-CZ" is read as Czech. "multi" and an empty tag
// get the general rate of 2.4.
TEST(SpeakingRates, LanguageDefaults) {
    EXPECT_EQ(default_speaking_rate("cs-CZ"), 2.05);
    EXPECT_EQ(default_speaking_rate("sk"), 2.05);
    EXPECT_EQ(default_speaking_rate("de-DE"), 2.3);
    EXPECT_EQ(default_speaking_rate("en-US"), 2.6);
    EXPECT_EQ(default_speaking_rate("multi"), 2.4);
    EXPECT_EQ(default_speaking_rate(""), 2.4);
}

// Only a string id is required; without one, or when the value is not an object, the entry is
// dropped. A missing or wrongly typed name or language gets a default, and gender stays empty. The
// id gains the "cloud:" prefix that synthesize_voice uses to pick the provider.
TEST(VoiceCatalogue, CloudEntriesAreReadLeniently) {
    auto full =
        parse_cloud_voice(json{{"id", "cs-vera"}, {"name", "Věra"}, {"language", "cs-CZ"}, {"gender", "female"}});
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (VoiceInfo{"cloud:cs-vera", "quillbay", "Věra", "cs-CZ", "female", false, false}));
    auto bare = parse_cloud_voice(json{{"id", "x"}, {"name", 5}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, "ORVANTE");
    EXPECT_EQ(bare->language, "multi");
    EXPECT_FALSE(bare->gender);
    EXPECT_FALSE(parse_cloud_voice(json{{"id", 7}}));
    EXPECT_FALSE(parse_cloud_voice(json{{"name", "x"}}));
    EXPECT_FALSE(parse_cloud_voice(json::array()));

    // The written form uses camelCase keys and keeps an absent gender as an explicit null. The
    // writer needs its qb:: prefix because plain json in this file means the nlohmann type.
    EXPECT_EQ(json::parse(*qb::json::write_compact(*bare)), (json{{"id", "cloud:x"},
                                                                  {"provider", "quillbay"},
                                                                  {"name", "ORVANTE"},
                                                                  {"language", "multi"},
                                                                  {"gender", nullptr},
                                                                  {"needsDownload", false},
                                                                  {"requiresKey", false}}));
}

// An element needs a numeric start, a numeric end and a text; an integer 0 is accepted as a
// number, but the string "0.6" is not. Unknown keys are ignored, broken elements are skipped one
// by one, and a "words" value that is not an array gives an empty list.
TEST(VoiceCatalogue, ReplyWordsSkipBrokenElements) {
    auto reply = json{{"words", json::array({json{{"start", 0}, {"end", 0.5}, {"text", "Ahoj"}},
                                             json{{"start", "0.6"}, {"end", 1.0}, {"text", "světe"}},
                                             json{{"start", 0.6}, {"text", "bez konce"}}, json("slovo"),
                                             json{{"start", 1.1}, {"end", 1.6}, {"text", "znovu"}, {"x", 1}}})}};
    auto words = read_reply_words(reply);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (WordTiming{0.0, 0.5, "Ahoj"}));
    EXPECT_EQ(words[1], (WordTiming{1.1, 1.6, "znovu"}));
    EXPECT_TRUE(read_reply_words(json{{"words", "none"}}).empty());
}

// The quality comes from the cloud scope set beforehand, not from an argument, and is "balanced"
// when no scope is set. An absent style is sent as null rather than left out.
TEST(VoiceCatalogue, SpeechRequestBodyCarriesTheThreadsTier) {
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-1", "premium", std::nullopt});
    EXPECT_EQ(build_tts_body("cs-vera", "Ahoj", 1.25, std::nullopt), (json{{"quality", "premium"},
                                                                           {"voice", "cs-vera"},
                                                                           {"text", "Ahoj"},
                                                                           {"speed", 1.25},
                                                                           {"style", nullptr},
                                                                           {"language", nullptr}}));
    // Clearing the scope tests the default and also keeps "premium" from leaking into later tests
    // on the same thread.
    cloud::set_cloud_scope(std::nullopt);
    EXPECT_EQ(build_tts_body("x", "y", 1.0, std::string("calm"))["quality"], "balanced");
    EXPECT_EQ(build_tts_body("x", "y", 1.0, std::string("calm"))["style"], "calm");
}

// The order of the list is part of the check: Czech first, then German. The expectation on
// needs_download depends on the machine, since it holds only where the engine's language data is
// installed.
TEST(VoiceCatalogue, WithoutTheProgramsStateOnlyLocalVoicesAreListed) {
    auto voices = list_voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].id, "piper:cs_CZ-jirka-medium");
    EXPECT_EQ(voices[0].name, "Jirka (Czech)");
    EXPECT_EQ(voices[0].language, "cs-CZ");
    EXPECT_EQ(voices[1].id, "piper:de_DE-thorsten-medium");
    EXPECT_EQ(voices[1].name, "Thorsten (German)");
    for (const auto& v : voices) {
        EXPECT_EQ(v.provider, "piper");
        EXPECT_EQ(v.gender, "male");
        EXPECT_FALSE(v.requires_key);
        // espeak-ng-data, a listed package, brings both languages.
        EXPECT_FALSE(v.needs_download) << v.id;
    }
}

}  // namespace
}  // namespace qb::voice
