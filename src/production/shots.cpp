/*
 * Maps the two records to JSON through one table each, which pairs a member with its key and says
 * what happens when the key is missing. The readers hold no rules of their own: text and parsed
 * values go through the same table, so a rule changed there changes both ways in. As no key is
 * required, an empty object reads as a default-constructed record, and a successful read does not
 * show that a shot was planned.
 */
#include "production/shots.hpp"

#include <nlohmann/json.hpp>

namespace qb::production {

QB_JSON_RECORD(LayerPrompt) {
    // The table is static, so a reference to it in the returned description stays valid after the
    // call.
    static constexpr json::Field fields[] = {
        json::field<&LayerPrompt::role>("role").with_default(),
        json::field<&LayerPrompt::prompt>("prompt").with_default(),
        json::field<&LayerPrompt::anim>("anim").with_default(),
        json::field<&LayerPrompt::extra>("extra").with_default(),
    };
    return {"LayerPrompt", fields};
}

// Only the last four fields are left out when empty, so a written plan has 22 to 26 keys.
// {"shot":"harbour"} reads with focusX 0.0, the same as a given 0, while placeLat stays without a
// value and so differs from a latitude of 0.
QB_JSON_RECORD(CineShot) {
    static constexpr json::Field fields[] = {
        json::field<&CineShot::source>("source").with_default(),
        json::field<&CineShot::shot>("shot").with_default(),
        json::field<&CineShot::framing>("framing").with_default(),
        json::field<&CineShot::move>("move").with_default(),
        json::field<&CineShot::focus_x>("focusX").with_default(),
        json::field<&CineShot::focus_y>("focusY").with_default(),
        json::field<&CineShot::overlay_kind>("overlayKind").with_default(),
        json::field<&CineShot::overlay_text>("overlayText").with_default(),
        json::field<&CineShot::overlay_sub>("overlaySub").with_default(),
        json::field<&CineShot::graphic>("graphic").with_default(),
        json::field<&CineShot::graphic_props>("graphicProps").with_default(),
        json::field<&CineShot::plate_of>("plateOf").with_default(),
        json::field<&CineShot::animation>("animation").with_default(),
        json::field<&CineShot::layer_prompts>("layerPrompts").with_default(),
        json::field<&CineShot::inserts>("inserts").with_default(),
        json::field<&CineShot::callout_label>("calloutLabel").with_default(),
        json::field<&CineShot::callout_sub>("calloutSub").with_default(),
        json::field<&CineShot::callout_x>("calloutX").with_default(),
        json::field<&CineShot::callout_y>("calloutY").with_default(),
        json::field<&CineShot::place_lat>("placeLat").with_default(),
        json::field<&CineShot::place_lon>("placeLon").with_default(),
        json::field<&CineShot::atmos>("atmos").with_default(),
        // The visual plan's own fields and the footage note stay out of plans that lack them.
        json::field<&CineShot::visual_type>("visualType").with_default().omit_if_empty(),
        json::field<&CineShot::person>("person").with_default().omit_if_empty(),
        json::field<&CineShot::alt_subject>("altSubject").with_default().omit_if_empty(),
        json::field<&CineShot::found_note>("foundNote").with_default().omit_if_empty(),
    };
    return {"CineShot", fields};
}

json::Read<CineShot> parse_cine_shot(std::string_view json_text) { return json::read_text<CineShot>(json_text); }
json::Read<CineShot> parse_cine_shot_value(const nlohmann::json& value) { return json::read_value<CineShot>(value); }
json::Read<LayerPrompt> parse_layer_prompt(std::string_view json_text) {
    return json::read_text<LayerPrompt>(json_text);
}
json::Read<LayerPrompt> parse_layer_prompt_value(const nlohmann::json& value) {
    return json::read_value<LayerPrompt>(value);
}

}  // namespace qb::production
