// The rendered finals of the review, repair and fix tests: two small real videos (270x480 with
// sound, 1 s and 2 s, so that a report's length tells which one was measured) made once per
// build, copied wherever a test's render writes or a production's final lies, so that the
// quality check measures a real file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"

namespace qb::pipeline::test_support {

inline constexpr std::string_view flashing_picture =
    "color=c=gray:size=270x480:rate=25:duration=6,"
    "drawbox=x=0:y=0:w=270:h=240:color=white:t=fill:enable='between(t,2.27,2.35)'";

// A 2 s grey clip whose upper half flashes white for two frames at 0.28 s (an even change of the
// whole frame would read as a fade): a scene that shows it from its start flashes 0.28 s after
// the scene begins, even framed closer.
inline constexpr std::string_view flashing_clip_picture =
    "color=c=gray:size=270x480:rate=25:duration=2,"
    "drawbox=x=0:y=0:w=270:h=240:color=white:t=fill:enable='between(t,0.27,0.35)'";

// The first final lasts 1 s, a re-render 2 s; the flashing one is 6 s of grey whose upper half
// flashes white for two frames at 2.28 s; the flashing clip is the scene material above.
enum class FinalVideo { first, rerender, flashing, flashing_clip };

inline Result<std::filesystem::path> small_final_video(FinalVideo which) {
    auto folder = TRY(qb::test::shared_media_folder(
        "pipeline-final",
        "first.mp4 1 s, rerender.mp4 2 s: 270x480 25 fps h264 aac tone; flashing.mp4 " + std::string(flashing_picture) +
            "; flashing-clip.mp4 " + std::string(flashing_clip_picture),
        [](const std::filesystem::path& own) -> Status {
            TRY(qb::test::make_video(own, "first.mp4", {.duration_sec = 1.0, .width = 270, .height = 480}));
            TRY(qb::test::make_video(own, "rerender.mp4", {.duration_sec = 2.0, .width = 270, .height = 480}));
            for (auto [picture, name] :
                 {std::pair{flashing_picture, "flashing.mp4"}, std::pair{flashing_clip_picture, "flashing-clip.mp4"}}) {
                auto out = TRY(platform::run_process(
                    {.argv = {qb::test::system_ffmpeg().string(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                              "-i", std::string(picture), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                              "yuv420p", (own / name).string()}},
                    std::chrono::seconds(120)));
                if (!out.exit.success())
                    return fail(AppError::tool(std::string("making ") + name + " failed: " + out.stderr_text));
            }
            return {};
        }));
    switch (which) {
        case FinalVideo::first: return folder / "first.mp4";
        case FinalVideo::rerender: return folder / "rerender.mp4";
        case FinalVideo::flashing: return folder / "flashing.mp4";
        case FinalVideo::flashing_clip: break;
    }
    return folder / "flashing-clip.mp4";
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
