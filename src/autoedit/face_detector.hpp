// The face detector behind track_faces: dlib's HOG frontal face detector with the 68-point
// landmark model for the eye line. dlib's headers stay inside face_detector.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "autoedit/face_track.hpp"

namespace qb::autoedit {

// One detector for one run; not shared between threads.
class FaceDetector {
public:
    // Without a readable landmark model at `landmark_model` the faces carry no eye line. The
    // model is read once per process and path.
    explicit FaceDetector(const std::filesystem::path& landmark_model);
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // The faces in one rgb24 frame of `width` × `height`, in the detector's order, coordinates
    // as fractions of the frame rounded to four decimals and the score to three. Throws on a
    // failure inside the detector (std::exception).
    std::vector<FaceBox> detect(std::string_view rgb, std::uint32_t width, std::uint32_t height);

    // Whether dlib sees the face a candidate box (fractions of the rgb24 frame) marks: it looks
    // at a square of about two and a half times the box around it, scaled so that the box is
    // twice its detection window, and answers true when a face found there has its centre inside
    // the box and a width of half to twice the box's. Throws as detect does.
    bool confirms(std::string_view rgb, std::uint32_t width, std::uint32_t height, const FaceBox& candidate);

    // True when the landmark model was read.
    bool has_landmarks() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qb::autoedit
