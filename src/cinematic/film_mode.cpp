// Film mode's run over the storyboard: per scene the planned graphic, the moving picture with its
// detail cuts, the fallback illustration, titles, inset map, callout and atmosphere layer, then the
// finishing passes and the summary line.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "agents/narration_numbers.hpp"
#include "agents/storyboard.hpp"
#include "base/text.hpp"
#include "cinematic/film_mode.hpp"
#include "cinematic/shot_list.hpp"
#include "motion_design/scene_staging.hpp"

namespace qb::cinematic {

namespace {

// Must stay in lower case, because has_hedge_words lowers the text before it searches for them.
constexpr std::array<std::string_view, 8> hedge_phrases = {
    "unverified", "commonly quoted", "historians disagree", "historians debate",
    "disputed",   "reportedly",      "unconfirmed",         "allegedly"};

// How the slow pan and zoom over a still is usually called, at the end of the two lines that say
// a still will move that way instead of as a plate.
constexpr std::string_view classic_move_name = "Ken Burns moves";

constexpr std::size_t most_atmosphere_layers = 3;
constexpr double least_callout_scene_sec = 1.9;

// Only strings can be hedged; numbers, lists and objects give false and are left to the recursion
// in strip_hedged_texts.
bool is_hedged_text(const nlohmann::json& value) {
    return value.is_string() && has_hedge_words(value.get_ref<const std::string&>());
}

// The upper limit is applied last and wins if the two limits ever cross, a case std::clamp leaves
// undefined.
double clamp_to(double value, double lo, double hi) { return std::min(std::max(value, lo), hi); }

// JSON cannot hold infinity or NaN, so such a value becomes null and is left to the schema check.
nlohmann::json finite_number(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// The component a name or place tag uses for `kind`: the core place or name card when the
// catalogue has it, else the lower third, else none.
std::optional<std::string> place_date_component(std::string_view kind, std::span<const json::Any> catalogue) {
    // The core cards are chosen by kind: "place", "date" and "placeDate" share one card and "name"
    // has its own. Any other kind goes straight to the lower third.
    auto has = [&](std::string_view name) { return find_catalog_entry(catalogue, name) != nullptr; };
    if ((kind == "placeDate" || kind == "place" || kind == "date") && has("corePlace")) return "corePlace";
    if (kind == "name" && has("coreName")) return "coreName";
    if (has("lowerThird")) return "lowerThird";
    return std::nullopt;
}

nlohmann::json place_tag_props(std::string_view kind, const std::string& text, const std::string& sub,
                               std::string_view component) {
    if (component == "corePlace") {
        // A tag of kind "date" puts its text in the `place` member and drops the sub text. For the
        // other kinds the sub text becomes the date, if there is one.
        if (kind == "date" || sub.empty()) return {{"place", text}};
        return {{"place", text}, {"date", sub}};
    }
    // The core name card keeps its role even when empty, while the lower third below has an empty
    // role removed.
    if (component == "coreName") return {{"name", text}, {"role", sub}};
    nlohmann::json props = {{"name", text}, {"role", sub}, {"variant", "line"}, {"y", 0.2}};
    if (sub.empty()) props.erase("role");
    return props;
}

bool has_component(const std::vector<production::ComponentSpec>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.name == name; });
}

// What one run carries from scene to scene.
struct RunState {
    // The last_ indexes mean something only when the matching any_ flag is set, because 0 is also
    // the index of a real scene. They are what keeps callouts, and likewise atmosphere layers, out
    // of neighbouring scenes.
    std::size_t callouts = 0;
    std::size_t last_callout = 0;
    bool any_callout = false;
    std::size_t atmospheres = 0;
    std::size_t last_atmosphere = 0;
    bool any_atmosphere = false;
    // Set by the first plate that fails validation and not cleared again, so later scenes in the
    // same run do not try the plate.
    bool plate_failed = false;
    std::size_t detail_cuts = 0;
};

// Mostly references to the arguments of plan_film_mode, so it must not outlive that call. The
// budget, research and narrations are filled in after construction and before the first scene is
// planned.
struct RunInputs {
    const production::Production& production;
    const StyleBible& bible;
    const profiles::VideoTypeDirection& format;
    std::span<const json::Any> catalogue;
    const FilmLog& log;
    // Null when the catalogue has no cinematicPlate, so it needs a test before each use.
    const nlohmann::json* plate;
    std::size_t callout_budget = 0;
    std::string research;
    std::vector<std::string> narrations;
};

void say(const FilmLog& log, std::string line) {
    if (log) log(line);
}

// Builds one scene's components in a fixed order: graphic, plate, fallback, inset map, title,
// callout, atmosphere. Each step looks at what is already in the list, so the order decides what
// may appear together. A component that fails validation is logged and left out, and the scene
// goes on. The storyboard must exist, which plan_film_mode checks.
FilmScenePlan plan_scene(const RunInputs& in, RunState& run, std::size_t index) {
    const auto& scene = in.production.storyboard->scenes[index];
    const auto& log = in.log;
    const double length = scene.voice ? scene.voice->duration_sec : scene.duration_sec;
    const std::size_t words = scene.voice ? scene.voice->words.size() : 0;
    std::string kind = "footage";
    std::vector<production::ComponentSpec> list;
    // A scene without a cine shot gets a default one, so the steps below can read the plan without
    // testing for it.
    const production::CineShot plan = scene.cine.value_or(production::CineShot{});

    const bool has_file = scene.asset && is_plain_picture_file(scene.asset->path);
    const bool is_video = has_file && scene.asset->candidate.kind == "video";
    const bool is_still = has_file && !is_video;
    const bool generated = has_file && scene.asset->candidate.provider == "generated";
    // Inset maps and atmosphere layers need a format that allows callouts at all, a scene without
    // a planned graphic, and a picture to lie over.
    const bool extras = in.format.callout_share > 0 && plan.graphic.empty() && has_file;

    const bool inset = extras && plan.place_lat && plan.place_lon && !plan.overlay_text.empty() &&
                       find_catalog_entry(in.catalogue, "mdkInsetMap") != nullptr;
    // An inset map rules out a callout in the same scene. Two callouts also need a scene between
    // them: after one at index 4, index 5 is refused and 6 is allowed.
    const bool callout_allowed = !inset && !plan.callout_label.empty() && plan.graphic.empty() && has_file &&
                                 length >= least_callout_scene_sec && run.callouts < in.callout_budget &&
                                 (!run.any_callout || index > run.last_callout + 1);
    // With an inset map or a callout to come, a title that is not a person's name is kept off the
    // plate.
    const bool separate_title = !plan.overlay_text.empty() && plan.overlay_kind != "name" && (inset || callout_allowed);

    // The planned graphic.
    if (const auto* entry = plan.graphic.empty() ? nullptr : find_catalog_entry(in.catalogue, plan.graphic)) {
        auto hint = entry->find("layout_hint");
        // A graphic takes the whole scene when its hint says so, or when there is no picture it
        // could lie over.
        const bool fills = (hint != entry->end() && *hint == "fullscreen-graphic") || !has_file;
        // A copy, so removing hedged texts below leaves the production's stored plan as it was.
        nlohmann::json props = plan.graphic_props.get();
        // The findings on numbers are only logged. Neither an unsupported number nor a drop reason
        // takes the graphic out here.
        auto context = agents::number_context_line(in.narrations, index);
        auto check = agents::number_graphic_props(plan.graphic, props, context, in.research);
        for (const auto& note : check.notes) say(log, fmt::format("{}: {} \u2013 {}", scene.id, plan.graphic, note));
        if (!check.unsupported_numbers.empty())
            say(log, fmt::format("{}: {} \u26a0 number(s) neither said in the line nor in the script/research: {}",
                                 scene.id, plan.graphic, fmt::join(check.unsupported_numbers, ", ")));
        if (check.drop_reason)
            say(log, fmt::format("{}: {} \u26a0 {} (the visual plan should have made it a picture)", scene.id,
                                 plan.graphic, *check.drop_reason));
        // Done before validation, so the schema judges the props without the removed texts.
        strip_hedged_texts(props);
        auto spec = validate_planned_component(*entry, plan.graphic, std::move(props), length, words, fills);
        if (!spec) {
            // The list stays empty after a failure, so the plate step below can still give the
            // scene a moving picture.
            say(log, fmt::format("{}: {} failed validation ({}) \u2013 the picture stays", scene.id, plan.graphic,
                                 spec.error()));
        } else if (fills) {
            // A filling graphic must cover the scene from its first frame, so its word anchor is
            // dropped and its duration is raised to at least the scene's length.
            spec->at_word.reset();
            spec->start = 0;
            spec->duration = std::max(spec->duration, length);
            list.push_back(std::move(*spec));
            kind = "graphic";
        } else {
            // The graphic lies over the footage here, so the kind stays "footage". It also keeps
            // the list from being empty, which rules out the plate.
            list.push_back(std::move(*spec));
        }
    }

    // The moving picture.
    if (list.empty() && is_still && !run.plate_failed && in.plate != nullptr &&
        (plan.visual_type.empty() || generated)) {
        // Reached only by a still with nothing placed yet. A scene with a visual type gets the
        // plate only if its picture was generated.
        auto props = plan_motion_and_fx(*in.plate, scene, in.bible, index == 0);
        // Scenes with a visual type show their overlay text through the name and place tag below,
        // so the plate must not show it as well.
        if (!plan.visual_type.empty() && props.is_object()) {
            props.erase("title");
            props.erase("kicker");
            props.erase("titlePos");
        }
        if (props.is_object())
            if (auto it = props.find("intensity"); it != props.end() && it->is_number()) {
                // Scales the plate's own intensity by the format: a camera intensity of 0.5 gives
                // the factor 0.85, so 0.4 becomes 0.34. The result is rounded to two decimals.
                double scaled = it->get<double>() * (0.6 + 0.5 * in.format.camera_intensity);
                *it = finite_number(std::round(scaled * 100) / 100);
            }
        run.detail_cuts += plan_detail_cuts(*in.plate, scene, length, in.format, props);
        if (separate_title && props.is_object()) props.erase("kicker");
        auto spec = validate_planned_component(*in.plate, "cinematicPlate", std::move(props), length, words, true);
        if (!spec) {
            say(log, fmt::format("{}: cinematicPlate failed validation ({}) \u2013 pictures will use {}", scene.id,
                                 spec.error(), classic_move_name));
            // One failure turns the plate off for the rest of the run, so the line above is logged
            // once and not per scene.
            run.plate_failed = true;
        } else {
            list.push_back(std::move(*spec));
            kind = "graphic";
        }
    }

    // The fallback illustration of a scene without a picture.
    if (list.empty() && !has_file) {
        // The last resort for a scene that has neither a file nor a valid graphic. If no fallback
        // is found either, the list may stay empty and the kind "footage".
        auto language = std::string(shot_list_language(in.bible.graphics_lang));
        if (auto spec = motion_design::bare_scene_fallback_component(scene, in.catalogue, index, language)) {
            list.push_back(std::move(*spec));
            kind = "graphic";
        }
    }

    // True when the plate in this scene can show the overlay text itself. The title and callout
    // steps test it so that the text does not appear twice and a callout does not compete with it.
    const bool plate_carries_title = !list.empty() && list.front().name == "cinematicPlate" &&
                                     plan.visual_type.empty() && in.plate != nullptr && plate_takes_titles(*in.plate) &&
                                     !separate_title;

    if (inset) {
        // Place and label both take the overlay text, which the inset condition has made sure is
        // not empty. An empty sub text is removed instead of being sent as an empty string.
        nlohmann::json props = {{"place", plan.overlay_text},
                                {"lat", finite_number(*plan.place_lat)},
                                {"lon", finite_number(*plan.place_lon)},
                                {"label", plan.overlay_text},
                                {"sub", plan.overlay_sub},
                                {"span", 300}};
        if (plan.overlay_sub.empty()) props.erase("sub");
        auto spec = validate_planned_component(*find_catalog_entry(in.catalogue, "mdkInsetMap"), "mdkInsetMap",
                                               std::move(props), length, words, false);
        if (!spec) {
            say(log, fmt::format("{}: inset map failed validation ({})", scene.id, spec.error()));
        } else {
            // A scene of 2 seconds gives a start of 0.24 and a duration of 1.66. One of 6 seconds
            // starts at 0.3, and the 5.6 seconds left are cut to 3.4, so the map leaves before the
            // scene ends.
            spec->start = std::min(0.12 * length, 0.3);
            spec->duration = clamp_to(length - spec->start - 0.1, 1.6, 3.4);
            list.push_back(std::move(*spec));
        }
    }

    // Titles from the overlay text.
    const bool tag_case = !plan.visual_type.empty() && !base::trim(plan.overlay_text).empty() && plan.graphic.empty();
    if (tag_case) {
        // Without a fitting card in the catalogue the tag is left out silently. The name returned
        // here was just found in the catalogue, so looking it up again below cannot give null.
        if (auto name = place_date_component(plan.overlay_kind, in.catalogue)) {
            auto props = place_tag_props(plan.overlay_kind, plan.overlay_text, plan.overlay_sub, *name);
            auto spec = validate_planned_component(*find_catalog_entry(in.catalogue, *name), *name, std::move(props),
                                                   length, words, false);
            if (!spec) {
                say(log, fmt::format("{}: name/place tag failed ({})", scene.id, spec.error()));
            } else {
                // The maximum keeps a later start if validation returned one; the duration is then
                // worked out from the final start. The order of the two lines matters.
                spec->start = std::max(spec->start, std::min(0.12 * length, 0.3));
                spec->duration = clamp_to(length - spec->start - 0.15, 1.5, 5.0);
                list.push_back(std::move(*spec));
            }
        }
    } else if (const auto* lower = find_catalog_entry(in.catalogue, "lowerThird");
               lower && !plan.overlay_text.empty() && plan.graphic.empty() && !inset && !plate_carries_title &&
               !(callout_allowed && plan.overlay_kind != "name")) {
        // The lower third is for scenes without a visual type, or with an overlay text of blanks
        // only. It steps aside for an inset map, for a plate that carries the title and for an
        // allowed callout, except that a person's name is still shown.
        nlohmann::json props = {
            {"name", plan.overlay_text}, {"role", plan.overlay_sub}, {"variant", "line"}, {"y", 0.2}};
        if (plan.overlay_sub.empty()) props.erase("role");
        auto spec = validate_planned_component(*lower, "lowerThird", std::move(props), length, words, false);
        if (!spec) {
            say(log, fmt::format("{}: place/name title failed ({})", scene.id, spec.error()));
        } else {
            spec->start = std::max(spec->start, std::min(0.15 * length, 0.35));
            // Has to follow the line above, because it measures what is left of the scene after
            // the start. The limits keep a title up for 1.5 to 6 seconds.
            spec->duration = clamp_to(length - spec->start - 0.2, 1.5, 6.0);
            list.push_back(std::move(*spec));
        }
    }

    // The callout.
    const auto* callout = find_catalog_entry(in.catalogue, "mdkCallout");
    // Tested against the list as built so far, so this must come after the title step. A callout
    // gives way to any of the three named titles and to a plate that already shows the overlay
    // text.
    if (callout && callout_allowed && !has_component(list, "filmTitle") && !has_component(list, "cinematicTitle") &&
        !has_component(list, "lowerThird") && !(plate_carries_title && !plan.overlay_text.empty())) {
        nlohmann::json props = {{"x", finite_number(plan.callout_x)},
                                {"y", finite_number(plan.callout_y)},
                                {"r", 0.11},
                                {"label", plan.callout_label},
                                {"sub", plan.callout_sub},
                                {"shape", "tag"},
                                {"track", true}};
        if (plan.callout_sub.empty()) props.erase("sub");
        auto spec = validate_planned_component(*callout, "mdkCallout", std::move(props), length, words, false);
        if (!spec) {
            say(log, fmt::format("{}: callout failed validation ({})", scene.id, spec.error()));
        } else {
            // The callout waits a quarter of the scene, but between 0.4 and 1.4 seconds. In a
            // scene of 10 seconds it starts at 1.4 and has 8.5 left, which becomes 7 over a still
            // and 3 over a video.
            spec->start = clamp_to(0.25 * length, 0.4, 1.4);
            spec->duration = clamp_to(length - spec->start - 0.1, 1.4, is_video ? 3.0 : 7.0);
            list.push_back(std::move(*spec));
            // Only a callout that was really placed uses up the budget and blocks the next scene;
            // one that failed validation does neither.
            ++run.callouts;
            run.last_callout = index;
            run.any_callout = true;
        }
    }

    // The atmosphere layer.
    const auto* atmos = find_catalog_entry(in.catalogue, "mdkAtmos");
    // Unlike callouts, these layers have a fixed limit for the whole film, but they keep the same
    // gap: after a layer at index 2, index 3 gets none and index 4 may.
    if (atmos && extras && !plan.atmos.empty() && run.atmospheres < most_atmosphere_layers &&
        !(run.any_atmosphere && index <= run.last_atmosphere + 1)) {
        nlohmann::json props = {{"kind", plan.atmos}, {"intensity", 0.55}};
        auto spec = validate_planned_component(*atmos, "mdkAtmos", std::move(props), length, words, false);
        if (!spec) {
            say(log, fmt::format("{}: atmosphere failed validation ({})", scene.id, spec.error()));
        } else {
            // The layer covers the scene from start to end, so a word anchor or a shorter duration
            // from validation is overridden.
            spec->at_word.reset();
            spec->start = 0;
            spec->duration = length;
            list.push_back(std::move(*spec));
            ++run.atmospheres;
            run.last_atmosphere = index;
            run.any_atmosphere = true;
        }
    }

    // The theme props go on last, in one place, so each component of the scene gets them after its
    // own validation.
    for (auto& component : list) apply_theme_props(component.props.get(), in.bible);
    // The finishing passes split this key at the bar to get the scene id and the kind, so the
    // format must stay the same as theirs.
    return FilmScenePlan{scene.id + "|" + kind, std::move(list)};
}

}  // namespace

