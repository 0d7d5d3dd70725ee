// The clip search's ingest and transcription on recordings shaped like those users bring, as a
// table: sound at 8, 44.1 and 48 kHz in mono, stereo and 5.1 (AAC in MP4 and MOV, PCM beside
// ProRes), a file without sound and one of sound alone; and a half-hour recording whose peak
// memory is measured. Every recording is the AI edit's made talk over real photographs, made once
// per build. The table's searches run signed out (offline recognition) and end with their
// sentence; the half hour is signed in and ends with a clip. Each case prints a "[ matrix ]" line.
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/made_talk.hpp"
#include "autoedit/transcribe.hpp"
#include "base/base.hpp"
#include "clipper/commands.hpp"
#include "clipper/source.hpp"
#include "clipper/store.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "support/camera_media.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::clipper::media_matrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CameraCodec;
using test::CameraMediaSpec;

struct ClipperCase {
    const char* name;
    CameraMediaSpec media;
    // The sentence `clipper_create` refuses the file with; empty when it is searched.
    const char* refusal = "";
};

// Five seconds of the talk hold about a dozen words: enough to show that the sound was heard,
// and fewer than the twenty a search needs, so every search ends with the same sentence.
constexpr double heard_sec = 5.0;
constexpr std::string_view too_few_words = "Almost nobody speaks in the video \u2013 clips are found by speech.";

CameraMediaSpec sound(std::string name, int rate, int channels, CameraCodec codec = CameraCodec::h264) {
    CameraMediaSpec spec;
    spec.name = std::move(name);
    spec.audio_rate = rate;
    spec.audio_channels = channels;
    spec.codec = codec;
    spec.duration = heard_sec;
    return spec;
}

// The sound layouts whose extraction differs: the telephone band, a stereo downmix with a change
// of rate, and a 5.1 downmix. Opus in WebM and FLAC in Matroska are the AI edit's table's, whose
// ingest extracts the sound with the same decode.
const std::vector<ClipperCase>& matrix() {
    static const std::vector<ClipperCase> cases = {
        {"Aac8kMonoMp4", sound("c-a8k.mp4", 8000, 1)},
        {"Aac44kStereoHevcMov", sound("c-a44k.mov", 44100, 2, CameraCodec::hevc)},
        {"Pcm48kSurround51ProResMov", sound("c-prores-51.mov", 48000, 6, CameraCodec::prores)},
        {"NoAudioTrack", sound("c-silent.mp4", 0, 0), "The video has no audio track \u2013 clips are found by speech."},
        {"AudioOnly", sound("c-voice.m4a", 44100, 1), "The file has no picture \u2013 Clipper needs a video."},
    };
    return cases;
}

json probe_json(const fs::path& file) {
    auto out = platform::run_process({.argv = {test::system_ffprobe().string(), "-v", "error", "-show_streams",
                                               "-show_format", "-of", "json", file.string()}});
    EXPECT_TRUE(out && out->exit.success()) << file;
    return out ? json::parse(out->stdout_text, nullptr, false) : json();
}

std::string peak_memory() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return fmt::format("peak RSS {:.0f} MB (largest child {:.0f} MB)", self.ru_maxrss / 1024.0,
                       children.ru_maxrss / 1024.0);
}

void PrintTo(const ClipperCase& c, std::ostream* os) { *os << c.name; }

class ClipperMediaMatrix : public ::testing::TestWithParam<ClipperCase> {
protected:
    Status run(const std::string& id) {
        auto job = jobs::create_unqueued_job(*state, clipper_job_kind, "AI Clipper", std::nullopt, std::nullopt,
                                             json{{"id", id}});
        EXPECT_TRUE(job);
        jobs::JobContext ctx{job->id, state, nullptr, std::make_shared<std::atomic<bool>>(false)};
        jobs::CurrentJobScope scope(&ctx);
        return run_clipper_job(ctx);
    }
    const production::StageState* stage(const ClipperProject& p, std::string_view name) {
        auto it = std::find_if(p.stages.begin(), p.stages.end(), [&](const auto& s) { return s.stage == name; });
        return it == p.stages.end() ? nullptr : &*it;
    }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    test::RecordingSink sink;
};

