// Runs tests/fixtures/edit/loudness_finish.cases: the last phase of the edit builder where the
// levels of the narration, the music bed and the ambience follow the loudness the sound module
// reads with ffmpeg (a fake one in each case's folder reports the readings).
#include <gtest/gtest.h>

#include "edit/finish_description.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::edit {
namespace {

TEST(EditLoudnessFinish, Finish) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "edit" / "loudness_finish.cases",
                              test::run_finish_case);
}

}  // namespace
}  // namespace qb::edit
