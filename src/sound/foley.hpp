// Foley: matching the built-in sound library against the texts of storyboard scenes, choosing a
// library ambience for a scene, and planning the library's hits on a timeline (on the spoken
// word, on a flash in the footage or at the start of a scene), with their levels set against
// the narration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "production/storyboard.hpp"
#include "sound/sfx.hpp"
#include "sound/sound.hpp"
#include "timeline/audio.hpp"

namespace qb::sound {

// ---------------------------------------------------------------------------------------------
// Text matching

// " " + every letter or digit of `text` (any script) in full lower case, every other character a
// space + " ". Runs of spaces stay.
std::string foley_normalize(std::string_view text);

// Whether `word` occurs in the normalised `text`: at the start of a word (a prefix), or as a
// whole word when it begins with "=" (which is dropped) or ends with a space. The word is
// normalised too, so "ship's horn" is sought as "ship s horn"; several words match as a phrase.
bool foley_has_word(std::string_view text, std::string_view word);

// What one scene offers for matching.
struct FoleyMatch {
    std::string narration;                   // normalised
    std::string visual;                      // normalised: shot, inserts, visual, queries, sfx names
    std::optional<std::int32_t> story_year;  // the earliest year the story mentions
    double intensity = 0.0;
    bool operator==(const FoleyMatch&) const = default;
};

// The scene's normalised texts; `story_year` stays empty (callers fill it in).
FoleyMatch foley_match_text(const production::StoryScene& scene);

// The smallest four-digit number from 1000 to 2100 in the scenes' narration, visual text and
// shot description; nothing when there is none.
std::optional<std::int32_t> earliest_story_year(std::span<const production::StoryScene> scenes);

// Whether a normalised text speaks of an explosion (its own list of 21 words).
bool explosion_keywords(std::string_view text);

// How well a library sound fits one scene.
struct WordHits {
    double score = 0.0;          // 0: it does not fit
    bool narration_hit = false;  // a keyword was found in the narration
    bool operator==(const WordHits&) const = default;
};
WordHits foley_word_hits(const Entry& sound, const FoleyMatch& match);

// The best library ambience for the scene at `index` that `accept` takes (by name), or nothing.
std::optional<std::string> pick_library_sound(std::span<const production::StoryScene> scenes, std::size_t index,
                                              const std::function<bool(std::string_view)>& accept);
// The same over the library given.
std::optional<std::string> pick_library_sound(std::span<const Entry> library,
                                              std::span<const production::StoryScene> scenes, std::size_t index,
                                              const std::function<bool(std::string_view)>& accept);

// ---------------------------------------------------------------------------------------------
// Cue planning

// One sound-effect clip already on the timeline.
struct ExistingSfx {
    double start = 0.0;
    std::string id;
};

// What the edit builder knows of one timeline when it asks for foley.
struct FoleyPlanInput {
    std::optional<double> reference_lufs;  // the narration's reference loudness
    bool has_silence = false;              // the edit has a cut to silence ...
    double silence_start = 0.0;            // ... from here ...
    double silence_end = 0.0;              // ... to here (timeline seconds)
    std::vector<production::StoryScene> scenes;
    std::vector<double> scene_starts;
    std::vector<double> voice_offsets;  // a missing entry counts as 0
    std::vector<SfxFile> sounds;        // every available sound file, by name
    std::vector<ExistingSfx> existing_sfx;
    std::vector<std::optional<double>> visual_peaks;  // per scene, the time of a flash
    double total_duration = 0.0;
    double sfx_density = 0.0;
};

// The cues, the clips they replace, and the lines for the job log.
struct FoleyPlan {
    std::vector<timeline::AudioClip> clips;
    std::vector<std::string> remove_clip_ids;
    std::vector<std::string> log;
};

// At most one library hit per scene and ten per video, placed and levelled. Never fails.
FoleyPlan plan_foley_cues(const FoleyPlanInput& input);
// The same over the library given.
FoleyPlan plan_foley_cues(std::span<const Entry> library, const FoleyPlanInput& input);

// The loudness of the loudest 400 ms (stepped by 100 ms) of the samples, LUFS: BS.1770
// K-weighting with its 48 kHz coefficients, the mono signal counted as two channels.
double momentary_peak_of(const WavSamples& wav);
// The same of a WAV file, measured once per path and process; nothing for a file that cannot be
// read.
std::optional<double> momentary_peak_loudness(const std::filesystem::path& path);

}  // namespace qb::sound