TEST_P(ClipperMediaMatrix, IsRefusedInWordsOrHeardToTheEnd) {
    const auto& c = GetParam();
    ASSERT_TRUE(autoedit::made_talk::talk()) << autoedit::made_talk::talk().error().display();
    const auto& talk = *autoedit::made_talk::talk();
    auto file = test::shared_camera_media(talk.wav16, c.media);
    ASSERT_TRUE(file) << file.error().display();
    ClipperOptions options;
    options.count = 1;
    options.min_sec = 5;
    options.max_sec = 10;
    auto project = create_clipper_project(*state, &sink, file->string(), options);
    if (*c.refusal) {
        ASSERT_FALSE(project) << c.name << " was accepted";
        EXPECT_EQ(project.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(project.error().display(), c.refusal);
        std::printf("[ matrix ] clipper %s | refused: \"%s\"\n", c.name, project.error().display().c_str());
        return;
    }
    ASSERT_TRUE(project) << project.error().display();
    const double duration = project->source.duration;
    auto outcome = run(project->id);
    auto p = load_clipper_project(*state, project->id);
    ASSERT_TRUE(p);
    // Ingest and transcription end whatever the search finds afterwards.
    for (auto name : {"ingest", "transcribe"}) {
        auto* s = stage(*p, name);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->status, "done") << name << ": " << s->error.value_or("") << " " << p->error.value_or("");
    }
    const auto audio = clipper_dir(*state, p->id) / "audio16.wav";
    const auto probe = probe_json(audio);
    ASSERT_FALSE(probe["streams"].empty());
    EXPECT_EQ(probe["streams"][0].value("sample_rate", ""), "16000");
    EXPECT_EQ(probe["streams"][0].value("channels", 0), 1);
    // Up to one AAC frame (128 ms at 8 kHz) of the encoder's padding may come along.
    EXPECT_NEAR(std::stod(probe["format"].value("duration", "0")), duration, 0.15);
    auto transcript = load_clipper_transcript(*state, p->id);
    ASSERT_TRUE(transcript);
    std::size_t heard = 0;
    for (const auto& w : transcript->words) heard += w.kind == autoedit::WordKind::word;
    // The recogniser hears the dozen words at every rate and layout (fewer of them in the
    // telephone band of 8 kHz sound), and nothing past the end of the file.
    EXPECT_GE(heard, 5u);
    for (const auto& w : transcript->words) EXPECT_LE(w.end, duration + 0.1) << w.text;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), too_few_words);
    EXPECT_EQ(p->status, "error");
    EXPECT_EQ(p->error.value_or(""), too_few_words);
    const std::string end = fmt::format("\"{}\"", p->error.value_or(""));
    std::printf("[ matrix ] clipper %s | %.0f s: ingest and transcription done, %zu words heard; search %s: %s; %s\n",
                c.name, duration, heard, p->status.c_str(), end.c_str(), peak_memory().c_str());
}

// Half an hour, tiny: the talk, then quiet over the still street at one picture a second. Offline
// recognition hears about as fast as the sound plays, so this search is signed in and the
// stand-in answers each ten-minute part with the talk's own words (the first) or none; what is
// measured is the search's own memory over the whole file: the extraction, the parts sent, the
// loudness of every second and the candidates.
class ClipperHalfHour : public test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        clock.set_real_share(0.01);
        auto session = std::make_shared<cloud::CloudSession>(credentials, standin->base_url(), clock.clock());
        cloud::install_cloud_session(session);
        ASSERT_TRUE(cloud::cloud_auth_start(*session, "long@example.com"));
        auto code = standin->latest_code("long@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
        ASSERT_TRUE(standin->control("DELETE", "/_standin/transcribe/answers"));
    }
    void TearDown() override {
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
    }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    std::shared_ptr<test::MemoryCredentialStore> credentials = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    test::RecordingSink sink;
};

