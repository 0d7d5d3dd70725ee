// The local voices end to end: real speech from the engine through real ffmpeg, the voice cache
// in the caller's folder, calibration, post-processing failures, two workers speaking at once and
// the preview job.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "jobs/jobs.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "voice/espeak.hpp"
#include "voice/voice.hpp"
#include "voice/voice_env.hpp"

namespace qb::voice {
namespace {

using nlohmann::json;

// Runs the local voices with the real engine, ffmpeg and ffprobe. Most synthesis goes through
// speak(), which collects the log lines and lets a test pass an ffmpeg that does not exist, so
// that only a cache hit can succeed. Other tests call the engine or the post-processing alone, or
// queue preview jobs on the shared state's workers. Calibration samples live in one file for the
// whole process, so tests compare the count before and after instead of expecting fixed numbers.
const std::string czech =
    "Šli jsme do lesa a hledali houby. Příliš žluťoučký kůň úpěl ďábelské ódy, 25 krát za sebou – a pak bylo ticho.";
const std::string german = "Guten Abend. Heute erzählen wir von einem alten Leuchtturm an der Küste.";

// What one synthesis returned, with its log lines in the order they came.
struct Spoken {
    Result<VoiceResult> result;
    std::vector<std::string> lines;
};

// Calls synthesize_voice and gathers its log. The callback holds a reference to the local result
// object, which is enough because it is only needed while the call runs.
Spoken speak(const VoiceRequest& request, const std::filesystem::path& dir,
             const std::filesystem::path& ffmpeg = qb::test::system_ffmpeg()) {
    // A Result holds either a value or an error, so it starts with an error that the call below
    // replaces.
    Spoken out{fail(AppError::other("not run")), {}};
    out.result = synthesize_voice(request, dir, ffmpeg, qb::test::system_ffprobe(),
                                  [&](std::string_view line) { out.lines.emplace_back(line); });
    return out;
}

// Counts a folder's entries without throwing. A folder that is missing or cannot be opened sets ec
// and gives 0, so 0 does not prove that the folder exists.
std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

TEST(LocalVoice, CzechParagraphWithATimeForEveryWordThenFromCache) {
    ASSERT_TRUE(test::shared_state());
    qb::test::TempDir temp;
    const auto dir = temp.path() / "productions" / "p1" / "voice";
    // The spaces and the line break around the text must not matter: the key below is computed
    // from the bare text and still names the file.
    const VoiceRequest request{"piper:cs_CZ-jirka-medium", "  " + czech + "\n", std::nullopt, 1.0};
    const auto before = test::stored_samples("piper:cs_CZ-jirka-medium");

    auto first = speak(request, dir);
    ASSERT_TRUE(first.result) << first.result.error().display();
    const auto key = voice_file_key("piper:cs_CZ-jirka-medium", 1.0, "", czech);
    EXPECT_EQ(first.result->path, (dir / ("voice_" + key + ".wav")).string());
    EXPECT_EQ(first.result->timing_source, "provider");
    // The text contains a number and a dash standing alone. Both are white-space words, so each
    // needs its own entry in the word times.
    test::expect_finished_voice(*first.result, czech);
    ASSERT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(first.lines[0].starts_with("Voice piper:cs_CZ-jirka-medium: ")) << first.lines[0];
    EXPECT_TRUE(first.lines[0].ends_with(" s, word timing: provider")) << first.lines[0];
    EXPECT_EQ(files_in(dir / "raw"), 0u) << "the raw file goes once the voice is made";
    EXPECT_EQ(test::stored_samples("piper:cs_CZ-jirka-medium"), before + 1) << "normal speed calibrates";

    // The stored JSON is the result, pretty-printed.
    auto stored = base::read_file(dir / ("voice_" + key + ".json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *qb::json::write_pretty(*first.result));

    // Again: from the cache, without starting anything (an ffmpeg that does not exist proves it).
    auto again = speak(request, dir, "/nonexistent/ffmpeg");
    ASSERT_TRUE(again.result) << again.result.error().display();
    EXPECT_EQ(*again.result, *first.result);
    EXPECT_EQ(again.lines, std::vector<std::string>{"Voice from cache"});
    // A cache hit must not count as a new measurement, or repeating a request would weigh the same
    // speech twice.
    EXPECT_EQ(test::stored_samples("piper:cs_CZ-jirka-medium"), before + 1);
}

TEST(LocalVoice, CacheEntriesCountOnlyWhenReadableAndTheirWavExists) {
    qb::test::TempDir temp;
    const auto dir = temp.path() / "voice";
    const VoiceRequest request{"piper:de_DE-thorsten-medium", german, std::nullopt, 1.0};
    auto made = speak(request, dir);
    ASSERT_TRUE(made.result) << made.result.error().display();
    const std::filesystem::path wav = made.result->path;
    // The JSON lies beside the WAV under the same stem, so swapping the extension finds it.
    auto json_path = wav;
    json_path.replace_extension(".json");

    // The WAV is gone: spoken again, both files written.
    std::filesystem::remove(wav);
    auto redone = speak(request, dir);
    ASSERT_TRUE(redone.result) << redone.result.error().display();
    EXPECT_TRUE(std::filesystem::exists(wav));
    // The JSON is still there at this point, so this shows that an entry without its WAV is not
    // taken as a hit.
    EXPECT_NE(redone.lines.back(), "Voice from cache");

    // A damaged JSON is spoken again and overwritten.
    ASSERT_TRUE(base::write_file_atomic(json_path, "{\"path\": 5"));
    auto repaired = speak(request, dir);
    ASSERT_TRUE(repaired.result) << repaired.result.error().display();
    EXPECT_TRUE(qb::json::read_text<VoiceResult>(*base::read_file(json_path)));

    // A JSON that cannot be read at all (here a link to a folder) is made again too.
    std::filesystem::remove(json_path);
    std::filesystem::create_directory(temp.path() / "elsewhere");
    std::filesystem::create_directory_symlink(temp.path() / "elsewhere", json_path);
    auto unreadable = speak(request, dir);
    ASSERT_TRUE(unreadable.result) << unreadable.result.error().display();
    // symlink_status looks at the link itself, not at its target, so this holds only if the link
    // was replaced by a real file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(json_path)));
    // The warning about the entry comes first and the lines of the new synthesis follow, hence at
    // least two.
    ASSERT_GE(unreadable.lines.size(), 2u);
    EXPECT_TRUE(unreadable.lines.front().starts_with("Voice cache entry cannot be read")) << unreadable.lines.front();

    // A stored path counts while its file exists, even when the output folder moved.
    const auto moved = temp.path() / "moved";
    std::filesystem::create_directory(moved);
    // The copied JSON still holds the old WAV path. The file name does not depend on the folder,
    // so the entry is found in the new folder, and the result points to the old one.
    std::filesystem::copy_file(json_path, moved / json_path.filename());
    std::filesystem::copy_file(wav, moved / wav.filename());
    auto hit = speak(request, moved, "/nonexistent/ffmpeg");
    ASSERT_TRUE(hit.result) << hit.result.error().display();
    EXPECT_EQ(hit.result->path, wav.string());
}

TEST(LocalVoice, SpeedIsClampedKeyedAndCalibratedOnlyNearNormal) {
    qb::test::TempDir temp;
    const std::string text = "Dnes je krásný den a slunce svítí nad řekou.";
    const std::string id = "piper:cs_CZ-jirka-medium";
    // One requested speed, the speed expected in the file key after clamping, and whether the run
    // adds a calibration sample.
    struct Case {
        double speed;
        double keyed;
        bool calibrated;
    };
    // 0.3 is raised to 0.5 and keyed as that. 1.1 still counts as near normal and calibrates,
    // while 1.15 keeps its value but no longer does.
    const Case cases[] = {{0.3, 0.5, false}, {1.1, 1.1, true}, {1.15, 1.15, false}};
    std::map<double, double> durations;
    for (const auto& c : cases) {
        auto before = test::stored_samples(id);
        auto made = speak(VoiceRequest{id, text, std::nullopt, c.speed}, temp.path());
        ASSERT_TRUE(made.result) << made.result.error().display();
        EXPECT_EQ(std::filesystem::path(made.result->path).filename(),
                  "voice_" + voice_file_key(id, c.keyed, "", text) + ".wav")
            << c.speed;
        EXPECT_EQ(test::stored_samples(id), before + (c.calibrated ? 1 : 0)) << c.speed;
        // Stored under the requested speed, so the entry for 0.3 holds the run made at 0.5. In
        // theory it lasts 1.1 / 0.5 = 2.2 times as long as the one at 1.1; the check below asks
        // for 1.6.
        durations[c.speed] = made.result->duration_sec;
    }
    // The engine applies the speed: half speed takes clearly longer.
    EXPECT_GT(durations[0.3], durations[1.1] * 1.6);

    // A style is part of the key even for a voice that ignores it.
    auto styled = speak(VoiceRequest{id, text, std::string("calm"), 1.1}, temp.path());
    ASSERT_TRUE(styled.result);
    EXPECT_EQ(std::filesystem::path(styled.result->path).filename(),
              "voice_" + voice_file_key(id, 1.1, "calm", text) + ".wav");
    // The same text at 1.1 without a style is already cached in this folder, so a key that dropped
    // the style would have given a hit here.
    EXPECT_NE(styled.lines.back(), "Voice from cache");
}

// Each thread has its own voice, text and output folder, so what the two share is the engine and
// the process's own state.
TEST(LocalVoice, TwoThreadsSpeakingAtOnceBothFinish) {
    qb::test::TempDir temp;
    std::atomic<int> done{0};
    Result<VoiceResult> results[2] = {fail(AppError::other("not run")), fail(AppError::other("not run"))};
    const VoiceRequest requests[2] = {{"piper:cs_CZ-jirka-medium", czech + " Znovu.", std::nullopt, 1.0},
                                      {"piper:de_DE-thorsten-medium", german + " Noch einmal.", std::nullopt, 1.0}};
    std::thread workers[2];
    for (int i = 0; i < 2; ++i)
        workers[i] = std::thread([&, i] {
            // Each thread writes only its own slot, and the slots are read after both joins, so
            // the array needs no lock.
            results[i] = synthesize_voice(requests[i], temp.path() / std::to_string(i), qb::test::system_ffmpeg(),
                                          qb::test::system_ffprobe(), {});
            ++done;
        });
    // Both threads must be joined before any ASSERT can leave the test, because they use its
    // locals by reference and destroying a joinable thread ends the process.
    for (auto& w : workers) w.join();
    EXPECT_EQ(done, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(results[i]) << results[i].error().display();
        test::expect_finished_voice(*results[i], requests[i].text);
    }
}

TEST(LocalVoice, EngineWordsMatchTheSoundOfEachWord) {
    // A pause sits between the two sentences; the first word of the second one starts after it.
    EspeakRequest request;
    request.voice = "cs";
    const std::string text = "Ahoj. Dobrý den.";
    request.text = text;
    auto spoken = espeak_speak(request);
    ASSERT_TRUE(spoken) << spoken.error().message;
    // This is the engine's own rate; the 48 kHz of a finished voice come from the post-processing.
    EXPECT_EQ(spoken->sample_rate, 22050);
    ASSERT_EQ(spoken->words.size(), 3u);
    EXPECT_EQ(spoken->words[1].text, "Dobrý");
    // The engine's own sentence pause plus the added quarter second.
    EXPECT_GT(spoken->words[1].start - spoken->words[0].start, 0.5);
    // The last word ends with the speech, before the added silence at the end.
    EXPECT_LT(spoken->words[2].end, spoken->duration_sec() - 0.2);

    // Only the voice changes in the request. The engine must report its own kind of failure for
    // it, in line with what espeak_has_voice answers.
    request.voice = "xx-nonexistent";
    auto missing = espeak_speak(request);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EspeakFailure::no_voice);
    EXPECT_FALSE(espeak_has_voice("xx-nonexistent"));
    EXPECT_TRUE(espeak_has_voice("cs"));
}

TEST(LocalVoice, EngineOutOfTimeIsTheFiveMinuteError) {
    EspeakRequest request;
    request.voice = "de";
    const std::string text = german;
    request.text = text;
    // A limit of zero is used up at once, so the time-out is reached without waiting for it.
    request.limit = std::chrono::milliseconds(0);
    auto spoken = espeak_speak(request);
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().kind, EspeakFailure::timed_out);
    // The engine is usable again right after.
    request.limit = std::chrono::seconds(60);
    EXPECT_TRUE(espeak_speak(request));
}

// What a local voice reports when the engine fails names espeak-ng, the engine that speaks.
TEST(LocalVoice, EngineFailuresAreWordedAfterEspeakNg) {
    qb::test::TempDir temp;
    // piper_tts takes the voice name without the "piper:" prefix. A single space gives the engine
    // nothing to say, which must be an error and not an empty WAV.
    auto silent = piper_tts("cs_CZ-jirka-medium", " ", 1.0, temp.path() / "silent.wav", {});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(silent.error().display(), "espeak-ng produced no sound");
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "silent.wav"));

