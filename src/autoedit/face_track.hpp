// Face tracking of an AI edit's recording: where the speaker's face is over the analysed range,
// so that vertical crops, zooms and text beside or behind the head can follow it. ffmpeg decodes
// frames (1 to 15 per second, long side at most 640) into a pipe and MediaPipe's BlazeFace
// short-range detector finds the faces on the vision page of the program's headless browser
// (vision.hpp), its eye keypoints giving each face its eye line. What that detector is unsure of
// (a weak find of the whole frame, a find of its squares alone) is kept only where dlib's HOG
// frontal face detector sees the same face in the frame. dlib, with the 68-point landmark model
// for the eye line, remains as the detector a caller may choose instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "autoedit/model.hpp"
#include "base/error.hpp"
#include "json/json.hpp"

namespace qb {
struct AppState;
}

namespace qb::autoedit {

// One detected face, every coordinate a fraction of the frame, origin top left.
struct FaceBox {
    std::optional<double> eye_y;  // the eye line, when the detector placed the eyes
    double h = 0.0;
    double score = 0.0;  // detection confidence 0..1; the detector accepts from 0.5 on
    double w = 0.0;
    double x = 0.0;  // left edge
    double y = 0.0;  // top edge
    bool operator==(const FaceBox&) const = default;
};
QB_JSON_RECORD(FaceBox);

// One analysed frame.
struct FaceSample {
    std::vector<FaceBox> faces;  // in the detector's order; empty when none was found
    double t = 0.0;              // seconds from the start of the analysed file, plus the range start
    bool operator==(const FaceSample&) const = default;
};
QB_JSON_RECORD(FaceSample);

// The result of one tracking run. The JSON form lists the keys in byte order (members are
// declared in that order); a missing eye line or note is written as null.
struct FaceTrack {
    double elapsed_sec = 0.0;         // 0 in every track returned with a note
    std::uint32_t height = 0;         // the decoded picture size of the source
    std::optional<std::string> note;  // why there are no samples, or why they end early, for the user
    std::string provider;             // "mediapipe" (or "dlib") when a detector ran, "none" with a note
    std::vector<FaceSample> samples;  // frame order
    std::uint32_t width = 0;
    bool operator==(const FaceTrack&) const = default;
};
QB_JSON_RECORD(FaceTrack);

// The provider of a track the vision page made, of one dlib made, and of one returned with a note.
inline constexpr std::string_view face_provider = "mediapipe";
inline constexpr std::string_view dlib_face_provider = "dlib";
inline constexpr std::string_view no_face_provider = "none";

// Which detector finds the faces.
enum class FaceDetectorKind { mediapipe, dlib };

// Where Debian's libdlib-data puts the 68-point landmark model.
inline constexpr std::string_view default_landmark_model = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

// What else a tracking run may be given.
struct FaceTrackOptions {
    // Asked before every frame and while the vision page works; true ends the run with Cancelled
    // (ffmpeg and the browser are ended first). Called from the page threads too.
    std::function<bool()> is_cancelled;
    FaceDetectorKind detector = FaceDetectorKind::mediapipe;
    // Vision pages side by side; 0: vision_page_count().
    unsigned vision_pages = 0;
    // dlib's landmark model file; a missing or unreadable one only leaves the eye lines out.
    std::filesystem::path landmark_model = std::filesystem::path(default_landmark_model);
    // Finds the faces of one rgb24 frame of the given size, throwing std::exception when it
    // fails; empty means the chosen detector.
    std::function<std::vector<FaceBox>(std::string_view rgb, std::uint32_t width, std::uint32_t height)> detect;
};

// The frame size the detector gets from a decoded W × H: scaled down (never up) so that the long
// side is at most 640, each side at least 2 and rounded down to an even number.
std::pair<std::uint32_t, std::uint32_t> face_frame_size(std::uint32_t width, std::uint32_t height);
// The size of the copy of a W × H frame that the vision page's detector gets: scaled down (never
// up) so that the short side is 128, the side of the model's square input, each side at least 2
// and even. The page looks at the whole frame and at squares of its short side, so this is all
// its model reads; dlib confirms what it finds on the whole frame.
std::pair<std::uint32_t, std::uint32_t> page_face_frame_size(std::uint32_t width, std::uint32_t height);
// An rgb24 frame of width × height scaled to to_width × to_height by area averaging (for
// shrinking); black when `rgb` is shorter than the frame.
std::string shrink_rgb(std::string_view rgb, std::uint32_t width, std::uint32_t height, std::uint32_t to_width,
                       std::uint32_t to_height);
// The sampling rate clamped to 1..15 frames per second.
double clamp_face_fps(double fps);
// The decoder's arguments after the program name, ending in rgb24 rawvideo on "pipe:1".
std::vector<std::string> face_decoder_args(const std::filesystem::path& source, const std::optional<SourceRange>& range,
                                           double fps, std::uint32_t frame_width, std::uint32_t frame_height);

// Tracks the faces of `source` with the given ffmpeg. Errors: NotFound "Video missing: {}" for
// a path that is not a regular file, the decoded-size probe's error, Tool "FFmpeg failed to
// start: {}", Cancelled. A vision page that cannot run (no browser, a missing or damaged file of
// the page, a graph that does not start) returns a track with a note; a detector that fails (its
// page's browser exiting or its renderer crashing included, which ends the run at once) returns
// a track with a note (nothing was found) or, after some samples, the partial track whose note is
// the reason it ended early, with a warning in the log.
Result<FaceTrack> track_faces(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                              const std::optional<SourceRange>& range, double fps,
                              const FaceTrackOptions& options = {});
// The same with the ffmpeg the settings choose (its error when there is none).
Result<FaceTrack> track_faces(AppState& state, const std::filesystem::path& source,
                              const std::optional<SourceRange>& range, double fps,
                              const FaceTrackOptions& options = {});

// The speaker among the faces of one sample: of the faces scoring at least 0.5, those whose area
// is at least 0.6 of the largest; without a reference the largest of them (the later on equal
// areas), with a reference horizontal position the one whose centre is nearest to it (the
// earlier on equal distances). None when no face takes part or the largest area is not positive.
std::optional<FaceBox> pick_main_face(const FaceSample& sample, std::optional<double> reference_x = std::nullopt);

// The margin of dlib's detector as a score: 1 / (1 + e^-margin), so that the detector's own
// acceptance threshold (margin 0) reads 0.5.
double face_score_from_margin(double margin);

}  // namespace qb::autoedit