// The answer of the transcription service for one part: the talk's words that start in it, in
// the part's own time, with spacing between them.
json part_answer(const test::SpokenRecording& talk, double from, double length) {
    json words = json::array();
    for (const auto& w : talk.words) {
        if (w.start < from || w.start >= from + length) continue;
        if (!words.empty())
            words.push_back({{"text", " "},
                             {"type", "spacing"},
                             {"start", words.back()["end"]},
                             {"end", w.start - from},
                             {"speakerId", "speaker_0"}});
        words.push_back({{"text", w.text},
                         {"type", "word"},
                         {"start", w.start - from},
                         {"end", w.end - from},
                         {"speakerId", "speaker_0"}});
    }
    return {{"language", "en"}, {"durationSec", length}, {"words", words}};
}

long peak_kib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

TEST_F(ClipperHalfHour, IsSearchedWholeInMemoryThatDoesNotGrowWithItsLength) {
    ASSERT_TRUE(autoedit::made_talk::talk()) << autoedit::made_talk::talk().error().display();
    const auto& talk = *autoedit::made_talk::talk();
    auto spec = sound("half-hour.mkv", 16000, 1);
    spec.width = 160;
    spec.height = 90;
    spec.fps = 1;
    spec.duration = 1800;
    auto file = test::shared_camera_media(talk.wav16, spec);
    ASSERT_TRUE(file) << file.error().display();
    ClipperOptions options;
    options.count = 1;
    options.min_sec = 5;
    options.max_sec = 10;
    auto project = create_clipper_project(*state, &sink, file->string(), options);
    ASSERT_TRUE(project) << project.error().display();
    // The extracted audio may run a few milliseconds past the container's length, which makes a
    // last part of almost nothing: one answer more than the container's parts covers it.
    for (const auto& part : autoedit::plan_transcribe_chunks(project->source.duration + 1.0))
        ASSERT_TRUE(standin->control("POST", "/_standin/transcribe/answers",
                                     json{{"result", part_answer(talk, part.start, part.length)}}));
    const long before = peak_kib(RUSAGE_SELF);

    auto job = jobs::create_unqueued_job(*state, clipper_job_kind, "AI Clipper", std::nullopt, std::nullopt,
                                         json{{"id", project->id}});
    ASSERT_TRUE(job);
    jobs::JobContext ctx{job->id, state, nullptr, std::make_shared<std::atomic<bool>>(false)};
    jobs::CurrentJobScope scope(&ctx);
    cloud::set_cloud_scope(cloud::CloudCallScope{job->id, "balanced", std::nullopt});
    auto outcome = run_clipper_job(ctx);
    const long after = peak_kib(RUSAGE_SELF);
    const long child = peak_kib(RUSAGE_CHILDREN);

    auto p = load_clipper_project(*state, project->id);
    ASSERT_TRUE(p);
    ASSERT_TRUE(outcome) << outcome.error().display() << " " << p->error.value_or("");
    EXPECT_EQ(p->status, "done");
    ASSERT_EQ(p->clips.size(), 1u);
    EXPECT_GE(p->clips[0].end - p->clips[0].start, 5.0);
    auto transcript = load_clipper_transcript(*state, p->id);
    ASSERT_TRUE(transcript);
    EXPECT_NEAR(transcript->duration, spec.duration, 1.0);
    auto energy = parse_clip_energy(base::read_file(clipper_dir(*state, p->id) / "energy.json").value_or(""));
    ASSERT_TRUE(energy);
    EXPECT_NEAR(static_cast<double>(energy->lufs.size()), spec.duration, 2.0);
    // The half hour's 16 kHz audio alone is 57.6 MB: a step that held it whole would pass these
    // bounds. The search's own growth stays within a few parts' worth of encoded sound, and
    // ffmpeg streams.
    constexpr long bound_kib = 40 * 1024;
    EXPECT_LT(after - before, bound_kib) << "the search grew this process by " << (after - before) / 1024 << " MB";
    EXPECT_LT(child, 4 * bound_kib) << "the largest child peaked at " << child / 1024 << " MB";
    std::printf(
        "[ matrix ] clipper HalfHour | %.0f s signed in: %zu clip(s) %.1f-%.1f s, %zu loudness samples; peak "
        "RSS %ld MB (grew %ld MB during the search), largest child %ld MB\n",
        p->source.duration, p->clips.size(), p->clips[0].start, p->clips[0].end, energy->lufs.size(), after / 1024,
        (after - before) / 1024, child / 1024);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClipperMediaMatrix, ::testing::ValuesIn(matrix()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::clipper::media_matrix
