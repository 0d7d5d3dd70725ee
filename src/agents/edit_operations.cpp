// The twelve operations of an edit in words, each checked in code before it touches anything:
// seven that change one storyboard scene and five that change the production's overrides or its
// style. Every name is compared byte for byte, as the model sent it.
#include "agents/edit_agent.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::agents {

namespace {

using nlohmann::json;
using production::Production;
using production::StoryScene;

// The graphics that show a number or a shape and so make sense without a text.
constexpr std::array<std::string_view, 3> textless_graphics = {"counter", "progressBar", "highlightBox"};
// The prompt spells out the same five values for the model, so a new animation has to be added in
// both places.
constexpr std::array<std::string_view, 5> caption_animations = {"none", "fade", "pop", "karaoke", "wordByWord"};
// Counts the queries that are kept; blank items and items that are not strings do not use up a
// place.
constexpr std::size_t max_footage_queries = 5;

// A missing member reads as an empty string, so the name checks further down refuse it like any
// other unknown name.
std::string text_of(const json& op, std::string_view key) { return std::string(text_member(op, key).value_or("")); }

// The two stage flags keep their default false; replace_footage and set_narration raise theirs on
// the returned step.
EditStep applied(std::string line) { return {true, std::move(line)}; }
EditStep rejected(std::string line) { return {false, std::move(line)}; }

// ---------------------------------------------------------------- scene operations

using SceneOperation = EditStep (*)(Production& production, std::size_t index, const std::string& scene_id,
                                    const json& op);

// Like the other scene operations, this one relies on apply_edit_operation having found the index
// in the storyboard, so it uses both without a check of its own.
EditStep set_transition(Production& production, std::size_t index, const std::string& scene_id, const json& op) {
    auto name = text_of(op, "transition");
    if (!base::is_one_of(transition_names(), name)) return rejected(fmt::format("Unknown transition {}", name));
    // A transition leads into its scene, and nothing comes before the first one. The name is
    // checked earlier, so a bad name on the first scene is reported as unknown.
    if (index == 0) return rejected("The first scene has no transition.");
    auto kind = qb::json::enum_from_name<timeline::TransitionKind>(name);
    if (!kind) return rejected(fmt::format("Unknown transition {}", name));
    production.storyboard->scenes[index].transition = *kind;
    return applied(fmt::format("{}: transition \u2192 {}", scene_id, name));
}

EditStep set_camera(Production& production, std::size_t index, const std::string& scene_id, const json& op) {
    auto move = text_of(op, "camera");
    if (!base::is_one_of(camera_move_names(), move)) return rejected(fmt::format("Unknown camera move {}", move));
    production.storyboard->scenes[index].camera = move;
    return applied(fmt::format("{}: camera \u2192 {}", scene_id, move));
}

// The new graphic replaces the old one whole; nothing of the former text, numbers or suffix is
// carried over. With type "title" and text "  " the trimmed text is empty and the step is refused,
// while "counter" with the same text passes.
EditStep set_graphic(Production& production, std::size_t index, const std::string& scene_id, const json& op) {
    auto type = text_of(op, "graphicType");
    auto text = std::string(base::trim(text_member(op, "text").value_or("")));
    // The schema limits the type to the seven kinds; here only a missing text is refused.
    if (type.empty() || (text.empty() && !base::is_one_of(textless_graphics, type)))
        return rejected(fmt::format("{}: graphic without text", scene_id));
    production::GraphicSpec graphic;
    graphic.type = type;
    graphic.text = text;
    graphic.suffix = text_of(op, "suffix");
    graphic.number_from = number_member(op, "numberFrom").value_or(0.0);
    graphic.number_to = number_member(op, "numberTo").value_or(0.0);
    // The operation has no fields for position or decimals, so a graphic set here gets these fixed
    // values.
    graphic.x = 0.5;
    graphic.y = 0.4;
    graphic.decimals = 0;
    auto& scene = production.storyboard->scenes[index];
    scene.graphic = std::move(graphic);
    // This line describes the graphic in words and has to change along with it; remove_graphic
    // clears both for the same reason.
    scene.motion_graphics = fmt::format("{}: {}", type, text);
    return applied(fmt::format("{}: graphic {} \"{}\"", scene_id, type, text));
}

// A scene that has no graphic counts as applied too, as the resets then do nothing.
EditStep remove_graphic(Production& production, std::size_t index, const std::string& scene_id, const json&) {
    auto& scene = production.storyboard->scenes[index];
    scene.graphic.reset();
    scene.motion_graphics.reset();
    return applied(fmt::format("{}: graphic removed", scene_id));
}

// The list replaces the scene's former sounds. Unknown names are dropped without a refusal:
// ["boom", "bang"] keeps boom. When nothing is kept the scene's sounds are cleared and the line
// says "none".
EditStep set_sfx(Production& production, std::size_t index, const std::string& scene_id, const json& op) {
    auto kept = keep_known_names(list_member(op, "sfx"), is_known_sfx_name);
    // Built before the move below, which leaves the list unusable for the line.
    auto names = kept.empty() ? std::string("none") : fmt::format("{}", fmt::join(kept, ", "));
    production.storyboard->scenes[index].sfx = std::move(kept);
    return applied(fmt::format("{}: sound effects \u2192 {}", scene_id, names));
}

EditStep replace_footage(Production& production, std::size_t index, const std::string& scene_id, const json& op) {
    std::vector<std::string> queries;
    for (const auto& item : list_member(op, "queries")) {
        // Tested before each item, so reading stops once five queries are kept. From ["", " city
        // ", 5, "night street"] two remain, and the line reads "city / night street".
        if (queries.size() == max_footage_queries) break;
        if (!item.is_string()) continue;
        auto query = base::trim(item.get_ref<const std::string&>());
        if (!query.empty()) queries.emplace_back(query);
    }
    if (queries.empty()) return rejected(fmt::format("{}: missing queries for new footage", scene_id));
    // The line needs the queries, so it is made before they are moved into the scene.
    auto line = fmt::format("{}: new footage for \"{}\"", scene_id, fmt::join(queries, " / "));
    // Without a chosen picture or alternatives the assets stage searches the scene again.
    auto& scene = production.storyboard->scenes[index];
    scene.search_queries = std::move(queries);
    scene.asset.reset();
    scene.alternatives.clear();
    EditStep step = applied(std::move(line));
    step.new_footage = true;
    return step;
}

EditStep set_narration(Production& production, std::size_t index, const std::string& scene_id, const json& op) {
    auto text = base::trim(text_member(op, "text").value_or(""));
    if (text.empty()) return rejected(fmt::format("{}: empty text", scene_id));
    // Changes the scene's text alone; the raised flag becomes needs_voice in the outcome, through
    // add_edit_step.
    production.storyboard->scenes[index].narration = std::string(text);
    EditStep step = applied(fmt::format("{}: new narration text", scene_id));
    step.new_narration = true;
    return step;
}

struct SceneOperationEntry {
    std::string_view name;
    SceneOperation run;
};

// The shared signature lets apply_edit_operation look the scene up once for all seven. An
// operation that needs no scene does not belong here, since an unknown sceneId would refuse it.
constexpr std::array<SceneOperationEntry, 7> scene_operations = {{
    {"set_transition", set_transition},
    {"set_camera", set_camera},
    {"set_graphic", set_graphic},
    {"remove_graphic", remove_graphic},
    {"set_sfx", set_sfx},
    {"replace_footage", replace_footage},
    {"set_narration", set_narration},
}};

// ---------------------------------------------------------------- production operations

// A caption size: digits with an optional leading "+", nothing else.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    // from_chars takes no leading "+", so one is removed here; a second one then fails the digit
    // test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), base::is_ascii_digit)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // After the digit test this catches overflow: a number beyond 64 bits gives an error code, not
    // a wrapped value that could fall inside the range.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A decimal number as the edit stage reads it back (locale-free, no leading "+").
std::optional<double> decimal_number(std::string_view text) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end test refuses "0.7x". It
    // also reads "inf" and "nan" as numbers, which the finite test turns away.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool decimal_within(std::string_view text, double low, double high) {
    auto value = decimal_number(text);
    // Both limits belong to the range, and text that is no number counts as outside it.
    return value && *value >= low && *value <= high;
}

