/*
 * Maps the scene attachments to and from JSON. Each record has one table that pairs its members
 * with their keys, and reading from text, reading from a parsed value and writing all go through
 * that table, so a renamed key changes every direction at once. The order of a table matters too,
 * because the array form gives values by position: required fields stand first, and a new field
 * belongs at the end with a default, or stored arrays would shift or fail.
 */
#include "production/assets.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "json/record_text.hpp"

namespace qb::json {

// The bound is the whole 64-bit range, so 18446744073709551615 is still accepted. The index is not
// compared with the number of narration words here.
bool Codec<production::WordIndex>::read(Reader& reader, const Node& node, production::WordIndex& out) {
    return read_unsigned(reader, node, std::numeric_limits<std::uint64_t>::max(), "usize", out.value);
}

// Writes the bare number, not an object around it: an index of 4 becomes "atWord": 4, the form
// read() takes.
void Codec<production::WordIndex>::write(Writer& writer, production::WordIndex index) {
    writer.unsigned_integer(index.value);
}

}  // namespace qb::json

namespace qb::production {

// Only "cuts" is left out when absent. An empty list is still written, which keeps "measured, no
// cut" apart from "not yet measured".
QB_JSON_RECORD(SceneAsset) {
    static constexpr json::Field fields[] = {
        json::field<&SceneAsset::candidate>("candidate"),
        json::field<&SceneAsset::path>("path"),
        json::field<&SceneAsset::reason>("reason"),
        json::field<&SceneAsset::match_score>("matchScore").with_default(),
        json::field<&SceneAsset::match_by>("matchBy").with_default(),
        json::field<&SceneAsset::cuts>("cuts").with_default().omit_if_none(),
    };
    return {"SceneAsset", fields};
}

// A record without "words" or "key" still reads, with an empty list or an empty text in their
// place.
QB_JSON_RECORD(SceneVoice) {
    static constexpr json::Field fields[] = {
        json::field<&SceneVoice::path>("path"),
        json::field<&SceneVoice::duration_sec>("durationSec"),
        json::field<&SceneVoice::timing_source>("timingSource"),
        json::field<&SceneVoice::words>("words").with_default(),
        json::field<&SceneVoice::key>("key").with_default(),
    };
    return {"SceneVoice", fields};
}

// With a default on every field, even {} reads: it gives an empty type and zero numbers.
QB_JSON_RECORD(GraphicSpec) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicSpec::type>("type").with_default(),
        json::field<&GraphicSpec::text>("text").with_default(),
        json::field<&GraphicSpec::subtitle>("subtitle").with_default(),
        json::field<&GraphicSpec::number_from>("numberFrom").with_default(),
        json::field<&GraphicSpec::number_to>("numberTo").with_default(),
        json::field<&GraphicSpec::decimals>("decimals").with_default(),
        json::field<&GraphicSpec::prefix>("prefix").with_default(),
        json::field<&GraphicSpec::suffix>("suffix").with_default(),
        json::field<&GraphicSpec::x>("x").with_default(),
        json::field<&GraphicSpec::y>("y").with_default(),
    };
    return {"GraphicSpec", fields};
}

// The name has to stay first, since an array of one value carries nothing else; ["x", 2.5] sets
// the start to 2.5 and leaves the duration at 0.
QB_JSON_RECORD(ComponentSpec) {
    static constexpr json::Field fields[] = {
        json::field<&ComponentSpec::name>("name"),
        json::field<&ComponentSpec::start>("start").with_default(),
        json::field<&ComponentSpec::duration>("duration").with_default(),
        json::field<&ComponentSpec::at_word>("atWord").with_default(),
        json::field<&ComponentSpec::props>("props").with_default(),
    };
    return {"ComponentSpec", fields};
}

json::Read<SceneAsset> parse_scene_asset(std::string_view json_text) { return json::read_text<SceneAsset>(json_text); }
json::Read<SceneAsset> parse_scene_asset_value(const nlohmann::json& value) {
    return json::read_value<SceneAsset>(value);
}
json::Read<SceneVoice> parse_scene_voice(std::string_view json_text) { return json::read_text<SceneVoice>(json_text); }
json::Read<SceneVoice> parse_scene_voice_value(const nlohmann::json& value) {
    return json::read_value<SceneVoice>(value);
}
json::Read<GraphicSpec> parse_graphic_spec(std::string_view json_text) {
    return json::read_text<GraphicSpec>(json_text);
}
json::Read<GraphicSpec> parse_graphic_spec_value(const nlohmann::json& value) {
    return json::read_value<GraphicSpec>(value);
}
json::Read<ComponentSpec> parse_component_spec(std::string_view json_text) {
    return json::read_text<ComponentSpec>(json_text);
}
json::Read<ComponentSpec> parse_component_spec_value(const nlohmann::json& value) {
    return json::read_value<ComponentSpec>(value);
}

// Uses the same table as the readers, so an edited value can go back through
// parse_component_spec_value as long as it keeps "name".
nlohmann::json component_spec_to_value(const ComponentSpec& component) {
    return json::value_of(component);
}

}  // namespace qb::production
