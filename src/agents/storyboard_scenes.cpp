// The storyboard scene made of one idea and its planned visual, and the small operations the
// visual plan applies to its ideas and items on the way.
#include "agents/storyboard.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::agents {

namespace {

using production::CineShot;
using production::StoryScene;

// Where a visual type sends the footage and picture stages.
struct TypeRoute {
    // asset_kind goes to the scene and source to its shot; scene_from_visual copies both into
    // strings. The views point at literals, so a route can be passed around freely.
    std::string_view asset_kind;
    std::string_view source;
    // Decides scene.visual_mode: "graphic" when set, otherwise "footage".
    bool graphic = false;
    bool searched = false;      // the scene searches the item's queries
    bool alternatives = false;  // and the second shot's queries
};

// Anything not named here, an unknown or empty type included, becomes a graphic. The four types of
// is_graphic_type rely on this last branch, so a new picture type needs a line of its own above
// it.
TypeRoute route_of(std::string_view type) {
    if (type == "real_footage") return {"video", "footage", false, true, true};
    if (type == "archive_photo") return {"image", "archivePhoto", false, true, false};
    if (type == "portrait") return {"image", "portrait", false, true, false};
    if (type == "ai_image") return {"aiImage", "aiImage", false, false, false};
    return {"graphic", "graphic", true, false, false};
}

// Slow moves over the still, taken in turn so that neighbouring shots never move alike.
constexpr std::array<std::string_view, 5> camera_moves = {"push-in", "truck-right", "pull-out", "truck-left",
                                                          "crane-up"};

// Shorter briefs are leftovers ("none", "n/a") rather than descriptions of a picture.
constexpr std::size_t min_brief_bytes = 12;

// Starts with a space because it is appended straight to the brief.
constexpr std::string_view illustration_suffix = " (drawn as a clear modern editorial illustration, not a photograph)";

// A brief of 11 bytes or fewer is replaced by one made from the idea's own text, so there is
// something to draw even when the item describes nothing.
std::string picture_brief(const VisualIdea& idea, const VisualItem& item, std::string_view look) {
    std::string brief =
        item.ai_brief.size() >= min_brief_bytes ? item.ai_brief : "A picture of this moment: " + idea.text;
    // Closing full stops go first so that the suffix joins the sentence: "A harbour at dawn."
    // becomes "A harbour at dawn (drawn as ...)".
    if (look == "real") {
        while (!brief.empty() && brief.back() == '.') brief.pop_back();
        brief += illustration_suffix;
    }
    return brief;
}

// Shared by scene_from_visual and framings_of, so both see the same framing for an item that names
// none.
std::string framing_or_medium(const std::string& framing) { return framing.empty() ? "medium" : framing; }

}  // namespace

// index counts from 0 while ids count from 1: index 0 is sc1. It also picks both camera moves, so
// it should be the scene's place in the video.
StoryScene scene_from_visual(std::size_t index, const VisualIdea& idea, const VisualItem& item, double duration_sec,
                             std::string_view look) {
    const auto route = route_of(item.type);

    StoryScene scene;
    scene.id = fmt::format("sc{}", index + 1);
    scene.section_id = idea.section_id;
    scene.duration_sec = duration_sec;
    scene.narration = idea.text;
    scene.visual = item.subject.empty() ? idea.text : item.subject;
    scene.asset_kind = std::string(route.asset_kind);
    // Pictures to be generated and graphics keep an empty query list, even if the item brought
    // queries.
    if (route.searched) scene.search_queries = item.queries;
    scene.camera = index % 2 == 0 ? "slowPushIn" : "panRight";
    scene.layout = "full";
    if (!item.keyword.empty()) scene.kinetic_words.push_back(item.keyword);
    if (route.alternatives) scene.secondary_queries = item.alt_queries;
    scene.visual_mode = route.graphic ? "graphic" : "footage";
    scene.intensity = 0.5;
    scene.transition = timeline::TransitionKind::cut;

    CineShot shot;
    shot.source = std::string(route.source);
    shot.shot = picture_brief(idea, item, look);
    shot.framing = framing_or_medium(item.framing);
    // The five moves repeat in order, so index 5 is "push-in" again; this cycle is separate from
    // the two-step alternation of scene.camera.
    shot.move = std::string(camera_moves[index % camera_moves.size()]);
    shot.overlay_kind = item.overlay_kind;
    shot.overlay_text = item.overlay_text;
    shot.overlay_sub = item.overlay_sub;
    shot.graphic = item.component;
    // Props belong to the component; without one they would steer nothing.
    shot.graphic_props = item.component.empty() ? nlohmann::json() : item.props.get();
    shot.visual_type = item.type;
    shot.person = item.person;
    shot.alt_subject = item.alt_subject;
    shot.focus_x = item.focus_x;
    shot.focus_y = item.focus_y;
    scene.cine = std::move(shot);
    return scene;
}

// Rewrites the item in place from a graphic, or any other type, to a still picture that
// scene_from_visual can route.
void demote_to_picture(VisualItem& item) {
    const bool searchable = !item.queries.empty() || !item.alt_queries.empty();
    // An archive photo searches only the item's main queries, as route_of gives it no
    // alternatives, so the second shot's queries have to move up when the main ones are empty.
    if (item.queries.empty()) item.queries = item.alt_queries;
    if (item.subject.empty()) item.subject = item.alt_subject;
    item.type = searchable ? "archive_photo" : "ai_image";
    // Runs after the subject was filled in, as it may fall back on it. If both subjects are empty
    // the brief stays empty, and picture_brief uses the idea's text.
    if (item.ai_brief.size() < min_brief_bytes)
        item.ai_brief = item.alt_subject.empty() ? item.subject : item.alt_subject;
    item.component.clear();
    item.props = nlohmann::json();
}

// Named one by one, unlike the catch-all in route_of, so an unknown type is not a graphic here
// although it is routed as one.
bool is_graphic_type(std::string_view type) {
    return type == "map" || type == "number" || type == "timeline" || type == "quote_document";
}

// Gives for example: u3 [s1] "The ship sank." | SEE: a sinking ship. The hints appear only when
// filled.
std::string idea_line(std::size_t n, const VisualIdea& idea) {
    auto line = fmt::format("u{} [{}] \"{}\"", n, idea.section_id, idea.text);
    if (!idea.see.empty()) line += " | SEE: " + idea.see;
    if (!idea.visual.empty()) line += " | SUGGESTED: " + idea.visual;
    return line;
}

std::vector<std::string> read_string_list(const nlohmann::json& value, std::size_t max_chars, std::size_t max_count) {
    std::vector<std::string> texts;
    if (!value.is_array()) return texts;
    for (const auto& element : value) {
        // Only kept texts count towards max_count; skipped elements take no place.
        if (texts.size() >= max_count) break;
        if (!element.is_string()) continue;
        auto text = base::first_scalars(base::trim(element.get_ref<const std::string&>()), max_chars);
        // A single letter is no search and no description.
        if (text.size() <= 1) continue;
        texts.emplace_back(text);
    }
    return texts;
}

std::vector<production::ScriptBeat> beats_copy(std::span<const production::ScriptBeat> beats) {
    return {beats.begin(), beats.end()};
}

// Indices beyond the items are skipped, so the result can be shorter than indices and must not be
// matched to it by position.
std::vector<std::string> framings_of(std::span<const VisualItem> items, std::span<const std::size_t> indices) {
    std::vector<std::string> framings;
    for (auto index : indices)
        if (index < items.size()) framings.push_back(framing_or_medium(items[index].framing));
    return framings;
}

}  // namespace qb::agents
