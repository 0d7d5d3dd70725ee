/*
 * Fills one reused record per edit style with literal settings and copies each into a fresh
 * vector; id list, lookup, prompt text and picker entries all loop over that vector, so a style
 * added there reaches them without further edits. Nothing is cached and there is no mutable shared
 * state, so the functions can be called in any order. The records hold only views: their texts
 * point at string literals and their lists at the constant arrays below, which is why copies stay
 * valid after the vector is gone. Lookup by id compares exactly, and a fallback id covers whatever
 * matches no style.
 */
#include "autoedit/presets.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qb::autoedit {

namespace {

using Kind = timeline::TransitionKind;

// These arrays must keep static storage, because presets keep spans into them; as locals of the
// table function they would dangle once it returned. Each starts at 1.0, climbs to its third value
// and eases back in the fourth, so taken in turn a fifth segment is at 1.0 again. The peaks are
// set independently of `punch_in_max`: energetic has 1.25 for both, calm peaks at 1.16 against
// 1.12.
constexpr std::array<double, 4> energetic_zooms = {1.0, 1.12, 1.25, 1.06};
constexpr std::array<double, 4> calm_zooms = {1.0, 1.08, 1.16, 1.04};
constexpr std::array<double, 4> educational_zooms = {1.0, 1.12, 1.22, 1.06};
constexpr std::array<double, 4> story_zooms = {1.0, 1.1, 1.2, 1.05};
constexpr std::array<double, 4> podcast_zooms = {1.0, 1.1, 1.18, 1.05};
constexpr std::array<double, 4> promo_zooms = {1.0, 1.12, 1.25, 1.06};
constexpr std::array<double, 4> tech_zooms = {1.0, 1.12, 1.24, 1.06};

// The lengths differ from one to three and are deduced from the initialisers, so code that takes
// the kinds in turn has to wrap at the span's own size, not at a fixed count. An empty list would
// not compile here, as neither type nor size could be deduced.
constexpr std::array energetic_transitions = {Kind::lightLeak, Kind::whipBlur, Kind::flash};
constexpr std::array calm_transitions = {Kind::zoomIn, Kind::bloom};
constexpr std::array educational_transitions = {Kind::whipBlur, Kind::zoomThrough};
constexpr std::array story_transitions = {Kind::zoomIn, Kind::lightLeak};
constexpr std::array podcast_transitions = {Kind::zoomIn};
constexpr std::array promo_transitions = {Kind::whipBlur, Kind::lightLeak, Kind::flash};
constexpr std::array tech_transitions = {Kind::glitch, Kind::slideUp, Kind::zoomIn};

// Has to equal the id of one preset in the table: `edit_style_or_default` dereferences the lookup
// of this id without checking it. Renaming that preset means changing this text too.
constexpr std::string_view fallback_style_id = "educational-clean";

}  // namespace

// Only two kits are told apart by exact, case-sensitive comparison. "bold", "clean", an empty text
// and any unknown kit share the last colour, so a new kit gets that accent until it has a line of
// its own.
std::string_view graphics_kit_accent(std::string_view kit) {
    if (kit == "tech") return "#3CF2FF";
    if (kit == "editorial") return "#E9C46A";
    return "#F5D547";
}

