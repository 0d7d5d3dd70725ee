// The made talk of the AI edit's integration tests: espeak-ng speaks a filler, a repeat, a false
// start and a 2 s pause, once per test program.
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
    static test::TempDir dir;
    static const auto made = test::make_spoken_recording(dir.path(), "talk", script());
    return made;
}

}  // namespace qb::autoedit::made_talk
