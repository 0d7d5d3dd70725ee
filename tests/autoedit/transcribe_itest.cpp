// Word transcription against the cloud stand-in and the offline recogniser, on a recording made
// with espeak-ng: the engine choice and its notes, the chunks of a long recording and their
// merge and cost, the error precedence without a model, the ingest and transcribe steps with
// their cache, a seeded clip, a recording without speech and a cancel; the offline recogniser
// in pieces on several decoders against one decoder.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/fillers.hpp"
#include "autoedit/speech_recognizer.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "made_talk.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "support/spoken_recording.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "support/wav_samples.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using made_talk::talk;

std::string plain(std::string_view text) { return normalize_word(text); }

// A 16 kHz mono 16-bit WAV of silence with a 44-byte header.
fs::path silent_wav(const fs::path& file, double seconds) {
    const auto data = static_cast<std::uint32_t>(seconds * 32000);
    std::string header = "RIFF";
    auto put = [&](std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) header.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    };
    put(36 + data, 4);
    header += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    header += "data";
    put(data, 4);
    std::ofstream out(file, std::ios::binary);
    out << header << std::string(data, '\0');
    return file;
}

// The timed words of the recording as the service answers them: in seconds of the chunk, a
// spacing token between words, one speaker.
json answer_from(const std::vector<timeline::WordTiming>& words, double duration, std::string language = "en") {
    json list = json::array();
    for (const auto& w : words) {
        if (!list.empty())
            list.push_back(json{{"text", " "},
                                {"type", "spacing"},
                                {"start", list.back()["end"]},
                                {"end", w.start},
                                {"speakerId", "speaker_0"}});
        list.push_back(
            json{{"text", w.text}, {"type", "word"}, {"start", w.start}, {"end", w.end}, {"speakerId", "speaker_0"}});
    }
    return json{{"language", language}, {"durationSec", duration}, {"words", list}};
}

class Transcription : public test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(state);
        ASSERT_TRUE(talk()) << talk().error().display();
        // A copy of its own: the cloud road puts its chunks beside the audio, and the made talk
        // is shared with test programs running at the same time.
        std::error_code ec;
        fs::copy_file(talk()->wav16, wav16, ec);
        ASSERT_FALSE(ec) << ec.message();
        set_speech_model_dir(std::nullopt);
        cloud::set_cloud_scope(std::nullopt);
        // The stand-in hears the audio itself, which on a busy machine takes seconds.
        clock.set_real_share(0.01);
        signed_out();
    }
    void TearDown() override {
        set_speech_model_dir(std::nullopt);
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
            std::make_shared<test::MemoryCredentialStore>(), standin->base_url(), clock.clock()));
    }

    void signed_out(const std::string& url = {}) {
        cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
            std::make_shared<test::MemoryCredentialStore>(), url.empty() ? standin->base_url() : url, clock.clock()));
    }
    void sign_in(test::CloudStandinProcess& at) {
        session = std::make_shared<cloud::CloudSession>(store, at.base_url(), clock.clock());
        cloud::install_cloud_session(session);
        ASSERT_TRUE(cloud::cloud_auth_start(*session, "ada@example.com"));
        auto code = at.latest_code("ada@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
        ASSERT_TRUE(at.control("DELETE", "/_standin/requests"));
    }
    void queue_answer(const json& answer) {
        ASSERT_TRUE(standin->control("POST", "/_standin/transcribe/answers", json{{"result", answer}}));
    }
    std::vector<json> sent() {
        std::vector<json> out;
        auto log = standin->requests("/v1/ai/transcribe");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log) out.push_back(json::parse(r["body"].get<std::string>(), nullptr, false));
        return out;
    }
    Result<TranscribeResult> transcribe(const fs::path& wav, double offset = 0,
                                        std::optional<std::string> language = std::nullopt,
                                        TranscribeCancelled cancelled = {}) {
        notes.clear();
        return transcribe_words(
            *state, wav, offset, language, [this](std::string_view line) { notes.emplace_back(line); }, cancelled);
    }
    bool noted(std::string_view start) const {
        return std::any_of(notes.begin(), notes.end(), [&](const auto& n) { return n.starts_with(start); });
    }

    // A saved project on the made talk, with the step context around it.
    AutoEdit talk_project(std::optional<SourceRange> range = std::nullopt) {
        AutoEdit p;
        p.id = "4c2b9e1a-7d3f-4b8e-9a61-2f5d8c0e1b73";
        p.title = "Talk";
        p.source = SourceInfo{talk()->video.string(), talk()->duration, 320, 180, 25.0, true, 0};
        p.range = range;
        p.options = default_autoedit_options();
        p.stage = "ingest";
        p.status = "idle";
        p.stages = init_autoedit_stages();
        EXPECT_TRUE(save_autoedit(state->data_dir, nullptr, p));
        return p;
    }
    StepContext step_context(std::function<bool()> cancelled = [] { return false; }) {
        log.clear();
        return StepContext{settings::load_settings(state->db),
                           *state,
                           [this](std::string_view line) { log.emplace_back(line); },
                           [](double, std::string_view) {},
                           std::move(cancelled),
                           nullptr};
    }
    fs::path project_dir(const AutoEdit& p) { return state->data_dir / "autoedit" / p.id; }
    // The speech extract that ingest would make, without the proxy.
    void place_extract(const AutoEdit& p) {
        fs::create_directories(project_dir(p));
        fs::copy_file(wav16, project_dir(p) / "audio16.wav", fs::copy_options::overwrite_existing);
    }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    fs::path wav16 = temp.path() / "talk.wav";
    std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
    std::vector<std::string> notes;
    std::vector<std::string> log;
};

