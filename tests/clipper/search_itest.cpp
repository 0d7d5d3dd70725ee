// The clip search end to end against the cloud stand-in and real ffmpeg: the long talk made with
// espeak-ng searched signed out, out of credit and with the stand-in's own picks; an excerpt
// extracted and transcribed offline, then searched again without either; queued picks
// checked and snapped, the ranking call over a transcript of several parts; clips handed to AI
// edits; and a cancel in the middle of the extraction.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/commands.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/plan_step.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "base/base.hpp"
#include "clipper/commands.hpp"
#include "clipper/select.hpp"
#include "clipper/source.hpp"
#include "clipper/store.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "jobs/jobs.hpp"
#include "lib/router.hpp"
#include "llm/llm.hpp"
#include "long_talk.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "support/wav_samples.hpp"

namespace qb::clipper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view heuristic_note_without_access =
    "Clips picked without AI (by speech, questions, emotion and vocal energy) \u2013 the AI has no credit or access.";

std::vector<std::string> log_texts(AppState& state, const std::string& job_id) {
    std::vector<std::string> out;
    for (const auto& line : jobs::get_job_logs(state, job_id).value_or(std::vector<jobs::JobLog>()))
        out.push_back(line.text);
    return out;
}

bool any_line_has(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// Whether a running process carries every one of `texts` in its arguments. Other test programs
// run beside this one, so a test names something of its own (a path in its temporary folder).
bool process_with_arguments(std::initializer_list<std::string_view> texts) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (std::all_of(texts.begin(), texts.end(), [&](std::string_view t) { return args.find(t) != args.npos; }))
            return true;
    }
    return false;
}

// The first `seconds` of the long talk, in a folder kept until the program ends.
fs::path cut_excerpt(std::string_view seconds) {
    static test::TempDir dir;
    auto out = dir.path() / fmt::format("excerpt-{}.mkv", seconds);
    auto run = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y", "-i",
                  long_talk::talk()->video.string(), "-t", std::string(seconds), "-c", "copy", out.string()}});
    return run && run->exit.success() ? out : fs::path();
}

// The first 62 s of the long talk: its first topic and the pause after it.
const fs::path& excerpt() {
    static const fs::path made = cut_excerpt("62");
    return made;
}

// The first 32 s: still a minute by the summary's rounding, in half the recogniser's time.
const fs::path& short_excerpt() {
    static const fs::path made = cut_excerpt("32");
    return made;
}

