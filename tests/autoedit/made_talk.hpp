// The made talks of the AI edit's integration tests: espeak-ng speaks a filler, a repeat, a false
// start and a 2 s pause, once per build (kept in the build folder's "test-media"). The short one
// runs over a plain picture; the minute-long one over a real face that sways in the frame, for
// runs of the whole edit; a few seconds over a head-and-shoulders photograph, for the title that
// stands behind the head, and over the same speaker before a blurred crowd, for the framing.
#pragma once

#include <vector>

#include "support/spoken_recording.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit::made_talk {

inline const std::vector<test::ScriptPart>& script() {
    static const std::vector<test::ScriptPart> parts = {
        {"Um, I think I think we should start.", 0.0},
        {"So I wanted to.", 0.0},
        {"So I wanted to show you the plan.", 2.0},
        {"It is simple and it works.", 0.0},
    };
    return parts;
}

inline const Result<test::SpokenRecording>& talk() {
    static const auto made = test::shared_spoken_recording("talk", script());
    return made;
}

// About a minute: a hesitation, "I think I think", the false start "So I wanted to." before its
// retake, a 2 s pause after it, a spoken list and a call to action.
inline const std::vector<test::ScriptPart>& long_script() {
    static const std::vector<test::ScriptPart> parts = {
        {"Um, I think I think we should talk about coffee today.", 0.0},
        {"So I wanted to.", 0.0},
        {"So I wanted to show you how we roast coffee beans at home.", 2.0},
        {"First you need three things: green beans, a hot pan, and a little patience.", 0.0},
        {"Heat the pan for about five minutes, then add the beans and keep them moving.", 0.0},
        {"Uh, after ten minutes the beans crack and turn brown.", 0.0},
        {"That first crack is the moment most people stop, and honestly, that is fine.", 0.0},
        {"If you like a darker roast, wait for the second crack, but never walk away from the pan.", 0.0},
        {"Let the beans cool on a tray for one hour.", 0.0},
        {"Store them in a jar and grind them right before you brew.", 0.0},
        {"Fresh coffee tastes sweeter, smells better, and costs less than the fancy bags in the shop.", 0.0},
        {"Try it this weekend and tell me how your first roast turned out.", 0.0},
        {"Follow for more simple kitchen projects.", 0.0},
    };
    return parts;
}

inline const Result<test::SpokenRecording>& long_talk() {
    static const auto made = test::shared_spoken_recording(
        "long-talk", long_script(), "en-us", test::RecordingFormat{.picture = test::RecordingPicture::moving_face});
    return made;
}

// A greeting and two sentences, about six seconds, at ten pictures a second (the person matte's
// cost follows the picture count). The greeting at the very start gets no kinetic text, so the
// first phrase with some is early and has a word of four to twelve letters, and the builder puts
// it behind the head.
inline const std::vector<test::ScriptPart>& head_script() {
    static const std::vector<test::ScriptPart> parts = {
        {"Hello there.", 0.0},
        {"Roasting coffee at home is simple.", 0.0},
        {"It tastes sweeter and it costs less.", 0.0},
    };
    return parts;
}

inline const Result<test::SpokenRecording>& head_talk() {
    static const auto made = test::shared_spoken_recording(
        "head-talk", head_script(), "en-us",
        test::RecordingFormat{.fps = 10, .picture = test::RecordingPicture::head_and_shoulders});
    return made;
}

// The same few seconds spoken by a sharp speaker right of the middle, in front of a blurred
// crowd, for the upright crop that must follow the speaker and not the crowd.
inline const Result<test::SpokenRecording>& crowd_talk() {
    static const auto made = test::shared_spoken_recording(
        "crowd-talk", head_script(), "en-us",
        test::RecordingFormat{.fps = 10, .picture = test::RecordingPicture::speaker_before_crowd});
    return made;
}

}  // namespace qb::autoedit::made_talk
