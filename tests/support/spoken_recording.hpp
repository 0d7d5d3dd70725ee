// A made recording of speech for transcription tests: libespeak-ng speaks a script part by part
// (its word events give every word's time), silences go between the parts, and ffmpeg muxes a
// plain picture with the speech into a video. It gives the files and the timed words.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "timeline/word_timing.hpp"

namespace qb::test {

// One part of a script: speech, then a silence of `pause_after_sec`; `gain_db` changes the
// speech's level (ffmpeg's volume filter on that stretch).
struct ScriptPart {
    std::string text;
    double pause_after_sec = 0.0;
    double gain_db = 0.0;
};

// What the video shows under the speech.
enum class RecordingPicture {
    // A plain 320 x 180 blue picture.
    plain,
    // A 1280 x 720 blue ground with a real face (Debian's opencv-doc photograph) 240 pixels high
    // that sways slowly a little left and right in the upper half.
    moving_face,
    // A 1920 x 1080 head-and-shoulders picture: the same face 708 pixels high (the detector's
    // box about 0.4 of the picture), the top of its box about 0.7 boxes below the picture's
    // top, drifting slowly sideways and a little up and down.
    talking_head,
    // A 640 x 360 dark ground with a head-and-shoulders photograph (hair, face, shirt) 200
    // pixels high (162 wide) standing on its bottom edge in the middle, swaying a little
    // sideways and up and down.
    head_and_shoulders,
    // A 640 x 360 street photograph with a row of heads across it, all out of focus (the crowd,
    // faces about 60 pixels wide), and in front of it, right of the middle, the sharp
    // head-and-shoulders photograph 240 pixels high (its face about 96 pixels) standing on the
    // bottom edge and swaying a little sideways.
    speaker_before_crowd,
};

// How the video is made. The default is an MP4 with AAC speech at 25 pictures a second; a long
// recording is made far sooner as Matroska with PCM speech over one picture a second.
struct RecordingFormat {
    int fps = 25;
    bool pcm_in_matroska = false;
    RecordingPicture picture = RecordingPicture::plain;
};

// A silence of this long: the time from its first to its last second of quiet.
struct SilenceSpan {
    double from = 0.0;
    double to = 0.0;
};

struct SpokenRecording {
    // H.264 picture and the speech (AAC, or PCM in Matroska), in `dir`.
    std::filesystem::path video;
    // The speech alone as 16 kHz mono 16-bit PCM with a 44-byte header.
    std::filesystem::path wav16;
    // Every white-space word of the script with its time in seconds of the recording.
    std::vector<timeline::WordTiming> words;
    // The pauses between parts.
    std::vector<SilenceSpan> pauses;
    double duration = 0.0;
};

// Speaks the script with the espeak-ng voice given ("en-us") into "<stem>.mp4" (or ".mkv") and
// "<stem>.wav".
Result<SpokenRecording> make_spoken_recording(const std::filesystem::path& dir, std::string_view stem,
                                              const std::vector<ScriptPart>& script, std::string_view voice = "en-us",
                                              RecordingFormat format = {});

// The same recording, made once per build: ctest runs every case in a process of its own, and the
// making (speech, levels, muxing) would otherwise be paid by each. It is kept in the build
// folder's "test-media", in a folder named by a digest of everything that shapes it, made under
// a private name and renamed into place whole, so a reader never sees half a recording. Its files
// are shared by every test of the build: read them, never change them.
Result<SpokenRecording> shared_spoken_recording(std::string_view stem, const std::vector<ScriptPart>& script,
                                                std::string_view voice = "en-us", RecordingFormat format = {});

}  // namespace qb::test