TEST_F(Transcription, OfflineWordsFallInTheSpeechAndNoneInThePause) {
    auto result = transcribe(wav16, 0.0, "en-US");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(notes.front(),
              "Not signed in to ORVANTE \u2013 transcribing offline (pocketsphinx, English only, skips some filler "
              "words)");
    EXPECT_TRUE(noted("Offline transcription done in "));
    // English was chosen: nothing is taken for granted, so there is no note about it.
    EXPECT_FALSE(noted("Offline transcription understands English only"));
    const auto& t = result->transcript;
    EXPECT_EQ(t.provider, "pocketsphinx-en-us");
    EXPECT_EQ(t.language, "en");
    EXPECT_DOUBLE_EQ(result->cost_usd, 0.0);
    ASSERT_FALSE(t.words.empty());
    ASSERT_EQ(talk()->pauses.size(), 1u);
    const auto pause = talk()->pauses[0];
    for (const auto& w : t.words) {
        EXPECT_FALSE(w.speaker);
        EXPECT_EQ(w.kind, WordKind::word);
        double middle = (w.start + w.end) / 2;
        EXPECT_FALSE(middle > pause.from + 0.1 && middle < pause.to - 0.1) << w.text << " at " << w.start;
        EXPECT_GE(w.start, 0.0);
        EXPECT_LE(w.end, talk()->duration + 0.05);
    }
    std::multiset<std::string> script;
    for (const auto& w : talk()->words) script.insert(plain(w.text));
    std::size_t found = 0;
    for (const auto& w : t.words)
        if (auto it = script.find(plain(w.text)); it != script.end()) {
            script.erase(it);
            ++found;
        }
    // Open recognition of synthetic speech finds only part of it; the figure is for the reader.
    std::printf("offline recall on espeak-ng speech: %zu of %zu script words (%zu heard)\n", found,
                talk()->words.size(), t.words.size());
}

TEST_F(Transcription, AlignedToItsKnownTextEveryWordIsFoundInOrder) {
    std::string text;
    for (const auto& part : made_talk::script()) text += part.text + " ";
    auto aligned = recognise_speech(wav16, RecogniseOptions{text, {}});
    ASSERT_TRUE(aligned) << aligned.error().display();
    ASSERT_EQ(aligned->words.size(), talk()->words.size());
    std::size_t close = 0;
    for (std::size_t k = 0; k < aligned->words.size(); ++k) {
        EXPECT_EQ(aligned->words[k].text, plain(talk()->words[k].text));
        if (std::abs(aligned->words[k].start - talk()->words[k].start) < 0.35) ++close;
    }
    // The word after a long pause may be pulled towards the speech before it.
    EXPECT_GE(close + 2, aligned->words.size()) << close;
}

TEST_F(Transcription, OfflineRefusesOtherLanguagesAndNamesAMissingModelsPackage) {
    auto czech = transcribe_offline(*state, wav16, 0, "cs", {});
    ASSERT_FALSE(czech);
    EXPECT_EQ(czech.error().kind(), ErrorKind::Invalid);
    EXPECT_NE(czech.error().display().find("English only"), std::string::npos);
    EXPECT_TRUE(transcribe_offline(*state, wav16, 0, "auto", {}));
    set_speech_model_dir(temp.path() / "no-model");
    auto missing = transcribe_offline(*state, wav16, 0, std::nullopt, {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("pocketsphinx-en-us"), std::string::npos) << missing.error().display();
}

// The offline recogniser hears English only: signed out, a language the user chose other than
// English is refused with that reason (not the bare sign-in message), and nothing is transcribed.
TEST_F(Transcription, SignedOutAChosenLanguageOtherThanEnglishIsRefusedWithItsReason) {
    struct Case {
        const char* chosen;
        const char* code;
    };
    for (const auto& c : {Case{"cs", "cs"}, Case{"ces", "cs"}, Case{"de-DE", "de"}, Case{"sk", "sk"}, Case{"pl", "pl"},
                          Case{"pt_BR", "pt"}}) {
        auto result = transcribe(wav16, 0, std::string(c.chosen));
        ASSERT_FALSE(result) << c.chosen;
        EXPECT_EQ(result.error().kind(), ErrorKind::Invalid) << c.chosen;
        EXPECT_EQ(result.error().message(),
                  fmt::format("Offline transcription (pocketsphinx) understands English only, and the project's "
                              "language is {}. Sign in to your ORVANTE account (My profile) to transcribe it.",
                              c.code))
            << c.chosen;
        EXPECT_TRUE(noted("Not signed in to ORVANTE \u2013 transcribing offline (pocketsphinx, English only"));
        EXPECT_FALSE(noted("pocketsphinx (English, CPU)")) << "the recogniser ran for " << c.chosen;
    }
    // The step stops there too and keeps no transcript.
    auto project = talk_project();
    project.options.language = "cs";
    place_extract(project);
    auto ctx = step_context();
    auto step = run_transcribe_step(project, ctx, {});
    ASSERT_FALSE(step);
    EXPECT_NE(step.error().message().find("understands English only"), std::string::npos) << step.error().message();
    EXPECT_FALSE(project.transcript);
    EXPECT_FALSE(fs::exists(project_dir(project) / "transcript.json"));
}

// With the language left to detection the recogniser cannot tell, so the speech is taken to be
// English and the log says so, naming the way to another language.
TEST_F(Transcription, SignedOutSpeechLeftToDetectionIsTakenToBeEnglishAndTheLogSaysSo) {
    auto result = transcribe(wav16, 0, std::nullopt);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->transcript.language, "en");
    EXPECT_TRUE(
        noted("Offline transcription understands English only \u2013 the speech is taken to be English. "
              "For another language, choose it in the options and transcribe with ORVANTE Cloud (My profile)."));
    // "auto" is detection as well; the recogniser is stopped at once, the note comes before it.
    notes.clear();
    auto stopped = transcribe_offline(
        *state, wav16, 0, "auto", [this](std::string_view line) { notes.emplace_back(line); }, [] { return true; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(noted("Offline transcription understands English only \u2013 the speech is taken to be English."));
}

TEST_F(Transcription, SignedInItsOwnTimedWordsGiveTheFillerTheRepeatTheFalseStartAndThePause) {
    sign_in(*standin);
    queue_answer(answer_from(talk()->words, talk()->duration));
    auto result = transcribe(wav16);
    ASSERT_TRUE(result) << result.error().display();
    auto t = result->transcript;
    EXPECT_EQ(t.provider, "orvante-cloud");
    ASSERT_EQ(t.words.size(), talk()->words.size());
    for (auto& w : t.words) w.filler = is_filler_sound(w.text);
    EXPECT_TRUE(t.words[0].filler) << t.words[0].text;
    EXPECT_EQ(std::count_if(t.words.begin(), t.words.end(), [](const Word& w) { return w.filler; }), 1);

    auto marks = run_prepass(t, 0.5);
    EXPECT_EQ(marks.filler_sounds, (std::vector<std::uint64_t>{0}));
    ASSERT_EQ(marks.pauses.size(), 1u);
    EXPECT_EQ(t.words[marks.pauses[0].after_word].text, "plan.");
    // The made silence, and the engine's own quiet at the end of the sentence before it.
    EXPECT_LE(marks.pauses[0].from, talk()->pauses[0].from);
    EXPECT_GE(marks.pauses[0].to, talk()->pauses[0].to - 0.01);
    EXPECT_LT(marks.pauses[0].to - marks.pauses[0].from, 2.6);
    std::vector<std::string> kinds;
    for (const auto& r : marks.retakes) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"repeat", "falseStart"}));
    EXPECT_EQ(marks.retakes[0], (RetakeCandidate{"repeat", 1, 2, 3, 4, 1.0}));
    EXPECT_EQ(t.words[marks.retakes[1].first_from].text, "So");
    EXPECT_EQ(t.words[marks.retakes[1].first_to].text, "to.");
    EXPECT_EQ(t.words[marks.retakes[1].later_to].text, "plan.");
}