    EspeakRequest request;
    request.voice = "de";
    const std::string text = german;
    request.text = text;
    request.limit = std::chrono::milliseconds(0);
    auto late = espeak_speak(request);
    ASSERT_FALSE(late);
    // The wording is fixed: it speaks of 5 minutes although the limit here was zero.
    EXPECT_EQ(local_voice_error(late.error()).display(), "espeak-ng did not respond within 5 minutes.");
}

TEST(VoicePostprocessingRuns, ProviderWordsMoveThroughTrimAndTempo) {
    qb::test::TempDir temp;
    auto tone = qb::test::make_wav(temp.path(), "raw.wav", 2.0);
    ASSERT_TRUE(tone) << tone.error().display();
    // Out of order on purpose: the trim runs from the first word (less 0.08 s) to the last (plus
    // 0.25 s), so "dřív" lies before the cut and "pozdě" after it. 0.92..1.65 s at double speed
    // leaves about 0.365 s.
    RawSpeech raw{*tone, {{1.0, 1.2, "Ahoj"}, {0.3, 0.5, "dřív"}, {1.8, 1.9, "pozdě"}, {1.3, 1.4, "konec"}}};
    const auto wav = temp.path() / "out" / "voice.wav";
    std::filesystem::create_directory(temp.path() / "out");
    // Each time t becomes (t - 0.92) / 2, then is held between 0 and the length of the finished
    // file. 0.92 is the start of the first word in the list, 1.0, less 0.08.
    auto done = postprocess_voice_audio(qb::test::system_ffmpeg(), qb::test::system_ffprobe(), raw, 2.0, wav,
                                        "Ahoj dřív pozdě konec");
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->timing_source, "provider");
    EXPECT_NEAR(done->duration_sec, 0.365, 0.03);
    // The words keep the order they came in; the post-processing neither sorts them nor drops
    // those outside the cut.
    ASSERT_EQ(done->words.size(), 4u);
    // (1.0 - 0.92) / 2 = 0.04 for the start and (1.2 - 0.92) / 2 = 0.14 for the end.
    EXPECT_NEAR(done->words[0].start, 0.04, 1e-9);
    EXPECT_NEAR(done->words[0].end, 0.14, 1e-9);
    // 0.3 and 0.5 both lie before 0.92 and would turn negative, so both ends become 0.
    EXPECT_EQ(done->words[1], (WordTiming{0.0, 0.0, "dřív"}));
    // (1.8 - 0.92) / 2 = 0.44 lies past the end at about 0.365, so both times become the measured
    // duration itself and can be compared exactly.
    EXPECT_EQ(done->words[2], (WordTiming{done->duration_sec, done->duration_sec, "pozdě"}));
    // (1.3 - 0.92) / 2 = 0.19 and (1.4 - 0.92) / 2 = 0.24.
    EXPECT_NEAR(done->words[3].start, 0.19, 1e-9);
    EXPECT_NEAR(done->words[3].end, 0.24, 1e-9);
    auto info = test::probe_wav(wav);
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.channels, 1);
    // The audio is written under this name first; after success only the final file may remain.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "out" / "voice.part.wav"));

    // Without provider words the silences go and the words are estimated.
    auto estimated = postprocess_voice_audio(qb::test::system_ffmpeg(), qb::test::system_ffprobe(),
                                             RawSpeech{*tone, {}}, 1.0, wav, "Ahoj světe.");
    ASSERT_TRUE(estimated) << estimated.error().display();
    EXPECT_EQ(estimated->timing_source, "estimated");
    // Exact equality holds because the estimate is worked out from the duration the result
    // reports, not from the 2 s of the raw file.
    EXPECT_EQ(estimated->words, estimate_word_timings("Ahoj světe.", estimated->duration_sec));
}

