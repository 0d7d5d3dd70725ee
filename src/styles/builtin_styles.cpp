// The fourteen built-in editing styles. They are plain rows of texts and numbers, assembled into
// fresh records on every call so that no caller can change what another one sees.
#include "styles/styles.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qb::styles {

namespace {

using timeline::CaptionAnimation;
using timeline::CaptionStyle;
using timeline::ColorGrade;
using enum timeline::TransitionKind;

// The caption values that differ between the built-ins; the rest is the same for all of them.
struct CaptionRow {
    // Rows fill this struct by position, as in {"motion", "Segoe UI Black", 72, true, ...}, so the
    // member order is part of the table. Swapping two neighbours of the same type, such as the two
    // colors, would still compile and silently exchange their values in every row. The preset text
    // is not always the style's id: "motion-pro" carries "motion" and "cinematic-story" carries
    // "story".
    std::string_view preset;
    std::string_view font;
    std::uint32_t size;
    bool uppercase;
    std::string_view color;
    // May equal the base color. Minimal-cinematic uses #F2F2F2 for both, so a highlighted word has
    // the same color as its neighbours there.
    std::string_view highlight_color;
    // Zero exactly in the two boxed rows, educational and news-clean, where the box replaces the
    // outline. The table alone keeps this rule; caption_style copies both values without checking
    // one against the other.
    double outline;
    bool background_box;
    // Stays between 0.6 for high-energy, which has the largest type, and 0.8 for luxury, which has
    // the smallest.
    double position_y;
    // Chosen together with the size, since larger type leaves room for fewer characters: size 80
    // goes with 14 and size 54 with 28. With the two lines set in caption_style, those rows allow
    // up to 28 and 56 characters per caption.
    std::uint32_t max_chars_per_line;
    CaptionAnimation animation;
};

// Rows name these members with designated initializers, which C++ requires in declaration order,
// so moving a member here means moving it in all fourteen rows. A member left out of a row would
// be value-initialized, to 0.0 or an empty text, instead of being an error. The texts are views of
// string literals, which lets the whole table be constexpr; build turns them into owned strings.
struct StyleRow {
    // The key of the style. The language table in production_styles.cpp repeats the same fourteen
    // ids, so an id changed only here would make style_visual_languages return an empty span for
    // that style.
    std::string_view id;
    std::string_view name;
    std::string_view description;
    // styled_direction_profile divides this by 3.0 and limits the result to 0.7 to 1.2, so 3.0 is
    // neutral. The 4.5 of minimal-cinematic gives 1.5, cut to 1.2; the 1.2 of high-energy gives
    // 0.4, raised to 0.7. Changes below 2.1 or above 3.6 therefore make no difference to that
    // profile, though they still show in the record.
    double avg_shot_sec;
    // Between 0.25 and 0.5, with the top value on the two styles with the shortest shots, gaming
    // and high-energy.
    double variance;
    // A span because the lists differ in length, from one kind for podcast to eight for
    // motion-pro. It owns nothing, so the array behind it has to live as long as the table.
    std::span<const timeline::TransitionKind> primary;
    double frequency;
    // Separate from frequency above: that one ends up in the transition preferences, this one in
    // the motion preferences. A style can be low in one and high in the other, as bold-viral is
    // with 0.3 and 1.0.
    double zoom_frequency;
    // Scales the camera intensity of the direction profile by intensity * 0.5 + 0.75, so 0.5 is
    // neutral. Motion-pro's 0.75 gives a factor of 1.125 and luxury's 0.2 gives 0.85, before the
    // product is limited to 0.45 to 1.0.
    double intensity;
    // Independent of intensity: podcast turns punch-ins on although its intensity is only 0.25.
    bool punch_ins;
    CaptionRow captions;
    // Already in the timeline's own type, so build copies it whole. Rows give its six numbers by
    // position, which ties them to the member order of ColorGrade; reordering that struct could
    // change the look of every style without a compile error.
    ColorGrade grade;
    // Enters the direction profile as the factor sfx_density * 0.8 + 0.6, again neutral at 0.5.
    // High-energy's 0.9 gives 1.32 and podcast's 0.1 gives 0.68, so even a sparse style lowers the
    // video type's own density by less than half before the limits of 0.1 and 0.9 apply.
    double sfx_density;
    std::string_view music_direction;
    // Negative decibels in every row, from -18.0 for podcast to -11.0 for high-energy. A value
    // typed without its sign would still compile.
    double duck_db;
    double graphics_density;
    std::string_view title_style;
    std::string_view hook_style;
    std::string_view ending_style;
};

// These arrays sit at namespace scope because the constexpr rows keep only spans of them, and a
// constant span needs storage that lasts for the whole program. The order written here is the
// order that reaches the finished record.
constexpr timeline::TransitionKind motion_pro_primary[] = {zoomThrough,  whipBlur, lightLeak,   dissolve,
                                                           circleReveal, blur,     shapeReveal, bloom};
// Luxury lists the same two kinds in an array of its own, so either style can be changed without
// touching the other.
constexpr timeline::TransitionKind minimal_cinematic_primary[] = {dissolve, fadeBlack};
constexpr timeline::TransitionKind documentary_primary[] = {dissolve, fadeBlack, blur, bloom};
constexpr timeline::TransitionKind bold_viral_primary[] = {whip, zoomIn, slideUp};
constexpr timeline::TransitionKind educational_primary[] = {slideLeft, dissolve, shapeReveal};
constexpr timeline::TransitionKind gaming_primary[] = {whip, zoomIn, wipeLeft};
constexpr timeline::TransitionKind luxury_primary[] = {dissolve, fadeBlack};
// Stays an array even with a single entry, since that is what converts to the span in StyleRow.
constexpr timeline::TransitionKind podcast_primary[] = {dissolve};
constexpr timeline::TransitionKind high_energy_primary[] = {whip, zoomIn, slideUp, fadeWhite};
constexpr timeline::TransitionKind mystery_primary[] = {fadeBlack, blur, dissolve};
constexpr timeline::TransitionKind countdown_pop_primary[] = {whipBlur, zoomThrough, slideLeft, shapeReveal, stripes};
constexpr timeline::TransitionKind cinematic_story_primary[] = {dissolve, blur, lightLeak, bloom};
constexpr timeline::TransitionKind motivation_bold_primary[] = {dissolve, fadeBlack, blur};
constexpr timeline::TransitionKind news_clean_primary[] = {slideLeft, wipeLeft, dissolve, stripes};

using enum CaptionAnimation;

// The size is written out, so a fifteenth row needs the 14 raised or it will not compile. Raising
// the number without adding a row does compile and leaves a value-initialized row at the end,
// which builtin_styles would return as a nameless style. A new style also needs its entry in the
// language table of production_styles.cpp. Row order is the order in which builtin_styles returns
// the styles.
constexpr std::array<StyleRow, 14> rows = {{
    {
        .id = "motion-pro",
        .name = "Dynamic Motion",
        .description = "Professional motion-graphics studio look: kinetic typography, split screens, photo cards "
                       "over video, drawn shapes, smooth modern transitions (zoom-through, blurred whip, light "
                       "leak, circle reveal) and sound synced to motion.",
        .avg_shot_sec = 2.1,
        .variance = 0.45,
        .primary = motion_pro_primary,
        .frequency = 0.6,
        .zoom_frequency = 1.0,
        .intensity = 0.75,
        .punch_ins = true,
        .captions = {"motion", "Segoe UI Black", 72, true, "#FFFFFF", "#FFD23F", 5.0, false, 0.7, 18, karaoke},
        .grade = {0.02, 1.12, 1.08, 0.05, 0.3, 0.06},
        .sfx_density = 0.7,
        .music_direction = "modern cinematic hybrid pulse, punchy drums and risers",
        .duck_db = -13.0,
        .graphics_density = 0.85,
        .title_style = "kinetic motion-design typography (professional motion-graphics studio style)",
        .hook_style = "a shocking claim as kinetic text in the first second",
        .ending_style = "kinetic punchline + an open question",
    },
    {
        .id = "minimal-cinematic",
        .name = "Minimal Cinematic",
        .description = "Calm long shots, slow camera moves, soft dissolves, minimal text.",
        .avg_shot_sec = 4.5,
        .variance = 0.3,
        .primary = minimal_cinematic_primary,
        .frequency = 0.35,
        .zoom_frequency = 0.7,
        .intensity = 0.25,
        .punch_ins = false,
        .captions = {"minimal", "Segoe UI", 54, false, "#F2F2F2", "#F2F2F2", 2.0, false, 0.78, 28, fade},
        .grade = {-0.02, 1.08, 0.85, 0.15, 0.35, 0.12},
        .sfx_density = 0.15,
        .music_direction = "ambient, slow cinematic pads",
        .duck_db = -16.0,
        .graphics_density = 0.2,
        .title_style = "thin wide-tracked serif-like",
        .hook_style = "an atmospheric image + a quiet question",
        .ending_style = "a slow wind-down and fade to black",
    },
    {
        .id = "documentary",
        .name = "Modern Documentary",
        .description = "Archival photos with a slow pan and zoom across the stills, date stamps, maps and labels, "
                       "factual captions.",
        .avg_shot_sec = 3.2,
        .variance = 0.35,
        .primary = documentary_primary,
        .frequency = 0.3,
        .zoom_frequency = 0.85,
        .intensity = 0.35,
        .punch_ins = false,
        .captions = {"documentary", "Segoe UI", 68, false, "#FFFFFF", "#F5C542", 4.0, false, 0.7, 22, karaoke},
        .grade = {0.0, 1.06, 0.9, 0.1, 0.3, 0.08},
        .sfx_density = 0.3,
        .music_direction = "tense documentary underscore",
        .duck_db = -15.0,
        .graphics_density = 0.55,
        .title_style = "documentary date stamps and callouts",
        .hook_style = "the most surprising fact right in the first sentence",
        .ending_style = "punchline + an open question",
    },
    {
        .id = "bold-viral",
        .name = "Bold Viral",
        .description = "Fast cuts, punch-ins on key words, big word-by-word captions.",
        .avg_shot_sec = 1.6,
        .variance = 0.45,
        .primary = bold_viral_primary,
        .frequency = 0.3,
        .zoom_frequency = 1.0,
        .intensity = 0.7,
        .punch_ins = true,
        .captions = {"bold", "Segoe UI Black", 78, true, "#FFFFFF", "#FFE14D", 5.0, false, 0.62, 16, wordByWord},
        .grade = {0.02, 1.15, 1.15, 0.0, 0.15, 0.0},
        .sfx_density = 0.7,
        .music_direction = "punchy modern beat",
        .duck_db = -12.0,
        .graphics_density = 0.6,
        .title_style = "big kinetic words",
        .hook_style = "a shocking claim within 1.5 s",
        .ending_style = "a quick twist + a call to action",
    },
    {
        .id = "educational",
        .name = "Clean Explainer",
        .description = "Clear explanation, readable boxed captions, labels and highlights, no needless effects.",
        .avg_shot_sec = 3.0,
        .variance = 0.25,
        .primary = educational_primary,
        .frequency = 0.25,
        .zoom_frequency = 0.55,
        .intensity = 0.3,
        .punch_ins = false,
        .captions = {"educational", "Segoe UI", 60, false, "#FFFFFF", "#4FC3F7", 0.0, true, 0.76, 24, karaoke},
        .grade = {0.02, 1.02, 1.0, 0.0, 0.0, 0.0},
        .sfx_density = 0.25,
        .music_direction = "light curious background",
        .duck_db = -16.0,
        .graphics_density = 0.7,
        .title_style = "clean labels, counters, highlight boxes",
        .hook_style = "a clear question the video will answer",
        .ending_style = "a one-sentence summary",
    },
    {
        .id = "gaming",
        .name = "Gaming",
        .description = "Energetic pace, glitch/whip transitions, vivid colors and reaction punch-ins.",
        .avg_shot_sec = 1.4,
        .variance = 0.5,
        .primary = gaming_primary,
        .frequency = 0.4,
        .zoom_frequency = 1.0,
        .intensity = 0.8,
        .punch_ins = true,
        .captions = {"gaming", "Segoe UI Black", 76, true, "#FFFFFF", "#7CFF4F", 6.0, false, 0.64, 16, pop},
        .grade = {0.03, 1.18, 1.25, -0.1, 0.1, 0.0},
        .sfx_density = 0.8,
        .music_direction = "high energy electronic",
        .duck_db = -12.0,
        .graphics_density = 0.5,
        .title_style = "bold kinetic",
        .hook_style = "the strongest moment first",
        .ending_style = "cliffhanger",
    },
    {
        .id = "luxury",
        .name = "Luxury",
        .description = "Slow elegant moves, warm tones, delicate typography, silence and space.",
        .avg_shot_sec = 4.0,
        .variance = 0.25,
        .primary = luxury_primary,
        .frequency = 0.5,
        .zoom_frequency = 0.8,
        .intensity = 0.2,
        .punch_ins = false,
        .captions = {"luxury", "Segoe UI Light", 52, true, "#F4EDE1", "#D9B26A", 1.0, false, 0.8, 26, fade},
        .grade = {0.0, 1.05, 0.9, 0.35, 0.3, 0.06},
        .sfx_density = 0.15,
        .music_direction = "elegant minimal piano / strings",
        .duck_db = -16.0,
        .graphics_density = 0.3,
        .title_style = "spaced uppercase serif-like",
        .hook_style = "a slow-motion detail of the product/place",
        .ending_style = "the name + a quiet ending",
    },
    {
        .id = "podcast",
        .name = "Podcast",
        .description = "The spoken word at the center, minimal motion, clean captions with karaoke highlighting.",
        .avg_shot_sec = 3.5,
        .variance = 0.3,
        .primary = podcast_primary,
        .frequency = 0.15,
        .zoom_frequency = 0.4,
        .intensity = 0.25,
        .punch_ins = true,
        .captions = {"podcast", "Segoe UI", 64, false, "#FFFFFF", "#FFD54F", 4.0, false, 0.7, 22, karaoke},
        .grade = {0.0, 1.04, 1.0, 0.05, 0.15, 0.0},
        .sfx_density = 0.1,
        .music_direction = "subtle lo-fi bed",
        .duck_db = -18.0,
        .graphics_density = 0.25,
        .title_style = "lower thirds",
        .hook_style = "the strongest quote",
        .ending_style = "the speaker's punchline",
    },
    {
        .id = "high-energy",
        .name = "High Energy",
        .description = "Maximum pace, short shots, risers and impacts on the turns, a bold grade.",
        .avg_shot_sec = 1.2,
        .variance = 0.5,
        .primary = high_energy_primary,
        .frequency = 0.45,
        .zoom_frequency = 1.0,
        .intensity = 0.85,
        .punch_ins = true,
        .captions = {"high-energy", "Segoe UI Black", 80, true, "#FFFFFF", "#FF5A3C", 6.0, false, 0.6, 14, wordByWord},
        .grade = {0.03, 1.2, 1.2, 0.05, 0.2, 0.05},
        .sfx_density = 0.9,
        .music_direction = "driving trailer percussion",
        .duck_db = -11.0,
        .graphics_density = 0.6,
        .title_style = "impact titles",
        .hook_style = "the loudest moment",
        .ending_style = "drop + a quick ending",
    },
    {
        .id = "mystery",
        .name = "Mystery",
        .description = "Dark atmosphere, slow push-ins, suspense, risers before the reveal.",
        .avg_shot_sec = 3.4,
        .variance = 0.35,
        .primary = mystery_primary,
        .frequency = 0.45,
        .zoom_frequency = 0.9,
        .intensity = 0.35,
        .punch_ins = false,
        .captions = {"mystery", "Segoe UI", 58, false, "#E8E8E8", "#C9A0FF", 3.0, false, 0.74, 24, fade},
        .grade = {-0.05, 1.12, 0.7, -0.25, 0.5, 0.15},
        .sfx_density = 0.35,
        .music_direction = "dark suspense drones, slow build",
        .duck_db = -15.0,
        .graphics_density = 0.4,
        .title_style = "date stamps, case-file labels",
        .hook_style = "an unsolved question",
        .ending_style = "a reveal or an unsettling question",
    },
    {
        .id = "countdown-pop",
        .name = "Countdown",
        .description = "Rankings and countdowns: big rank numbers, a brisk but clean rhythm, the same whip on every "
                       "new entry, rich yellow.",
        .avg_shot_sec = 2.2,
        .variance = 0.35,
        .primary = countdown_pop_primary,
        .frequency = 0.5,
        .zoom_frequency = 0.95,
        .intensity = 0.6,
        .punch_ins = true,
        .captions = {"countdown", "Segoe UI Black", 74, true, "#FFFFFF", "#FFC531", 5.0, false, 0.68, 18, karaoke},
        .grade = {0.02, 1.12, 1.12, 0.05, 0.25, 0.04},
        .sfx_density = 0.6,
        .music_direction = "upbeat modern countdown beat, clear downbeats",
        .duck_db = -12.0,
        .graphics_density = 0.7,
        .title_style = "big rank numbers and stat cards",
        .hook_style = "the promise of the ranking + a hint at number one",
        .ending_style = "the number one reveal + a question for the viewer",
    },
    {
        .id = "cinematic-story",
        .name = "Cinematic Story",
        .description = "Cinematic storytelling: a warm film look, slow camera moves, cutting on motion and emotion, "
                       "minimal graphics.",
        .avg_shot_sec = 3.6,
        .variance = 0.35,
        .primary = cinematic_story_primary,
        .frequency = 0.3,
        .zoom_frequency = 0.85,
        .intensity = 0.3,
        .punch_ins = false,
        .captions = {"story", "Segoe UI Semibold", 62, false, "#FFF8EE", "#FFB86B", 3.0, false, 0.72, 24, karaoke},
        .grade = {-0.01, 1.1, 0.92, 0.2, 0.4, 0.1},
        .sfx_density = 0.3,
        .music_direction = "emotional cinematic score, slow build",
        .duck_db = -15.0,
        .graphics_density = 0.25,
        .title_style = "minimal film titles",
        .hook_style = "drop into the most suspenseful moment",
        .ending_style = "the resolution + a quiet final line",
    },
    {
        .id = "motivation-bold",
        .name = "Motivation",
        .description = "Motivation and quotes: big bold typography with one highlighted word, a contrasty muted "
                       "image, slow-motion shots, building up to the key line.",
        .avg_shot_sec = 3.8,
        .variance = 0.3,
        .primary = motivation_bold_primary,
        .frequency = 0.35,
        .zoom_frequency = 0.9,
        .intensity = 0.35,
        .punch_ins = false,
        .captions = {"motivation", "Segoe UI Black", 70, true, "#FFFFFF", "#FF6B3D", 4.0, false, 0.7, 18, fade},
        .grade = {-0.03, 1.2, 0.7, 0.0, 0.45, 0.08},
        .sfx_density = 0.25,
        .music_direction = "emotional piano and strings building to an epic swell",
        .duck_db = -14.0,
        .graphics_density = 0.75,
        .title_style = "huge kinetic typography, one accent word",
        .hook_style = "a hard truth or a personal question",
        .ending_style = "a short quotable line + a calm call to action",
    },
    {
        .id = "news-clean",
        .name = "Clean News",
        .description = "News: clean infographics, headlines and name tags, maps, a blue accent, neutral colors, no "
                       "dramatic effects.",
        .avg_shot_sec = 2.8,
        .variance = 0.25,
        .primary = news_clean_primary,
        .frequency = 0.3,
        .zoom_frequency = 0.5,
        .intensity = 0.25,
        .punch_ins = false,
        .captions = {"news", "Segoe UI Semibold", 60, false, "#FFFFFF", "#3FA9F5", 0.0, true, 0.74, 24, karaoke},
        .grade = {0.01, 1.04, 0.98, -0.03, 0.1, 0.0},
        .sfx_density = 0.2,
        .music_direction = "neutral modern news underscore",
        .duck_db = -17.0,
        .graphics_density = 0.65,
        .title_style = "news headlines, lower thirds, maps",
        .hook_style = "the headline in one sentence",
        .ending_style = "what comes next, matter-of-fact",
    },
}};

// Every built-in caption is bold with a black outline and at most two lines; a boxed caption
// needs no shadow, every other one gets a soft one.
CaptionStyle caption_style(const CaptionRow& row) {
    // Members not assigned below keep whatever CaptionStyle itself gives them, so a member added
    // to that type takes its own default here until it is set.
    CaptionStyle captions;
    captions.preset = std::string(row.preset);
    captions.font = std::string(row.font);
    captions.size = row.size;
    captions.weight_bold = true;
    captions.uppercase = row.uppercase;
    captions.color = std::string(row.color);
    captions.highlight_color = std::string(row.highlight_color);
    captions.outline_color = "#000000";
    captions.outline = row.outline;
    // Derived from the box flag instead of stored in the row, so the two cannot disagree:
    // educational and news-clean get 0.0, the other twelve 2.0.
    captions.shadow = row.background_box ? 0.0 : 2.0;
    captions.background_box = row.background_box;
    captions.position_y = row.position_y;
    captions.max_chars_per_line = row.max_chars_per_line;
    captions.max_lines = 2;
    captions.animation = row.animation;
    return captions;
}

// Turns one flat row into the nested record, regrouping its members under pace, transitions,
// motion, captions, sound and graphics. Every text and list is copied, so the result holds no view
// into the table.
StylePreset build(const StyleRow& row) {
    StylePreset style;
    style.id = std::string(row.id);
    style.name = std::string(row.name);
    // Set here and not in the table, because whatever passes through build comes from a built-in
    // row.
    style.builtin = true;
    style.description = std::string(row.description);
    style.pace = Pace{.avg_shot_sec = row.avg_shot_sec, .variance = row.variance};
    // The inner braces take an iterator pair, so the span's elements are copied as a range,
    // whatever its length. Passing the span's own view on would tie the record to the static
    // arrays.
    style.transitions = TransitionPrefs{.primary = {row.primary.begin(), row.primary.end()}, .frequency = row.frequency};
    style.motion =
        MotionPrefs{.zoom_frequency = row.zoom_frequency, .intensity = row.intensity, .punch_ins = row.punch_ins};
    style.captions = caption_style(row.captions);
    style.grade = row.grade;
    style.sound = SoundPrefs{.sfx_density = row.sfx_density,
                             .music_direction = std::string(row.music_direction),
                             .duck_db = row.duck_db};
    style.graphics = GraphicsPrefs{.density = row.graphics_density, .title_style = std::string(row.title_style)};
    style.hook_style = std::string(row.hook_style);
    style.ending_style = std::string(row.ending_style);
    return style;
}

}  // namespace

// Does the full copying work on each call, so a caller that needs the list repeatedly should keep
// the result. To test a single id, is_builtin_style_id is cheaper because it builds no records.
std::vector<StylePreset> builtin_styles() {
    std::vector<StylePreset> styles;
    // The final count is known, so one allocation is enough and no finished record has to be moved
    // while the list grows.
    styles.reserve(rows.size());
    for (const auto& row : rows) styles.push_back(build(row));
    return styles;
}

// Compares the whole id with case: "motion-pro" matches, while "Motion-Pro" and the display name
// "Dynamic Motion" do not. It reads the same table that builtin_styles builds from, so the two
// agree without a second list of ids.
bool is_builtin_style_id(std::string_view id) {
    for (const auto& row : rows)
        if (row.id == id) return true;
    return false;
}

}  // namespace qb::styles