class ClipSearch : public test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(state);
        ASSERT_TRUE(long_talk::talk()) << long_talk::talk().error().display();
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (temp.path() / "llm-cache").c_str(), 1);
        // The stand-in hears the audio itself, which on a busy machine takes seconds.
        clock.set_real_share(0.01);
        cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
            std::make_shared<test::MemoryCredentialStore>(), standin->base_url(), clock.clock()));
        // Every ffmpeg run is noted in "runs.log"; the search's extraction and loudness runs read
        // their input at its own pace while `slow_marker` exists, so that a test can cancel one.
        auto wrapper = test::write_fake_tool(
            temp.path() / "bin" / "ffmpeg",
            fmt::format(
                "echo \"$@\" >> '{}'\n"
                "case \"$*\" in *audio16.part.wav*|*ebur128*) if [ -e '{}' ]; then exec '{}' -re \"$@\"; fi;; esac\n"
                "exec '{}' \"$@\"\n",
                runs_log.string(), slow_marker.string(), test::system_ffmpeg().string(),
                test::system_ffmpeg().string()));
        auto s = settings::load_settings(state->db);
        s.ffmpeg_path = wrapper.string();
        s.ffprobe_path = test::system_ffprobe().string();
        ASSERT_TRUE(settings::save_settings(state->db, s));
        register_clipper_commands();
        autoedit::register_autoedit_commands();
    }
    void TearDown() override {
        state->job_queue.close_and_join();
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
    }
    void sign_in() {
        auto session = std::make_shared<cloud::CloudSession>(credentials, standin->base_url(), clock.clock());
        cloud::install_cloud_session(session);
        ASSERT_TRUE(cloud::cloud_auth_start(*session, "clips@example.com"));
        auto code = standin->latest_code("clips@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    std::vector<json> llm_requests() {
        std::vector<json> out;
        auto log = standin->requests("/v1/ai/llm");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log)
                if (r["method"] == "POST") out.push_back(json::parse(r["body"].get<std::string>(), nullptr, false));
        return out;
    }
    std::vector<std::string> ffmpeg_runs() const {
        std::vector<std::string> lines;
        std::istringstream in(test::recorded_text(runs_log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    ClipperProject create(const fs::path& video, ClipperOptions options) {
        auto made = create_clipper_project(*state, &sink, video.string(), options);
        EXPECT_TRUE(made) << (made ? "" : made.error().display());
        return made ? *made : ClipperProject{};
    }
    // A project of the long talk whose transcript is the recording's own timed words, with the
    // recording's 16 kHz speech as its extracted audio.
    ClipperProject long_talk_project(std::uint64_t count = 4) {
        ClipperOptions options;
        options.count = count;
        auto project = create(long_talk::talk()->video, options);
        EXPECT_TRUE(save_clipper_transcript(*state, project.id, long_talk::transcript()));
        std::error_code ec;
        fs::copy_file(long_talk::talk()->wav16, clipper_dir(*state, project.id) / "audio16.wav", ec);
        EXPECT_FALSE(ec) << ec.message();
        return project;
    }
    // Runs the search's job on this thread, as a worker would, and answers its outcome.
    Status run(const std::string& id) {
        auto job = jobs::create_unqueued_job(*state, clipper_job_kind, "AI Clipper", std::nullopt, std::nullopt,
                                             json{{"id", id}});
        EXPECT_TRUE(job);
        last_job = job->id;
        jobs::JobContext ctx{job->id, state, nullptr, std::make_shared<std::atomic<bool>>(false)};
        jobs::CurrentJobScope scope(&ctx);
        cloud::set_cloud_scope(cloud::CloudCallScope{job->id, "balanced", std::nullopt});
        return run_clipper_job(ctx);
    }
    ClipperProject stored(const std::string& id) { return load_clipper_project(*state, id).value(); }
    const production::StageState& stage(const ClipperProject& p, std::string_view name) {
        auto it = std::find_if(p.stages.begin(), p.stages.end(), [&](const auto& s) { return s.stage == name; });
        EXPECT_NE(it, p.stages.end());
        return *it;
    }
    ClipperRunContext run_context() {
        return ClipperRunContext{settings::load_settings(state->db),
                                 *state,
                                 [this](std::string_view line) { notes.emplace_back(line); },
                                 [](double, std::string_view) {},
                                 [] { return false; },
                                 nullptr};
    }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    std::shared_ptr<test::MemoryCredentialStore> credentials = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    test::RecordingSink sink;
    fs::path runs_log = temp.path() / "runs.log";
    fs::path slow_marker = temp.path() / "slow-extraction";
    std::string last_job;
    std::vector<std::string> notes;
};

void expect_good_clips(const ClipperProject& p, std::size_t count) {
    ASSERT_EQ(p.clips.size(), count);
    for (std::size_t k = 0; k < p.clips.size(); ++k) {
        const auto& c = p.clips[k];
        EXPECT_EQ(c.id, fmt::format("c{}", k + 1));
        EXPECT_GE(c.end - c.start, p.options.min_sec) << c.id;
        EXPECT_LE(c.end - c.start, p.options.max_sec) << c.id;
        EXPECT_FALSE(c.reasons.empty()) << c.id;
        EXPECT_FALSE(c.title.empty()) << c.id;
        EXPECT_FALSE(c.text.empty()) << c.id;
        EXPECT_TRUE(c.features) << c.id;
        for (std::size_t j = 0; j < k; ++j)
            EXPECT_EQ(clip_overlap_share(c.start, c.end, p.clips[j].start, p.clips[j].end), 0.0) << c.id << " " << j;
    }
}

// The long talk's eight topics end in pauses of 3 s: five clips of it share no moment, each stays
// inside one topic, and its title is the strongest sentence, not the clip's first words.
TEST_F(ClipSearch, TheLongTalksClipsNeverOverlapAndStayInsideTheirTopics) {
    auto project = long_talk_project(5);
    ASSERT_TRUE(run(project.id));
    auto p = stored(project.id);
    expect_good_clips(p, 5);
    const auto transcript = long_talk::transcript();
    std::vector<double> topic_pauses;
    for (std::size_t k = 1; k < transcript.words.size(); ++k)
        if (transcript.words[k].start - transcript.words[k - 1].end >= 2.5)
            topic_pauses.push_back(transcript.words[k - 1].end);
    ASSERT_EQ(topic_pauses.size(), 7u);
    std::size_t crossing = 0;
    std::size_t titled_by_first_words = 0;
    for (const auto& c : p.clips) {
        const bool crosses = std::any_of(topic_pauses.begin(), topic_pauses.end(),
                                         [&](double at) { return c.start < at && at + 1.0 < c.end; });
        if (crosses) ++crossing;
        EXPECT_FALSE(crosses) << c.id << " " << c.start << "\u2013" << c.end;
        if (c.title == clip_title_from_text(c.text)) ++titled_by_first_words;
    }
    std::printf("[ note ] %zu clips, %zu across a topic pause, %zu titled by their first words\n", p.clips.size(),
                crossing, titled_by_first_words);
    EXPECT_LT(titled_by_first_words, p.clips.size());
}

TEST_F(ClipSearch, TheLongTalkSignedOutGivesHeuristicClipsOfTheWantedLength) {
    auto project = long_talk_project();
    ASSERT_TRUE(run(project.id));
    auto p = stored(project.id);
    EXPECT_EQ(p.status, "done");
    EXPECT_FALSE(p.job_id);
    EXPECT_EQ(p.selection, "heuristic");
    // The sign-in text ends its own sentence; the note closes with a single full stop.
    EXPECT_EQ(p.notes, std::vector<std::string>{std::string(heuristic_note_without_access)});
    expect_good_clips(p, 4);
    EXPECT_EQ(stage(p, "ingest").summary, "Used the saved transcript.");
    EXPECT_EQ(stage(p, "transcribe").summary, "Used the saved transcript.");
    EXPECT_EQ(stage(p, "select").summary, "4 clips (heuristic, no AI)");
    EXPECT_EQ(stage(p, "select").status, "done");
    EXPECT_EQ(p.language, "en");
    auto result = jobs::get_job_result(*state, last_job).value();
    EXPECT_EQ(result, (json{{"id", p.id}, {"clips", 4}, {"selection", "heuristic"}, {"costUsd", 0.0}}));
    auto lines = log_texts(*state, last_job);
    EXPECT_TRUE(any_line_has(lines, "AI clip selection failed, using the heuristic: ")) << lines.size();
    EXPECT_TRUE(any_line_has(lines, "Clipper: ")) << lines.size();
    // The louder topics measure louder, second by second, in the saved loudness.
    auto energy = parse_clip_energy(base::read_file(clipper_dir(*state, p.id) / "energy.json").value()).value();
    EXPECT_NEAR(static_cast<double>(energy.lufs.size()), long_talk::talk()->duration, 2.0);
    const auto& words = long_talk::talk()->words;
    auto topic_mean = [&](std::size_t topic) {
        // Topic n runs from its first word to its last: 14 sentences of known words.
        double from = 0, to = 0;
        std::size_t seen = 0;
        for (const auto& w : words) {
            if (w.text == "Why" && seen++ == topic) from = w.start;
            if (seen == topic + 1 && w.text == "now.") to = w.end;
        }
        double sum = 0;
        int n = 0;
        for (auto k = static_cast<std::size_t>(from); k < static_cast<std::size_t>(to) && k < energy.lufs.size(); ++k)
            if (energy.lufs[k] > -60) sum += energy.lufs[k], ++n;
        return n > 0 ? sum / n : -70.0;
    };
    EXPECT_GT(topic_mean(1) - topic_mean(0), 6.0);
    EXPECT_GT(topic_mean(4) - topic_mean(3), 6.0);
}

TEST_F(ClipSearch, OutOfCreditTakesTheHeuristicRoad) {
    sign_in();
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/llm"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "No credit left."}}));
    auto project = long_talk_project(3);
    ASSERT_TRUE(run(project.id));
    auto p = stored(project.id);
    EXPECT_EQ(p.selection, "heuristic");
    EXPECT_EQ(p.notes, std::vector<std::string>{std::string(heuristic_note_without_access)});
    EXPECT_EQ(stage(p, "select").summary, "3 clips (heuristic, no AI)");
    expect_good_clips(p, 3);
}

TEST_F(ClipSearch, SignedInTheModelPicksAndTheLinksSurviveANewSearch) {
    sign_in();
    auto project = long_talk_project(3);
    ASSERT_TRUE(run(project.id));
    auto p = stored(project.id);
    EXPECT_EQ(p.status, "done");
    EXPECT_EQ(p.selection, "claude");
    EXPECT_EQ(stage(p, "select").summary, fmt::format("{} clips (picked by AI)", p.clips.size()));
    // The finished job's line says so, not the last step it began.
    auto job = jobs::get_job(*state, last_job);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->message, "Done");
    ASSERT_FALSE(p.clips.empty());
    auto requests = llm_requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["purpose"], "editor");
    // The picks cost what the service charged for them, at its credit value.
    auto usage = cloud::request_cloud_api(*cloud::cloud_session(), "GET", "/v1/usage");
    ASSERT_TRUE(usage) << usage.error().display();
    std::int64_t charged = 0;
    for (const auto& item : usage->value("items", json::array())) charged += item.value("credits", std::int64_t{0});
    auto pricing = cloud::request_cloud_api(*cloud::cloud_session(), "GET", "/v1/pricing/public");
    ASSERT_TRUE(pricing) << pricing.error().display();
    EXPECT_GT(charged, 0) << usage->dump();
    EXPECT_NEAR(p.cost_usd, static_cast<double>(charged) * pricing->value("creditUsd", 0.0), 1e-9) << usage->dump();
    for (const auto& c : p.clips) {
        // Inside the asked 20–60 s, whole sentences, titled from the first sentence.
        EXPECT_GE(c.end - c.start, 20.0) << c.id;
        EXPECT_LE(c.end - c.start, 60.0) << c.id;
        EXPECT_EQ(c.title, clip_title_from_text(c.hook)) << c.id;
        EXPECT_GT(c.heuristic_score, 0) << c.id;
    }
    // A second search keeps the link of a clip whose words are unchanged, and no other.
    p.clips[0].autoedit_id = "kept-edit";
    p.clips.push_back(p.clips[0]);
    p.clips.back().end_word += 1;
    p.clips.back().autoedit_id = "dropped-edit";
    ASSERT_TRUE(save_clipper_project(*state, nullptr, p));
    ASSERT_TRUE(run(project.id));
    auto again = stored(project.id);
    ASSERT_FALSE(again.clips.empty());
    EXPECT_EQ(again.clips[0].autoedit_id, "kept-edit");
    for (std::size_t k = 1; k < again.clips.size(); ++k) EXPECT_FALSE(again.clips[k].autoedit_id);
}