std::vector<EditStylePreset> edit_style_presets() {
    std::vector<EditStylePreset> presets;
    // Matches the number of `push_back` calls below, which spares reallocations. It is a capacity
    // and not a limit, so an eighth style would still be added correctly.
    presets.reserve(7);

    // One record is filled and copied seven times. The order of the copies is the order in which
    // ids, prompt lines and picker entries appear.
    EditStylePreset p;
    p.id = "energetic-brastel";
    p.title = "Energetic (Brastel)";
    p.description =
        "Fast cuts, bold punch-ins, big captions 2\u20133 words at a time, lots of graphics and sound effects. For "
        "confident, fast speakers.";
    p.fits = "fast, loud, confident speaker; business/motivation/sales tips; >160 words/min; short-form";
    p.music_mood = "energetic";
    p.music_brief = "punchy modern beat with a steady pulse, no vocals";
    // Not a unique key: "bold-viral" also serves the ad promo style, just as "educational" serves
    // two styles. The caption preset and the graphics kit are shared between styles in the same
    // way, so a style can be identified by its `id` alone.
    p.production_style_id = "bold-viral";
    p.caption_preset_name = "ad";
    p.zoom_levels = energetic_zooms;
    p.transition_kinds = energetic_transitions;
    p.graphics_kit = "bold";
    p.avg_shot_sec = 1.1;
    // Works as a pair with the next value: a pause of 0.8 s exceeds 0.3 s and is reduced to 0.1 s,
    // which removes 0.7 s. The kept part is below the threshold in each style; otherwise a cut
    // could leave more silence than the pause had.
    p.cut_pause_sec = 0.3;
    p.pause_keep_sec = 0.1;
    p.punch_in_min = 1.15;
    p.punch_in_max = 1.25;
    p.caption_words = 3;
    p.graphics_per_min = 17;
    // The same ceiling of 40 stands in all seven styles. What sets their B-roll apart is
    // `broll_sentence_share`, from 0.15 for the podcast to 0.65 for the promo.
    p.broll_per_min = 40;
    p.sfx_per_min = 26;
    p.music_db = -20;
    p.grade_brightness = 0.02;
    p.grade_contrast = 1.16;
    p.grade_saturation = 1.2;
    p.grade_temperature = 0.06;
    p.grade_vignette = 0.18;
    p.grade_grain = 0;
    p.graphic_spacing_sec = 7;
    p.punch_word_zoom = 1.4;
    p.punch_word_spacing_sec = 60;
    p.camera_push = 0.02;
    p.transition_spacing_sec = 8;
    p.behind_titles = 1;
    p.camera_drift = 0.012;
    p.broll_sentence_share = 0.6;
    presets.push_back(p);

    // Resets every field to its default before the next style is filled in. Without it, a field
    // left out below would silently carry the previous style's value instead of 0 or an empty
    // text.
    p = {};
    p.id = "calm-premium";
    p.title = "Calm premium";
    p.description = "Calm pace, gentle punch-ins, subtle captions and a warm picture. For slower, measured speakers.";
    p.fits =
        "calm, slow, deliberate speaker; lifestyle, design, wellbeing, luxury, personal stories told quietly; <130 "
        "words/min";
    p.music_mood = "calm";
    p.music_brief = "elegant minimal piano / soft pads, no vocals";
    p.production_style_id = "luxury";
    p.caption_preset_name = "editorial";
    p.zoom_levels = calm_zooms;
    p.transition_kinds = calm_transitions;
    p.graphics_kit = "editorial";
    p.avg_shot_sec = 2.4;
    p.cut_pause_sec = 0.5;
    p.pause_keep_sec = 0.16;
    p.punch_in_min = 1.08;
    p.punch_in_max = 1.12;
    p.caption_words = 4;
    p.graphics_per_min = 9;
    p.broll_per_min = 40;
    p.sfx_per_min = 9;
    p.music_db = -24;
    p.grade_brightness = 0.01;
    p.grade_contrast = 1.1;
    p.grade_saturation = 1.1;
    // The highest temperature in the table, for the warm picture the description promises;
    // positive values are warmer, negative ones cooler.
    p.grade_temperature = 0.14;
    p.grade_vignette = 0.22;
    p.grade_grain = 0.04;
    p.graphic_spacing_sec = 9;
    p.punch_word_zoom = 1.3;
    p.punch_word_spacing_sec = 90;
    p.camera_push = 0.012;
    p.transition_spacing_sec = 12;
    p.behind_titles = 1;
    p.camera_drift = 0.006;
    p.broll_sentence_share = 0.4;
    presets.push_back(p);

    p = {};
    p.id = "educational-clean";
    p.title = "Clean educational";
    p.description =
        "Clear editing, readable boxed captions, numbers, lists and labels the moment they are spoken. For "
        "explainers and tutorials.";
    p.fits = "explains a topic, steps, numbers, how-to, tutorials; medium pace";
    p.music_mood = "curious";
    p.music_brief = "light curious background with a gentle pulse, no vocals";
    p.production_style_id = "educational";
    p.caption_preset_name = "ad";
    p.zoom_levels = educational_zooms;
    p.transition_kinds = educational_transitions;
    p.graphics_kit = "clean";
    p.avg_shot_sec = 1.4;
    p.cut_pause_sec = 0.35;
    p.pause_keep_sec = 0.12;
    p.punch_in_min = 1.1;
    p.punch_in_max = 1.15;
    p.caption_words = 4;
    p.graphics_per_min = 15;
    p.broll_per_min = 40;
    p.sfx_per_min = 18;
    p.music_db = -23;
    p.grade_brightness = 0.02;
    p.grade_contrast = 1.13;
    p.grade_saturation = 1.16;
    p.grade_temperature = -0.04;
    p.grade_vignette = 0.12;
    p.grade_grain = 0;
    p.graphic_spacing_sec = 7.5;
    p.punch_word_zoom = 1.35;
    p.punch_word_spacing_sec = 60;
    p.camera_push = 0.018;
    p.transition_spacing_sec = 9;
    p.behind_titles = 1;
    p.camera_drift = 0.008;
    p.broll_sentence_share = 0.55;
    presets.push_back(p);

    p = {};
    p.id = "storytelling-cinematic";
    p.title = "Cinematic storytelling";
    p.description =
        "Lets pauses breathe, cinematic picture, illustrative shots and music that carries the emotion. For personal "
        "stories.";
    p.fits = "a personal story, emotional arc, tension, reflection; pauses carry meaning";
    p.music_mood = "emotional";
    p.music_brief = "cinematic underscore, soft strings and pulse, no vocals";
    p.production_style_id = "minimal-cinematic";
    p.caption_preset_name = "karaoke";
    p.zoom_levels = story_zooms;
    p.transition_kinds = story_transitions;
    p.graphics_kit = "editorial";
    p.avg_shot_sec = 2;
    // The highest threshold and, on the next line, the longest kept part of all styles. A pause of
    // 0.52 s stays whole here, while the calm style would already shorten it to 0.16 s.
    p.cut_pause_sec = 0.55;
    p.pause_keep_sec = 0.2;
    p.punch_in_min = 1.08;
    p.punch_in_max = 1.18;
    p.caption_words = 3;
    p.graphics_per_min = 10;
    p.broll_per_min = 40;
    p.sfx_per_min = 11;
    p.music_db = -22;
    p.grade_brightness = -0.01;
    p.grade_contrast = 1.14;
    p.grade_saturation = 1.06;
    p.grade_temperature = 0.1;
    p.grade_vignette = 0.28;
    p.grade_grain = 0.06;
    p.graphic_spacing_sec = 8;
    p.punch_word_zoom = 1.35;
    p.punch_word_spacing_sec = 60;
    p.camera_push = 0.015;
    p.transition_spacing_sec = 10;
    p.behind_titles = 1;
    p.camera_drift = 0.008;
    p.broll_sentence_share = 0.5;
    presets.push_back(p);

    p = {};
    p.id = "podcast-minimal";
    p.title = "Podcast minimal";
    p.description =
        "Content first: minimal effects, calm captions, no distractions. For interviews and long-form talks.";
    p.fits = "conversation, interview, two or more speakers, long-form talking; content over effects";
    // The prompt line prints this word as it stands ("music none"), and the brief that goes with
    // it is empty, so readers of the brief must accept an empty text.
    p.music_mood = "none";
    p.music_brief = "";
    p.production_style_id = "podcast";
    p.caption_preset_name = "podcast";
    p.zoom_levels = podcast_zooms;
    p.transition_kinds = podcast_transitions;
    p.graphics_kit = "clean";
    p.avg_shot_sec = 3;
    p.cut_pause_sec = 0.5;
    p.pause_keep_sec = 0.16;
    p.punch_in_min = 1.08;
    p.punch_in_max = 1.12;
    p.caption_words = 4;
    p.graphics_per_min = 7;
    p.broll_per_min = 40;
    p.sfx_per_min = 3;
    p.music_db = -26;
    p.grade_brightness = 0.01;
    p.grade_contrast = 1.1;
    p.grade_saturation = 1.1;
    p.grade_temperature = 0.04;
    p.grade_vignette = 0.12;
    p.grade_grain = 0;
    p.graphic_spacing_sec = 12;
    p.punch_word_zoom = 1.3;
    p.punch_word_spacing_sec = 120;
    p.camera_push = 0.01;
    // No topic transitions at all in a talk that is content first.
    p.transition_spacing_sec = 0;
    // The only style that allows no title behind the head; the others allow one.
    p.behind_titles = 0;
    p.camera_drift = 0.004;
    p.broll_sentence_share = 0.15;
    presets.push_back(p);

    p = {};
    p.id = "promo-bold";
    p.title = "Ad promo";
    p.description =
        "Company sales video: hard cuts every 1.5 s, bold zooms, a giant title behind the head, split-screen B-roll, a "
        "strong CTA card at the end.";
    p.fits =
        "a company/agency/product promo or ad: problem \u2192 offer \u2192 call to action (book, click, buy); "
        "confident "
        "delivery; short-form";
    p.music_mood = "energetic";
    p.music_brief = "confident modern ad beat, punchy drums, no vocals";
    p.production_style_id = "bold-viral";
    p.caption_preset_name = "ad";
    p.zoom_levels = promo_zooms;
    p.transition_kinds = promo_transitions;
    p.graphics_kit = "bold";
    p.avg_shot_sec = 1;
    // The lowest threshold in the table: a pause of 0.29 s is cut here but survives in the
    // energetic and tech styles, which cut above 0.3 s.
    p.cut_pause_sec = 0.28;
    p.pause_keep_sec = 0.1;
    p.punch_in_min = 1.15;
    p.punch_in_max = 1.3;
    p.caption_words = 3;
    p.graphics_per_min = 18;
    p.broll_per_min = 40;
    p.sfx_per_min = 28;
    p.music_db = -20;
    p.grade_brightness = 0.02;
    p.grade_contrast = 1.18;
    p.grade_saturation = 1.22;
    p.grade_temperature = 0.08;
    p.grade_vignette = 0.2;
    p.grade_grain = 0;
    p.graphic_spacing_sec = 7;
    p.punch_word_zoom = 1.4;
    p.punch_word_spacing_sec = 60;
    p.camera_push = 0.022;
    p.transition_spacing_sec = 8;
    p.behind_titles = 1;
    p.camera_drift = 0.014;
    p.broll_sentence_share = 0.65;
    presets.push_back(p);

    p = {};
    p.id = "tech-modern";
    p.title = "Modern tech";
    p.description =
        "Cooler clean picture, technical labels and icons, quick slides and glitch transitions. For technology, AI, "
        "apps and software tutorials.";
    p.fits = "technology, AI, software, apps, gadgets, startups, data; explains features or numbers";
    p.music_mood = "curious";
    p.music_brief = "modern electronic pulse, clean synths, no vocals";
    p.production_style_id = "educational";
    p.caption_preset_name = "ad";
    p.zoom_levels = tech_zooms;
    p.transition_kinds = tech_transitions;
    p.graphics_kit = "tech";
    p.avg_shot_sec = 1.2;
    p.cut_pause_sec = 0.3;
    p.pause_keep_sec = 0.1;
    p.punch_in_min = 1.1;
    p.punch_in_max = 1.25;
    p.caption_words = 3;
    p.graphics_per_min = 16;
    p.broll_per_min = 40;
    p.sfx_per_min = 20;
    p.music_db = -22;
    p.grade_brightness = 0.01;
    p.grade_contrast = 1.14;
    p.grade_saturation = 1.12;
    // Negative for the cooler picture the description names; the clean educational style is the
    // only other one below zero, at -0.04.
    p.grade_temperature = -0.1;
    p.grade_vignette = 0.14;
    p.grade_grain = 0;
    p.graphic_spacing_sec = 7;
    p.punch_word_zoom = 1.38;
    p.punch_word_spacing_sec = 60;
    p.camera_push = 0.02;
    p.transition_spacing_sec = 8;
    p.behind_titles = 1;
    p.camera_drift = 0.01;
    p.broll_sentence_share = 0.6;
    presets.push_back(p);

    return presets;
}