bool is_hex_colour(std::string_view text) {
    // The length is tested first, which makes front() and begin() + 1 valid for an empty text.
    // Only the six-digit form passes: "#fff" has four characters and is refused.
    return text.size() == 7 && text.front() == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return base::hex_digit_value(c) >= 0; });
}

// The refusal of a caption value, or nothing when the property accepts it.
std::optional<std::string> caption_refusal(std::string_view field, std::string_view value) {
    if (field == "size") {
        auto size = whole_number(value);
        // The empty result is tested before it is read; "60.5" is no whole number and so gets the
        // same line as 130.
        if (!size || *size < 30 || *size > 120) return std::string("Caption size outside 30\u2013120");
        return std::nullopt;
    }
    if (field == "color" || field == "highlightColor") {
        if (!is_hex_colour(value)) return fmt::format("Invalid color {}", value);
        return std::nullopt;
    }
    // Any text: the edit stage looks a preset up in its fixed table, and an unknown one draws
    // the style's own look.
    if (field == "preset") return std::nullopt;
    if (field == "outline") {
        if (!decimal_within(value, 0.0, 8.0)) return std::string("Outline outside 0\u20138");
        return std::nullopt;
    }
    if (field == "animation") {
        if (!base::is_one_of(caption_animations, value)) return fmt::format("Unknown caption animation {}", value);
        return std::nullopt;
    }
    if (field == "positionY") {
        if (!decimal_within(value, 0.15, 0.85)) return std::string("Caption position outside 0.15\u20130.85");
        return std::nullopt;
    }
    if (field == "uppercase" || field == "backgroundBox") {
        if (value != "true" && value != "false") return fmt::format("{} must be true/false", field);
        return std::nullopt;
    }
    // A field that no branch above knows ends here, the empty one included. A new property needs a
    // branch that returns nullopt for accepted values, or it falls through to this refusal.
    return fmt::format("Captions: unknown property {}", field);
}