TEST_F(ClipSearch, AnExcerptIsTranscribedOfflineOnceAndTheRerunRedoesNeither) {
    ASSERT_FALSE(short_excerpt().empty());
    ClipperOptions options;
    options.count = 2;
    options.min_sec = 10;
    options.max_sec = 30;
    auto project = create(short_excerpt(), options);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run(project.id));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ note ] extraction, offline transcription and search of the 32 s excerpt: %.1f s\n", seconds);
    auto p = stored(project.id);
    EXPECT_EQ(p.status, "done");
    EXPECT_EQ(p.selection, "heuristic");
    EXPECT_EQ(stage(p, "ingest").summary, "Audio ready (1 min)");
    EXPECT_TRUE(stage(p, "transcribe").summary.value_or("").ends_with(" words, language en"))
        << stage(p, "transcribe").summary.value_or("");
    auto transcript = load_clipper_transcript(*state, p.id);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->provider, "pocketsphinx-en-us");
    EXPECT_FALSE(fs::exists(clipper_dir(*state, p.id) / "audio16.part.wav"));
    expect_good_clips(p, p.clips.size());
    EXPECT_FALSE(p.clips.empty());
    auto runs = ffmpeg_runs();
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](auto& r) { return r.find("audio16.part.wav") != r.npos; }), 1);

    ASSERT_TRUE(run(project.id));
    auto again = stored(project.id);
    EXPECT_EQ(again.status, "done");
    // Neither extraction, transcription nor loudness run again.
    EXPECT_EQ(ffmpeg_runs(), runs);
    EXPECT_FALSE(any_line_has(log_texts(*state, last_job), "offline"));
    EXPECT_EQ(stage(again, "ingest").summary, "Audio ready (1 min)");
    EXPECT_EQ(again.clips.size(), p.clips.size());
}

