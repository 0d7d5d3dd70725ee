// The shared state of the narration integration tests and the readers of finished voices.
#include "voice/voice_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::voice::test {

namespace {

// Builds the one application state that the voice tests of a process share, and reads finished WAV
// files back through ffprobe and ffmpeg. The state is made on first use, with a temporary folder
// as the data folder, and published globally. A googletest environment asks for it before the
// first test, installs a signed-out cloud session, and stops the job workers after the last test.
struct Shared {
    std::unique_ptr<qb::test::TempDir> dir;
    std::shared_ptr<AppState> state;
};

// The static is initialised once, on the first call, even if several threads arrive together.
Shared& shared() {
    static Shared s = [] {
        Shared made;
        made.dir = std::make_unique<qb::test::TempDir>();
        made.state = qb::test::make_test_state(made.dir->path()).state;
        // Set before the state is published, so that code reading the global state already finds
        // the temporary data folder.
        set_app_data_dir(made.dir->path());
        publish_global_app_state(made.state);
        return made;
    }();
    return s;
}

class VoiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(shared_state());
        install_signed_out_session();
    }
    void TearDown() override {
        // Joins the workers while the state is still whole, instead of leaving them running into
        // the destruction of statics.
        if (auto state = shared().state) state->job_queue.close_and_join();
    }
};

// The variable exists only so that the call runs during static initialisation, before main.
// googletest owns the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new VoiceEnvironment);

}  // namespace

std::shared_ptr<AppState> shared_state() { return shared().state; }

// The new store is empty, so nobody is signed in, and the base address is on the loopback
// interface, so no request could leave the machine.
void install_signed_out_session() {
    cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
        std::make_shared<qb::test::MemoryCredentialStore>(), "http://127.0.0.1:9"));
}

WavInfo probe_wav(const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffprobe().string(),
                 "-v",
                 "error",
                 "-show_entries",
                 "stream=codec_name,sample_rate,channels:format=duration",
                 "-of",
                 "json",
                 file.string()};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    if (!out) return {};
    auto doc = nlohmann::json::parse(out->stdout_text);
    const auto& stream = doc["streams"][0];
    // ffprobe writes the sample rate and the duration as JSON strings but the channel count as a
    // number, hence the two conversions.
    return {stream.value("codec_name", ""), std::stoi(stream.value("sample_rate", "0")), stream.value("channels", 0),
            std::stod(doc["format"].value("duration", "0"))};
}

double first_sound_sec(const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    // silencedetect reports through ffmpeg's log on stderr, so the log level must stay at its
    // default. The null output throws the decoded audio away.
    spec.argv = {qb::test::system_ffmpeg().string(), "-hide_banner", "-nostats", "-i", file.string(), "-af",
                 "silencedetect=n=-40dB:d=0.02",     "-f",           "null",     "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    // -1 is more than 0.1 s from any valid word start, so the caller's comparison fails as well.
    if (!out) return -1.0;
    const auto& log = out->stderr_text;
    // The label is 15 characters long, which is the offset used below to reach the number;
    // "silence_end: " has 13.
    auto start = log.find("silence_start: ");
    if (start == std::string::npos) return 0.0;
    // Only a silence that begins the file delays the first sound.
    if (std::stod(log.substr(start + 15)) > 0.001) return 0.0;
    auto end = log.find("silence_end: ", start);
    return end == std::string::npos ? -1.0 : std::stod(log.substr(end + 13));
}

void expect_finished_voice(const VoiceResult& result, const std::string& normalized_text) {
    auto info = probe_wav(result.path);
    EXPECT_EQ(info.codec, "pcm_s16le");
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_NEAR(info.duration_sec, result.duration_sec, 0.01);
    EXPECT_GT(result.duration_sec, 0.5);

    auto words = base::split_white(normalized_text);
    // Must be fatal, because the loop indexes both lists with the same i. The text needs at least
    // one word, since front() and back() are used at the end.
    ASSERT_EQ(result.words.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(result.words[i].text, words[i]);
        EXPECT_LE(result.words[i].start, result.words[i].end) << i;
        EXPECT_LE(result.words[i].end, result.duration_sec + 1e-6) << i;
        if (i > 0) {
            EXPECT_GE(result.words[i].start, result.words[i - 1].start) << i;
        }
    }
    EXPECT_LT(result.words.back().start, result.duration_sec);
    EXPECT_NEAR(result.words.front().start, first_sound_sec(result.path), 0.1);
}

std::uint32_t stored_samples(std::string_view rate_key) {
    auto text = base::read_file(app_data_dir() / "models" / "speaking_rates.json");
    if (!text) return 0;
    // With exceptions switched off, damaged text gives a discarded value, which is not an object
    // and so ends in 0.
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    auto it = doc.is_object() ? doc.find(rate_key) : doc.end();
    // An entry is an array whose second element is the number of samples.
    return it != doc.end() ? (*it)[1].get<std::uint32_t>() : 0;
}

}  // namespace qb::voice::test