TEST_F(Transcription, SignedInTheServiceHearsTheAudioItself) {
    sign_in(*standin);
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-1", "premium", std::nullopt});
    auto result = transcribe(wav16, 10.0, "en-US");
    ASSERT_TRUE(result) << result.error().display();
    const auto& t = result->transcript;
    EXPECT_EQ(t.provider, "orvante-cloud");
    EXPECT_EQ(t.language, "en");
    EXPECT_NEAR(t.duration, talk()->duration, 0.01);
    ASSERT_FALSE(t.words.empty());
    for (const auto& w : t.words) {
        EXPECT_EQ(w.speaker, "speaker_0");
        EXPECT_EQ(w.kind, WordKind::word) << "spacing tokens never reach the transcript";
        EXPECT_GE(w.start, 10.0);
        // The service's log probability of each word arrives as its confidence.
        ASSERT_TRUE(w.confidence) << w.text;
        EXPECT_GT(*w.confidence, 0.0) << w.text;
        EXPECT_LE(*w.confidence, 1.0) << w.text;
    }
    EXPECT_TRUE(std::any_of(t.words.begin(), t.words.end(), [](const Word& w) { return *w.confidence < 0.99; }));
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["quality"], "premium");
    EXPECT_EQ(bodies[0]["language"], "en");
    EXPECT_EQ(bodies[0]["diarize"], true);
    EXPECT_TRUE(bodies[0]["audio"].get<std::string>().starts_with("data:audio/mp4;base64,"));
    EXPECT_NEAR(bodies[0]["durationSec"].get<double>(), wav16_length_sec(wav16), 0.001);
    EXPECT_FALSE(noted("Transcribing part"));
    EXPECT_TRUE(noted("AI transcript done in "));
    EXPECT_FALSE(fs::exists(wav16.parent_path() / "cloud-stt"));
    // The cost is what the service heard: its own durationSec of the decoded chunk.
    EXPECT_NEAR(result->cost_usd, talk()->duration / 3600 * 0.22, 0.2 / 3600 * 0.22);
}

TEST_F(Transcription, ALongRecordingGoesInOverlappingChunksMergedAtTheBoundaries) {
    sign_in(*standin);
    auto wav = silent_wav(temp.path() / "long.wav", 1300);
    auto w = [](const char* text, double start, double end) {
        return json{{"text", text}, {"type", "word"}, {"start", start}, {"end", end}, {"speakerId", "speaker_0"}};
    };
    queue_answer(
        json{{"language", ""},
             {"durationSec", 605},
             {"words", json::array({w("first", 1.0, 1.3), w("edge", 599.5, 599.9), w("next", 600.2, 600.5)})}});
    queue_answer(json{{"language", "cs"},
                      {"durationSec", 605},
                      {"words", json::array({w("edge", -0.5, -0.1), w("near", -0.14, 0.1), w("next", 0.2, 0.5),
                                             w("beyond", 600.1, 600.4)})}});
    queue_answer(json{{"language", "de"},
                      {"durationSec", 100},
                      {"words", json::array({w("beyond", 0.1, 0.4), w("last", 99.0, 99.5)})}});
    auto result = transcribe(wav, 0.0, "ces");
    ASSERT_TRUE(result) << result.error().display();
    std::vector<std::string> texts;
    for (const auto& word : result->transcript.words) texts.push_back(word.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "edge", "near", "next", "beyond", "last"}));
    EXPECT_DOUBLE_EQ(result->transcript.words[3].start, 600.2);
    EXPECT_DOUBLE_EQ(result->transcript.words[5].start, 1299.0);
    EXPECT_EQ(result->transcript.language, "cs");
    EXPECT_NEAR(result->cost_usd, 0.0801, 0.00005);
    EXPECT_NEAR(result->cost_usd, 1310.0 / 3600 * 0.22, 1e-12);

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 3u);
    std::vector<double> lengths;
    for (const auto& b : bodies) {
        lengths.push_back(b["durationSec"].get<double>());
        EXPECT_EQ(b["language"], "cs");
    }
    EXPECT_EQ(lengths, (std::vector<double>{605, 605, 100}));
    std::vector<std::string> parts;
    for (const auto& n : notes)
        if (n.starts_with("Transcribing part")) parts.push_back(n);
    EXPECT_EQ(parts, (std::vector<std::string>{"Transcribing part 1/3 (605 s of audio)",
                                               "Transcribing part 2/3 (605 s of audio)",
                                               "Transcribing part 3/3 (100 s of audio)"}));
    EXPECT_FALSE(fs::exists(temp.path() / "cloud-stt"));
}

