// The loudness of a clip search's source measured by the real ffmpeg on generated audio, the
// measurement's failure without ffmpeg, and the loudness file.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "clipper/energy.hpp"
#include "clipper/model.hpp"
#include "platform/platform.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::clipper {
namespace {

namespace fs = std::filesystem;

std::string energy_file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 16 kHz mono: 10 s of a 1 kHz tone at -30 dBFS, then 10 s at -10 dBFS.
fs::path make_step_audio(const fs::path& dir) {
    auto out = dir / "step.wav";
    platform::ProcessSpec spec;
    spec.argv = {test::system_ffmpeg().string(),
                 "-hide_banner",
                 "-loglevel",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "aevalsrc=if(lt(t\\,10)\\,0.0316228\\,0.316228)*sin(2*PI*1000*t):s=16000:d=20",
                 "-c:a",
                 "pcm_s16le",
                 out.string()};
    auto run = platform::run_process(spec);
    EXPECT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().display());
    return out;
}

TEST(ClipEnergy, TheLoudnessStepsBy20LuAtSecond10) {
    test::TempDir temp;
    auto audio = make_step_audio(temp.path());
    auto lufs = measure_clip_energy(test::system_ffmpeg(), audio);
    ASSERT_GE(lufs.size(), 19u);
    ASSERT_LE(lufs.size(), 21u);
    // Away from the step each half is steady.
    double quiet = lufs[5];
    double loud = lufs[15];
    EXPECT_NEAR(loud - quiet, 20.0, 1.0);
    for (std::size_t k = 1; k < 9; ++k) EXPECT_NEAR(lufs[k], quiet, 0.5) << k;
    for (std::size_t k = 12; k < 19; ++k) EXPECT_NEAR(lufs[k], loud, 0.5) << k;
    // The first second above the midpoint is second 10, give or take one.
    std::size_t first_loud = 0;
    while (first_loud < lufs.size() && lufs[first_loud] < (quiet + loud) / 2) ++first_loud;
    EXPECT_GE(first_loud, 9u);
    EXPECT_LE(first_loud, 11u);
}

TEST(ClipEnergy, WithoutFfmpegNothingIsMeasuredAndAWarningIsLogged) {
    test::TempDir temp;
    test::LogCapture log;
    auto lufs = measure_clip_energy(temp.path() / "no-ffmpeg", temp.path() / "a.wav");
    EXPECT_TRUE(lufs.empty());
    EXPECT_NE(log.text().find("clipper energy failed: "), std::string::npos) << log.text();
}

TEST(ClipEnergy, TheFileIsWrittenThroughATemporaryNameAndReadsBack) {
    test::TempDir temp;
    auto path = temp.path() / "p1" / "energy.json";
    ASSERT_TRUE(write_clip_energy(path, {-23.5, -70, -18}));
    EXPECT_EQ(energy_file_text(path), "{\n  \"lufs\": [\n    -23.5,\n    -70.0,\n    -18.0\n  ]\n}");
    EXPECT_FALSE(fs::exists(temp.path() / "p1" / "energy.json.tmp"));
    EXPECT_EQ(parse_clip_energy(energy_file_text(path))->lufs, (std::vector<double>{-23.5, -70, -18}));
    ASSERT_TRUE(write_clip_energy(path, {}));
    EXPECT_EQ(energy_file_text(path), "{\n  \"lufs\": []\n}");

    // A folder in the temporary file's place: the write fails and the earlier file stays.
    fs::create_directories(temp.path() / "p1" / "energy.json.tmp" / "in-the-way");
    auto failed = write_clip_energy(path, {-1});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_EQ(energy_file_text(path), "{\n  \"lufs\": []\n}");
}

}  // namespace
}  // namespace qb::clipper
