// Film mode: the planned scenes of a film-style production turned into motion components, scene
// by scene and without an AI call. A still becomes a moving 2.5-D plate (`cinematicPlate`) with
// its camera move, depth, grade and title lines, and in longer scenes detail cuts onto the
// scene's further pictures; planned graphics are checked against the script's numbers and
// cleaned of hedging phrases; fixed rules add place and name titles, an inset map, a callout and
// an atmosphere layer. Finishing passes over the whole plan replace portraits without a picture,
// give full-screen graphics a backdrop and stamp language and variant props. The theme props of
// every component come from the style bible. The scene-picture helpers of the assets and edit
// stages live here too. Nothing here writes a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "cinematic/style_bible.hpp"
#include "imagegen/image_index.hpp"
#include "json/json.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"

namespace qb::cinematic {

// One line of progress for the job's log.
using FilmLog = std::function<void(std::string_view line)>;

// The motion plan of one scene: its key ("{scene id}|graphic" when a component makes the scene's
// main picture, "{scene id}|footage" otherwise) and its components in the order they were added.
struct FilmScenePlan {
    std::string key;
    std::vector<production::ComponentSpec> components;
    bool operator==(const FilmScenePlan&) const = default;
};

// The first catalogue entry that is an object whose "name" is `name`; null when there is none.
const nlohmann::json* find_catalog_entry(std::span<const json::Any> catalogue, std::string_view name);

// ---------------------------------------------------------------- motion and effects

// The props of a scene's moving picture: image, move, focus, fx, grade, reveal ("focus" only with
// `first_scene`), depthMode "soft" and intensity (0.6 when the shot brief names a person or a thin
// upright thing as a whole word, else 0.85), trimmed to what the entry declares, with the
// overlay text as title or kicker.
nlohmann::json plan_motion_and_fx(const nlohmann::json& plate_entry, const production::StoryScene& scene,
                                  const StyleBible& bible, bool first_scene);

// ---------------------------------------------------------------- theme

// Red, green and blue, each 0 to 1.
struct Rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    bool operator==(const Rgb&) const = default;
};

// A colour text read as one unsigned 32-bit hexadecimal number after every leading "#" (an
// optional "+", no length rule: "#abc" is 0x000ABC); none for anything else.
std::optional<Rgb> parse_hex_rgb(std::string_view text);

// One parsable palette colour: its text as written, luminance (no gamma) and saturation.
struct ColorStats {
    std::string text;
    double luminance = 0.0;
    double saturation = 0.0;
};
std::vector<ColorStats> palette_color_stats(std::span<const std::string> palette);

// The colour moved to `target` luminance (darkening only when `darken`, else lightening only),
// as "#RRGGBB" in upper case; a text that is no colour comes back unchanged.
std::string shift_to_luminance(std::string_view color, double luminance, double target, bool darken);

// The theme object of the components: the documentary-story profile's own theme for its two
// looks, else bg, ink, accent, accent2, paper and font from the palette (font alone with fewer
// than two colours).
nlohmann::json component_theme(const StyleBible& bible);

// Writes the theme props (`__theme`, `__lang`, `__look`, `__palette`, `__font`, `__medium`,
// `__grade`, and `style` for components with both actors and events) into `props`; null props
// become an object first.
void apply_theme_props(nlohmann::json& props, const StyleBible& bible);

// ---------------------------------------------------------------- detail cuts

// The leading run of `extras` that are stills on an existing regular file (no folder, no link).
std::vector<production::SceneAsset> usable_extra_pictures(std::span<const production::SceneAsset> extras);

// How many shots a moving picture of `length` seconds gets with `usable` further pictures.
std::size_t detail_shot_count(double length, double max_hold_sec, std::size_t usable);

// The cut times of `shots` shots over `length` seconds, each at least `min_shot` from the last
// and from the end, snapped 0.1 s before a word start within 0.9 s of its weighted target.
std::vector<double> detail_cut_times(double min_shot, double length, std::size_t shots,
                                     std::span<const double> word_starts);

// Adds the `shots` list of detail cuts to the plate's props; answers the number of cuts.
std::size_t plan_detail_cuts(const nlohmann::json& plate_entry, const production::StoryScene& scene, double length,
                             const profiles::VideoTypeDirection& format, nlohmann::json& props);

// ---------------------------------------------------------------- checks and finishing passes