TEST_F(Transcription, WithoutAModelNotSignedInAsksForTheSignIn) {
    set_speech_model_dir(temp.path() / "no-model");
    auto result = transcribe(wav16);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "AI Cut needs a transcript of the speech. Sign in to your ORVANTE account (My profile) and try again.");
}

// Signed in, when the cloud fails a language the offline engine cannot hear is named as the
// reason it is unavailable, without asking a signed-in user to sign in.
TEST_F(Transcription, SignedInAFailedCloudWithAnotherLanguageNamesTheOfflineLimit) {
    auto bare = test::CloudStandinProcess::start({"--speech-model", (temp.path() / "no-model").string()});
    ASSERT_TRUE(bare) << bare.error().display();
    sign_in(**bare);
    auto result = transcribe(wav16, 0, std::string("cs"));
    ASSERT_FALSE(result);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with("ORVANTE Cloud transcription failed (")) << notes[0];
    EXPECT_TRUE(notes[0].ends_with(") \u2013 trying offline transcription (pocketsphinx, English only)")) << notes[0];
    EXPECT_EQ(notes[1],
              "Offline transcription unavailable: Offline transcription (pocketsphinx) understands English only, and "
              "the project's language is cs.");
    EXPECT_NE(notes[0].find(result.error().display()), std::string::npos);
}

TEST_F(Transcription, WithoutAModelTheServicesRefusalIsReturnedAfterTheOfflineNote) {
    auto bare = test::CloudStandinProcess::start({"--speech-model", (temp.path() / "no-model").string()});
    ASSERT_TRUE(bare) << bare.error().display();
    sign_in(**bare);
    set_speech_model_dir(temp.path() / "no-model");
    auto result = transcribe(wav16);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("can't complete this AI operation right now"), std::string::npos)
        << result.error().display();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with("ORVANTE Cloud transcription failed (")) << notes[0];
    EXPECT_TRUE(notes[1].starts_with("Offline transcription unavailable: ")) << notes[1];
    EXPECT_NE(notes[1].find("pocketsphinx-en-us"), std::string::npos) << notes[1];
    EXPECT_NE(notes[0].find(result.error().display()), std::string::npos);
}

TEST_F(Transcription, TheStepsTranscribeOnceAndTheRerunComesFromTheCache) {
    sign_in(*standin);
    auto project = talk_project();
    auto ctx = step_context();
    ASSERT_TRUE(run_ingest_step(project, ctx, {}));
    EXPECT_EQ(stage_status(project, "ingest"), "done");
    EXPECT_TRUE(fs::exists(project_dir(project) / "thumb.jpg"));
    EXPECT_TRUE(fs::exists(project_dir(project) / "audio16.wav"));

    queue_answer(answer_from(talk()->words, talk()->duration));
    const auto credits_before = cloud::thread_credit_counter();
    ASSERT_TRUE(run_transcribe_step(project, ctx, {}));
    ASSERT_TRUE(project.transcript);
    EXPECT_TRUE(project.transcript->words[0].filler);
    const auto summary = stage_entry_mut(project, "transcribe").summary;
    EXPECT_EQ(summary, fmt::format("{} words \u00b7 language en \u00b7 1 filler sounds \u00b7 ORVANTE Cloud",
                                   talk()->words.size()));
    // The step adds no list price of its own: the step driver records what the service charged.
    const double cost = project.cost_usd;
    EXPECT_EQ(cost, 0.0);
    EXPECT_GT(cloud::thread_credit_counter() - credits_before, 0);
    EXPECT_EQ(sent().size(), 1u);
    auto cached = json::parse(base::read_file(project_dir(project) / "transcript.json").value());
    EXPECT_FALSE(cached["transcript"]["words"][0]["filler"].get<bool>()) << "cached before the filler marks";

    ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    auto again = step_context();
    ASSERT_TRUE(run_transcribe_step(project, again, {}));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), fmt::format("Transcript from cache (orvante-cloud, {} words)", talk()->words.size()));
    EXPECT_TRUE(sent().empty());
    EXPECT_DOUBLE_EQ(project.cost_usd, cost);
    EXPECT_EQ(stage_entry_mut(project, "transcribe").summary, summary);

    // Another range is another transcript.
    project.range = SourceRange{0.001, talk()->duration};
    queue_answer(answer_from(talk()->words, talk()->duration));
    auto moved = step_context();
    ASSERT_TRUE(run_transcribe_step(project, moved, {}));
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Transcription, AnOfflineTranscriptIsKeptSignedOutAndMadeAgainByTheCloudOnceSignedIn) {
    auto project = talk_project();
    auto ctx = step_context();
    ASSERT_TRUE(run_ingest_step(project, ctx, {}));
    ASSERT_TRUE(run_transcribe_step(project, ctx, {}));
    ASSERT_TRUE(project.transcript);
    EXPECT_EQ(project.transcript->provider, "pocketsphinx-en-us");

    auto offline_again = step_context();
    ASSERT_TRUE(run_transcribe_step(project, offline_again, {}));
    EXPECT_EQ(log.front(),
              fmt::format("Transcript from cache (pocketsphinx-en-us, {} words)", project.transcript->words.size()));

    sign_in(*standin);
    queue_answer(answer_from(talk()->words, talk()->duration));
    auto signed_in = step_context();
    ASSERT_TRUE(run_transcribe_step(project, signed_in, {}));
    EXPECT_EQ(
        log.front(),
        "The cached transcript was made offline (offline pocketsphinx) \u2013 transcribing again with ORVANTE Cloud");
    EXPECT_EQ(project.transcript->provider, "orvante-cloud");
    EXPECT_EQ(sent().size(), 1u);
    // The cloud's transcript is the one kept now.
    auto from_cache = step_context();
    ASSERT_TRUE(run_transcribe_step(project, from_cache, {}));
    EXPECT_EQ(log.front(), fmt::format("Transcript from cache (orvante-cloud, {} words)", talk()->words.size()));
}