EditStep caption_style(Production& production, const json& op) {
    auto field = text_of(op, "field");
    auto value = std::string(base::trim(text_member(op, "value").value_or("")));
    // Checked before the map is touched, because operator[] would create an entry for a refused
    // field. The value is already trimmed, so " 60 " is checked and stored as "60"; the field is
    // compared as sent.
    if (auto refusal = caption_refusal(field, value)) return rejected(std::move(*refusal));
    production.overrides.caption[field] = value;
    return applied(fmt::format("captions: {} = {}", field, value));
}

struct GradeRange {
    std::string_view field;
    double low;
    double high;
};

// The prompt states the same limits to the model; both have to change together.
constexpr std::array<GradeRange, 6> grade_ranges = {{
    {"brightness", -1.0, 1.0},
    {"contrast", 0.0, 2.0},
    {"saturation", 0.0, 2.0},
    {"temperature", -1.0, 1.0},
    {"vignette", 0.0, 1.0},
    {"grain", 0.0, 1.0},
}};

// A number in its shortest decimal form, "NaN" for the absent one.
std::string shortest_number(double value) { return std::isnan(value) ? std::string("NaN") : fmt::format("{}", value); }

EditStep grade(Production& production, const json& op) {
    auto field = text_of(op, "field");
    // An absent number fails every range.
    double value = number_member(op, "number").value_or(std::numeric_limits<double>::quiet_NaN());
    auto range =
        std::find_if(grade_ranges.begin(), grade_ranges.end(), [&](const GradeRange& r) { return r.field == field; });
    // The range is read only once the field is found. Comparisons with NaN are false, so the
    // negated form refuses an absent number, where "value < low || value > high" would let it
    // through.
    if (range == grade_ranges.end() || !(value >= range->low && value <= range->high))
        return rejected(fmt::format("Colors: invalid value {} = {}", field, shortest_number(value)));
    production.overrides.grade[field] = value;
    // The full value is stored; only the line is rounded, so 1.2345 reads as 1.23.
    return applied(fmt::format("colors: {} = {:.2f}", field, value));
}