TEST(VoicePostprocessingRuns, FailuresLeaveNoVoiceFile) {
    qb::test::TempDir temp;
    auto tone = qb::test::make_wav(temp.path(), "raw.wav", 1.0);
    ASSERT_TRUE(tone);
    const auto wav = temp.path() / "voice.wav";
    const auto ffmpeg = qb::test::system_ffmpeg();
    const auto ffprobe = qb::test::system_ffprobe();

    // The word ends before it starts, so the cut runs from 1.0 - 0.08 = 0.92 to 0.7 + 0.25 = 0.95
    // s. The 0.03 s left are too short to count as a voice.
    auto tiny = postprocess_voice_audio(ffmpeg, ffprobe, RawSpeech{*tone, {{1.0, 0.7, "x"}}}, 1.0, wav, "x");
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().display(), "The resulting voice audio is empty.");

    ASSERT_TRUE(base::write_file_atomic(temp.path() / "noise.wav", "not audio at all"));
    auto broken = postprocess_voice_audio(ffmpeg, ffprobe, RawSpeech{temp.path() / "noise.wav", {}}, 1.0, wav, "x");
    ASSERT_FALSE(broken);
    // An ffmpeg that runs and rejects its input is a Tool error with a prefixed message; one that
    // cannot be started, as below, is an Io error.
    EXPECT_EQ(broken.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(broken.error().message().starts_with("Voice audio processing failed: ")) << broken.error().message();

    auto no_tool = postprocess_voice_audio("/nonexistent/ffmpeg", ffprobe, RawSpeech{*tone, {}}, 1.0, wav, "x");
    ASSERT_FALSE(no_tool);
    EXPECT_EQ(no_tool.error().kind(), ErrorKind::Io);
    // All three failed runs were given this same target, so one check at the end covers them all.
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "voice.part.wav"));
}

