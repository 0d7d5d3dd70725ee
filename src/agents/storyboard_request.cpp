// One storyboard call and the lenient reading of its scenes, with the debug copy of its answer.
// The reader judges nothing: a missing or malformed field takes its default, a value outside its
// list falls back, numbers are clamped and lists capped; whether the scenes are usable is the
// writer's check.
#include "agents/storyboard_writer.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace qb::agents {

namespace {

using nlohmann::json;
using production::StoryScene;

// Cap on the length of one answer, used by the first call and the retry alike, since both go
// through request_storyboard.
constexpr std::uint32_t storyboard_max_tokens = 16000;

// This list and the five below serve twice: storyboard_answer_schema offers their names as enums,
// and the reader accepts only those names. A name added here is therefore offered and accepted at
// once, but the prose of storyboard_brief spells many of them out and has to be changed by hand.
constexpr std::array<std::string_view, 5> asset_kinds = {"video", "image", "graphic", "aiImage", "illustration"};
constexpr std::array<std::string_view, 6> layouts = {"full", "split", "photoCard", "pip", "collage", "kinetic"};
constexpr std::array<std::string_view, 6> kinetic_styles = {"slam", "stack", "typewriter",
                                                            "wave", "split", "highlight"};
// "none" is a real choice here because the schema lists "shape" as required; the reader turns it
// into an unset scene.shape.
constexpr std::array<std::string_view, 7> answer_shapes = {"none",    "underline", "circle", "arrow",
                                                           "bracket", "box",       "cross"};
constexpr std::array<std::string_view, 6> effect_names = {"shake",    "flash",    "lightLeak",
                                                          "rgbSplit", "zoomBlur", "desaturate"};
// As with the shapes, "none" is the answer's way to ask for no graphic, and the reader then leaves
// scene.graphic unset.
constexpr std::array<std::string_view, 8> graphic_types = {"none",      "title",      "counter",      "callout",
                                                           "dateStamp", "lowerThird", "highlightBox", "progressBar"};

// The scene's properties in the order of its "required" list.
constexpr std::array<std::string_view, 22> scene_keys = {
    "sectionId",    "narration",  "purpose",      "tone",  "visual",   "assetKind",        "searchQueries", "camera",
    "graphic",      "typography", "transition",   "sfx",   "musicCue", "colorMood",        "intensity",     "layout",
    "kineticWords", "emphasis",   "kineticStyle", "shape", "effects",  "secondaryQueries",
};
// Becomes the "required" list of the nested graphic object, so it has to name the same keys as
// graphic_properties in storyboard_answer_schema.
constexpr std::array<std::string_view, 10> graphic_keys = {"type",     "text",   "subtitle", "numberFrom", "numberTo",
                                                           "decimals", "prefix", "suffix",   "x",          "y"};

// The match is exact and case-sensitive: "photocard" is not "photoCard" and ends in the caller's
// fallback.
bool is_allowed_text(std::span<const std::string_view> allowed, std::string_view value) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// A whole number of 0 or more: an integer token, never 1.5 or -1.
std::optional<std::uint64_t> count_value(const json& value) {
    // nlohmann marks a parsed non-negative integer as unsigned, so this is the usual path for an
    // answer.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A signed integer can still hold 0 or more when the value was built in code rather than
    // parsed. The sign is checked before the cast, because -1 cast to unsigned would become a huge
    // count.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    // Floats end here too, even whole ones: 2.0 is a float token and gives no count.
    return std::nullopt;
}

// The texts of a list, trimmed, blank ones dropped, at most `limit`.
std::vector<std::string> trimmed_texts(const json& list, std::size_t limit) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        // The limit counts kept texts, not list elements, so blank or non-string elements take no
        // place: with a limit of 2, ["", 7, "a", "b", "c"] gives "a" and "b".
        if (out.size() >= limit) break;
        if (!item.is_string()) continue;
        auto text = base::trim(item.get_ref<const std::string&>());
        if (!text.empty()) out.emplace_back(text);
    }
    return out;
}

std::string text_or_empty(const json& value, std::string_view key) {
    return std::string(text_member(value, key).value_or(""));
}

