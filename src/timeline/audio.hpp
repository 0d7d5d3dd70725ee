// The sound of a timeline: narration, music and effect clips on the timeline's clock, each cut
// from a file, set to a level, faded and, for music, shaped by a volume envelope.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace qb::timeline {

// What a clip is.
enum class AudioKind { voice, music, sfx };
QB_JSON_ENUM(AudioKind);

// One key of a volume envelope; its JSON form is the pair [time, gain].
struct AutomationKey {
    double time_sec = 0.0;  // on the timeline's clock, not the clip's
    double gain_db = 0.0;
    bool operator==(const AutomationKey&) const = default;
};

// One audio clip.
struct AudioClip {
    std::string id;
    AudioKind kind = AudioKind::voice;
    std::string path;
    double start = 0.0;              // seconds on the timeline's clock
    double in_sec = 0.0;             // seconds into the file
    std::optional<double> duration;  // seconds; none: to the end of the file
    double volume_db = 0.0;
    double fade_in = 0.0;                   // seconds
    double fade_out = 0.0;                  // seconds
    std::vector<AutomationKey> automation;  // in time order; linear between keys
    bool operator==(const AudioClip&) const = default;
};
QB_JSON_RECORD(AudioClip);

}  // namespace qb::timeline

namespace qb::json {

// An envelope key reads from and writes to an array of exactly two numbers.
template <>
struct Codec<timeline::AutomationKey> {
    static bool read(Reader& r, const Node& n, timeline::AutomationKey& out);
    static void write(Writer& w, const timeline::AutomationKey& v);
};

}  // namespace qb::json