// Cut off in its picture as in its sound: nothing of it can be trusted to be there.
TEST_F(ClipSearch, ATruncatedRecordingEndsTheIngestWithBothLengths) {
    auto cut = test::make_cut_off_mp4(temp.path());
    ASSERT_TRUE(cut) << cut.error().display();
    auto project = create(*cut, ClipperOptions{});
    auto outcome = run(project.id);
    ASSERT_FALSE(outcome);
    auto p = stored(project.id);
    const std::string tail = " s of the 20.0 s in this file can be read \u2013 the file may be damaged or incomplete.";
    ASSERT_TRUE(p.error && p.error->starts_with("Only ") && p.error->ends_with(tail)) << p.error.value_or("");
    const double readable = std::stod(p.error->substr(5));
    EXPECT_GT(readable, 5.0);
    EXPECT_LT(readable, 15.0);
    EXPECT_EQ(stage(p, "ingest").status, "failed");
    EXPECT_EQ(stage(p, "ingest").error, p.error);
    EXPECT_TRUE(any_line_has(log_texts(*state, last_job), "FFmpeg reported damaged data in the recording: "));
    // Nothing is left for a later run to take as the recording's sound.
    EXPECT_FALSE(fs::exists(clipper_dir(*state, p.id) / "audio16.wav"));
    EXPECT_FALSE(fs::exists(clipper_dir(*state, p.id) / "audio16.part.wav"));
}

// A microphone that stopped at 20 s of a 40 s recording whose picture goes on: the sound there is
// is kept and searched, and the ingest's summary names both lengths. (A steady tone holds no
// words, so the search stops at the transcription, past the ingest.)
TEST_F(ClipSearch, ASoundTrackThatEndsEarlyIsAWarningAndTheSearchGoesOn) {
    const auto file = temp.path() / "mic-stopped.mp4";
    ASSERT_TRUE(test::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=40", "-f", "lavfi", "-i",
                                        "sine=f=440:d=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                                       file));
    auto project = create(file, ClipperOptions{});
    (void)run(project.id);
    auto p = stored(project.id);
    const std::string warning =
        "Sound only for 20.0 s of the 40.0 s in this file \u2013 the rest has no sound to edit by";
    EXPECT_EQ(stage(p, "ingest").status, "done") << p.error.value_or("");
    EXPECT_EQ(stage(p, "ingest").summary, fmt::format("Audio ready (1 min) \u00b7 {}", warning));
    EXPECT_TRUE(any_line_has(log_texts(*state, last_job), warning));
    EXPECT_TRUE(fs::exists(clipper_dir(*state, p.id) / "audio16.wav"));
    EXPECT_FALSE(fs::exists(clipper_dir(*state, p.id) / "picture-check.jpg"));
}

// A recording replaced under the same name: the saved audio, transcript and loudness are the old
// one's and are made again from the new file, whose sound starts 0.7 s after its picture. A
// recording whose time alone changed (a backup tool, `touch`) is the same one and keeps them.
TEST_F(ClipSearch, AReplacedRecordingIsReadAgainWithItsSoundOnThePicturesClock) {
    const auto video = temp.path() / "talk.mkv";
    fs::copy_file(short_excerpt(), video);
    auto project = create(video, ClipperOptions{.count = 2, .min_sec = 10, .max_sec = 30});
    ASSERT_TRUE(save_clipper_transcript(*state, project.id, long_talk::transcript()));
    const auto dir = clipper_dir(*state, project.id);
    fs::copy_file(long_talk::talk()->wav16, dir / "audio16.wav");
    ASSERT_TRUE(run(project.id));
    ASSERT_TRUE(fs::exists(dir / "source.stamp"));
    const auto first_stamp = base::read_file(dir / "source.stamp");

    fs::last_write_time(video, fs::last_write_time(video) - std::chrono::hours(72));
    const auto runs_touched = ffmpeg_runs().size();
    ASSERT_TRUE(run(project.id));
    EXPECT_FALSE(any_line_has(log_texts(*state, last_job), "The recording changed since its last search"));
    EXPECT_TRUE(any_line_has(log_texts(*state, last_job), "The recording's time changed but not its content"));
    const auto touched = stored(project.id);
    EXPECT_EQ(stage(touched, "transcribe").summary, "Used the saved transcript.");
    EXPECT_TRUE(fs::exists(dir / "transcript.json"));
    EXPECT_TRUE(fs::exists(dir / "audio16.wav"));
    auto touched_runs = ffmpeg_runs();
    EXPECT_EQ(std::count_if(touched_runs.begin() + static_cast<std::ptrdiff_t>(runs_touched), touched_runs.end(),
                            [](auto& r) { return r.find("audio16.part.wav") != r.npos; }),
              0);
    EXPECT_NE(base::read_file(dir / "source.stamp"), first_stamp) << "the stamp names the new time";
    const auto runs_before = ffmpeg_runs().size();

    // The tone starts 1 s into the sound track, which starts 0.7 s into the file.
    const auto replacement = temp.path() / "late.mkv";
    ASSERT_TRUE(
        test::make_with_ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=160x90:r=25:d=4", "-itsoffset", "0.7", "-f",
                                "lavfi", "-i", "aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)':s=48000:d=3", "-c:v",
                                "libx264", "-preset", "ultrafast", "-c:a", "flac"},
                               replacement));
    fs::rename(replacement, video);
    auto outcome = run(project.id);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Almost nobody speaks in the video \u2013 clips are found by speech.");
    auto p = stored(project.id);
    EXPECT_NEAR(p.source.duration, 4.0, 0.1);
    EXPECT_NE(stage(p, "transcribe").summary, "Used the saved transcript.");
    EXPECT_TRUE(any_line_has(log_texts(*state, last_job), "The recording changed since its last search"));
    auto runs = ffmpeg_runs();
    EXPECT_EQ(std::count_if(runs.begin() + static_cast<std::ptrdiff_t>(runs_before), runs.end(),
                            [](auto& r) { return r.find("audio16.part.wav") != r.npos; }),
              1);
    const auto sound = test::read_wav_samples(dir / "audio16.wav");
    EXPECT_NEAR(test::sound_onset_sec(sound), 1.7, 0.02);
    EXPECT_NEAR(sound.seconds(), 3.7, 0.1);
    EXPECT_FALSE(fs::exists(dir / "energy.json"));
}

