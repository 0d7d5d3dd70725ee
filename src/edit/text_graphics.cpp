// The typographic and drawn overlays of a scene and its short effects: kinetic text with its
// shape and slam shake, the listed effects under the video-wide limits, and the storyboard's
// graphic or a lead title taken from the narration.
#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "edit/phases.hpp"
#include "production/production.hpp"

namespace qb::edit {

namespace {

using production::StoryScene;
using timeline::EffectKind;
using timeline::Graphic;
using timeline::GraphicAnimation;

// The result feeds both the text and shape_at, so a layout's drawn shape stays at the height of
// its words. A layout not named here falls back to 0.36.
double kinetic_y(std::string_view layout) {
    if (layout == "kinetic") return 0.42;
    if (layout == "collage" || layout == "split") return 0.5;
    if (layout == "photoCard") return 0.66;
    return 0.36;
}

// The shape is placed around the text's `y`, so moving the text moves the shape with it. With y =
// 0.42 a circle spans 0.35 to 0.49 in height and, from 0.18 with width 0.64, is centred across the
// frame. An unknown word keeps its own name but gets the last, smaller centred area.
timeline::GraphicKindShape shape_at(const std::string& word, double y) {
    timeline::GraphicKindShape shape;
    shape.shape = word;
    shape.stroke = 9.0;
    shape.draw_on = 0.45;
    // The arrow is given by its two end points and leaves width and height at zero; the other
    // shapes use position and size and leave the second point at zero.
    auto place = [&](double x, double sy, double w, double h, double x2, double y2) {
        shape.x = x;
        shape.y = sy;
        shape.w = w;
        shape.h = h;
        shape.x2 = x2;
        shape.y2 = y2;
    };
    if (word == "circle")
        place(0.18, y - 0.07, 0.64, 0.14, 0, 0);
    else if (word == "arrow")
        place(0.22, y - 0.17, 0, 0, 0.42, y - 0.07);
    else if (word == "box" || word == "bracket")
        place(0.12, y - 0.06, 0.76, 0.12, 0, 0);
    else if (word == "underline")
        place(0.2, y + 0.055, 0.6, 0, 0, 0);
    else
        place(0.3, y - 0.05, 0.4, 0.1, 0, 0);
    return shape;
}

// Whether the scene shows kinetic text.
bool add_kinetic_text(const LayerPhase& phase, LayerLoopState& state, SceneWork& work) {
    const StoryScene& story = phase.scenes[work.index];
    // Each of these conditions alone rules kinetic text out. The false result lets
    // add_storyboard_graphic_or_title consider a lead title instead.
    if (story.kinetic_words.empty() || !story.components.empty() || !work.full_frame || work.mode != "footage" ||
        phase.plan.switches.motion_keys)
        return false;
    const double length = work.length;
    // The text waits a tenth of the scene, at most 0.12 s, so scenes longer than 1.2 s share the
    // same delay.
    const double k = std::min(length * 0.1, 0.12);
    double letters = 0.0;
    // Counts characters rather than bytes, so an accented letter weighs the same as a plain one,
    // plus one for the gap after each word.
    for (const auto& word : story.kinetic_words) letters += static_cast<double>(base::scalar_count(word) + 1);
    const bool kinetic = work.layout == "kinetic";
    // In the kinetic layout the text fills the scene up to 0.1 s before its end. Elsewhere it
    // stays for the longest of 62 % of the scene, a reading time of 14 characters a second plus
    // 0.6 s, and 2.5 s, as far as the scene allows. For 28 characters in a 5 s scene those are
    // 3.1, 2.6 and 2.5, so it stays 3.1 s.
    const double d = kinetic ? std::max(length - k - 0.1, 0.6)
                             : std::min(length - k - 0.05, std::max({length * 0.62, letters / 14.0 + 0.6, 2.5}));
    const double y = kinetic_y(work.layout);

    timeline::GraphicKindKineticText text;
    text.words = story.kinetic_words;
    text.style = story.kinetic_style.value_or("slam");
    for (auto e : story.emphasis) text.emphasis.push_back(static_cast<std::size_t>(e));
    if (kinetic) text.size = 150;
    text.y = y;
    work.scene.graphics.push_back(Graphic{story.id + "-kin", k, d, text, GraphicAnimation::none});
    if (kinetic) state.blackout_or_kinetic.insert(work.index);

    // The shape starts 0.35 s after the text and loses the same 0.35 s from its duration, so both
    // end together unless the 0.4 s minimum applies.
    if (story.shape)
        work.scene.graphics.push_back(Graphic{story.id + "-shape", k + 0.35, std::max(d - 0.35, 0.4),
                                              shape_at(*story.shape, y), GraphicAnimation::none});
    // Tests the scene's own style, not the "slam" fallback used for drawing, so a scene without a
    // style gets no shake.
    if (story.kinetic_style && *story.kinetic_style == "slam")
        work.scene.effects.push_back(timeline::Effect{EffectKind::shake, k + 0.05, 0.3, 0.45});
    return true;
}

// These names share one counter in add_effects and are taken only under fast pacing.
bool fast_effect(std::string_view name) {
    return name == "shake" || name == "flash" || name == "rgbSplit" || name == "zoomBlur";
}

// Each listed name first has to pass the mode and the counters in `state`, which carry over from
// scene to scene; what passes is then turned into a timed effect and fitted to the scene.
void add_effects(const LayerPhase& phase, LayerLoopState& state, SceneWork& work) {
    const StoryScene& story = phase.scenes[work.index];
    const double length = work.length;
    const auto& switches = phase.plan.switches;
    auto& effects = work.scene.effects;
    for (std::size_t p = 0; p < story.effects.size(); ++p) {
        const std::string& name = story.effects[p];
        bool take = false;
        if (switches.cinematic) {
            // Film mode keeps its pictures calm: only a desaturation may be asked for.
            take = name == "desaturate";
        } else if (fast_effect(name)) {
            if (switches.fast_pacing && state.fast_effects < 2) {
                ++state.fast_effects;
                take = true;
            }
        } else if (name == "lightLeak") {
            // Passes while the counter is 0 or 1, so the second light leak is the last one taken.
            if (state.light_leaks <= 1) {
                ++state.light_leaks;
                take = true;
            }
        } else {
            // Names the edit does not know end here with `take` false, which is why the final else
            // below can stand for desaturate.
            take = name == "desaturate";
        }
        if (!take) continue;
        timeline::Effect effect;
        // An rgbSplit starts later the further down the list it stands: at index 2 it begins at
        // 0.4 * 2 + 0.05 = 0.85 s.
        if (name == "shake")
            effect = {EffectKind::shake, 0.1, 0.35, 0.5};
        else if (name == "flash")
            effect = {EffectKind::flash, 0.0, 0.14, 0.8};
        else if (name == "lightLeak")
            effect = {EffectKind::lightLeak, 0.0, std::min(length, 1.4), 0.6};
        else if (name == "rgbSplit")
            effect = {EffectKind::rgbSplit, 0.4 * static_cast<double>(p) + 0.05, 0.3, 0.6};
        else if (name == "zoomBlur")
            effect = {EffectKind::zoomBlur, 0.0, 0.28, 0.6};
        else
            effect = {EffectKind::desaturate, 0.0, length, 0.8};
        // One effect of each kind per scene. The slam shake from add_kinetic_text is already in
        // this list, so a listed shake does not double it.
        const bool present =
            std::any_of(effects.begin(), effects.end(), [&](const auto& e) { return e.kind == effect.kind; });
        if (present) continue;
        // Pulls a late start back to 0.1 s before the scene's end: in a 0.6 s scene a start of
        // 0.85 s becomes 0.5 s. The inner maximum keeps it from going below zero in very short
        // scenes.
        effect.start = std::min(effect.start, std::max(length - 0.1, 0.0));
        effect.duration = std::min(effect.duration, length);
        effects.push_back(effect);
    }
}

// The storyboard graphic's kind, the most seconds it stays and how it enters; none for a type
// the edit does not draw.
struct GraphicPlan {
    timeline::GraphicKind kind;
    double cap = 0.0;
    GraphicAnimation animation = GraphicAnimation::fade;
};

// Turns an empty storyboard field into an absent one, so the graphic carries no subtitle or label
// instead of a blank one.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Title takes the animation passed in by the caller; the other types have a fixed one.
std::optional<GraphicPlan> plan_graphic(const production::GraphicSpec& spec, GraphicAnimation title_animation) {
    const auto& type = spec.type;
    if (type == "title")
        return GraphicPlan{timeline::GraphicKindTitle{spec.text, unless_empty(spec.subtitle), spec.y}, 4.0,
                           title_animation};
    if (type == "counter")
        return GraphicPlan{timeline::GraphicKindCounter{spec.number_from, spec.number_to, spec.decimals, spec.prefix,
                                                        spec.suffix, unless_empty(spec.text), spec.y},
                           4.0, GraphicAnimation::fade};
    if (type == "callout")
        return GraphicPlan{timeline::GraphicKindCallout{spec.text, spec.x, spec.y}, 3.5, GraphicAnimation::fade};
    // A cap of 30 s leaves the scene's own length as the usual limit.
    if (type == "dateStamp")
        return GraphicPlan{timeline::GraphicKindDateStamp{spec.text}, 30.0, GraphicAnimation::typewriter};
    // Centres a 0.4 by 0.2 box on the given point and keeps it inside the frame: x = 0.9 gives
    // 0.7, held to 0.6, so the right edge lands on 1.0.
    if (type == "highlightBox")
        return GraphicPlan{timeline::GraphicKindHighlightBox{std::clamp(spec.x - 0.2, 0.0, 0.6),
                                                             std::clamp(spec.y - 0.1, 0.0, 0.8), 0.4, 0.2},
                           3.0, GraphicAnimation::fade};
    if (type == "lowerThird")
        return GraphicPlan{timeline::GraphicKindLowerThird{spec.text, unless_empty(spec.subtitle)}, 4.0,
                           GraphicAnimation::rise};
    if (type == "progressBar")
        return GraphicPlan{timeline::GraphicKindProgressBar{0.0, 1.0}, 30.0, GraphicAnimation::none};
    return std::nullopt;
}

// The first six words of the narration, without a trailing full stop or comma.
std::string lead_title_text(std::string_view narration) {
    std::string text;
    std::size_t count = 0;
    for (auto word : base::split_white(narration)) {
        // The count is tested before the word is added, so the loop stops at the seventh word.
        if (count++ == 6) break;
        if (!text.empty()) text += ' ';
        text += word;
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ',')) text.pop_back();
    // Empty when the narration is blank or its opening is nothing but full stops and commas; the
    // caller then draws no title.
    return text;
}

void add_storyboard_graphic_or_title(const LayerPhase& phase, const LayerLoopState& state, SceneWork& work,
                                     bool kinetic_text) {
    const StoryScene& story = phase.scenes[work.index];
    const double length = work.length;
    const auto& chosen = phase.plan.graphic_scenes;
    // The binary search relies on `graphic_scenes` being sorted in ascending order.
    const bool graphic_scene = std::binary_search(chosen.begin(), chosen.end(), work.index);
    if (graphic_scene && story.graphic && story.kinetic_words.empty() && story.components.empty() &&
        !phase.plan.switches.motion_keys) {
        const double s = std::min(length * 0.2, 0.25);
        const double room = length - s - 0.1;
        auto plan = plan_graphic(*story.graphic, state.title_animation);
        // Returns instead of falling through, so a chosen scene whose graphic does not fit or has
        // no drawable type gets no lead title either.
        if (room < 2.45 || !plan) return;
        // The cap limits the stay, with 2.5 s as the least. A title in a 6 s scene has 5.65 s of
        // room and stays 4 s; in a 2.82 s scene the room is 2.47 s and it stays 2.5 s, still
        // inside the scene.
        const double duration = std::min(length - s, std::max(2.5, std::min(room, plan->cap)));
        work.scene.graphics.push_back(Graphic{story.id + "-g1", s, duration, plan->kind, plan->animation});
        return;
    }
    // The kinetic text already says the scene's words; a title beside it would say them twice.
    if (kinetic_text) return;
    // A lead title is for plain full-frame footage; a scene with an asset or components of its own
    // goes without.
    if (story.asset || !story.components.empty() || !work.full_frame || work.mode != "footage") return;
    std::string text = lead_title_text(story.narration);
    if (text.empty()) return;
    // Shares the "-g1" id with the storyboard graphic, which cannot clash because one call adds at
    // most one of them. In a 4 s scene it runs from 0.15 to 3.9 s.
    work.scene.graphics.push_back(Graphic{story.id + "-g1", std::min(length * 0.1, 0.15), std::max(length - 0.25, 0.5),
                                          timeline::GraphicKindTitle{std::move(text), std::nullopt, 0.4},
                                          state.title_animation});
}

}  // namespace

// The order matters: the kinetic text comes first because its shake must be in the effect list
// before add_effects looks for duplicates, and because its result decides whether a lead title may
// follow.
void add_text_graphics_and_effects(const LayerPhase& phase, LayerLoopState& state, SceneWork& work) {
    const bool kinetic_text = add_kinetic_text(phase, state, work);
    add_effects(phase, state, work);
    add_storyboard_graphic_or_title(phase, state, work, kinetic_text);
}

}  // namespace qb::edit