TEST_F(Transcription, ASeededClipIsUsedByItsFirstRun) {
    auto project = talk_project(SourceRange{3.0, 6.0});
    Transcript full;
    full.language = "en";
    full.provider = "orvante-cloud";
    auto add = [&](const char* text, double start, double end, WordKind kind = WordKind::word) {
        full.words.push_back(Word{full.words.size(), text, start, end, kind, std::string("speaker_0"), false});
    };
    add("before", 2.98, 3.2);
    add("edge", 2.995, 3.4);
    add(" ", 3.4, 3.5, WordKind::spacing);
    add("(laughs)", 3.5, 4.0, WordKind::audio_event);
    add("um", 4.0, 4.3);
    add("tail", 5.9, 6.005);
    add("after", 6.0, 6.5);
    ASSERT_TRUE(seed_autoedit_transcript(*state, project.id, full));
    EXPECT_FALSE(seed_autoedit_transcript(*state, "9f0e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f", full));

    auto ctx = step_context();
    ASSERT_TRUE(run_transcribe_step(project, ctx, {}));
    EXPECT_EQ(log.front(), "Transcript from cache (orvante-cloud, 4 words)");
    ASSERT_TRUE(project.transcript);
    std::vector<std::string> texts;
    for (const auto& w : project.transcript->words) texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"edge", "(laughs)", "um", "tail"}));
    EXPECT_EQ(project.transcript->words[3].i, 3u);
    EXPECT_DOUBLE_EQ(project.transcript->words[3].start, 5.9);
    EXPECT_DOUBLE_EQ(project.transcript->duration, 3.0);
    EXPECT_TRUE(project.transcript->words[2].filler);
    EXPECT_FALSE(project.transcript->words[1].filler);
    EXPECT_DOUBLE_EQ(project.cost_usd, 0.0);
}

TEST_F(Transcription, ARecordingWithoutSpeechIsRefusedAndNotCached) {
    sign_in(*standin);
    auto project = talk_project();
    place_extract(project);
    auto ctx = step_context();
    for (int run = 0; run < 2; ++run) {
        queue_answer(json{{"language", "en"},
                          {"durationSec", 9},
                          {"words", json::array({json{{"text", "(music)"},
                                                      {"type", "audio_event"},
                                                      {"start", 0.5},
                                                      {"end", 3.0},
                                                      {"speakerId", "speaker_0"}}})}});
        auto outcome = run_transcribe_step(project, ctx, {});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().display(), "No speech was heard in the recording \u2013 AI edit cuts by words.");
        EXPECT_FALSE(fs::exists(project_dir(project) / "transcript.json"));
        EXPECT_FALSE(project.transcript);
    }
    EXPECT_EQ(sent().size(), 2u) << "the rerun asks again instead of failing from a cache";
}