// Runs the project's search on the job workers, cancels it once `under_way` holds (60 s at most)
// and waits for the job to end; answers its id.
std::string cancel_search_when(const std::shared_ptr<AppState>& shared, test::RecordingSink& sink,
                               const std::string& id, const std::function<bool(const jobs::Job&)>& under_way) {
    auto& state = *shared;
    state.job_queue.register_handler(std::string(clipper_job_kind),
                                     [](jobs::JobContext& job, const jobs::Job&) { return run_clipper_job(job); });
    EXPECT_TRUE(jobs::start_job_workers(shared, nullptr));
    auto job_id = start_clipper_run(state, &sink, id).value();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto wait_for = [&](const std::function<bool(const jobs::Job&)>& done) {
        while (std::chrono::steady_clock::now() < deadline) {
            auto job = jobs::get_job(state, job_id);
            if (job && done(*job)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_TRUE(wait_for(under_way));
    EXPECT_TRUE(jobs::cancel_job(state, job_id));
    EXPECT_TRUE(wait_for([](const jobs::Job& job) { return jobs::is_finished(job.status); }));
    return job_id;
}

TEST_F(ClipSearch, ACancelDuringTheExtractionKillsFfmpegAndEndsTheJobCancelled) {
    std::ofstream(slow_marker) << "slow";
    auto project = create(long_talk::talk()->video, ClipperOptions{});
    const auto part = clipper_dir(*state, project.id) / "audio16.part.wav";
    // The extraction is under way: its file exists and its progress has been read.
    auto job_id = cancel_search_when(state, sink, project.id, [&](const jobs::Job& job) {
        return fs::exists(part) && job.message && job.message->starts_with("Preparing audio: ") &&
               process_with_arguments({part.string()});
    });
    EXPECT_EQ(jobs::get_job(*state, job_id)->status, jobs::JobStatus::cancelled);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(clipper_dir(*state, project.id) / "audio16.wav"));
    EXPECT_FALSE(process_with_arguments({part.string()}));
    auto p = stored(project.id);
    EXPECT_EQ(p.status, "error");
    EXPECT_EQ(p.error, "Cancelled by the user.");
    EXPECT_FALSE(p.job_id);
    EXPECT_EQ(stage(p, "ingest").status, "failed");
    EXPECT_EQ(stage(p, "ingest").error, "Cancelled by the user.");
}

TEST_F(ClipSearch, ACancelDuringTheLoudnessMeasurementKillsItsFfmpeg) {
    std::ofstream(slow_marker) << "slow";
    auto project = long_talk_project();
    const auto audio = (clipper_dir(*state, project.id) / "audio16.wav").string();
    auto job_id = cancel_search_when(state, sink, project.id, [&](const jobs::Job&) {
        return process_with_arguments({"ebur128=framelog=info", audio});
    });
    EXPECT_EQ(jobs::get_job(*state, job_id)->status, jobs::JobStatus::cancelled);
    EXPECT_FALSE(process_with_arguments({"ebur128=framelog=info", audio}));
    EXPECT_FALSE(fs::exists(clipper_dir(*state, project.id) / "energy.json"));
    auto p = stored(project.id);
    EXPECT_EQ(p.error, "Cancelled by the user.");
    EXPECT_EQ(stage(p, "analyze").status, "failed");
}

TEST_F(ClipSearch, ACancelDuringTheTranscriptionStopsTheRecogniser) {
    ASSERT_FALSE(excerpt().empty());
    ClipperOptions options;
    options.min_sec = 10;
    options.max_sec = 30;
    auto project = create(excerpt(), options);
    const std::string id = project.id;
    auto job_id = cancel_search_when(state, sink, id, [&](const jobs::Job& job) {
        return any_line_has(log_texts(*state, job.id), "transcribing 62 s of audio");
    });
    EXPECT_EQ(jobs::get_job(*state, job_id)->status, jobs::JobStatus::cancelled);
    // The recogniser stopped at its next look at the flag, not after the whole minute.
    EXPECT_FALSE(any_line_has(log_texts(*state, job_id), "Offline transcription done"));
    EXPECT_FALSE(load_clipper_transcript(*state, id));
    auto p = stored(id);
    EXPECT_EQ(p.error, "Cancelled by the user.");
    EXPECT_EQ(stage(p, "transcribe").status, "failed");
}

// ---------------------------------------------------------------- picks and ranking

// A made-up talk of `count` sentences, 3 s apart: five words of 0.5 s each (`long_words` makes
// them long), then 0.5 s of quiet.
struct MadeUpTalk {
    std::vector<ClipWord> words;
    std::vector<ClipSentence> sentences;
    std::vector<ClipCandidate> candidates;
};

MadeUpTalk made_up_talk(std::size_t count, const ClipperOptions& options, bool long_words = false) {
    MadeUpTalk t;
    for (std::size_t s = 0; s < count; ++s)
        for (std::size_t w = 0; w < 5; ++w) {
            std::string text = long_words ? fmt::format("sentence{:04}word{}extended{}", s, w, std::string(100, 'x'))
                                          : fmt::format("word{}", w);
            if (w == 4) text += s % 4 == 0 ? "?" : ".";
            double start = 3.0 * static_cast<double>(s) + 0.5 * static_cast<double>(w);
            t.words.push_back(ClipWord{text, std::nullopt, s * 5 + w, start, start + 0.5, false});
        }
    t.sentences = split_clip_sentences(t.words);
    t.candidates = find_clip_candidates(t.sentences, {}, options.min_sec, options.max_sec,
                                        std::min<std::size_t>(std::max<std::size_t>(3 * options.count, 8), 60), 0.35);
    return t;
}

json pick(std::uint64_t start, std::uint64_t end, json score, std::string title = "") {
    return json{
        {"startWord", start}, {"endWord", end},        {"score", std::move(score)}, {"title", title},
        {"hookLine", ""},     {"hookCaption", "Hook"}, {"payoff", "It pays."},      {"reasons", {"  short  ", "", 7}}};
}

TEST_F(ClipSearch, QueuedPicksAreCheckedSnappedAndScored) {
    sign_in();
    ClipperOptions options;
    options.count = 5;
    auto talk = made_up_talk(40, options);
    ASSERT_EQ(talk.sentences.size(), 40u);
    json clips = json::array({
        pick(100000, 100010, 80),  // outside the transcript
        pick(40, 30, 80),          // its start after its end
        pick(0, 29, 130),          // sentences 0–5: 17.5 s, so one more sentence is added
        pick(52, 89, "high"),      // starts on the third word of sentence 10
        pick(120, 120, 90),        // start equals end
    });
    const json answer = {{"purpose", "editor"}, {"json", {{"clips", clips}}}};
    ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers", answer));
    auto result = pick_clips_with_ai(run_context(), talk.words, talk.sentences, talk.candidates, options, "en",
                                     [] { return Status(); });
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_EQ(result->clips.size(), 2u);
    EXPECT_EQ(llm_requests().size(), 1u);
    const auto& extended = result->clips[0];
    EXPECT_EQ(extended.score, 100);
    EXPECT_EQ(extended.start_word, 0u);
    EXPECT_EQ(extended.end_word, 34u);
    EXPECT_GE(extended.end - extended.start, 18.0);
    EXPECT_DOUBLE_EQ(extended.end, 20.5);
    EXPECT_EQ(extended.hook_caption, "Hook");
    EXPECT_EQ(extended.reasons, std::vector<std::string>{"short"});
    EXPECT_EQ(extended.reason, "short");
    EXPECT_EQ(extended.hook, talk.sentences[0].text);
    EXPECT_EQ(extended.title, clip_title_from_text(talk.sentences[0].text));
    const auto& mid = result->clips[1];
    EXPECT_EQ(mid.score, 50);
    EXPECT_EQ(mid.start_word, 52u);
    EXPECT_DOUBLE_EQ(mid.start, 31.0);
    EXPECT_EQ(mid.end_word, 89u);
    EXPECT_TRUE(mid.text.starts_with("word2 word3 word4."));
    EXPECT_EQ(result->notes, std::vector<std::string>{"The AI found only 2 good clips out of the requested 5."});
    // The request names the lengths, the count and the language, and carries the sections.
    auto sent = llm_requests()[0];
    auto user = sent["parts"][0]["text"].get<std::string>();
    EXPECT_TRUE(user.starts_with("Video language: en. Find up to 5 clips, each 20\u201360 s long (ideal \u2248 44 s)."))
        << user.substr(0, 200);
    EXPECT_NE(user.find("=== Section 1 ("), std::string::npos);
    EXPECT_EQ(sent["system"], std::string(clip_pick_system_prompt()));
}

TEST_F(ClipSearch, SeveralPartsAreRankedAndTheRankingDropsWhatItLeavesOut) {
    sign_in();
    ClipperOptions options;
    options.count = 3;
    options.min_sec = 20;
    options.max_sec = 30;
    options.instructions = "  Keep the questions.  ";
    auto talk = made_up_talk(700, options, true);
    auto sections = clip_sections_text(talk.sentences, clip_section_ranges(talk.sentences, talk.candidates));
    std::size_t bytes = 0;
    for (const auto& s : sections) bytes += s.size();
    ASSERT_GT(bytes, clip_part_max_bytes);
    const json ranking = {
        {"ranking", {{{"id", "c2"}, {"score", 91}}, {{"id", "c99"}, {"score", 5}}, {{"id", "c1"}, {"score", 88}}}}};
    const json answer = {{"purpose", "editor"}, {"match", "You rank short-form clip candidates"}, {"json", ranking}};
    ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers", answer));
    auto result = pick_clips_with_ai(run_context(), talk.words, talk.sentences, talk.candidates, options, "en",
                                     [] { return Status(); });
    ASSERT_TRUE(result) << result.error().display();
    auto requests = llm_requests();
    ASSERT_GE(requests.size(), 3u);
    const std::size_t parts = requests.size() - 1;
    for (std::size_t k = 0; k < parts; ++k) {
        auto user = requests[k]["parts"][0]["text"].get<std::string>();
        EXPECT_NE(user.find("User wishes (follow them): Keep the questions.\n"), std::string::npos);
        EXPECT_NE(user.find(fmt::format("Find up to {} clips", std::min<std::size_t>(4, 6 / parts + 2))),
                  std::string::npos);
        // A part holds several sections only within the limit; a longer section stands alone.
        auto part_text = user.substr(user.find("\n\n=== Section") + 2);
        if (part_text.find("\n=== Section") != std::string::npos) EXPECT_LE(part_text.size(), clip_part_max_bytes);
    }
    EXPECT_TRUE(any_line_has(notes, fmt::format("AI clipper: part 1/{}", parts)));
    EXPECT_TRUE(requests.back()["system"].get<std::string>().starts_with("You rank short-form clip candidates"));
    EXPECT_TRUE(requests.back()["parts"][0]["text"].get<std::string>().starts_with(
        "Pick the best 3 clips and rank them.\n\nc1 ("));
    // The ranking named two existing clips: only they remain, in its order, with its scores.
    ASSERT_EQ(result->clips.size(), 2u);
    EXPECT_EQ(result->clips[0].score, 91);
    EXPECT_EQ(result->clips[1].score, 88);
    EXPECT_EQ(result->clips[0].id, "c1");
    EXPECT_EQ(result->clips[1].id, "c2");
    EXPECT_EQ(result->notes, std::vector<std::string>{"The AI found only 2 good clips out of the requested 3."});
}

// ---------------------------------------------------------------- clips to AI edits

TEST_F(ClipSearch, TwoClipsBecomeTwoLinkedAIEditsThatUseTheSearchTranscript) {
    auto project = long_talk_project(3);
    ASSERT_TRUE(run(project.id));
    auto searched = stored(project.id);
    ASSERT_GE(searched.clips.size(), 2u);
    CommandContext context{state, &sink, nullptr};
    json reply;
    bool ok = false;
    ASSERT_TRUE(dispatch_command(
        context, "clipper_make",
        json{{"id", project.id}, {"clipIds", {"c1", "c2"}}, {"options", {{"cleanAudio", false}, {"aspect", "16:9"}}}},
        [&](bool done, std::string text) {
            ok = done;
            reply = json::parse(text, nullptr, false);
        }));
    ASSERT_TRUE(ok) << reply.dump();
    ASSERT_EQ(reply.size(), 2u);
    auto linked = stored(project.id);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& clip = searched.clips[k];
        const auto& edit = reply[k];
        EXPECT_NEAR(edit["range"]["start"].get<double>(), std::max(clip.start - 0.15, 0.0), 1e-9);
        EXPECT_NEAR(edit["range"]["end"].get<double>(), clip.end + 0.3, 1e-9);
        EXPECT_EQ(edit["title"], "Clip \u2013 " + clip.title);
        EXPECT_EQ(edit["status"], "running");
        // The clip's texts are the AI's, kept as facts of the clip; the user gave no instructions.
        EXPECT_TRUE(edit["options"]["instructions"].is_null()) << edit["options"].dump();
        EXPECT_EQ(edit["clip"],
                  json({{"title", clip.title}, {"hookCaption", clip.hook_caption}, {"payoff", clip.payoff}}));
        EXPECT_EQ(edit["options"]["language"], "en");
        EXPECT_EQ(linked.clips[k].autoedit_id, edit["id"].get<std::string>());
    }
    EXPECT_FALSE(linked.clips[2].autoedit_id);
    // Each AI edit's transcription takes the search's words of its range from the seeded cache.
    for (const auto& edit : reply) {
        auto project_of_edit = autoedit::load_autoedit(state->data_dir, edit["id"].get<std::string>()).value();
        std::vector<std::string> lines;
        autoedit::StepContext ctx{settings::load_settings(state->db),
                                  *state,
                                  [&](std::string_view line) { lines.emplace_back(line); },
                                  [](double, std::string_view) {},
                                  [] { return false; },
                                  nullptr};
        ASSERT_TRUE(autoedit::run_transcribe_step(project_of_edit, ctx, {0, 1}));
        EXPECT_TRUE(any_line_has(lines, "Transcript from cache (espeak-ng timing, ")) << edit["id"];
        ASSERT_TRUE(project_of_edit.transcript);
        for (const auto& w : project_of_edit.transcript->words) {
            EXPECT_GE(w.start, edit["range"]["start"].get<double>() - 1e-9);
            EXPECT_LE(w.end, edit["range"]["end"].get<double>() + 1e-9);
        }
    }
}

// The AI wrote the clip's title, opening caption and payoff from the recording: the plan request
// of the AI edit made of the clip gives them as facts of the clip, and its "USER INSTRUCTIONS"
// hold the user's own words alone.
TEST_F(ClipSearch, TheClipsTextsReachThePlanRequestAsFactsOfTheClipNotAsTheUsersWords) {
    auto project = long_talk_project(2);
    ASSERT_TRUE(run(project.id));
    auto searched = stored(project.id);
    ASSERT_FALSE(searched.clips.empty());
    searched.clips[0].title = "Roasting beans at home";
    searched.clips[0].hook_caption = "YOUR PAN IS ENOUGH";
    searched.clips[0].payoff = "Fresh coffee costs less.";
    ASSERT_TRUE(save_clipper_project(*state, &sink, searched));

    autoedit::AutoEditOptions options = autoedit::default_autoedit_options();
    options.clean_audio = false;
    options.instructions = "Keep the questions.";
    auto made = make_clip_autoedits(*state, &sink, project.id, {"c1"}, options);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_EQ(made->size(), 1u);
    auto edit = autoedit::load_autoedit(state->data_dir, made->front().id).value();
    EXPECT_EQ(edit.options.instructions, "Keep the questions.");
    EXPECT_EQ(edit.clip,
              (autoedit::ClipFacts{"Roasting beans at home", "YOUR PAN IS ENOUGH", "Fresh coffee costs less."}));

    // The words come from the search's seeded transcript; then the plan step, signed in, asks the
    // AI editor.
    autoedit::StepContext ctx{settings::load_settings(state->db),
                              *state,
                              [](std::string_view) {},
                              [](double, std::string_view) {},
                              [] { return false; },
                              nullptr};
    auto transcribed = autoedit::run_transcribe_step(edit, ctx, {0, 1});
    ASSERT_TRUE(transcribed) << transcribed.error().display();
    sign_in();
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-clip-plan", "balanced", std::nullopt});
    auto planned = autoedit::run_plan_step(edit, ctx, {0, 1});
    ASSERT_TRUE(planned) << planned.error().display();
    std::string user;
    for (const auto& body : llm_requests())
        if (body.contains("parts") && body["parts"][0].contains("text")) user = body["parts"][0]["text"];
    ASSERT_FALSE(user.empty()) << "no plan request reached the service";
    EXPECT_NE(user.find("\nCLIP FACTS (written by the clip search about this clip, not the user's words): Clip from a "
                        "longer video: \"Roasting beans at home\". Opening caption (hook) for the first ~2 s: \"YOUR "
                        "PAN IS ENOUGH\". Pointa: \"Fresh coffee costs less\".\n"),
              std::string::npos)
        << user;
    const auto instructions = user.find("\nUSER INSTRUCTIONS: ");
    ASSERT_NE(instructions, std::string::npos) << user;
    EXPECT_EQ(user.substr(instructions, user.find('\n', instructions + 1) - instructions),
              "\nUSER INSTRUCTIONS: Keep the questions.");
    // Each text stands on the clip facts' line and nowhere else.
    const auto facts_at = user.find("\nCLIP FACTS");
    const auto facts_end = user.find('\n', facts_at + 1);
    for (const char* clip_text : {"Roasting beans at home", "YOUR PAN IS ENOUGH", "Fresh coffee costs less"}) {
        const auto at = user.find(clip_text);
        EXPECT_TRUE(at > facts_at && at < facts_end) << clip_text;
        EXPECT_EQ(user.find(clip_text, at + 1), std::string::npos) << clip_text << " appears twice";
    }
}

TEST_F(ClipSearch, AMissingSecondClipFailsAfterTheFirstIsMadeAndLinked) {
    auto project = long_talk_project(2);
    ASSERT_TRUE(run(project.id));
    auto made = make_clip_autoedits(*state, &sink, project.id, {"c1", "c7", "c2"}, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(made.error().message(), "Clip c7 is not in the project.");
    auto p = stored(project.id);
    ASSERT_TRUE(p.clips[0].autoedit_id);
    auto edit = autoedit::load_autoedit(state->data_dir, *p.clips[0].autoedit_id);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->job_id);
    EXPECT_EQ(edit->options.aspect, "9:16");
    EXPECT_FALSE(p.clips[1].autoedit_id);
    EXPECT_EQ(autoedit::list_autoedits(state->data_dir).size(), 1u);
}

}  // namespace
}  // namespace qb::clipper
