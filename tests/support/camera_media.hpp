// Recordings shaped like what users bring: real photographs (Debian's opencv-doc pictures) with a
// real face over them and the made talk's espeak-ng speech, in the sizes, frame rates, codecs,
// containers and audio layouts that cameras, phones and editors write, including a phone video
// whose picture is stored sideways with a rotation in its display matrix. Each file is made once
// per build from its recipe (see shared_media_folder) and is shared: read it, never change it.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace qb::test {

// What the picture shows over the photograph of a street.
enum class CameraScene {
    // One face, still, in the upper middle.
    face,
    // Two faces side by side.
    two_faces,
    // One face that slides out of the frame to the right after a third of the recording.
    face_leaving,
    // The street alone.
    no_face,
};

// The codecs and container of a made recording, by the name's extension: ".mp4", ".mov", ".mkv"
// or ".webm"; ".m4a" makes a file of sound alone.
enum class CameraCodec { h264, hevc, vp9, mpeg4, prores };

struct CameraMediaSpec {
    std::string name = "camera.mp4";
    // The displayed picture size; a rotated file stores it the other way round.
    int width = 320;
    int height = 180;
    int fps = 25;
    // Whole pictures come at `fps` for the first second and at a third of it afterwards.
    bool variable_fps = false;
    // 90 or 270: the picture is stored turned a quarter and the display matrix turns it upright.
    int rotation = 0;
    CameraCodec codec = CameraCodec::h264;
    CameraScene scene = CameraScene::face;
    // 0 leaves the audio track out.
    int audio_rate = 48000;
    int audio_channels = 1;
    // The first `duration` seconds of the speech with its picture; 0 takes the whole talk, and
    // more than the talk pads it with silence (over the still street).
    double duration = 0.0;
};

// The recording `spec` describes, with `speech` (a WAV of a made recording in the build's shared
// media, whose folder name is a digest of what it holds) as its sound; the path of the file in
// the build's shared media.
Result<std::filesystem::path> shared_camera_media(const std::filesystem::path& speech, const CameraMediaSpec& spec);

}  // namespace qb::test
