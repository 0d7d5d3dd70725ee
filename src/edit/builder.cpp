/*
 * Builds the edit plan of a production from its storyboard, its style and an optional beat map of
 * its music. One entry point measures the music first and hands over to the other, which takes a
 * ready map and runs the planning phases in a fixed order. The phases share one plan that they
 * fill step by step: switches first, then graphic scenes and lengths, then music placement and
 * transitions, and the colour grade last. Later phases read what earlier ones wrote, so the order
 * matters. A production without a storyboard is refused with an error.
 */
#include "edit/edit.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "edit/phases.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"

namespace qb::edit {

namespace {

// Holds no state, so one shared instance serves every caller. It gives the same 2.5 s minimum
// whatever the component's name.
class NoComponents final : public ComponentCatalogue {
public:
    double component_min_seconds(std::string_view, const json::Any&) const override { return 2.5; }
    std::optional<std::string> component_layout_hint(std::string_view) const override { return std::nullopt; }
    bool is_fullscreen_graphic(std::string_view) const override { return false; }
    // Only the digits 0 to 9 count; a number written out in words does not.
    bool text_has_number(std::string_view text) const override {
        return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    // Without a catalogue no component has timing props to fit.
    void normalize_timing_props(std::string_view, json::Any&, double) const override {}
};

// The place of a graphic kind in the queue of scenes that may show their graphic.
int graphic_rank(std::string_view type) {
    // A lower rank is served first. Types not named here share the last rank.
    if (type == "counter") return 0;
    if (type == "dateStamp") return 1;
    if (type == "title") return 2;
    if (type == "lowerThird") return 3;
    if (type == "callout") return 4;
    return 5;
}

bool drawn_in_paper_craft(const production::ComponentSpec& component) {
    const auto& props = component.props.get();
    if (!props.is_object()) return false;
    auto medium = props.find("__medium");
    // The string check must come before get_ref, which throws when the value has another type.
    return medium != props.end() && medium->is_string() && medium->get_ref<const std::string&>() == "papercraft3d";
}

}  // namespace

const ComponentCatalogue& catalogue_without_components() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const NoComponents catalogue;
    return catalogue;
}

// The path of the first sound is passed to the ffmpeg lookup. Without ffmpeg or a music path the
// music stays empty, and the edit is planned without beats.
MeasuredSound measure_production_sound(const production::Production& production, std::span<const SoundFile> sounds) {
    std::optional<std::filesystem::path> first_sound;
    if (!sounds.empty()) first_sound = sounds.front().path;
    MeasuredSound measured;
    measured.ffmpeg = sound::locate_ffmpeg_binary(first_sound);
    // The cached beat analysis; a failed one only leaves the music without a map.
    if (measured.ffmpeg && production.music_path && !production.music_path->empty())
        measured.music = sound::analyze_beats(*measured.ffmpeg, *production.music_path);
    return measured;
}

bool is_graphic_or_blackout(const production::StoryScene& scene) {
    return scene.visual_mode == "graphic" || scene.visual_mode == "blackout";
}

// Empty or blank narration does not end a sentence, so snap_cuts leaves a cut after it alone when
// both scenes share a section.
bool ends_sentence(std::string_view narration) {
    auto text = base::trim(narration);
    if (text.empty()) return false;
    // The last scalar value: step back over UTF-8 continuation bytes.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The bytes are read from the start of the last character: an ellipsis is E2 80 A6, so the
    // loop has stepped back two bytes to E2. A separate position is passed because decoding
    // advances it.
    std::size_t pos = start;
    char32_t last = base::next_scalar(text, pos);
    // A colon and a semicolon count as endings too, and so does U+201C, which closes a quotation
    // in Czech.
    switch (last) {
        case U'.':
        case U'!':
        case U'?':
        case U'"':
        case U':':
        case U';':
        case U'\u2026':
        case U'\u201C': return true;
        default: return false;
    }
}

EditSwitches derive_switches(const production::Production& production, const styles::StylePreset& style) {
    EditSwitches switches;
    const auto& settings = production.settings;
    const auto& type_profile = profiles::video_type_profile(profiles::effective_video_type_id(production));
    // Looked up again by its own id, so that every later table agrees on the type.
    switches.type_profile = &profiles::video_type_profile(type_profile.id);
    switches.format = styles::styled_direction_profile(switches.type_profile->id, style);

    // A static empty list lets the reference below bind without a copy when there is no
    // storyboard.
    static const std::vector<production::StoryScene> no_scenes;
    const auto& scenes = production.storyboard ? production.storyboard->scenes : no_scenes;
    bool any_shot_plan = std::any_of(scenes.begin(), scenes.end(), [](const auto& s) { return s.cine.has_value(); });
    // Only mixed mode without a single shot plan turns the cinematic rules off.
    switches.cinematic = !(settings.visual_mode == "mixed" && !any_shot_plan);
    switches.story_cut_rules =
        switches.cinematic && (switches.format.id == "documentary" || switches.format.id == "story");
    // A calm type profile overrules both the energetic setting and a fast style.
    switches.fast_pacing = !switches.type_profile->calm_pacing &&
                           (settings.editing_intensity == "energetic" || style.pace.avg_shot_sec < 2.0);
    switches.motion_keys =
        std::any_of(scenes.begin(), scenes.end(), [](const auto& s) { return !s.motion_key.empty(); });
    switches.paper_craft = std::any_of(scenes.begin(), scenes.end(), [](const auto& s) {
        return std::any_of(s.components.begin(), s.components.end(), drawn_in_paper_craft);
    });
    double strength = 1.0;
    if (settings.visual_intensity == "bold") strength = 1.4;
    if (settings.visual_intensity == "subtle") strength = 0.6;
    // A style intensity of 0.5 becomes 0.7 when bold and 0.3 when subtle.
    switches.motion_strength = style.motion.intensity * strength;
    // Derived from the id alone, so planning the same production again gives the same seed.
    switches.seed = base::fnv1a_64(production.id);
    return switches;
}

// Returns scene indices in ascending order. The share is held between 0.15 and 0.45 and the limit
// is rounded up: a density of 0.5 gives 0.275, so ten scenes may show three graphics.
std::vector<std::size_t> choose_graphic_scenes(Scenes scenes, double graphics_density) {
    const std::size_t n = scenes.size();
    const double share = std::min(std::max(0.55 * graphics_density, 0.15), 0.45);
    const auto limit = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * share));
    std::vector<bool> chosen(n, false);
    std::size_t count = 0;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < n; ++i) {
        if (!scenes[i].graphic) continue;
        candidates.push_back(i);
        // A scene without a picture has nothing else to show.
        if (!scenes[i].asset) {
            // These are taken before the limit and the neighbour rule apply, so they may exceed
            // the limit or stand side by side; the later loop then adds none beyond it.
            chosen[i] = true;
            ++count;
        }
    }
    // A stable sort keeps story order among graphics of equal rank.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return graphic_rank(scenes[a].graphic->type) < graphic_rank(scenes[b].graphic->type);
    });
    for (std::size_t i : candidates) {
        if (count >= limit) break;
        // A graphic is not added next to a chosen one, so the added graphics stay apart.
        bool neighbour = (i > 0 && chosen[i - 1]) || (i + 1 < n && chosen[i + 1]);
        if (chosen[i] || neighbour) continue;
        chosen[i] = true;
        ++count;
    }
    std::vector<std::size_t> set;
    for (std::size_t i = 0; i < n; ++i)
        if (chosen[i]) set.push_back(i);
    return set;
}

