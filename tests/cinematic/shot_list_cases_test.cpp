// Runs the shot-list case files of tests/fixtures/cinematic/.
//
// A catalogue is given on the first input line: "fixture" (the test library of
// tests/fixtures/motion), "fixture-nocore" (the same without its core tier) or a JSON array.
//
// Commands:
//   props <name>            - input: a catalogue, then the props text (the rest of the input);
//                             prints the props (compact) or "refused: " and the message
//   lines <name>...         - input: a catalogue; prints the catalogue lines of the names
//   declares <name>         - input: a catalogue; prints component_declares_layers
//   layers                  - input: the props text on line 1, the shot's layers (JSON or "none")
//                             on line 2; prints one layer per line, "role | prompt | anim | extra"
//   gate <graphic|portrait> - input: one JSON object {"shot", "scenes" (the graphic of each scene
//                             so far, "" for a film shot), "used", "count", "offered", "max",
//                             "type" (the video type of the profile), "inRow", "maxText"}, the
//                             catalogue being the fixture library; prints "accepted <name>
//                             <props>" or "refused: <reason>", then the used list and the count
//   numbers <type> <seconds>- the planning numbers of a script of that length, the format's
//                             timing unscaled (a style of 3 s shots)
//   menu <type> <language> <in|out>
//                           - input: a catalogue; prints the offered and the preferred names
//                             (signed in or out of the cloud image provider)
//   schema                  - input: the offered names, one line; prints the answer schema
//   prompt <type> [variant] - input: {"idea", "script" (sections), "estimatedSec", "bible",
//                             "language", "userAssets"}; variant "signed-out" (else signed in),
//                             "footage-cc" (else YouTube "any"), "core" (the whole fixture
//                             library, else without its core tier); prints the numbers, the
//                             system prompt and the user text
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/component_props.hpp"
#include "cinematic/graphic_gate.hpp"
#include "cinematic/layer_prompts.hpp"
#include "cinematic/shot_list.hpp"
#include "json/json.hpp"
#include "motion_design/case_support.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::cinematic::shot_list_cases {
namespace {

using Json = nlohmann::json;
using motion_design::CatalogComponent;
using motion_design::cases::joined;
using motion_design::cases::words_of;

std::vector<CatalogComponent> fixture_library(bool with_core) {
    auto read = motion_design::read_motion_catalog(std::filesystem::path(test::fixtures_dir) / "motion");
    if (!read) throw std::runtime_error(read.error().display());
    std::vector<CatalogComponent> entries;
    for (auto& entry : *read)
        if (with_core || entry.get().value("tier", "") != "core") entries.push_back(std::move(entry));
    return entries;
}

std::vector<CatalogComponent> catalogue_of(const std::string& line) {
    if (line == "fixture") return fixture_library(true);
    if (line == "fixture-nocore") return fixture_library(false);
    std::vector<CatalogComponent> entries;
    for (const auto& entry : Json::parse(line)) entries.emplace_back(entry);
    return entries;
}

// The first input line and the rest.
std::pair<std::string, std::string> split_first(const std::string& input) {
    auto end = input.find('\n');
    if (end == std::string::npos) return {input, std::string()};
    return {input.substr(0, end), input.substr(end + 1)};
}

std::string compact(const Json& value) { return json::write_compact(value).value_or("?"); }

std::string run_props(const test::Case& c, const std::vector<std::string>& w) {
    auto [first, rest] = split_first(c.input);
    auto props = parse_component_props(catalogue_of(first), w.at(1), rest);
    return props ? compact(props->get()) : "refused: " + props.error();
}

std::string run_layers(const test::Case& c) {
    auto [props, layers_line] = split_first(c.input);
    Json shot_layers;
    const bool none = layers_line.empty() || layers_line == "none";
    if (!none) shot_layers = Json::parse(layers_line);
    std::vector<std::string> out;
    for (const auto& layer : make_layer_prompts(props, none ? nullptr : &shot_layers))
        out.push_back(
            fmt::format("{} | {} | {} | {}", layer.role, layer.prompt, layer.anim, compact(layer.extra.get())));
    return out.empty() ? "(none)" : joined(out, "\n");
}

std::vector<std::string> names_of(const Json& list) {
    std::vector<std::string> names;
    for (const auto& name : list) names.push_back(name.get<std::string>());
    return names;
}

std::string run_gate(const test::Case& c, const std::vector<std::string>& w) {
    const Json input = Json::parse(c.input);
    std::vector<production::StoryScene> scenes;
    for (const auto& graphic : input.value("scenes", Json::array())) {
        production::StoryScene scene;
        production::CineShot cine;
        cine.graphic = graphic.get<std::string>();
        scene.cine = cine;
        scenes.push_back(std::move(scene));
    }
    GraphicTally tally;
    tally.used_components = names_of(input.value("used", Json::array()));
    tally.graphics_count = input.value("count", 0u);
    auto profile = profiles::lookup_video_type_profile(input.value("type", "explainer"));
    if (input.contains("inRow")) profile.max_graphics_in_row = input["inRow"].get<std::uint64_t>();
    if (input.contains("maxText")) profile.max_text_graphics = input["maxText"].get<std::uint64_t>();
    const auto offered = names_of(input.value("offered", Json::array()));
    const auto source = w.at(1) == "portrait" ? GraphicSource::portrait : GraphicSource::graphic;
    const auto catalogue = fixture_library(true);
    auto verdict = gate_shot_graphic(input.value("shot", Json::object()), source, scenes, tally, offered, catalogue,
                                     input.value("max", 10u), profile);
    std::string head;
    if (const auto* accepted = std::get_if<AcceptedGraphic>(&verdict))
        head = fmt::format("accepted {} {}", accepted->component, compact(accepted->props.get()));
    else
        head = "refused: " + std::get<RefusedGraphic>(verdict).reason;
    return fmt::format("{}\nused: {}\ncount: {}", head, joined(tally.used_components, ", "), tally.graphics_count);
}

std::string numbers_text(const ShotListNumbers& n) {
    return fmt::format("scenes {}, graphics {} to {}, pictures {}, speech {:.2f} s, inserts above {:.2f} / {:.2f} s",
                       n.scene_count, n.min_graphics, n.max_graphics, n.picture_budget, n.min_speech_sec,
                       n.one_insert_above_sec, n.two_inserts_above_sec);
}

const styles::StylePreset& default_style() {
    static const styles::StylePreset style = styles::builtin_styles().front();
    return style;
}

// A style of 3 s shots, which leaves the format's stored timing unscaled.
styles::StylePreset unscaled_style() {
    auto style = default_style();
    style.pace.avg_shot_sec = 3.0;
    return style;
}

std::string run_numbers(const std::vector<std::string>& w) {
    const auto& vt = profiles::video_type_profile(w.at(1));
    const auto profile = styles::styled_direction_profile(vt.id, unscaled_style());
    return numbers_text(shot_list_numbers(test::case_number(w.at(2)), profile, vt.min_shot_sec));
}

std::string run_menu(const test::Case& c, const std::vector<std::string>& w) {
    const auto& vt = profiles::video_type_profile(w.at(1));
    const auto profile = styles::styled_direction_profile(vt.id, default_style());
    auto menu = shot_list_menu(catalogue_of(c.input), profile, vt.id, w.at(2), w.at(3) == "in");
    return fmt::format("offered: {}\npreferred: {}", joined(menu.offered, ", "), joined(menu.preferred, ", "));
}

std::string run_prompt(const test::Case& c, const std::vector<std::string>& w) {
    const Json input = Json::parse(c.input);
    const std::string variant = w.size() > 2 ? w[2] : std::string();
    production::ProductionSettings settings;
    settings.video_type = w.at(1);
    settings.language = input.value("language", "en-US");
    settings.duration_sec = input.value("estimatedSec", 30.0);
    settings.user_asset_paths = names_of(input.value("userAssets", Json::array()));
    production::Script script;
    script.estimated_sec = input.value("estimatedSec", 30.0);
    for (const auto& item : input.at("script")) {
        production::ScriptSection section;
        section.id = item.at("id").get<std::string>();
        section.purpose = item.at("purpose").get<std::string>();
        section.text = item.at("text").get<std::string>();
        section.est_sec = item.at("estSec").get<double>();
        if (item.contains("label")) section.label = item["label"].get<std::string>();
        script.sections.push_back(std::move(section));
    }
    auto bible = parse_style_bible_value(input.at("bible"));
    if (!bible) throw std::runtime_error("unreadable bible");
    ShotListEnvironment environment{
        .cloud_images_available = [&] { return variant != "signed-out"; },
        .youtube_footage_mode = [&] { return variant == "footage-cc" ? std::string("cc") : std::string("any"); },
    };
    const auto catalogue = fixture_library(variant == "core");
    auto call = build_shot_list_prompt(input.value("idea", ""), settings, script, default_style(), *bible, catalogue,
                                       environment);
    return fmt::format("scenes {}, graphics {} to {}, pictures {}\noffered: {}\n---- system\n{}\n---- user\n{}",
                       call.scene_count, call.min_graphics, call.max_graphics, call.picture_budget,
                       joined(call.offered_components, ", "), call.system_prompt, call.user_text);
}

std::string run_case(const test::Case& c) {
    const auto w = words_of(c.command);
    const std::string& verb = w.at(0);
    if (verb == "props") return run_props(c, w);
    if (verb == "lines") {
        std::vector<std::string> names(w.begin() + 1, w.end());
        auto lines = catalog_component_lines(catalogue_of(c.input), names);
        return lines.empty() ? "(none)" : joined(lines, "\n");
    }
    if (verb == "declares") return fmt::format("{}", component_declares_layers(catalogue_of(c.input), w.at(1)));
    if (verb == "layers") return run_layers(c);
    if (verb == "gate") return run_gate(c, w);
    if (verb == "numbers") return run_numbers(w);
    if (verb == "menu") return run_menu(c, w);
    if (verb == "schema") return json::write_pretty(shot_list_schema(words_of(c.input))).value_or("?");
    if (verb == "prompt") return run_prompt(c, w);
    return "unknown command " + c.command;
}

TEST(ComponentPropsCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "component_props.cases", run_case);
}

TEST(GraphicGateCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "graphic_gate.cases", run_case);
}

TEST(ShotListCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "shot_list.cases", run_case);
}

TEST(ShotListPromptCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "shot_list_prompts.cases",
                          run_case);
}

}  // namespace
}  // namespace qb::cinematic::shot_list_cases
