// The edit agent's one model call: the scenes as compact summaries, the operations it may use,
// and the reading of its answer, operation by operation in answer order. There is no retry and
// no rule-made fallback: what the model does not propose is not done.
#include "agents/edit_agent.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/quote.hpp"

namespace qb::agents {

namespace {

using nlohmann::json;

constexpr std::uint32_t edit_max_tokens = 6000;

// Each name needs a handler in apply_edit_operation: seven sit in its scene table, five are
// compared one by one. A name added here alone would be offered to the model and then refused as
// "Unknown operation"; one added there alone would not be offered.
constexpr std::array<std::string_view, 12> operation_names = {
    "set_transition", "set_camera",    "set_graphic", "remove_graphic", "set_sfx", "replace_footage",
    "set_narration",  "caption_style", "grade",       "music_volume",   "pacing",  "change_style",
};
// The spelling has to agree with textless_graphics in the operations file: counter, highlightBox
// and progressBar may come without a text, while title, callout, dateStamp and lowerThird are
// refused without one.
constexpr std::array<std::string_view, 7> offered_graphics = {"title",      "counter",      "callout",    "dateStamp",
                                                              "lowerThird", "highlightBox", "progressBar"};
// The operation's properties in the order of its "required" list.
constexpr std::array<std::string_view, 16> operation_keys = {
    "op",     "sceneId", "transition", "camera", "graphicType", "text",   "numberFrom", "numberTo",
    "suffix", "sfx",     "queries",    "field",  "value",       "number", "styleId",    "why",
};

// These names reach the model through the prompt alone, since the schema's "field" is a plain
// string shared by caption_style and grade. caption_refusal has to know each one, or an offered
// property is refused.
constexpr std::string_view caption_fields =
    "animation|size|uppercase|positionY|color|highlightColor|backgroundBox|"
    "outline|preset";
// The same six names have to stand in grade_ranges, which holds the limits their values are
// checked against.
constexpr std::string_view grade_fields = "brightness|contrast|saturation|temperature|vignette|grain";

// {"animation": "pop", "size": "60"}; the two braces alone for no overrides.
std::string caption_map_text(const std::map<std::string, std::string>& caption) {
    std::string out = "{";
    for (const auto& [key, value] : caption) {
        // The opening brace is already there, so a length above 1 means an entry has been written
        // and a comma is due.
        if (out.size() > 1) out += ", ";
        out += qb::json::escaped_quoted(key) + ": " + qb::json::escaped_quoted(value);
    }
    out.push_back('}');
    return out;
}

std::string style_list(std::span<const styles::StylePreset> styles) {
    std::string out;
    for (const auto& style : styles) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({})", style.id, style.name);
    }
    return out;
}

}  // namespace

json edit_scene_summary(const production::StoryScene& scene) {
    json graphic = nullptr;
    // Only type and text are passed on; the numbers, suffix and position of an existing graphic
    // stay unseen by the model. A scene without a graphic shows null.
    if (scene.graphic) graphic = json{{"type", scene.graphic->type}, {"text", scene.graphic->text}};
    json footage = nullptr;
    // An asset without a title gives an empty string, which keeps it apart from null, the scene
    // with no chosen asset.
    if (scene.asset) footage = scene.asset->candidate.title.value_or("");
    return json{
        {"id", scene.id},
        {"narration", scene.narration},
        {"visual", scene.visual},
        {"camera", scene.camera},
        {"transition", timeline::transition_kind_name(scene.transition)},
        {"graphic", std::move(graphic)},
        {"sfx", scene.sfx},
        {"footage", std::move(footage)},
    };
}