bool has_hedge_words(std::string_view text) {
    // A phrase matches anywhere in the text and in any letter case, so "Allegedly built in 1200"
    // is hedged.
    const std::string lower = base::to_lower(text);
    return std::any_of(hedge_phrases.begin(), hedge_phrases.end(),
                       [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

void strip_hedged_texts(nlohmann::json& value) {
    if (value.is_array()) {
        // Hedged elements go first, then the search continues inside what is left. The whole text
        // is removed, not just the phrase. A hedged string passed in as `value` itself is left
        // alone, because only members and elements can be removed.
        auto& list = value.get_ref<nlohmann::json::array_t&>();
        list.erase(std::remove_if(list.begin(), list.end(), is_hedged_text), list.end());
        for (auto& element : list) strip_hedged_texts(element);
    } else if (value.is_object()) {
        // Erasing returns the next member, so the loop must not step on in that case. The
        // recursion runs in a loop of its own, after the erasing is finished.
        for (auto it = value.begin(); it != value.end();) it = is_hedged_text(*it) ? value.erase(it) : std::next(it);
        for (auto& member : value) strip_hedged_texts(member);
    }
}

std::vector<FilmScenePlan> plan_film_mode(const production::Production& production, const StyleBible& bible,
                                          const profiles::VideoTypeDirection& format,
                                          std::span<const json::Any> catalogue, const FilmLog& log,
                                          const FilmModeServices& services) {
    // Without a storyboard there is nothing to plan, and no summary line is logged either. The
    // steps below rely on this check.
    if (!production.storyboard) return {};
    const auto& scenes = production.storyboard->scenes;
    RunInputs in{production, bible, format, catalogue, log, find_catalog_entry(catalogue, "cinematicPlate")};
    if (in.plate == nullptr)
        say(log, fmt::format("Film mode: the cinematicPlate component is not available yet \u2013 pictures move with "
                             "classic {}",
                             classic_move_name));
    // Counts the scenes that have a cine shot without a graphic. Scenes with no cine shot at all
    // are not counted.
    const auto picture_shots = static_cast<double>(
        std::count_if(scenes.begin(), scenes.end(), [](const auto& s) { return s.cine && s.cine->graphic.empty(); }));
    // Rounded up, so any positive share allows at least one callout once there is a picture shot:
    // 10 shots at a share of 0.25 give 2.5, which becomes 3.
    const double budget = std::ceil(picture_shots * format.callout_share);
    // Converting a negative or non-finite double to an unsigned integer is undefined, so those
    // cases become zero first.
    in.callout_budget = std::isfinite(budget) && budget > 0 ? static_cast<std::size_t>(budget) : 0;
    in.research = agents::research_lines(production);
    // One narration per scene, empty ones included, so the scene index also fits this list.
    for (const auto& scene : scenes) in.narrations.push_back(scene.narration);

    RunState run;
    std::vector<FilmScenePlan> entries;
    entries.reserve(scenes.size());
    // Must run in storyboard order, because `run` carries the callout and atmosphere spacing and
    // the plate failure from one scene to the next.
    for (std::size_t i = 0; i < scenes.size(); ++i) entries.push_back(plan_scene(in, run, i));

    // The order of the passes matters. Pictures are filled in first, so that only portraits still
    // lacking one are replaced. Backdrops follow, when the replaced entries are already led by a
    // plate. The stamps come last, so the components added by the replacement are numbered too.
    if (services.fill_component_pictures) services.fill_component_pictures(production, entries, log);
    replace_missing_portraits(entries, production, catalogue, bible, log);
    add_backdrops(entries, services.ai_images, catalogue);
    stamp_locale_and_variant(entries, production);

    auto count_with = [&](std::string_view name) {
        // Counts scenes that hold the component, not components, and does so after the finishing
        // passes, so plates that replaced a portrait are included.
        return std::count_if(entries.begin(), entries.end(),
                             [&](const auto& entry) { return has_component(entry.components, name); });
    };
    // Taken from the plan and not from the entries, so a planned graphic that failed validation is
    // still in this number.
    auto graphics =
        std::count_if(scenes.begin(), scenes.end(), [](const auto& s) { return s.cine && !s.cine->graphic.empty(); });
    say(log,
        fmt::format("Film mode: {} shots, {} moving pictures (2.5D), {} detail cuts within sentences, {} "
                    "graphics, {} place/name titles",
                    scenes.size(), count_with("cinematicPlate"), run.detail_cuts, graphics, count_with("lowerThird")));
    return entries;
}

}  // namespace qb::cinematic
