// The person matte of the AI edit: for one time range of the recording, a grey video of the
// source's shape in which white marks the speaker and black the background, so that text can sit
// behind the head. ffmpeg decodes the column around the speaker into a pipe, MediaPipe's selfie
// segmenter on the vision page (vision.hpp) gives the person probability of about ten frames a
// second (the frames between blend the two nearest), each frame is finished in process
// (matte_net.hpp) and a libx264 child encodes the grey frames. The model is
// the packaged file, checked against its pinned digest; nothing is downloaded. Every reason not
// to make a matte is one sentence for the job's log; the edit then goes on without text behind
// the head.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "autoedit/vision.hpp"
#include "base/error.hpp"

namespace qb::autoedit {

// A packaged segmentation model this build accepts: its file name, exact size and SHA-256 (64
// lower-case hex digits).
struct MatteModelPin {
    std::string_view file_name;
    std::uint64_t size = 0;
    std::string_view sha256;
};
// The pins of the square (256 × 256) and the landscape (256 × 144) selfie segmenter, taken from
// the vision page's manifest.
std::span<const MatteModelPin> matte_model_pins();

// True when `path` is a regular file (not a link) whose name is a pinned model's, of exactly its
// size and with its SHA-256; false otherwise, read errors included.
bool verify_matte_model(const std::filesystem::path& path);

// The checked model file in the vision folder `dir`: the landscape model for a column wider than
// tall, else the square one. A path once checked is only looked at again while it is still a
// regular file. None when it is missing or damaged.
std::optional<std::filesystem::path> obtain_matte_model(const std::filesystem::path& dir, bool landscape);

// How many frames of a source at `fps` share one segmented key: the segmenter sees about ten
// frames a second (every frame of a source at 10 or fewer), the frames between two keys get the
// blend of both keys' probabilities.
std::size_t matte_key_interval(double fps);
// Whether two keys' person probabilities (one byte a pixel, of one size) differ by more than a
// speaker's small move, so that the frames between them are segmented too: more than 5 % of the
// pixels either calls the person (over 127) changed by more than 64. Different sizes differ.
bool matte_keys_differ(std::string_view first, std::string_view second);
// The probabilities between two keys at `share` (0: the first, 1: the second), byte by byte,
// rounded.
std::string blend_matte_keys(std::string_view first, std::string_view second, double share);

// Whether a column is matted with the landscape model.
bool matte_column_is_landscape(std::uint32_t width, std::uint32_t height);

// The vision session the mattes of one build step share: opened by the first matte that needs
// one and reused by the others (their columns share one shape).
struct MatteVision {
    std::unique_ptr<VisionSession> session;
    bool landscape = false;
};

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
    // The session to use and keep; null: the call opens one of its own.
    MatteVision* vision = nullptr;
    // Vision pages side by side when a session is opened; 0: vision_page_count().
    unsigned vision_pages = 0;
};

// Makes the matte video of the request's range: SW × SH grey frames (H.264 in the container its
// name implies) with the matte in the column and black elsewhere, written as the part file and
// renamed when complete. None: no matte this time (no browser, no model, a segmenter that does
// not start or fails, an encoder that fails), the reason passed to `log`. Errors: NotFound
// "Video missing: {}", the picture size probe's error, Io for the output folder or the rename,
// Tool "FFmpeg failed to start: {}", Cancelled (checked before every frame; no part file, no
// output and no child is left).
Result<std::optional<PersonMatte>> segment_person_matte(const PersonMatteRequest& request);

// Sentences passed to the log.
inline constexpr std::string_view matte_no_browser =
    "Person mask: Chromium was not found \xE2\x80\x93 text behind the head will not be used.";
inline constexpr std::string_view matte_model_missing =
    "Person mask: the segmentation model is missing or damaged (reinstall ORVANTE) \xE2\x80\x93 text behind the "
    "head will not be used.";
// "Person mask: the browser did not start ({}) – text behind the head will not be used."
std::string person_matte_no_start(std::string_view reason);
// "Person mask failed ({}) – text behind the head will not be used." with the reason.
std::string person_matte_failed(std::string_view reason);

namespace test_seam {
// Forgets the checked model path.
void forget_matte_model();
}  // namespace test_seam

}  // namespace qb::autoedit