EditStep music_volume(Production& production, const json& op) {
    double db = number_member(op, "number").value_or(0.0);
    // The value replaces an earlier offset and is not added to it: -3 followed by -2 leaves -2. An
    // absent number counts as 0 dB and is applied.
    if (!(db >= -20.0 && db <= 6.0)) return rejected("Music volume outside \u221220\u2026+6 dB");
    production.overrides.music_db = db;
    return applied(fmt::format("music {:+.0f} dB", db));
}

EditStep pacing(Production& production, const json& op) {
    double factor = number_member(op, "number").value_or(1.0);
    // An absent number counts as 1.0. The factor is absolute too: 0.8 sent twice stays 0.8.
    if (!(factor >= 0.6 && factor <= 1.5)) return rejected("Pacing outside 0.6\u20131.5");
    production.overrides.pacing = factor;
    return applied(fmt::format("pause pacing \u00d7{:.2f}", factor));
}

EditStep change_style(Production& production, std::span<const styles::StylePreset> styles, const json& op) {
    auto id = text_of(op, "styleId");
    bool known = std::any_of(styles.begin(), styles.end(), [&](const styles::StylePreset& s) { return s.id == id; });
    if (!known) return rejected(fmt::format("Style {} does not exist", id));
    production.settings.style_id = id;
    // A new look starts from the style's own values.
    production.overrides = production::EditOverrides{};
    return applied(fmt::format("style \u2192 {}", id));
}

}  // namespace

EditStep apply_edit_operation(Production& production, std::span<const styles::StylePreset> styles, const json& op) {
    auto name = text_of(op, "op");
    // The name alone decides whether a scene is needed; sceneId is not read for the production
    // operations.
    auto scene_op = std::find_if(scene_operations.begin(), scene_operations.end(),
                                 [&](const SceneOperationEntry& e) { return e.name == name; });
    if (scene_op != scene_operations.end()) {
        auto scene_id = text_of(op, "sceneId");
        std::optional<std::size_t> index;
        if (production.storyboard) {
            const auto& scenes = production.storyboard->scenes;
            // Ids are compared exactly, and with duplicates the first scene in storyboard order is
            // the one changed.
            auto found =
                std::find_if(scenes.begin(), scenes.end(), [&](const StoryScene& s) { return s.id == scene_id; });
            if (found != scenes.end()) index = static_cast<std::size_t>(found - scenes.begin());
        }
        // Covers a production without a storyboard as well, so no scene operation runs without a
        // valid index.
        if (!index) return rejected(fmt::format("{}: scene {} does not exist", name, scene_id));
        return scene_op->run(production, *index, scene_id, op);
    }
    if (name == "caption_style") return caption_style(production, op);
    if (name == "grade") return grade(production, op);
    if (name == "music_volume") return music_volume(production, op);
    if (name == "pacing") return pacing(production, op);
    if (name == "change_style") return change_style(production, styles, op);
    // An item without a readable "op" ends here too, with an empty name in the line.
    return rejected(fmt::format("Unknown operation {}", name));
}

std::string append_why(std::string_view line, std::string_view why) {
    if (why.empty()) return std::string(line);
    return fmt::format("{} \u2013 {}", line, why);
}

void add_edit_step(production::EditOutcome& outcome, const EditStep& step, std::string_view why) {
    if (!step.applied) {
        // The reason explains a change; a refused one made none.
        outcome.rejected.push_back(step.line);
        return;
    }
    outcome.applied.push_back(append_why(step.line, why));
    // Any applied step makes the edit stale. The flags are only raised, never cleared, so they add
    // up over the answer: set_narration followed by grade still leaves needs_voice set.
    outcome.needs_edit = true;
    if (step.new_footage) outcome.needs_assets = true;
    if (step.new_narration) outcome.needs_voice = true;
}

}  // namespace qb::agents