std::string edit_system_prompt(std::span<const styles::StylePreset> styles) {
    // The placeholders take the caption fields, the grade fields and the styles, in that order.
    // The ranges written out for grade, music and pacing repeat those checked in the operations
    // file, so a limit has to change in both places. A literal brace in this text must be doubled
    // for fmt.
    return fmt::format(
        "You are the editor of an existing vertical short video. Translate the user's instruction into the smallest "
        "set of concrete operations that carries it out, and change nothing the instruction does not ask for.\n\n"
        "Operations (fill unused fields with empty string / 0 / []): set_transition(sceneId, transition) \u2013 "
        "transition INTO that scene; set_camera(sceneId, camera); set_graphic(sceneId, graphicType, text, numberFrom, "
        "numberTo, suffix); remove_graphic(sceneId); set_sfx(sceneId, sfx[]); replace_footage(sceneId, queries[] "
        "\u2013 concrete English stock queries); set_narration(sceneId, text \u2013 new spoken text in the video's "
        "language); caption_style(field in {}, value as string, e.g. animation=none|fade|pop|karaoke|wordByWord, "
        "size=60, uppercase=true, positionY=0.7); grade(field in {}, number \u2013 ABSOLUTE value: brightness -1..1, "
        "contrast/saturation 0..2 (1 neutral), temperature -1..1, vignette/grain 0..1); music_volume(number \u2013 dB "
        "offset -20..+6 relative to style); pacing(number \u2013 0.6 faster .. 1.5 slower, scales pauses); "
        "change_style(styleId from: {}).\n\n"
        "Use professional judgement about what the words mean on screen: 'more dramatic opening' may mean a punchIn "
        "plus an impact sound effect plus a stronger grade on sc1, rather than everything at once. If something is "
        "impossible with these operations, put it in cannotDo (Czech). 'why' = short Czech explanation of each op.",
        caption_fields, grade_fields, style_list(styles));
}

std::string edit_user_message(const production::Production& production, std::string_view instruction) {
    json scenes = json::array();
    if (production.storyboard)
        for (const auto& scene : production.storyboard->scenes) scenes.push_back(edit_scene_summary(scene));
    // Invalid UTF-8 in a scene becomes the replacement character, where dump's default handler
    // would throw. The instruction is an argument, so braces in it stay plain text.
    return fmt::format("CURRENT STYLE: {}\nCAPTIONS: {}\nSCENES: {}\n\nINSTRUCTION: {}", production.settings.style_id,
                       caption_map_text(production.overrides.caption),
                       scenes.dump(-1, ' ', false, json::error_handler_t::replace), instruction);
}

json edit_answer_schema() {
    // One flat object serves all twelve operations, and a new property has to go into both this
    // map and operation_keys. A handler reads just the fields of its own operation, so filler in
    // the others has no effect.
    json operation = object_schema(
        json{
            {"op", enum_schema(operation_names)},
            {"sceneId", string_schema()},
            {"transition", enum_schema(transition_names())},
            {"camera", enum_schema(camera_move_names())},
            {"graphicType", enum_schema(offered_graphics)},
            {"text", string_schema()},
            {"numberFrom", number_schema()},
            {"numberTo", number_schema()},
            {"suffix", string_schema()},
            {"sfx", array_schema(enum_schema(sfx_names()))},
            {"queries", array_schema(string_schema())},
            {"field", string_schema()},
            {"value", string_schema()},
            {"number", number_schema()},
            {"styleId", string_schema()},
            {"why", string_schema()},
        },
        operation_keys);
    return object_schema(json{{"ops", array_schema(std::move(operation))}, {"cannotDo", array_schema(string_schema())}},
                         {"ops", "cannotDo"});
}

production::EditOutcome apply_edit_answer(production::Production& production,
                                          std::span<const styles::StylePreset> styles, const json& answer) {
    production::EditOutcome outcome;
    for (const auto& line : list_member(answer, "cannotDo"))
        if (line.is_string()) outcome.rejected.push_back(line.get<std::string>());
    for (const auto& op : list_member(answer, "ops")) {
        // Operations run in turn on the same production, so order matters: grade followed by
        // change_style loses the grade, while change_style followed by grade keeps it. A refused
        // operation does not stop those after it.
        auto step = apply_edit_operation(production, styles, op);
        add_edit_step(outcome, step, text_member(op, "why").value_or(""));
    }
    return outcome;
}

Result<production::EditOutcome> plan_edit_operations(const AgentContext& agent, production::Production& production,
                                                     std::span<const styles::StylePreset> styles,
                                                     std::string_view instruction) {
    if (!production.storyboard) return fail(AppError::invalid("The production has no storyboard yet."));

    llm::LlmRequest request;
    request.role = llm::LlmRole::editor;
    request.system = edit_system_prompt(styles);
    request.parts = {llm::LlmPart::text(edit_user_message(production, instruction))};
    request.schema = qb::json::Any(edit_answer_schema());
    request.max_tokens = edit_max_tokens;

    // A cancel, a missing gateway or a failed call returns here, before apply_edit_answer can
    // change anything.
    auto response = TRY(agent.request(request));
    return apply_edit_answer(production, styles, answer_json(response));
}

}  // namespace qb::agents
