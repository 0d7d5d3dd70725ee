// The rendered finals of the review, repair and fix tests: two small real videos (270x480 with
// sound, 1 s and 2 s, so that a report's length tells which one was measured) made once per
// build, copied wherever a test's render writes or a production's final lies, so that the
// quality check measures a real file.
#pragma once

#include <filesystem>
#include <system_error>

#include "base/error.hpp"
#include "support/media_maker.hpp"

namespace qb::pipeline::test_support {

// The first final lasts 1 s, a re-render 2 s.
enum class FinalVideo { first, rerender };

inline Result<std::filesystem::path> small_final_video(FinalVideo which) {
    auto folder = TRY(qb::test::shared_media_folder(
        "pipeline-final", "first.mp4 1 s, rerender.mp4 2 s: 270x480 25 fps h264 aac tone",
        [](const std::filesystem::path& own) -> Status {
            TRY(qb::test::make_video(own, "first.mp4", {.duration_sec = 1.0, .width = 270, .height = 480}));
            TRY(qb::test::make_video(own, "rerender.mp4", {.duration_sec = 2.0, .width = 270, .height = 480}));
            return {};
        }));
    return folder / (which == FinalVideo::first ? "first.mp4" : "rerender.mp4");
}

// Puts a copy of one of the small finals at `to`, replacing what is there.
inline Status place_final_video(const std::filesystem::path& to, FinalVideo which = FinalVideo::first) {
    auto video = TRY(small_final_video(which));
    std::error_code ec;
    std::filesystem::copy_file(video, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail(AppError::io("Copying the test video failed: " + ec.message()));
    return {};
}

}  // namespace qb::pipeline::test_support
