/*
 * Ties the style records to their JSON form and converts whole styles in both directions. Each
 * record block pairs members with camelCase keys, and the StylePreset block joins the smaller
 * records into one object. Commands in style_commands.cpp write styles through the serializer,
 * while their record decoder reads through the value parser. The key strings are the external
 * format: a member can be renamed freely, but a changed key changes the text that is written and
 * expected.
 */
#include "styles/style_preset.hpp"

#include <nlohmann/json.hpp>

#include "json/record_text.hpp"

namespace qb::styles {

QB_JSON_RECORD(Pace) {
    // Static, so the table outlives the call and a returned description that refers to it stays
    // valid.
    static constexpr json::Field fields[] = {
        json::field<&Pace::avg_shot_sec>("avgShotSec"),
        json::field<&Pace::variance>("variance"),
    };
    return {"Pace", fields};
}

QB_JSON_RECORD(TransitionPrefs) {
    static constexpr json::Field fields[] = {
        json::field<&TransitionPrefs::primary>("primary"),
        json::field<&TransitionPrefs::frequency>("frequency"),
    };
    return {"TransitionPrefs", fields};
}

QB_JSON_RECORD(MotionPrefs) {
    static constexpr json::Field fields[] = {
        json::field<&MotionPrefs::zoom_frequency>("zoomFrequency"),
        json::field<&MotionPrefs::intensity>("intensity"),
        json::field<&MotionPrefs::punch_ins>("punchIns"),
    };
    return {"MotionPrefs", fields};
}

QB_JSON_RECORD(SoundPrefs) {
    static constexpr json::Field fields[] = {
        json::field<&SoundPrefs::sfx_density>("sfxDensity"),
        json::field<&SoundPrefs::music_direction>("musicDirection"),
        json::field<&SoundPrefs::duck_db>("duckDb"),
    };
    return {"SoundPrefs", fields};
}

QB_JSON_RECORD(GraphicsPrefs) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicsPrefs::density>("density"),
        json::field<&GraphicsPrefs::title_style>("titleStyle"),
    };
    return {"GraphicsPrefs", fields};
}

QB_JSON_RECORD(StylePreset) {
    static constexpr json::Field fields[] = {
        json::field<&StylePreset::id>("id"),
        json::field<&StylePreset::name>("name"),
        json::field<&StylePreset::builtin>("builtin"),
        json::field<&StylePreset::description>("description"),
        json::field<&StylePreset::pace>("pace"),
        json::field<&StylePreset::transitions>("transitions"),
        json::field<&StylePreset::motion>("motion"),
        json::field<&StylePreset::captions>("captions"),
        json::field<&StylePreset::grade>("grade"),
        json::field<&StylePreset::sound>("sound"),
        json::field<&StylePreset::graphics>("graphics"),
        json::field<&StylePreset::hook_style>("hookStyle"),
        json::field<&StylePreset::ending_style>("endingStyle"),
    };
    return {"StylePreset", fields};
}

std::string serialize_style_preset(const StylePreset& style) { return json::compact_text(style); }

// For a style that is still text; parse_style_preset_value takes JSON that has already been
// parsed, which spares its caller a second parse.
json::Read<StylePreset> parse_style_preset(std::string_view json_text) {
    return json::read_text<StylePreset>(json_text);
}

// Failure comes back in the result, not as a style: the command decoder tests it and passes on
// error().text().
json::Read<StylePreset> parse_style_preset_value(const nlohmann::json& value) {
    return json::read_value<StylePreset>(value);
}

}  // namespace qb::styles