timeline::ColorGrade edit_grade(const styles::StylePreset& style, const production::Production& production) {
    // Works on a copy, so the preset stays as it was. A key without an override keeps the style's
    // value, and overrides are taken as given, without clamping.
    timeline::ColorGrade grade = style.grade;
    const auto& overrides = production.overrides.grade;
    auto take = [&](const char* key, double& value) {
        if (auto found = overrides.find(key); found != overrides.end()) value = found->second;
    };
    take("brightness", grade.brightness);
    take("contrast", grade.contrast);
    take("saturation", grade.saturation);
    take("temperature", grade.temperature);
    take("vignette", grade.vignette);
    take("grain", grade.grain);
    return grade;
}

Result<EditPlan> plan_edit(const production::Production& production, const styles::StylePreset& style,
                           std::span<const SoundFile> sounds, const EditLog& log, const ComponentCatalogue& catalogue) {
    // Checked before measuring, so that a missing storyboard does not cost a beat analysis.
    if (!production.storyboard) return fail(AppError::invalid("Storyboard is missing."));
    return plan_measured_edit(production, style, log, catalogue, measure_production_sound(production, sounds).music);
}

Result<EditPlan> plan_measured_edit(const production::Production& production, const styles::StylePreset& style,
                                    const EditLog& log, const ComponentCatalogue& catalogue,
                                    const std::optional<sound::MusicMap>& music) {
    if (!production.storyboard) return fail(AppError::invalid("Storyboard is missing."));
    Scenes scenes = production.storyboard->scenes;

    EditPlan plan;
    plan.switches = derive_switches(production, style);
    plan.graphic_scenes = choose_graphic_scenes(scenes, style.graphics.density);
    plan_scene_lengths(scenes, production, catalogue, plan, log);
    choose_surprise_moments(scenes, production, catalogue, plan);
    add_silence_before_turn(scenes, plan);
    place_music(production, music, plan);
    plan_transitions(scenes, style, plan, log);
    // The transitions and the pause before the turn have grown the scenes since the first fit.
    hold_asked_length(scenes, production.settings.duration_sec, plan, log);
    // Comes after the length is held, because it picks the music entry from the planned length and
    // spends only what the budget has left.
    fit_music(scenes, plan, log);
    plan.grade = edit_grade(style, production);
    return plan;
}

void place_music(const production::Production& production, const std::optional<sound::MusicMap>& map, EditPlan& plan) {
    // Starting from an empty placement clears what an earlier call left; without a music path even
    // a supplied map is ignored.
    plan.music = MusicPlacement{};
    if (!production.music_path || production.music_path->empty()) return;
    plan.music.map = map;
    // Weak beat data keeps its map but gets no pulse: fit_music still picks an entry point and an
    // ending, yet leaves the cuts alone. The tempo check also guards the division below, where 120
    // BPM gives 0.5 s.
    plan.music.pulse = map && map->bpm > 0.0 && map->confidence >= 0.25 && map->beats.size() >= 8;
    if (plan.music.pulse) plan.music.beat_period = 60.0 / map->bpm;
}

}  // namespace qb::edit
