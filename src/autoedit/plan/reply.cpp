#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

using nlohmann::json;

json reply_type(std::string_view type) { return json{{"type", type}}; }

json reply_array(json items) { return json{{"type", "array"}, {"items", std::move(items)}}; }

json reply_enum(const std::vector<std::string>& values) { return json{{"type", "string"}, {"enum", values}}; }

// A closed object: every property required, in the order given.
json reply_object(std::initializer_list<std::pair<std::string_view, json>> properties) {
    json props = json::object();
    json required = json::array();
    for (const auto& [key, schema] : properties) {
        props[std::string(key)] = schema;
        required.push_back(key);
    }
    return json{{"type", "object"},
                {"properties", std::move(props)},
                {"required", std::move(required)},
                {"additionalProperties", false}};
}

const json* reply_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A number written as an integer from 0 to 2^63 − 1.
std::optional<std::uint64_t> reply_index(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return v;
    }
    if (value->is_number_integer()) {
        auto v = value->get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::string> reply_text(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::vector<std::string> reply_texts(const json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const auto& item : *value)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::vector<std::uint64_t> reply_indices(const json* value) {
    std::vector<std::uint64_t> out;
    if (!value || !value->is_array()) return out;
    for (const auto& item : *value)
        if (auto index = reply_index(&item)) out.push_back(*index);
    return out;
}

template <class T, class Reader>
std::vector<T> reply_list(const json* value, Reader read) {
    std::vector<T> out;
    if (!value || !value->is_array()) return out;
    for (const auto& item : *value)
        if (auto record = read(item)) out.push_back(std::move(*record));
    return out;
}

}  // namespace

std::vector<std::string> plan_sound_effect_names() {
    return {"whoosh_short", "whoosh",   "swish",          "pop",           "pop_bubble",   "click",
            "impact_soft",  "riser",    "camera_shutter", "cash_register", "notification", "tick",
            "boom",         "sub_drop", "typewriter_ding"};
}

std::vector<std::string> plan_music_moods() {
    return {"none", "calm", "curious", "energetic", "emotional", "corporate", "cinematic", "lofi"};
}

nlohmann::json edit_plan_schema(const std::vector<std::string>& overlay_components) {
    const json word_range = reply_object({{"from", reply_type("integer")}, {"to", reply_type("integer")}});
    const json cut = reply_object({{"fromWord", reply_type("integer")},
                                   {"toWord", reply_type("integer")},
                                   {"reason", reply_enum({"filler", "retake", "offtopic", "silence", "other"})},
                                   {"note", reply_type("string")}});
    const json hook =
        reply_object({{"use", reply_type("boolean")}, {"from", reply_type("integer")}, {"to", reply_type("integer")}});
    const json zoom = reply_object({{"atWord", reply_type("integer")}, {"zoom", reply_type("number")}});
    const json graphic = reply_object({{"atWord", reply_type("integer")},
                                       {"toWord", reply_type("integer")},
                                       {"component", reply_enum(overlay_components)},
                                       {"propsJson", reply_type("string")}});
    const json broll = reply_object({{"fromWord", reply_type("integer")},
                                     {"toWord", reply_type("integer")},
                                     {"query", reply_type("string")},
                                     {"mode", reply_enum({"cutaway", "split"})}});
    const json sfx = reply_object({{"atWord", reply_type("integer")}, {"name", reply_enum(plan_sound_effect_names())}});
    const json indices = reply_array(reply_type("integer"));
    return reply_object({{"style", reply_enum(edit_style_ids())},
                         {"styleReasons", reply_array(reply_type("string"))},
                         {"title", reply_type("string")},
                         {"keep", reply_array(word_range)},
                         {"cuts", reply_array(cut)},
                         {"hook", hook},
                         {"zooms", reply_array(zoom)},
                         {"emphasis", indices},
                         {"punches", indices},
                         {"sections", indices},
                         {"graphics", reply_array(graphic)},
                         {"broll", reply_array(broll)},
                         {"sfx", reply_array(sfx)},
                         {"musicMood", reply_enum(plan_music_moods())},
                         {"notes", reply_array(reply_type("string"))}});
}

std::optional<WordRange> read_word_range(const nlohmann::json& value) {
    auto from = reply_index(reply_member(value, "from"));
    auto to = reply_index(reply_member(value, "to"));
    if (!from || !to) return std::nullopt;
    return WordRange{*from, *to};
}

std::optional<PlanCut> read_plan_cut(const nlohmann::json& value) {
    auto from = reply_index(reply_member(value, "fromWord"));
    auto to = reply_index(reply_member(value, "toWord"));
    if (!from || !to) return std::nullopt;
    PlanCut cut{*from, *to, reply_text(reply_member(value, "reason")).value_or("other"), std::nullopt};
    if (auto note = reply_text(reply_member(value, "note")); note && !note->empty()) cut.note = std::move(*note);
    return cut;
}

std::optional<ZoomCue> read_zoom_cue(const nlohmann::json& value) {
    auto at = reply_index(reply_member(value, "atWord"));
    const json* zoom = reply_member(value, "zoom");
    if (!at || !zoom || !zoom->is_number()) return std::nullopt;
    return ZoomCue{*at, zoom->get<double>()};
}

std::optional<GraphicCue> read_graphic_cue(const nlohmann::json& value) {
    auto at = reply_index(reply_member(value, "atWord"));
    auto component = reply_text(reply_member(value, "component"));
    if (!at || !component) return std::nullopt;
    GraphicCue cue;
    cue.at_word = *at;
    cue.to_word = reply_index(reply_member(value, "toWord"));
    cue.component = std::move(*component);
    auto props_text = reply_text(reply_member(value, "propsJson")).value_or("{}");
    auto props = json::parse(props_text, nullptr, false);
    cue.props = props.is_discarded() ? json(nullptr) : std::move(props);
    return cue;
}

std::optional<BrollCue> read_broll_cue(const nlohmann::json& value) {
    auto from = reply_index(reply_member(value, "fromWord"));
    auto to = reply_index(reply_member(value, "toWord"));
    auto query = reply_text(reply_member(value, "query"));
    if (!from || !to || !query) return std::nullopt;
    BrollCue cue;
    cue.from_word = *from;
    cue.to_word = *to;
    cue.query = std::string(base::trim(*query));
    auto mode = reply_text(reply_member(value, "mode"));
    cue.mode = mode && *mode == "split" ? "split" : "cutaway";
    return cue;
}

std::optional<SfxCue> read_sfx_cue(const nlohmann::json& value) {
    auto at = reply_index(reply_member(value, "atWord"));
    auto name = reply_text(reply_member(value, "name"));
    if (!at || !name) return std::nullopt;
    return SfxCue{*at, std::move(*name)};
}

EditPlan read_plan_reply(const nlohmann::json& reply) {
    EditPlan plan;
    plan.music_mood = "none";
    plan.provider = "claude";
    if (!reply.is_object()) return plan;
    plan.style.id = reply_text(reply_member(reply, "style")).value_or("");
    plan.style.reasons = reply_texts(reply_member(reply, "styleReasons"));
    plan.title = std::string(base::trim(reply_text(reply_member(reply, "title")).value_or("")));
    if (auto mood = reply_text(reply_member(reply, "musicMood"))) plan.music_mood = std::move(*mood);
    plan.keep = reply_list<WordRange>(reply_member(reply, "keep"), read_word_range);
    plan.cuts = reply_list<PlanCut>(reply_member(reply, "cuts"), read_plan_cut);
    if (const json* hook = reply_member(reply, "hook"); hook && hook->is_object()) {
        const json* use = reply_member(*hook, "use");
        auto from = reply_index(reply_member(*hook, "from"));
        auto to = reply_index(reply_member(*hook, "to"));
        if (use && use->is_boolean() && use->get<bool>() && from && to) plan.hook = WordRange{*from, *to};
    }
    plan.zooms = reply_list<ZoomCue>(reply_member(reply, "zooms"), read_zoom_cue);
    plan.emphasis = reply_indices(reply_member(reply, "emphasis"));
    plan.punches = reply_indices(reply_member(reply, "punches"));
    plan.sections = reply_indices(reply_member(reply, "sections"));
    plan.graphics = reply_list<GraphicCue>(reply_member(reply, "graphics"), read_graphic_cue);
    plan.broll = reply_list<BrollCue>(reply_member(reply, "broll"), read_broll_cue);
    plan.sfx = reply_list<SfxCue>(reply_member(reply, "sfx"), read_sfx_cue);
    plan.notes = reply_texts(reply_member(reply, "notes"));
    return plan;
}

}  // namespace qb::autoedit::plan