// Waits until the job has finished; its final status.
jobs::JobStatus wait_for_job(AppState& state, const std::string& id) {
    // Waits at most 1200 x 50 ms = 60 s. A job that cannot be found counts as not finished yet.
    for (int i = 0; i < 1200; ++i) {
        auto job = jobs::get_job(state, id);
        if (job && jobs::is_finished(job->status)) return job->status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Time ran out. The callers expect completed or failed, so this value makes their check fail
    // instead of hanging the test.
    return jobs::JobStatus::running;
}

TEST(VoicePreview, TwoWorkersSpeakSamplesIntoVoicePreviews) {
    auto state = test::shared_state();
    ASSERT_TRUE(state);
    register_voice_job_handlers(state->job_queue);
    ASSERT_TRUE(jobs::start_job_workers(state, nullptr));

    // Both samples are queued before either is waited for, so that two workers can speak at the
    // same time.
    auto cs = preview_voice(*state, "piper:cs_CZ-jirka-medium", "  Dobrý den, tohle je ukázka mého hlasu.  ");
    auto de = preview_voice(*state, "piper:de_DE-thorsten-medium", "Guten Tag, so klingt meine Stimme.");
    ASSERT_TRUE(cs) << cs.error().display();
    ASSERT_TRUE(de) << de.error().display();
    EXPECT_EQ(cs->kind, "voice_preview");
    EXPECT_EQ(cs->title, "Voice sample piper:cs_CZ-jirka-medium");
    for (const auto* job : {&*cs, &*de}) {
        EXPECT_EQ(wait_for_job(*state, job->id), jobs::JobStatus::completed) << job->id;
        auto result = jobs::get_job_result(*state, job->id);
        ASSERT_TRUE(result);
        std::filesystem::path wav = (*result)["path"].get<std::string>();
        EXPECT_EQ(wav.parent_path(), state->data_dir / "voice-previews");
        EXPECT_TRUE(std::filesystem::is_regular_file(wav));
        EXPECT_GT((*result)["durationSec"].get<double>(), 0.5);
        auto logs = jobs::get_job_logs(*state, job->id);
        ASSERT_TRUE(logs);
        bool summary = false;
        // One matching line is enough; the job may log others around it.
        for (const auto& line : *logs)
            summary = summary || (line.level == "info" && line.text.starts_with("Voice piper:"));
        EXPECT_TRUE(summary) << "the synthesis lines reach the job's log";
    }

    // Samples of 1 to 400 characters only; the job fails with the message.
    auto blank = preview_voice(*state, "piper:cs_CZ-jirka-medium", " \n ");
    auto long_text = preview_voice(*state, "piper:cs_CZ-jirka-medium", std::string(401, 'a'));
    // preview_voice accepts both texts and returns a job: the length is checked when the job runs,
    // not when it is queued.
    ASSERT_TRUE(blank && long_text);
    for (const auto* job : {&*blank, &*long_text}) {
        EXPECT_EQ(wait_for_job(*state, job->id), jobs::JobStatus::failed);
        EXPECT_EQ(jobs::get_job(*state, job->id)->error, "Sample text must be 1–400 characters.");
    }
    // 402 characters as passed but 400 once trimmed, so the limit applies to the trimmed text and
    // 400 itself is allowed.
    auto full = preview_voice(*state, "piper:de_DE-thorsten-medium", " " + std::string(400, 'a') + " ");
    ASSERT_TRUE(full);
    EXPECT_EQ(wait_for_job(*state, full->id), jobs::JobStatus::completed);

    // Unlike a bad length, an unknown voice is refused at once and no job is made.
    auto unknown = preview_voice(*state, "piper:en_US-lessac-medium", "Hello");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "Unknown voice.");
}

}  // namespace
}  // namespace qb::voice
