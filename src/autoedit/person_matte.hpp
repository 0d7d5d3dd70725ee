// The person matte of the AI edit: for one time range of the recording, a grey video of the
// source's shape in which white marks the speaker and black the background, so that text can sit
// behind the head. ffmpeg decodes the column around the speaker into a pipe, the portrait matting
// model (fetched once from the model hub and checked against the pinned digest) mattes each frame
// in process, and a libx264 child encodes the grey frames. Every reason not to make a matte is
// one sentence for the job's log; the edit then goes on without text behind the head.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb::autoedit {

// The file name of the matting model in the models folder, and of it while it downloads.
inline constexpr std::string_view matte_model_file_name = "modnet-photographic.onnx";
inline constexpr std::string_view matte_model_download_name = "modnet-photographic.onnx.download";

// The matting model this build accepts: its exact size, its SHA-256 (64 lower-case hex digits)
// and its path on the model hub. An empty digest or path: the model is never downloaded.
struct MatteModelPin {
    std::uint64_t size = 0;
    std::string sha256;
    std::string hub_path;
};
// The build's own pin (set when the program is built).
MatteModelPin pinned_matte_model();
// The pin in force: the build's, unless a test replaced it.
MatteModelPin matte_model_pin();

// The models folder: "models" in the shared state's data folder; before the state is set up,
// "models" in the folder named after the application in $APPDATA; without that variable,
// "quillbay-models" in the system's temporary folder.
std::filesystem::path matte_models_dir();

// True when `path` is a regular file (not a link) of exactly the pinned size whose SHA-256 is the
// pinned digest; false otherwise, read errors included.
bool verify_matte_model(const std::filesystem::path& path);

// The verified model file, downloaded first when it is missing or wrong. One process-wide lock
// is held throughout, so two first runs download once and the second finds the verified file.
// None when it cannot be had; the reason has then been passed to `log`.
std::optional<std::filesystem::path> obtain_matte_model(const std::function<void(std::string_view)>& log);

// The successful result of segment_person_matte.
struct PersonMatte {
    std::filesystem::path path;  // the output video given by the caller
    std::uint64_t frames = 0;    // frames written, at least 1
    double elapsed_sec = 0.0;    // seconds the call took
};

// The pixel layout of a matte: the full grey frame and the column around the speaker.
struct MatteLayout {
    std::uint32_t full_width = 2;
    std::uint32_t full_height = 2;
    std::uint32_t x = 0;              // the column's left edge, even
    std::uint32_t column_width = 64;  // at least 64 (or the whole frame), even
};
// The layout for a decoded W0 × H0 source and column edges `left` and `right` as fractions of
// the frame width (clamped to 0..1).
MatteLayout person_matte_layout(std::uint32_t source_width, std::uint32_t source_height, double left, double right);

// The output path with its extension replaced by "part.mp4" (clip.mp4 → clip.part.mp4).
std::filesystem::path person_matte_part_path(const std::filesystem::path& output);

// What segment_person_matte works on.
struct PersonMatteRequest {
    std::filesystem::path ffmpeg;
    std::filesystem::path source;
    double start = 0.0;  // source seconds
    double end = 0.0;
    double fps = 25.0;
    double left = 0.0;  // the speaker column, fractions of the frame width
    double right = 1.0;
    std::filesystem::path output;
    std::function<bool()> is_cancelled;
    std::function<void(std::string_view)> log;
};

// Makes the matte video of the request's range: SW × SH grey frames (H.264 in the container its
// name implies) with the matte in the column and black elsewhere, written as the part file and
// renamed when complete. None: no matte this time, the reason passed to `log`. Errors: NotFound
// "Video missing: {}", the picture size probe's error, Io for the output folder or the rename,
// Tool "FFmpeg failed to start: {}", Cancelled (checked before every frame; no part file, no
// output and no child is left).
Result<std::optional<PersonMatte>> segment_person_matte(const PersonMatteRequest& request);

// Sentences passed to the log.
inline constexpr std::string_view matte_download_note =
    "Person mask: downloading the MODNet model (25 MB, one-time) \xE2\x80\xA6";
inline constexpr std::string_view matte_download_failed =
    "Person mask: could not download the model \xE2\x80\x93 text behind the head will not be used.";
// "Person mask failed ({}) – text behind the head will not be used." with the reason.
std::string person_matte_failed(std::string_view reason);

namespace test_seam {
// Replaces the pin in force (none: the build's own again).
void set_matte_model_pin(std::optional<MatteModelPin> pin);
// Replaces the models folder (none: the usual one again).
void set_matte_models_dir(std::optional<std::filesystem::path> dir);
// Forgets the verified model path.
void forget_matte_model();
}  // namespace test_seam

}  // namespace qb::autoedit
