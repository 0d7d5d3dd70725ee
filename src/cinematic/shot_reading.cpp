// The shot-list answer read into storyboard scenes with their film-shot plans.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "base/text.hpp"
#include "cinematic/component_props.hpp"
#include "cinematic/graphic_gate.hpp"
#include "cinematic/layer_prompts.hpp"
#include "cinematic/reviews.hpp"
#include "cinematic/shot_planner.hpp"
#include "profiles/tarn.hpp"

namespace qb::cinematic {

namespace {

using ShotJson = nlohmann::json;

// Turns the model's loosely formed shot list into storyboard scenes with film-shot plans.
// plan_shots walks the shots in answer order, and what it allows for one shot depends on the
// scenes already built and on running counts of graphics, overlays and archive photos. After that
// walk the whole list is fitted to the picture budget, first by dropping inserts and then by
// letting shots reuse an earlier picture; the links to reused pictures come last because they need
// the final sources. The helpers replace missing or unknown values by defaults, so a bad field
// costs a detail and not the scene.
constexpr std::array<std::string_view, 6> shot_sources = {"aiImage",  "footage",   "graphic",
                                                          "portrait", "samePlate", "archivePhoto"};
// These are the model's words for a move. camera_of translates them for the storyboard, so a new
// word here also needs a look there, or it ends up as slowPushIn.
constexpr std::array<std::string_view, 7> shot_moves = {"push-in",     "pull-out",   "crane-up",    "truck-left",
                                                        "truck-right", "dolly-zoom", "orbit-slight"};
// "none" is a valid answer here, but plan_shots turns it into an empty kind, so the finished plan
// does not carry the word.
constexpr std::array<std::string_view, 5> overlay_kinds = {"none", "place", "date", "placeDate", "name"};
constexpr std::array<std::string_view, 6> shot_framings = {"wide", "medium", "close", "detail", "aerial", "insert"};
constexpr std::array<std::string_view, 5> atmos_names = {"ash", "dust", "snow", "smoke", "embers"};

// Pairs the spelling the model uses with the timeline's own kind. The comparison is exact, so
// "Dissolve" with a capital does not match and leaves a plain cut.
struct TransitionWord {
    std::string_view word;
    timeline::TransitionKind kind;
};
constexpr std::array<TransitionWord, 5> shot_transitions = {{{"cut", timeline::TransitionKind::cut},
                                                             {"dissolve", timeline::TransitionKind::dissolve},
                                                             {"fadeBlack", timeline::TransitionKind::fadeBlack},
                                                             {"lightLeak", timeline::TransitionKind::lightLeak},
                                                             {"blur", timeline::TransitionKind::blur}}};

template <class List>
bool listed(const List& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The first `count` characters of a text.
std::string first_chars(std::string_view text, std::size_t count) {
    return std::string(base::first_scalars(text, count));
}

// Gives a member object, or a shared null value when the parent or the member is not an object, so
// callers can read on without a check. The result is a reference into `object` or to the static
// null; it must not outlive the answer it came from.
const ShotJson& object_member(const ShotJson& object, std::string_view key) {
    static const ShotJson none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : none;
}

double clamped_number(const ShotJson& object, std::string_view key, double lo, double hi, double fallback) {
    auto value = agents::number_member(object, key);
    if (!value || !std::isfinite(*value)) return fallback;
    return std::clamp(*value, lo, hi);
}

// Expects the final source, after all refusals and replacements. Anything not named here counts as
// an AI picture, the same default that plan_shots uses for an unknown source.
std::string_view asset_kind_of(std::string_view source) {
    if (source == "footage") return "video";
    if (source == "archivePhoto") return "image";
    if (source == "samePlate") return "plate";
    if (source == "graphic" || source == "portrait") return "graphic";
    return "aiImage";
}

// The storyboard's camera set is coarser than the film moves: push-in, dolly-zoom and orbit-slight
// all become slowPushIn. The exact move is kept beside it in the film-shot plan.
std::string_view camera_of(std::string_view move) {
    if (move == "truck-right") return "panRight";
    if (move == "truck-left") return "panLeft";
    if (move == "pull-out") return "slowPullOut";
    if (move == "crane-up") return "panUp";
    return "slowPushIn";
}

// The profile's "detail inserts" switch: every format but the story cuts inserts within a sentence.
bool profile_detail_inserts(const profiles::VideoTypeDirection& profile) { return profile.edit_switch_b; }

// The props arrive as JSON inside a string. When there is none, the text of an empty object stands
// in, so the layer reader still gets an object to parse.
std::string props_json_text(const ShotJson& graphic) {
    auto text = agents::text_member(graphic, "propsJson");
    return text ? std::string(*text) : std::string("{}");
}

// Null means that the shot has no usable layer array. The pointer leads into the answer itself and
// is valid as long as the answer is.
const ShotJson* layers_of(const ShotJson& shot) {
    if (!shot.is_object()) return nullptr;
    auto it = shot.find("layers");
    return it != shot.end() && it->is_array() ? &*it : nullptr;
}

// Counts afresh on every call, so the budget loop in plan_shots sees the effect of each insert it
// removes.
std::size_t inserts_total(std::span<const production::StoryScene> scenes) {
    std::size_t total = 0;
    for (const auto& scene : scenes) total += scene.cine ? scene.cine->inserts.size() : 0;
    return total;
}

// A scene without a film-shot plan matches no source, which spares the callers a separate test
// before they look at the plan.
bool has_source(const production::StoryScene& scene, std::string_view source) {
    return scene.cine && scene.cine->source == source;
}

}  // namespace

// Works in two passes. The first builds one scene per shot, settling the source before the values
// that depend on it: brief, move, overlay, inserts and callout. The second looks at all scenes
// together, because the picture budget can be judged only when every source is known.
std::vector<production::StoryScene> plan_shots(const nlohmann::json& answer, const production::Script& script,
                                               std::span<const std::string> offered_components,
                                               std::span<const motion_design::CatalogComponent> catalogue,
                                               std::size_t min_graphics, std::size_t max_graphics,
                                               std::size_t picture_budget, const profiles::VideoTypeDirection& profile,
                                               const agents::LogSink& log) {
    auto say = [&log](const std::string& line) {
        if (log) log(line);
    };
    // The whole script's word count is the base for scene lengths. It is raised to at least 1 so
    // that an empty script cannot cause a division by zero below.
    std::size_t total_words = 0;
    for (const auto& section : script.sections) total_words += agents::count_words(section.text);
    total_words = std::max<std::size_t>(total_words, 1);

    // An answer of the wrong shape is read as an empty list. The pointer avoids copying the array,
    // and the static gives it something to point to in that case.
    static const ShotJson no_shots = ShotJson::array();
    const ShotJson* shots = &no_shots;
    if (answer.is_object()) {
        auto it = answer.find("scenes");
        if (it != answer.end() && it->is_array()) shots = &*it;
    }

    std::vector<production::StoryScene> scenes;
    GraphicTally tally;
    std::size_t overlays = 0;
    std::size_t archive_photos = 0;
    // One overlay for every four shots, but at least 2 and at most 5: 6 shots allow 2, 12 shots
    // allow 3 and 40 shots allow 5.
    const std::size_t max_overlays = std::clamp<std::size_t>(shots->size() / 4, 2, 5);
    const double max_hold = profile.max_picture_sec;

    std::size_t n = 0;
    for (const auto& shot : *shots) {
        ++n;
        // Points into the vector, so it is valid only until the push_back at the end of this pass,
        // which may move the scenes. It is taken anew for each shot.
        const production::StoryScene* previous = scenes.empty() ? nullptr : &scenes.back();
        production::CineShot cine;

        const std::string narration = trimmed_member(shot, "narration");
        std::string source = trimmed_member(shot, "source");
        if (!listed(shot_sources, source)) source = "aiImage";

        // Archive photos: only with a usable query, and in the story format at most two.
        bool has_query = false;
        // A query counts when more than two bytes remain after trimming. One such query is enough
        // to let an archive photo through.
        for (const auto& q : agents::list_member(shot, "searchQueries"))
            if (q.is_string() && base::trim(q.get_ref<const std::string&>()).size() > 2) has_query = true;
        // Covers formats without the archive switch: documentary and story may still take two
        // photos per list. With the switch on, this is false and the photos are neither counted
        // nor limited here.
        const bool archive_allowed =
            !profile.archive_photos && (profile.id == "documentary" || profile.id == "story") && archive_photos < 2;
        if (source == "archivePhoto") {
            if (has_query && (profile.archive_photos || archive_allowed)) {
                if (archive_allowed) ++archive_photos;
            } else {
                // A refused archive photo becomes an AI picture, so it counts against the picture
                // budget later. The refusal does not use up one of the two places.
                source = "aiImage";
            }
        }

        std::string brief = trimmed_member(shot, "shot");
        if (brief.size() <= 11) brief = "A film still of this moment: " + narration;

        std::string move = trimmed_member(shot, "move");
        if (!listed(shot_moves, move)) move = "push-in";
        // The profile's choice is applied before the variety rule below, so that rule compares the
        // moves as they will be used and not as the model wrote them.
        move = profiles::profile_camera_move(profile.id, move);

        // Graphic: through the gate, else a film shot described from the graphic.
        std::optional<AcceptedGraphic> accepted;
        const ShotJson& graphic = object_member(shot, "graphic");
        if (source == "graphic" || source == "portrait") {
            // The gate gets the scenes built so far and a tally shared by all shots, so its
            // verdict can depend on what was accepted earlier. Calling it out of answer order
            // could change the result.
            auto verdict =
                gate_shot_graphic(shot, source == "graphic" ? GraphicSource::graphic : GraphicSource::portrait, scenes,
                                  tally, offered_components, catalogue, max_graphics, profile);
            if (auto* ok = std::get_if<AcceptedGraphic>(&verdict)) {
                accepted = std::move(*ok);
            } else {
                const auto& refused = std::get<RefusedGraphic>(verdict);
                say(fmt::format("sc{}: graphic {} skipped ({}) → film shot", n, trimmed_member(graphic, "component"),
                                refused.reason));
                source = "aiImage";
                if (brief.size() >= 27 && brief.starts_with("A film still of this moment")) {
                    std::string layer_text;
                    for (const auto& layer : make_layer_prompts(props_json_text(graphic), layers_of(shot))) {
                        if (!layer_text.empty()) layer_text += "; ";
                        layer_text += layer.prompt;
                    }
                    std::string description;
                    // Joins the animation text and the layer prompts, skipping a part of 10 bytes
                    // or fewer. The joined text must exceed 20 bytes to replace the brief;
                    // otherwise the brief made from the narration stays.
                    for (const std::string& part : {trimmed_member(shot, "animation"), layer_text}) {
                        if (part.size() <= 10) continue;
                        if (!description.empty()) description += ". ";
                        description += part;
                    }
                    if (description.size() > 20) brief = "A film still: " + first_chars(description, 400);
                }
            }
        }

        if (source == "samePlate") {
            const bool plate_before =
                std::any_of(scenes.begin(), scenes.end(), [](const auto& s) { return has_source(s, "samePlate"); });
            // Reusing a plate is granted once per list and only straight after an AI picture. This
            // check must follow the graphic and archive branches, which settle the previous
            // scene's source. The budget step further down may add more reused plates and is not
            // bound by this limit.
            if (!previous || !has_source(*previous, "aiImage") || plate_before) source = "aiImage";
        }

        // Camera move variety.
        const std::string prev_move = previous && previous->cine ? previous->cine->move : std::string();
        auto earlier_moves = [&scenes](std::string_view m) {
            return static_cast<std::size_t>(std::count_if(scenes.begin(), scenes.end(),
                                                          [m](const auto& s) { return s.cine && s.cine->move == m; }));
        };
        // A move may not repeat the one before it, dolly-zoom may appear once and orbit-slight
        // twice. The replacement differs from the previous move by construction: three push-in
        // shots in a row become push-in, truck-right, push-in.
        if (move == prev_move || (move == "dolly-zoom" && earlier_moves("dolly-zoom") > 0) ||
            (move == "orbit-slight" && earlier_moves("orbit-slight") >= 2))
            move = prev_move == "push-in" ? "truck-right" : "push-in";

        // Overlay.
        const ShotJson& overlay = object_member(shot, "overlay");
        std::string overlay_kind = trimmed_member(overlay, "kind");
        if (!listed(overlay_kinds, overlay_kind)) overlay_kind = "none";
        std::string overlay_text = first_chars(trimmed_member(overlay, "text"), 40);
        const std::string overlay_sub = first_chars(trimmed_member(overlay, "sub"), 40);
        const bool previous_overlay = previous && previous->cine && !previous->cine->overlay_text.empty();
        // An overlay is dropped when it has no text, lies on a graphic, follows a scene that shows
        // one, or exceeds the limit. Clearing the text is what frees the next shot to carry one,
        // since that test looks at the stored text.
        if (overlay_kind == "none" || overlay_text.empty() || accepted || previous_overlay ||
            overlays >= max_overlays) {
            overlay_kind.clear();
            overlay_text.clear();
        } else {
            ++overlays;
        }

        production::StoryScene scene;
        // Takes the first four non-empty queries. Entries that are not text are passed over and do
        // not use up a place.
        for (const auto& q : agents::list_member(shot, "searchQueries")) {
            if (scene.search_queries.size() == 4) break;
            if (!q.is_string()) continue;
            auto text = base::trim(q.get_ref<const std::string&>());
            if (!text.empty()) scene.search_queries.emplace_back(text);
        }

        const std::string transition_word = trimmed_member(shot, "transition");
        scene.transition = timeline::TransitionKind::cut;
        for (const auto& t : shot_transitions)
            if (t.word == transition_word) scene.transition = t.kind;

        // A scene gets its share of the estimated time by words, but at least 1.2 s. With 300
        // words and 120 s, a line of 10 words gets 4 s; a line of 2 words would get 0.8 s and is
        // raised to 1.2 s. The raised scenes can make the sum longer than the estimate.
        scene.duration_sec = std::max(1.2, static_cast<double>(agents::count_words(narration)) /
                                               static_cast<double>(total_words) * script.estimated_sec);

        // Detail inserts, as many as the scene's length allows.
        if (source == "aiImage" && !accepted && profile_detail_inserts(profile)) {
            // The allowance follows how often the profile's longest hold fits into the scene, with
            // a little tolerance. If that hold is 4 s, a scene up to 4.25 s gets no insert, one up
            // to 8.5 s gets one and a longer one gets two.
            std::size_t allowance = 2;
            if (scene.duration_sec <= max_hold + 0.25)
                allowance = 0;
            else if (scene.duration_sec <= 2 * max_hold + 0.5)
                allowance = 1;
            for (const auto& item : agents::list_member(shot, "inserts")) {
                if (cine.inserts.size() >= allowance) break;
                if (!item.is_string()) continue;
                auto text = first_chars(base::trim(item.get_ref<const std::string&>()), 400);
                // A text under 20 bytes is ignored without using up the allowance, so a later,
                // fuller one can still be taken.
                if (text.size() >= 20) cine.inserts.push_back(std::move(text));
            }
        }

        // Callout, place and atmosphere: only in formats that draw callouts, never on a graphic.
        const bool callout_branch = profile.callout_share > 0 && !accepted;
        // The defaults are set before the branch so that scenes without a callout carry a usable
        // position too.
        cine.callout_x = 0.5;
        cine.callout_y = 0.45;
        if (callout_branch) {
            const ShotJson& callout = object_member(shot, "callout");
            cine.callout_label = first_chars(trimmed_member(callout, "label"), 28);
            cine.callout_sub = first_chars(trimmed_member(callout, "sub"), 32);
            cine.callout_x = std::clamp(agents::number_member(callout, "x").value_or(0.5), 0.12, 0.88);
            cine.callout_y = std::clamp(agents::number_member(callout, "y").value_or(0.45), 0.18, 0.72);
            auto lat = agents::number_member(overlay, "lat");
            auto lon = agents::number_member(overlay, "lon");
            // Coordinates count only when a place overlay survived the checks above, since a
            // dropped overlay has an empty kind. Values out of range and the point 0, 0 (within
            // 0.01 degrees) are treated as no place.
            if (lat && lon && (overlay_kind == "place" || overlay_kind == "placeDate") && std::abs(*lat) <= 85 &&
                std::abs(*lon) <= 180 && !(std::abs(*lat) <= 0.01 && std::abs(*lon) <= 0.01)) {
                cine.place_lat = *lat;
                cine.place_lon = *lon;
            }
            const std::string atmos = trimmed_member(shot, "atmos");
            if (listed(atmos_names, atmos)) cine.atmos = atmos;
        }
        // A position that is still not finite after the clamp returns to the default, so later
        // geometry is not fed such a value.
        if (!std::isfinite(cine.callout_x)) cine.callout_x = 0.5;
        if (!std::isfinite(cine.callout_y)) cine.callout_y = 0.45;

        scene.id = fmt::format("sc{}", n);
        scene.section_id = trimmed_member(shot, "sectionId");
        scene.tone = trimmed_member(shot, "tone");
        scene.narration = narration;
        scene.visual = brief;
        scene.asset_kind = std::string(asset_kind_of(source));
        scene.camera = std::string(camera_of(move));
        // Keeps the first known sound name and stops; unknown names before it are skipped.
        for (const auto& item : agents::list_member(shot, "sfx"))
            if (item.is_string() && agents::is_known_sfx_name(item.get_ref<const std::string&>())) {
                scene.sfx.push_back(item.get<std::string>());
                break;
            }
        scene.intensity = clamped_number(shot, "intensity", 0.0, 1.0, 0.5);
        scene.layout = "full";
        scene.visual_mode = "footage";

        cine.source = source;
        cine.shot = brief;
        const std::string framing = trimmed_member(shot, "framing");
        cine.framing = listed(shot_framings, framing) ? framing : "medium";
        cine.move = move;
        cine.focus_x = clamped_number(shot, "focusX", 0.1, 0.9, 0.5);
        cine.focus_y = clamped_number(shot, "focusY", 0.15, 0.85, 0.45);
        cine.overlay_kind = overlay_kind;
        cine.overlay_text = overlay_text;
        cine.overlay_sub = overlay_sub;
        if (accepted) {
            cine.graphic = accepted->component;
            cine.graphic_props = accepted->props;
            cine.animation = first_chars(trimmed_member(shot, "animation"), 400);
            // Layer prompts are made only for a component whose catalogue entry declares layers;
            // other graphics keep an empty list.
            if (component_declares_layers(catalogue, accepted->component))
                cine.layer_prompts = make_layer_prompts(props_json_text(graphic), layers_of(shot));
        }
        scene.cine = std::move(cine);
        scenes.push_back(std::move(scene));
    }

    if (scenes.empty()) return scenes;

    // This only informs. Too few graphics is accepted, and no shot is changed to reach the
    // recommended number.
    if (tally.graphics_count < min_graphics)
        say(fmt::format("Shot list: only {} graphics (recommended {}–{}) – the video is purely cinematic",
                        tally.graphics_count, min_graphics, max_graphics));

    // Insert budget: drop the inserts of the scenes with the fewest seconds per picture first.
    const auto pictures = static_cast<std::size_t>(
        std::count_if(scenes.begin(), scenes.end(), [](const auto& s) { return has_source(s, "aiImage"); }));
    const std::size_t before = inserts_total(scenes);
    // Each pass removes one insert, so the loop ends when the budget is met or no insert is left.
    // Scenes are ranked by seconds per picture: 9 s with two inserts is 3 s each and loses one
    // before 8 s with one insert, at 4 s each. On a tie the earlier scene gives way.
    while (pictures + inserts_total(scenes) > picture_budget) {
        production::StoryScene* thinnest = nullptr;
        double least = std::numeric_limits<double>::infinity();
        for (auto& scene : scenes) {
            if (!scene.cine || scene.cine->inserts.empty()) continue;
            const double per_picture = scene.duration_sec / static_cast<double>(scene.cine->inserts.size() + 1);
            if (per_picture < least) {
                least = per_picture;
                thinnest = &scene;
            }
        }
        if (!thinnest) break;
        thinnest->cine->inserts.pop_back();
    }
    if (before > 0) {
        const std::size_t remaining = inserts_total(scenes);
        const std::size_t dropped = before - remaining;
        say(fmt::format("Shot list: {} inserted detail shots (cut within a sentence){}", remaining,
                        dropped > 0
                            ? fmt::format(", {} skipped due to the budget of {} pictures", dropped, picture_budget)
                            : std::string()));
    }

    // Picture budget: the shortest AI pictures that follow another picture reuse it.
    std::vector<std::size_t> ai_pictures;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        if (has_source(scenes[i], "aiImage")) ai_pictures.push_back(i);
    // Getting here means that the loop above has already removed every insert, so the scenes
    // changed below have none left to lose.
    if (ai_pictures.size() > picture_budget) {
        std::vector<std::size_t> candidates;
        for (auto i : ai_pictures) {
            // The first picture of the list has nothing before it to reuse, so it is not a
            // candidate. That guarantees every scene changed below still has an earlier picture to
            // link to.
            const bool picture_before =
                std::any_of(scenes.begin(), scenes.begin() + static_cast<std::ptrdiff_t>(i),
                            [](const auto& s) { return has_source(s, "aiImage") || has_source(s, "footage"); });
            if (picture_before) candidates.push_back(i);
        }
        // Shortest scenes go first, because a repeated picture is least noticeable there. Of two
        // equally long scenes the later one goes first.
        std::stable_sort(candidates.begin(), candidates.end(), [&scenes](std::size_t a, std::size_t b) {
            if (scenes[a].duration_sec != scenes[b].duration_sec)
                return scenes[a].duration_sec < scenes[b].duration_sec;
            return a > b;
        });
        const std::size_t over = ai_pictures.size() - picture_budget;
        // With 12 AI pictures and a budget of 9, the three shortest candidates change. If there
        // are fewer candidates than needed, the list stays over the budget.
        const std::size_t changed = std::min(candidates.size(), over);
        for (std::size_t k = 0; k < changed; ++k) {
            auto& scene = scenes[candidates[k]];
            scene.cine->source = "samePlate";
            scene.asset_kind = "plate";
        }
        say(
            fmt::format("Shot list: {} pictures over the budget of {} → they reuse the previous picture with a "
                        "different camera move",
                        changed, picture_budget));
    }

    // Plate links.
    std::optional<std::string> latest_picture;
    // Remembers the last real picture and gives its id to the reused plates after it. Graphics,
    // portraits and archive photos in between do not replace it, and a plate never links to
    // another plate.
    for (auto& scene : scenes) {
        if (has_source(scene, "aiImage") || has_source(scene, "footage"))
            latest_picture = scene.id;
        else if (has_source(scene, "samePlate"))
            scene.cine->plate_of = latest_picture;
    }
    return scenes;
}

double graphic_time_share(std::span<const production::StoryScene> scenes) {
    double all = 0;
    double graphics = 0;
    for (const auto& scene : scenes) {
        all += scene.duration_sec;
        if (scene.cine && !scene.cine->graphic.empty()) graphics += scene.duration_sec;
    }
    // The test for time guards the division, so an empty list gives 0.
    return all > 0 ? graphics / all : 0.0;
}

std::vector<std::string> word_sequence(std::string_view text) {
    std::vector<std::string> words;
    for (auto piece : base::split_white(text)) {
        std::string kept;
        std::size_t pos = 0;
        while (pos < piece.size()) {
            const char32_t c = base::next_scalar(piece, pos);
            // Letters and digits are kept by whole characters, not bytes, so accented words
            // survive. "Don't stop – 1914!" becomes "dont", "stop", an empty word and "1914"; the
            // empty one keeps the positions in step with the white-space pieces.
            if (base::is_alphanumeric(c)) base::append_utf8(kept, c);
        }
        words.push_back(base::to_lower(kept));
    }
    return words;
}

}  // namespace qb::cinematic
