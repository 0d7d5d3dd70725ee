// The documentary-story profile ("Tarn"): the fixed writing and editing rules of the video types
// `documentary` and `story`. The script side gives the writer its rules block and checks the
// finished narration; the look side gives the shot planner its edit direction, the two profile
// palettes with their graphics themes, the camera substitution and the hero-object clean-up;
// the edit side finds the climax, the fast scenes and the climax montage and limits the
// transitions. The glue compressor of the final mix lives here too, for every mix.
// Every operation answers neutrally (empty text, empty list, the input unchanged) for other
// types, so callers may call them unconditionally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "timeline/transition.hpp"

namespace qb::profiles {

// True exactly for the two types the profile applies to: "documentary" and "story".
bool is_tarn_video_type(std::string_view video_type);

// ---------------------------------------------------------------------------------------------
// Script rules and checks

// The rules block the script writer adds to its prompt for the two profile types (a heading
// and seven rule lines, no trailing line feed), with the escalation and re-hook word positions
// computed from the target length and speaking rate; the empty text for every other type.
std::string profile_script_rules_prompt(std::string_view video_type, double target_seconds, double words_per_second);

// The findings of the code check of a finished narration, in the order S3, S4, S5, S8; empty for
// other types and for narrations of fewer than 30 words.
std::vector<std::string> check_script_style_rules(std::string_view video_type,
                                                  const std::vector<std::string>& section_texts,
                                                  double words_per_second);

// The sentences of `text`, each trimmed and keeping its end mark; a full stop right after a
// digit never ends a sentence, so dates and decimals stay whole.
std::vector<std::string> split_sentences(std::string_view text);

// The five-character stem under which a word counts as a possible hero object; none for short
// words, stop words and words holding a digit.
std::optional<std::string> hero_stem(std::string_view word);

// ---------------------------------------------------------------------------------------------
// Edit direction, look and sound

// The night palette of the profile.
inline constexpr std::string_view tarn_blue_palette = "tarnblue";
// The day palette of the profile.
inline constexpr std::string_view tarn_paper_palette = "tarnpaper";

// The edit-direction block of the shot planner's prompt, naming the production's hero object;
// the empty text for other types.
std::string hero_object_prompt(std::string_view video_type, std::string_view hero_object);

// "tarnblue" or "tarnpaper" for the two profile types, chosen from the style bible's light and
// palette texts; the empty text for other types.
std::string profile_palette_variant(std::string_view video_type, std::string_view light, std::string_view palette);

// The graphics theme (an object of `bg`, `ink`, `accent`, `accent2`, `paper`, `font`, `house`)
// of a profile palette, with `accent` when it looks like "#RRGGBB"; none for any other name.
std::optional<json::Any> profile_palette_theme(std::string_view palette_name,
                                               const std::optional<std::string>& accent);

// The camera move a shot uses: the profile never dolly-zooms and pushes in instead.
std::string profile_camera_move(std::string_view video_type, std::string_view camera);

// The key noun of a hero-object phrase ("a rusty tamping iron with a pointed tip" gives
// "iron"); the empty text when no word qualifies.
std::string hero_key_word(std::string_view hero_object);

// Whether `text` names `word` (a lower-case word) as a whole token or with a plural "s"/"es".
bool mentions_word(std::string_view text, std::string_view word);

// Whether any run of letters and digits of `text` begins with one of `words` (each trimmed and
// lower-cased; words shorter than three characters are ignored).
bool mentions_any_word(std::string_view text, const std::vector<std::string>& words);

// A shot's picture description without the clauses that put the hero object into it; none when
// the description does not name the object, names it in its first clause, or nothing changes.
std::optional<std::string> strip_hero_object(std::string_view shot_text, std::string_view hero_object);

// The ffmpeg audio filter that glues a mix whose loudness range (LU) is wide; none for a range
// that is not finite or at most 5.3 LU.
std::optional<std::string> mix_glue_compressor(double loudness_range);

// ---------------------------------------------------------------------------------------------
// Edit pacing and transitions

// The climax scene: the most intense strong scene (intensity 0.7 and up) in the second half,
// never the first scene; among equals the later one. Lengths are seconds in storyboard order.
std::optional<std::size_t> climax_scene(const std::vector<double>& lengths, const std::vector<double>& intensities);

// One flag per length: the scene is fast when it starts within the first 5 s (the hook) or in
// the 8 s before the climax scene (the burst).
std::vector<bool> fast_scene_flags(const std::vector<double>& lengths, const std::vector<double>& intensities);

// The scenes of the climax montage: the first longest run of fast scenes of at most 2 s that
// start at or after 5 s and before the climax; empty when that run has fewer than four scenes.
std::vector<std::size_t> climax_burst_scenes(const std::vector<double>& lengths,
                                             const std::vector<double>& intensities);

// What the transition limiter has let through so far in one timeline build; all zero at the
// start of each build.
struct TransitionCounts {
    std::uint32_t zoom_throughs = 0;
    std::uint32_t dissolves = 0;
    std::uint32_t fades_to_black = 0;
    std::uint32_t non_cuts = 0;
    bool operator==(const TransitionCounts&) const = default;
};

// The transition into one scene after the edit builder proposed one: hard cuts in fast scenes,
// the story's single dissolve and fade and two zoom-throughs, and at most 15 % non-cuts (at
// least one); a transition touching a blackout scene is kept. `transition_count` is the number
// of scenes minus one; `counts` is updated with what was let through.
timeline::TransitionKind profile_transition_limit(std::string_view video_type, timeline::TransitionKind proposed,
                                                  bool fast_scene, bool touches_blackout,
                                                  std::uint32_t transition_count, TransitionCounts& counts);

}  // namespace qb::profiles
