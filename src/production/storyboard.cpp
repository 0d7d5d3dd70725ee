/*
 * Reads and writes the storyboard and its single scenes by two field tables, one for a scene and
 * one for the board that holds the list of scenes. Each table decides which keys must be there,
 * which fall back to a default and which are left out on writing; the functions below only choose
 * between text and a parsed value. A scene can therefore be handled alone or inside its board
 * under the same rules.
 */
#include "production/storyboard.hpp"

#include <nlohmann/json.hpp>

#include "json/record_text.hpp"

namespace qb::production {

// The object form requires the thirteen planning keys. The array form must also give the six
// optional values that have no default of their own (null standing for none), so it holds at
// least 21 values; "graphic" and "alternatives" have defaults, yet the values after them are
// still required, so only the last 13 values may be left off.
QB_JSON_RECORD(StoryScene) {
    // The order is part of the format, since the array form goes by position: "voice" is the 21st
    // value and "cine" the 34th. An array of 21 values reads with everything from "layout" on at
    // its default, and one of 20 is refused because "voice" is missing. A new field belongs at the
    // end with a default; put in earlier, it would shift the values of stored arrays, and without
    // a default it would refuse scenes that lack it.
    static constexpr json::Field fields[] = {
        json::field<&StoryScene::id>("id"),
        json::field<&StoryScene::section_id>("sectionId"),
        json::field<&StoryScene::duration_sec>("durationSec"),
        json::field<&StoryScene::narration>("narration"),
        json::field<&StoryScene::purpose>("purpose"),
        json::field<&StoryScene::tone>("tone"),
        json::field<&StoryScene::visual>("visual"),
        json::field<&StoryScene::asset_kind>("assetKind"),
        json::field<&StoryScene::search_queries>("searchQueries"),
        json::field<&StoryScene::camera>("camera"),
        json::field<&StoryScene::motion_graphics>("motionGraphics").required_in_array_form(),
        json::field<&StoryScene::graphic>("graphic").with_default(),
        json::field<&StoryScene::typography>("typography").required_in_array_form(),
        json::field<&StoryScene::transition>("transition"),
        json::field<&StoryScene::sfx>("sfx"),
        json::field<&StoryScene::music_cue>("musicCue").required_in_array_form(),
        json::field<&StoryScene::color_mood>("colorMood").required_in_array_form(),
        json::field<&StoryScene::intensity>("intensity"),
        json::field<&StoryScene::asset>("asset").required_in_array_form(),
        json::field<&StoryScene::alternatives>("alternatives").with_default(),
        json::field<&StoryScene::voice>("voice").required_in_array_form(),
        json::field<&StoryScene::layout>("layout").with_default(),
        json::field<&StoryScene::kinetic_words>("kineticWords").with_default(),
        json::field<&StoryScene::emphasis>("emphasis").with_default(),
        json::field<&StoryScene::kinetic_style>("kineticStyle").with_default(),
        json::field<&StoryScene::shape>("shape").with_default(),
        json::field<&StoryScene::effects>("effects").with_default(),
        json::field<&StoryScene::secondary_queries>("secondaryQueries").with_default(),
        json::field<&StoryScene::extra_assets>("extraAssets").with_default(),
        json::field<&StoryScene::visual_mode>("visualMode").with_default(),
        json::field<&StoryScene::components>("components").with_default(),
        json::field<&StoryScene::motion_key>("motionKey").with_default(),
        json::field<&StoryScene::footage_note>("footageNote").with_default(),
        json::field<&StoryScene::cine>("cine").with_default().omit_if_none(),
    };
    return {"StoryScene", fields};
}

// The one key is required: {} is refused, while {"scenes":[]} reads as a board without scenes.
QB_JSON_RECORD(Storyboard) {
    static constexpr json::Field fields[] = {
        json::field<&Storyboard::scenes>("scenes"),
    };
    return {"Storyboard", fields};
}

std::string serialize_storyboard(const Storyboard& storyboard) { return json::compact_text(storyboard); }
std::string serialize_story_scene(const StoryScene& scene) { return json::compact_text(scene); }

// The value holds every scene key except an absent "cine", so single keys can be replaced in it
// and the result read back with parse_story_scene_value without a required key going missing.
nlohmann::json story_scene_to_value(const StoryScene& scene) {
    return json::value_of(scene);
}

json::Read<StoryScene> parse_story_scene(std::string_view json_text) { return json::read_text<StoryScene>(json_text); }
json::Read<StoryScene> parse_story_scene_value(const nlohmann::json& value) {
    return json::read_value<StoryScene>(value);
}
json::Read<Storyboard> parse_storyboard(std::string_view json_text) { return json::read_text<Storyboard>(json_text); }
json::Read<Storyboard> parse_storyboard_value(const nlohmann::json& value) {
    return json::read_value<Storyboard>(value);
}

}  // namespace qb::production