std::vector<std::string> edit_style_ids() {
    std::vector<std::string> ids;
    // The explicit construction by `emplace_back` turns each view into an owned string, so the ids
    // do not depend on the table.
    for (const auto& preset : edit_style_presets()) ids.emplace_back(preset.id);
    return ids;
}

// Builds the whole table for each lookup and scans it in order, so a loop over many ids is better
// served by one call of `edit_style_presets`. The match is returned as a copy, made before the
// temporary vector is destroyed.
std::optional<EditStylePreset> find_edit_style(std::string_view id) {
    for (const auto& preset : edit_style_presets())
        if (preset.id == id) return preset;
    return std::nullopt;
}

// An empty id, "auto" and an id that no longer exists all end at the fallback without any signal.
// A caller that has to tell them apart should use `find_edit_style`.
EditStylePreset edit_style_or_default(std::string_view id) {
    if (auto preset = find_edit_style(id)) return *preset;
    return *find_edit_style(fallback_style_id);
}

std::string format_style_preset_line(const EditStylePreset& p) {
    // Punch-in factors become percentages and the graphic spacing becomes a range up to 1.4 times
    // its value. For "energetic-brastel", 1.15 and 1.25 print as "115–125%" and 7 s as "7.0–9.8s".
    // The format adds the full stop after `fits`, so those texts must not end with one. Arguments
    // are matched by position: adding a placeholder means adding its argument at the same place.
    return fmt::format(
        "- {} \u2014 fits: {}. avg shot {:.1f}s, cut pauses >{:.2f}s (keep {:.2f}s), punch-in {:.0f}\u2013{:.0f}%, "
        "captions \u2264{} words, graphics: one every {:.1f}\u2013{:.1f}s (\u2264{:.0f}/min), punch-word zoom every "
        "~{:.1f}s, topic transition at most every {:.0f}s, B-roll \u2264{:.0f}/min, SFX \u2264{:.0f}/min, music {}",
        p.id, p.fits, p.avg_shot_sec, p.cut_pause_sec, p.pause_keep_sec, p.punch_in_min * 100, p.punch_in_max * 100,
        p.caption_words, p.graphic_spacing_sec, 1.4 * p.graphic_spacing_sec, p.graphics_per_min,
        p.punch_word_spacing_sec, p.transition_spacing_sec, p.broll_per_min, p.sfx_per_min, p.music_mood);
}

std::string describe_edit_styles() {
    std::string text;
    for (const auto& preset : edit_style_presets()) {
        // The separator goes before each line but the first. This works because a formatted line
        // is never empty, so `text` is empty in the first round only.
        if (!text.empty()) text += '\n';
        text += format_style_preset_line(preset);
    }
    return text;
}

nlohmann::json style_list_entry(const EditStylePreset& preset) {
    // A braced list of pairs whose first element is a string becomes a JSON object, not an array.
    // The views are copied into the JSON, which therefore owns its texts.
    return {{"description", preset.description}, {"id", preset.id}, {"name", preset.title}};
}

nlohmann::json autoedit_style_list() {
    auto list = nlohmann::json::array();
    // "auto" exists only in this list and has no preset behind it, so the list is one longer than
    // the table. Code that receives this id has to resolve it to a real style before it reads any
    // preset values.
    list.push_back({{"description",
                     "The AI listens to and watches the video and picks the pace, captions, graphics and music to fit "
                     "the content and the speaker's energy."},
                    {"id", "auto"},
                    {"name", "Automatic (based on the video)"}});
    for (const auto& preset : edit_style_presets()) list.push_back(style_list_entry(preset));
    return list;
}

}  // namespace qb::autoedit