// Folds an empty text into nullopt, so the optional scene fields hold either real text or nothing.
// No trimming happens here, so the test is for length, not for blanks.
std::optional<std::string> filled_text(const json& value, std::string_view key) {
    auto text = text_member(value, key);
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

// Binds the effect list to a one-argument test, the form in which keep_known_names takes its
// check.
bool is_effect_name(std::string_view name) { return is_allowed_text(effect_names, name); }

// The type comes in separately because the caller has already checked it against graphic_types and
// ruled out "none"; reading it again from value here would bypass that check.
production::GraphicSpec read_graphic(const json& value, std::string type) {
    production::GraphicSpec graphic;
    graphic.type = std::move(type);
    graphic.text = text_or_empty(value, "text");
    graphic.subtitle = text_or_empty(value, "subtitle");
    graphic.prefix = text_or_empty(value, "prefix");
    graphic.suffix = text_or_empty(value, "suffix");
    graphic.number_from = number_member(value, "numberFrom").value_or(0.0);
    graphic.number_to = number_member(value, "numberTo").value_or(0.0);
    // At most three decimals: 5 becomes 3, while -1, 1.5 or a text count as 0. When the key is
    // absent, the default of GraphicSpec stays.
    if (auto it = value.find("decimals"); it != value.end())
        graphic.decimals = static_cast<std::uint32_t>(std::min<std::uint64_t>(count_value(*it).value_or(0), 3));
    // The clamp keeps the anchor off the frame's edges, with a wider margin in y than in x: x 1.4
    // becomes 0.95 and y 0.02 becomes 0.1. A missing pair lands at 0.5, 0.4.
    graphic.x = std::clamp(number_member(value, "x").value_or(0.5), 0.05, 0.95);
    graphic.y = std::clamp(number_member(value, "y").value_or(0.4), 0.1, 0.8);
    return graphic;
}

}  // namespace

// ---------------------------------------------------------------- debug copies

std::string debug_copy_file_name(std::string_view name) { return fmt::format("quillbay-{}-last.json", name); }