// A component of `name` with `props` checked against its catalogue entry, starting at 0 and
// lasting the scene (to its end with `fill`); the error text of the first violation otherwise.
tl::expected<production::ComponentSpec, std::string> validate_planned_component(const nlohmann::json& entry,
                                                                                std::string_view name,
                                                                                nlohmann::json props, double scene_sec,
                                                                                std::size_t word_count, bool fill);

// Whether the plate's entry declares text props `title` and `kicker`.
bool plate_takes_titles(const nlohmann::json& plate_entry);

// The leading ASCII letters of the trimmed text, lower-cased, when they are exactly two; else "en".
std::string language_code_of(std::string_view text);

// Whether `path` names an existing regular file that is not a symbolic link.
bool is_plain_picture_file(const std::string& path);

// The scene that can lend its still to scene `index`: earlier scenes first (nearest first), then
// later ones; it has a plan without graphic and a still on a plain file.
std::optional<std::size_t> find_donor_scene(std::span<const production::StoryScene> scenes, std::size_t index);

// Per entry, the path of a usable AI still of its scene ("footage" entries and entries led by a
// plate only).
std::vector<std::optional<std::string>> scene_ai_pictures(std::span<const FilmScenePlan> entries,
                                                          std::span<const imagegen::AiImage> images);

// The picture of the nearest other entry, earlier ones first.
std::optional<std::string> nearest_scene_picture(std::span<const std::optional<std::string>> pictures,
                                                 std::size_t index);

// Portraits without a picture become a moving picture of a donor still with the name.
void replace_missing_portraits(std::vector<FilmScenePlan>& entries, const production::Production& production,
                               std::span<const json::Any> catalogue, const StyleBible& bible, const FilmLog& log);

// Full-screen graphics (by the catalogue's layout hints) of graphic entries get the nearest
// scene's AI still as `__backdrop`.
void add_backdrops(std::vector<FilmScenePlan>& entries, std::span<const imagegen::AiImage> images,
                   std::span<const json::Any> catalogue);

// The base of the variant numbers of a production id: h = h x 31 + byte (wrapping), mod 7.
std::uint32_t variant_base(std::string_view production_id);

// Every component gets `__locale` (the language code) and `__variant` (base + its name's count).
void stamp_locale_and_variant(std::vector<FilmScenePlan>& entries, const production::Production& production);

// ---------------------------------------------------------------- film mode

// Whether the lower-cased text holds one of the eight hedging phrases.
bool has_hedge_words(std::string_view text);

// Removes hedged texts from lists and objects, at any depth; the value itself is left alone.
void strip_hedged_texts(nlohmann::json& value);

// What film mode reads besides the production: the production's AI images and the picture
// filling of the planned components (skipped when empty).
struct FilmModeServices {
    std::vector<imagegen::AiImage> ai_images;
    std::function<void(const production::Production& production, std::vector<FilmScenePlan>& entries,
                       const FilmLog& log)>
        fill_component_pictures;
};

// The motion plan of every storyboard scene (one entry each, in order; none without a
// storyboard), with the finishing passes and the summary line. Never fails.
std::vector<FilmScenePlan> plan_film_mode(const production::Production& production, const StyleBible& bible,
                                          const profiles::VideoTypeDirection& format,
                                          std::span<const json::Any> catalogue, const FilmLog& log,
                                          const FilmModeServices& services = {});

// ---------------------------------------------------------------- scene-picture helpers

// False only when the visual mode is exactly "mixed".
bool is_cinematic_mode(const production::Production& production);

// "cine2|medium|grade|graphics language|fx,..|video type|hold|motion|extra pictures".
std::string film_mode_cache_key(const StyleBible& bible, const profiles::VideoTypeDirection& format,
                                const production::Production& production);

// Continuation shots without a picture get the picture of the scene they continue; answers how
// many did.
std::size_t fill_same_plate_pictures(std::vector<production::StoryScene>& scenes);

// A picture that an earlier scene already shows is taken away, unless the scene continues the
// scene right before it; answers how many were.
std::size_t remove_repeated_pictures(std::vector<production::StoryScene>& scenes, const FilmLog& log);

// Film mode's one-off animations for the key moments, placed into `plan`: at most the quality
// profile's bespoke limit, within `share` of the video, each one designed by the job's AI calls,
// drawn and reviewed; the scenes keep their graphics when no private browser profile can be made.
void design_film_bespoke(const settings::AppSettings& profile, const production::Production& production,
                         const pipeline::StyleBibleValue& bible, double share, pipeline::DesignPlan& plan,
                         const std::filesystem::path& production_dir, const jobs::JobContext& job);

}  // namespace qb::cinematic