TEST_F(Transcription, ACancelStopsBetweenChunksAndCachesNothing) {
    sign_in(*standin);
    auto project = talk_project();
    place_extract(project);
    auto cancelled = step_context([] { return true; });
    auto outcome = run_transcribe_step(project, cancelled, {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(fs::exists(project_dir(project) / "transcript.json"));

    // Raised while the first of three chunks is with the service: the second is never sent, and
    // the cancel does not fall back to the offline engine.
    int looks = 0;
    auto long_wav = silent_wav(temp.path() / "long.wav", 1300);
    queue_answer(json{{"language", "en"}, {"durationSec", 605}, {"words", json::array()}});
    auto stopped = transcribe(long_wav, 0, std::nullopt, [&] { return ++looks > 1; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(noted("ORVANTE Cloud transcription failed"));

    // Offline, the flag is looked at between half-second blocks of the recording.
    signed_out();
    looks = 0;
    auto offline = transcribe_offline(*state, wav16, 0, std::nullopt, {}, [&] { return ++looks > 3; });
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(looks, 4);
}

// The peak of this process's resident memory in KiB since the last reset, or -1 when Linux does
// not say.
long resident_peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// Writes 16 kHz mono 16-bit samples as a WAV file with a 44-byte header; answers the file.
fs::path write_wav(const fs::path& file, const std::vector<std::int16_t>& pcm) {
    const auto data = static_cast<std::uint32_t>(pcm.size() * 2);
    auto le = [](std::uint32_t v, int width) {
        std::string out;
        for (int k = 0; k < width; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
        return out;
    };
    std::ofstream out(file, std::ios::binary);
    out << "RIFF" << le(36 + data, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2) << le(16000, 4) << le(32000, 4)
        << le(2, 2) << le(16, 2) << "data" << le(data, 4);
    out.write(reinterpret_cast<const char*>(pcm.data()), data);
    return file;
}

// One decoder hears a recording in utterances that end at a pause: a recording with a long quiet
// start is heard in two, and the words of the second keep the times they have on the recording's
// clock.
TEST(SpeechRecogniser, WordsOfALaterUtteranceKeepTheirTimesOnTheRecordingsClock) {
    ASSERT_TRUE(talk()) << talk().error().display();
    test::TempDir temp;
    // The talk's first sentence, alone and after 21 s of quiet (the first utterance).
    auto speech = test::read_wav_samples(talk()->wav16);
    ASSERT_EQ(speech.rate, 16000u);
    speech.samples.resize(std::min<std::size_t>(speech.samples.size(), 16000 * 7 / 2));
    constexpr double quiet_sec = 21.0;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(quiet_sec * 16000), 0);
    samples.insert(samples.end(), speech.samples.begin(), speech.samples.end());
    const RecogniseOptions one_decoder{.in_pieces = false};
    auto alone = recognise_speech(write_wav(temp.path() / "sentence.wav", speech.samples), one_decoder);
    auto after_quiet = recognise_speech(write_wav(temp.path() / "late-sentence.wav", samples), one_decoder);
    ASSERT_TRUE(alone && after_quiet);
    ASSERT_FALSE(alone->words.empty());
    std::size_t same = 0;
    for (const auto& w : after_quiet->words) {
        EXPECT_GE(w.start, quiet_sec - 0.05) << w.text;
        EXPECT_LE(w.end, quiet_sec + speech.seconds() + 0.05) << w.text;
        same += std::any_of(alone->words.begin(), alone->words.end(), [&](const RecognisedWord& a) {
            return a.text == w.text && std::abs(a.start + quiet_sec - w.start) < 0.03;
        });
    }
    // The second utterance starts in another state of the decoder, so a few words may be heard
    // otherwise; those heard alike are heard at the same instant.
    EXPECT_GE(2 * same, alone->words.size()) << same << " of " << alone->words.size();
}

// Soft speech after one loud knock, on one decoder: the knock is forgotten after a few seconds, so
// the speech is not taken for a pause and the utterance that has reached its least length ends at
// a real pause, not inside the word that is being spoken then.
TEST(SpeechRecogniser, SoftSpeechAfterALoudKnockIsNotCutInsideAWord) {
    ASSERT_TRUE(talk()) << talk().error().display();
    test::TempDir temp;
    auto speech = test::read_wav_samples(talk()->wav16);
    ASSERT_EQ(speech.rate, 16000u);
    const double copy_sec = speech.seconds();
    // A word of the talk's copies that lasts a while gets its middle at 20 s, the utterance's least
    // length; the speech starts after a lead of one to three seconds.
    double lead = -1;
    for (int copy = 0; copy < 4 && lead < 0; ++copy)
        for (const auto& w : talk()->words) {
            const double at = 20.0 - ((w.start + w.end) / 2 + copy * copy_sec);
            if (w.end - w.start >= 0.3 && at >= 1.0 && at <= 3.0) {
                lead = at;
                break;
            }
        }
    ASSERT_GT(lead, 0);
    std::vector<std::int16_t> quiet(static_cast<std::size_t>(lead * 16000), 0);
    // Speech to 24 s is enough: the utterance ends at its first pause after 20 s.
    for (int copy = 0; copy < 4 && quiet.size() < 24 * 16000; ++copy)
        for (auto v : speech.samples) quiet.push_back(static_cast<std::int16_t>(v / 8));  // 18 dB down
    quiet.resize(std::min<std::size_t>(quiet.size(), 24 * 16000));
    auto knocked = quiet;
    for (std::size_t k = 8000; k < 9600; ++k) knocked[k] = (k / 80) % 2 ? 29000 : -29000;  // 0.1 s at 0.5 s
    const RecogniseOptions one_decoder{.in_pieces = false};
    auto plain = recognise_speech(write_wav(temp.path() / "soft.wav", quiet), one_decoder);
    auto after_knock = recognise_speech(write_wav(temp.path() / "knocked.wav", knocked), one_decoder);
    ASSERT_TRUE(plain && after_knock);
    // The word the reference hears across 20 s, heard whole after the knock as well.
    auto across = std::find_if(plain->words.begin(), plain->words.end(),
                               [](const RecognisedWord& w) { return w.start < 19.95 && w.end > 20.05; });
    ASSERT_NE(across, plain->words.end()) << "no word heard across 20 s";
    auto same = std::find_if(after_knock->words.begin(), after_knock->words.end(), [&](const RecognisedWord& w) {
        return w.text == across->text && std::abs(w.start - across->start) < 0.05;
    });
    ASSERT_NE(same, after_knock->words.end()) << "\"" << across->text << "\" at " << across->start << " s is lost";
    EXPECT_GT(same->end, 20.05) << "\"" << same->text << "\" ends at the cut";
    // Past the knock, the speech is heard alike.
    std::size_t alike = 0, later = 0;
    for (const auto& w : plain->words) {
        if (w.start < 4.0) continue;
        ++later;
        alike += std::any_of(after_knock->words.begin(), after_knock->words.end(), [&](const RecognisedWord& k) {
            return k.text == w.text && std::abs(k.start - w.start) < 0.05;
        });
    }
    EXPECT_GE(10 * alike, 9 * later) << alike << " of " << later;
}

// The recogniser says how sure it is of each word: of the synthetic talk, the words it heard as
// spoken are on average surer than the words it made up, and every figure is a probability.
TEST(SpeechRecogniser, WordsHeardAsSpokenAreSurerThanWordsMadeUp) {
    ASSERT_TRUE(talk()) << talk().error().display();
    auto heard = recognise_speech(talk()->wav16);
    ASSERT_TRUE(heard) << heard.error().display();
    std::multiset<std::string> script;
    for (const auto& w : talk()->words) script.insert(plain(w.text));
    double right = 0, wrong = 0;
    std::size_t rights = 0, wrongs = 0;
    for (const auto& w : heard->words) {
        EXPECT_GE(w.confidence, 0.0) << w.text;
        EXPECT_LE(w.confidence, 1.0) << w.text;
        if (auto it = script.find(plain(w.text)); it != script.end()) {
            script.erase(it);
            right += w.confidence;
            ++rights;
        } else {
            wrong += w.confidence;
            ++wrongs;
        }
    }
    ASSERT_GT(rights, 0u);
    ASSERT_GT(wrongs, 0u);
    EXPECT_GT(right / static_cast<double>(rights), wrong / static_cast<double>(wrongs) + 0.1)
        << rights << " right, " << wrongs << " made up";
    std::printf("confidence on espeak-ng speech: %.2f of %zu words heard as spoken, %.2f of %zu made up\n",
                right / static_cast<double>(rights), rights, wrong / static_cast<double>(wrongs), wrongs);
}

TEST(SpeechRecogniser, FourHoursOfSoundAreReadBlockByBlockNotHeldWhole) {
    // Four hours of 16 kHz mono PCM behind a WAV header: 460 MB of a sparse file, no disk.
    test::TempDir temp;
    const auto wav = temp.path() / "four-hours.wav";
    const std::uint32_t data_bytes = 4u * 3600u * 16000u * 2u;
    auto le = [](std::uint32_t v, int width) {
        std::string out;
        for (int k = 0; k < width; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
        return out;
    };
    const std::string header = "RIFF" + le(36 + data_bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                               le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data_bytes, 4);
    std::ofstream(wav, std::ios::binary) << header;
    std::filesystem::resize_file(wav, header.size() + data_bytes);
    // The peak is set back to what the process holds now, so that only this call counts.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = resident_peak_kib();
    ASSERT_GT(before, 0);
    // A known text of words the dictionary lacks leaves nothing to listen for: the answer is the
    // length of the sound alone.
    auto heard = recognise_speech(wav, RecogniseOptions{"qqzxv", {}});
    ASSERT_TRUE(heard) << heard.error().display();
    EXPECT_TRUE(heard->words.empty());
    EXPECT_DOUBLE_EQ(heard->duration, 4 * 3600.0);
    // The recogniser's model takes some tens of megabytes; the sound itself would take 460.
    EXPECT_LT(resident_peak_kib() - before, 200 * 1024) << "MB: " << (resident_peak_kib() - before) / 1024;
}

// Copies of the made talk one after another, as 16 kHz samples.
std::vector<std::int16_t> talk_copies(int copies) {
    const auto speech = test::read_wav_samples(talk()->wav16);
    std::vector<std::int16_t> out;
    for (int k = 0; k < copies; ++k) out.insert(out.end(), speech.samples.begin(), speech.samples.end());
    return out;
}

// Every quiet stretch (10 ms frames far under speech) longer than `longest_sec` cut down to it.
std::vector<std::int16_t> squeeze_pauses(const std::vector<std::int16_t>& in, double longest_sec) {
    constexpr std::size_t frame = 160;
    const auto keep_frames = static_cast<std::size_t>(longest_sec * 100);
    auto quiet = [&](std::size_t f) {
        double sum = 0;
        for (std::size_t k = f * frame; k < std::min(in.size(), (f + 1) * frame); ++k) sum += double(in[k]) * in[k];
        return std::sqrt(sum / frame) < 60.0;
    };
    std::vector<std::int16_t> out;
    const std::size_t frames = (in.size() + frame - 1) / frame;
    for (std::size_t f = 0; f < frames;) {
        std::size_t end = f;
        while (end < frames && quiet(end)) ++end;
        if (end == f) end = f + 1;
        const std::size_t run = end - f;
        // A long pause keeps its first and last half of the length asked.
        for (std::size_t g = f; g < end; ++g)
            if (run == 1 || run <= keep_frames || g - f < keep_frames / 2 || end - g <= keep_frames - keep_frames / 2)
                for (std::size_t k = g * frame; k < std::min(in.size(), (g + 1) * frame); ++k) out.push_back(in[k]);
        f = end;
    }
    return out;
}

// A 50 Hz mains hum under the whole recording, loud enough that its level never drops to a pause,
// below the recogniser's lowest band.
std::vector<std::int16_t> under_hum(std::vector<std::int16_t> samples) {
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double hum = 2500.0 * std::sin(2 * M_PI * 50.0 * static_cast<double>(k) / 16000.0);
        samples[k] = static_cast<std::int16_t>(std::clamp(samples[k] + hum, -32768.0, 32767.0));
    }
    return samples;
}

// The level of the samples from `from` to `to` seconds.
double level_between(const std::vector<std::int16_t>& samples, double from, double to) {
    const auto first = static_cast<std::size_t>(std::max(0.0, from) * 16000);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(to * 16000));
    double sum = 0;
    for (std::size_t k = first; k < last; ++k) sum += double(samples[k]) * samples[k];
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

// The words two runs heard alike: a longest common subsequence of words of the same text that
// overlap by more than half of the shorter, as index pairs.
std::vector<std::pair<std::size_t, std::size_t>> words_alike(const std::vector<RecognisedWord>& a,
                                                             const std::vector<RecognisedWord>& b) {
    auto alike = [&](std::size_t i, std::size_t j) {
        const double shared = std::min(a[i].end, b[j].end) - std::max(a[i].start, b[j].start);
        return a[i].text == b[j].text && shared > 0.5 * std::min(a[i].end - a[i].start, b[j].end - b[j].start);
    };
    std::vector<std::vector<std::size_t>> length(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            length[i][j] = alike(i, j) ? length[i + 1][j + 1] + 1 : std::max(length[i + 1][j], length[i][j + 1]);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (alike(i, j)) {
            pairs.emplace_back(i++, j++);
        } else if (length[i + 1][j] >= length[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// Words to insert, delete or change to turn the heard words into the script's.
std::size_t words_off_script(const std::vector<RecognisedWord>& heard, const std::vector<std::string>& script) {
    std::vector<std::size_t> row(script.size() + 1);
    for (std::size_t j = 0; j <= script.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= heard.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= script.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (heard[i - 1].text == script[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[script.size()];
}

// The loud 20 ms frames from `from` to `to` seconds that no heard word covers: speech lost.
std::size_t loud_frames_unheard(const std::vector<std::int16_t>& samples, const std::vector<RecognisedWord>& words,
                                double from, double to) {
    std::size_t unheard = 0;
    for (double at = std::max(0.0, from); at + 0.02 <= to; at += 0.02) {
        if (level_between(samples, at, at + 0.02) < 1500) continue;
        const double middle = at + 0.01;
        unheard += std::none_of(words.begin(), words.end(), [&](const RecognisedWord& w) {
            return w.start - 0.06 <= middle && middle <= w.end + 0.06;
        });
    }
    return unheard;
}

// The talk heard in pieces on several decoders against the same talk heard whole on one: the
// words that both hear at the same times, none lost or heard twice at a cut, and the pieces hear
// the script at least as well. With pauses that are short the cuts fall in them; under a hum the
// level never drops, so the cuts fall at the quietest moment and the pieces overlap.
TEST(SpeechRecogniser, InPiecesOnSeveralDecodersTheWordsAreThoseOfOneDecoder) {
    ASSERT_TRUE(talk()) << talk().error().display();
    test::TempDir temp;
    struct Case {
        const char* name;
        int copies;
        std::vector<std::int16_t> samples;
        bool pauses;
        std::size_t least_cuts;
    };
    for (const auto& c : {Case{"short pauses", 6, squeeze_pauses(talk_copies(6), 0.45), true, 2},
                          Case{"no pause", 5, under_hum(squeeze_pauses(talk_copies(5), 0.08)), false, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script;
        for (int copy = 0; copy < c.copies; ++copy)
            for (const auto& w : talk()->words) script.push_back(plain(w.text));
        const auto wav = write_wav(temp.path() / fmt::format("{}.wav", c.name), c.samples);
        auto whole = recognise_speech(wav, RecogniseOptions{.in_pieces = false});
        // Two decoders for more pieces: a decoder hears a later piece after an earlier one.
        auto pieces = recognise_speech(wav, RecogniseOptions{.decoders = 2});
        ASSERT_TRUE(whole && pieces);
        EXPECT_TRUE(whole->cuts.empty());
        ASSERT_GE(pieces->cuts.size(), c.least_cuts) << "a recording of " << c.samples.size() / 16000 << " s";
        EXPECT_EQ(pieces->decoders, 2u);
        EXPECT_DOUBLE_EQ(pieces->duration, whole->duration);
        double last_cut = 0;
        for (double cut : pieces->cuts) {
            EXPECT_GE(cut - last_cut, 10.0 - 1e-9);
            EXPECT_LE(cut - last_cut, 30.0 + 1e-9);
            last_cut = cut;
            // A cut in a pause lies in quiet, away from the words on either side of it.
            if (c.pauses) {
                EXPECT_LT(level_between(c.samples, cut - 0.15, cut + 0.15), 60.0) << "cut at " << cut;
                for (const auto* run : {&*whole, &*pieces})
                    for (const auto& w : run->words)
                        EXPECT_FALSE(w.start < cut && w.end > cut) << w.text << " across the cut at " << cut;
            }
            // The speech around the cut is heard in pieces as fully as on one decoder.
            EXPECT_LE(loud_frames_unheard(c.samples, pieces->words, cut - 1.5, cut + 1.5),
                      loud_frames_unheard(c.samples, whole->words, cut - 1.5, cut + 1.5) + 5)
                << "speech lost at the cut at " << cut;
        }
        // No word twice: the words follow each other.
        for (std::size_t k = 1; k < pieces->words.size(); ++k)
            EXPECT_GE(pieces->words[k].start, pieces->words[k - 1].end - 0.02)
                << "\"" << pieces->words[k - 1].text << "\" and \"" << pieces->words[k].text << "\" at "
                << pieces->words[k].start << " overlap";
        for (const auto& w : pieces->words) {
            EXPECT_GE(w.confidence, 0.0) << w.text;
            EXPECT_LE(w.confidence, 1.0) << w.text;
        }
        // A decoder for every piece hears the same words at the same times as two that take the
        // pieces in turn: neither the cuts nor the words depend on the machine's number of cores.
        if (c.pauses) {
            auto side_by_side = recognise_speech(wav, RecogniseOptions{.decoders = pieces->cuts.size() + 1});
            ASSERT_TRUE(side_by_side);
            ASSERT_EQ(side_by_side->words.size(), pieces->words.size());
            for (std::size_t k = 0; k < pieces->words.size(); ++k) {
                EXPECT_EQ(side_by_side->words[k].text, pieces->words[k].text) << "word " << k;
                EXPECT_DOUBLE_EQ(side_by_side->words[k].start, pieces->words[k].start) << "word " << k;
            }
        }
        const auto alike = words_alike(whole->words, pieces->words);
        std::size_t on_time = 0;
        for (auto [i, j] : alike) on_time += std::abs(whole->words[i].start - pieces->words[j].start) <= 0.05;
        const auto off_whole = words_off_script(whole->words, script);
        const auto off_pieces = words_off_script(pieces->words, script);
        std::printf(
            "%s: %zu script words; one decoder heard %zu (%zu off the script), %zu pieces %zu (%zu off); "
            "%zu alike, %zu of them within 50 ms\n",
            c.name, script.size(), whole->words.size(), off_whole, pieces->cuts.size() + 1, pieces->words.size(),
            off_pieces, alike.size(), on_time);
        // A piece starts without the words before it, so a word or two after a cut may be heard
        // otherwise; on the whole the pieces hear as well as one decoder.
        EXPECT_LE(off_pieces, off_whole + 2 * pieces->cuts.size());
        EXPECT_GE(2 * alike.size(), whole->words.size());
        EXPECT_GE(on_time * 20, alike.size() * 19);
    }
}

// A cancel raised while every decoder is hearing a piece stops them all within a block: the run
// ends at once instead of hearing its pieces to their end.
TEST(SpeechRecogniser, ACancelIsSeenByEveryDecodersThread) {
    ASSERT_TRUE(talk()) << talk().error().display();
    test::TempDir temp;
    const auto wav = write_wav(temp.path() / "talk.wav", squeeze_pauses(talk_copies(6), 0.45));
    std::mutex mutex;
    std::set<std::thread::id> lookers;
    std::optional<std::chrono::steady_clock::time_point> raised;
    std::size_t looks_after = 0;
    const auto caller = std::this_thread::get_id();
    // Raised once both threads beside the caller's have looked, that is are hearing a piece (the
    // caller's thread reads the levels first, then hears a piece as well).
    auto looked = [&] {
        std::lock_guard lock(mutex);
        if (raised) ++looks_after;
        if (std::this_thread::get_id() != caller) lookers.insert(std::this_thread::get_id());
        if (!raised && lookers.size() == 2) raised = std::chrono::steady_clock::now();
        return raised.has_value();
    };
    auto heard = recognise_speech(wav, RecogniseOptions{.is_cancelled = looked, .decoders = 3});
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_FALSE(heard);
    EXPECT_EQ(heard.error().kind(), ErrorKind::Cancelled);
    ASSERT_TRUE(raised);
    EXPECT_EQ(lookers.size(), 2u);
    // The other threads see the cancel at their next block without asking the caller again.
    EXPECT_EQ(looks_after, 0u);
    // A block of half a second is heard in a fraction of that; a piece takes many blocks.
    EXPECT_LT(std::chrono::duration<double>(ended - *raised).count(), 3.0);
}

}  // namespace
}  // namespace qb::autoedit