std::string debug_copy_text(const json& value) {
    // nlohmann's plain json keeps object members in a std::map, so they come out in byte order;
    // broken UTF-8 in an answer is replaced rather than failing the copy.
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// The file name depends on name alone, so every storyboard answer, the retry's included, goes to
// quillbay-storyboard-last.json. Exceptions from building the text or writing it stop here.
void dump_last_llm_json(std::string_view name, const json& value) {
    try {
        auto written = platform::write_private_file(debug_copy_file_name(name), debug_copy_text(value));
        (void)written;  // a copy for looking at by hand: its failure must not touch the call
    } catch (const std::exception&) {
    }
}

// ---------------------------------------------------------------- request and scenes

json storyboard_answer_schema() {
    // Built before the scene because it is moved into the scene's "graphic" property below.
    json graphic_properties = {
        {"type", enum_schema(graphic_types)},
        {"text", string_schema()},
        {"subtitle", string_schema()},
        {"numberFrom", number_schema()},
        {"numberTo", number_schema()},
        {"decimals", integer_schema()},
        {"prefix", string_schema()},
        {"suffix", string_schema()},
        {"x", number_schema()},
        {"y", number_schema()},
    };
    // The keys are those read_storyboard_scene looks up and scene_keys requires; renaming one
    // means changing all three places. The enums only tell the model what to send: the reader
    // checks every enum value again.
    json scene_properties = {
        {"sectionId", string_schema()},
        {"narration", string_schema()},
        {"purpose", string_schema()},
        {"tone", string_schema()},
        {"visual", string_schema()},
        {"assetKind", enum_schema(asset_kinds)},
        {"searchQueries", array_schema(string_schema())},
        {"camera", enum_schema(camera_move_names())},
        {"graphic", object_schema(std::move(graphic_properties), graphic_keys)},
        {"typography", string_schema()},
        {"transition", enum_schema(transition_names())},
        {"sfx", array_schema(enum_schema(sfx_names()))},
        {"musicCue", string_schema()},
        {"colorMood", string_schema()},
        {"intensity", number_schema()},
        {"layout", enum_schema(layouts)},
        {"kineticWords", array_schema(string_schema())},
        {"emphasis", array_schema(integer_schema())},
        {"kineticStyle", enum_schema(kinetic_styles)},
        {"shape", enum_schema(answer_shapes)},
        {"effects", array_schema(enum_schema(effect_names))},
        {"secondaryQueries", array_schema(string_schema())},
    };
    auto scene = object_schema(std::move(scene_properties), scene_keys);
    // The list sits in an object under "scenes", which is the member read_storyboard_scenes asks
    // for.
    return object_schema(json{{"scenes", array_schema(std::move(scene))}}, {"scenes"});
}

// A missing text and an unknown one both give the fallback. The fallback itself is not looked up
// in the list, so the caller must pass a name that later stages can take.
std::string allowed_string_or(const json& value, std::string_view key, std::span<const std::string_view> allowed,
                              std::string_view fallback) {
    auto text = text_member(value, key);
    return std::string(text && is_allowed_text(allowed, *text) ? *text : fallback);
}

// position counts from 1 and only forms the id. script_words and script_sec describe the whole
// script, because a scene's length is worked out as its share of them.
StoryScene read_storyboard_scene(const json& item, std::size_t position, std::size_t script_words, double script_sec) {
    StoryScene scene;
    scene.id = fmt::format("sc{}", position);
    scene.section_id = text_or_empty(item, "sectionId");
    scene.narration = std::string(base::trim(text_member(item, "narration").value_or("")));
    // The answer carries no durations, so time is shared out by words: 15 of 150 words in a 60 s
    // script make 0.1, or 6 s. The lower bound of 1 prevents a division by zero for an empty
    // script.
    double share =
        static_cast<double>(count_words(scene.narration)) / static_cast<double>(std::max<std::size_t>(script_words, 1));
    // Very short narrations are lifted to 1.2 s: 2 of 150 words in 60 s would be 0.8 s. Because of
    // this floor the scenes can add up to more than script_sec.
    scene.duration_sec = std::max(1.2, share * script_sec);
    scene.purpose = text_or_empty(item, "purpose");
    scene.tone = text_or_empty(item, "tone");
    scene.visual = text_or_empty(item, "visual");
    scene.asset_kind = allowed_string_or(item, "assetKind", asset_kinds, "video");
    scene.search_queries = trimmed_texts(list_member(item, "searchQueries"), 6);
    scene.camera = allowed_string_or(item, "camera", camera_move_names(), "static");

    // Items are not filtered beforehand, so one may be a bare text or number; the graphic is
    // looked up only in an object.
    if (item.is_object()) {
        if (auto it = item.find("graphic"); it != item.end() && it->is_object()) {
            auto type = allowed_string_or(*it, "type", graphic_types, "none");
            // With "none" or an unknown type the whole graphic is dropped, even if its text is
            // filled.
            if (type != "none") {
                scene.graphic = read_graphic(*it, type);
                scene.motion_graphics = fmt::format("{}: {}", type, scene.graphic->text);
            }
        }
    }
    scene.typography = filled_text(item, "typography");
    scene.music_cue = filled_text(item, "musicCue");
    scene.color_mood = filled_text(item, "colorMood");

    // Two fallbacks in a row: a name outside transition_names becomes "cut", and so does an
    // allowed name for which the enum lookup finds no kind.
    auto transition = allowed_string_or(item, "transition", transition_names(), "cut");
    scene.transition =
        qb::json::enum_from_name<timeline::TransitionKind>(transition).value_or(timeline::TransitionKind::cut);
    scene.sfx = keep_known_names(list_member(item, "sfx"), is_known_sfx_name);
    scene.intensity = std::clamp(number_member(item, "intensity").value_or(0.5), 0.0, 1.0);
    scene.layout = allowed_string_or(item, "layout", layouts, "full");
    scene.kinetic_words = trimmed_texts(list_member(item, "kineticWords"), 6);
    // Keeps the first three usable indices; others are skipped without taking a place, so [-1, 0,
    // 2, 4, 5] gives 0, 2 and 4.
    for (const auto& index : list_member(item, "emphasis")) {
        if (scene.emphasis.size() >= 3) break;
        if (auto n = count_value(index)) scene.emphasis.push_back(*n);
    }
    scene.kinetic_style = allowed_string_or(item, "kineticStyle", kinetic_styles, "slam");
    if (auto shape = allowed_string_or(item, "shape", answer_shapes, "none"); shape != "none") scene.shape = shape;
    scene.effects = keep_known_names(list_member(item, "effects"), is_effect_name, 2);
    scene.secondary_queries = trimmed_texts(list_member(item, "secondaryQueries"), 4);
    // Set for every scene read from an answer, whatever its asset_kind; scene_from_visual chooses
    // the mode by visual type instead.
    scene.visual_mode = "footage";
    return scene;
}

std::vector<StoryScene> read_storyboard_scenes(const json& answer, const production::Script& script) {
    // The script is counted with the same count_words as the narrations, so the scenes' shares add
    // up to about 1 when they repeat the script.
    std::size_t script_words = 0;
    for (const auto& section : script.sections) script_words += count_words(section.text);
    script_words = std::max<std::size_t>(script_words, 1);
    std::vector<StoryScene> scenes;
    const auto& list = list_member(answer, "scenes");
    // No item is skipped, so size() + 1 is the item's place in the answer and the ids run sc1, sc2
    // and so on without gaps.
    for (const auto& item : list)
        scenes.push_back(read_storyboard_scene(item, scenes.size() + 1, script_words, script.estimated_sec));
    return scenes;
}

// Used for both attempts, which differ in role and extra. Success means only that the call
// answered: an empty or unusable scene list is returned as a value, and write_storyboard has to
// check it.
Result<std::vector<StoryScene>> request_storyboard(const AgentContext& agent, const StoryboardPrompt& prompt,
                                                   const production::Script& script,
                                                   const std::optional<std::string>& extra, llm::LlmRole role) {
    llm::LlmRequest request;
    request.role = role;
    request.system = prompt.system_text;
    request.parts.push_back(llm::LlmPart::text(prompt.user_text));
    // The correction follows the unchanged user text as a second part, so the retry still carries
    // the full script and style.
    if (extra) request.parts.push_back(llm::LlmPart::text(*extra));
    request.schema = qb::json::Any(prompt.schema);
    request.max_tokens = storyboard_max_tokens;
    // A failed call, a cancelled one included, returns here, before the debug copy is written.
    auto response = TRY(agent.request(request));
    const auto& answer = answer_json(response);
    // Copied before the reader applies its defaults and limits, so the file shows what the model
    // really sent, even when the scenes are rejected later.
    dump_last_llm_json("storyboard", answer);
    return read_storyboard_scenes(answer, script);
}

}  // namespace qb::agents
