// Runs the case files of the shot-list reader, the provider failures and the on-screen text
// checks in tests/fixtures/cinematic/.
//
// Commands:
//   shots <type>   - input: one JSON object {"answer", "scriptWords" (the words of
//                    its one script section), "estimatedSec", "offered", "min", "max", "budget"}, the catalogue being
//                    the fixture library and the profile that of <type> as stored; prints one line per scene, then the
//                    log lines, each after "log: "
//   provider       - input: an error message (the rest of the input); prints the stop message
//                    of the plain error carrying it, or "none"
//   phrases        - input: a text; prints the stock phrases found, one per line
//   collect        - input: a JSON value; prints "id = text" for every text collected under "sc1"
//   lines          - input: one JSON object of id → text; prints the proofreading lines
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/proofreading.hpp"
#include "cinematic/shot_planner.hpp"
#include "json/json.hpp"
#include "motion_design/catalog.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"
#include "timeline/transition.hpp"

namespace qb::cinematic::shot_planner_cases {
namespace {

using Json = nlohmann::json;

std::vector<motion_design::CatalogComponent> planner_library() {
    auto read = motion_design::read_motion_catalog(std::filesystem::path(test::fixtures_dir) / "motion");
    if (!read) throw std::runtime_error(read.error().display());
    return std::move(*read);
}

std::string number_text(double value) { return fmt::format("{:.2f}", value); }

std::string scene_line(const production::StoryScene& scene) {
    const auto& cine = *scene.cine;
    std::string line = fmt::format("{} {} {} {} {} {}s", scene.id, cine.source, scene.asset_kind, cine.move,
                                   scene.camera, number_text(scene.duration_sec));
    if (!cine.graphic.empty())
        line += fmt::format(" graphic={} {}", cine.graphic,
                            ::qb::json::write_compact(cine.graphic_props.get()).value_or("?"));
    if (!cine.overlay_kind.empty() || !cine.overlay_text.empty() || !cine.overlay_sub.empty())
        line += fmt::format(" overlay={}|{}|{}", cine.overlay_kind, cine.overlay_text, cine.overlay_sub);
    for (const auto& insert : cine.inserts) line += fmt::format(" insert=[{}]", insert);
    if (!cine.callout_label.empty() || !cine.callout_sub.empty() || cine.callout_x != 0.5 || cine.callout_y != 0.45)
        line += fmt::format(" callout={}|{}|{}|{}", cine.callout_label, cine.callout_sub, number_text(cine.callout_x),
                            number_text(cine.callout_y));
    if (cine.place_lat) line += fmt::format(" place={},{}", *cine.place_lat, *cine.place_lon);
    if (!cine.atmos.empty()) line += " atmos=" + cine.atmos;
    if (cine.plate_of) line += " plateOf=" + *cine.plate_of;
    if (cine.framing != "medium") line += " framing=" + cine.framing;
    if (!scene.sfx.empty()) line += " sfx=" + scene.sfx.front();
    if (cine.focus_x != 0.5 || cine.focus_y != 0.45)
        line += fmt::format(" focus={},{}", number_text(cine.focus_x), number_text(cine.focus_y));
    if (scene.intensity != 0.5) line += " intensity=" + number_text(scene.intensity);
    if (scene.transition != timeline::TransitionKind::cut)
        line += fmt::format(" transition={}", timeline::transition_kind_name(scene.transition));
    if (!scene.section_id.empty() || !scene.tone.empty())
        line += fmt::format(" section={} tone={}", scene.section_id, scene.tone);
    if (!scene.search_queries.empty()) line += fmt::format(" queries={}", scene.search_queries.size());
    line += fmt::format(" | {}", cine.shot);
    return line;
}

std::string run_shots(const std::string& type, const Json& input) {
    production::Script script;
    production::ScriptSection section;
    section.id = "s1";
    for (int i = 0; i < input.value("scriptWords", 0); ++i) section.text += i == 0 ? "word" : " word";
    script.sections.push_back(std::move(section));
    script.estimated_sec = input.value("estimatedSec", 10.0);
    const auto offered = input.value("offered", std::vector<std::string>());
    std::vector<std::string> lines;
    auto log = [&lines](std::string_view line) { lines.push_back("log: " + std::string(line)); };
    const auto library = planner_library();
    auto scenes =
        plan_shots(input.value("answer", Json()), script, offered, library, input.value("min", 0u),
                   input.value("max", 3u), input.value("budget", 34u), profiles::lookup_video_type_profile(type), log);
    std::string out;
    for (const auto& scene : scenes) out += scene_line(scene) + "\n";
    for (const auto& line : lines) out += line + "\n";
    return out;
}

std::string run_command(const test::Case& c);

// The output without its last line break, as case files hold it.
std::string run_case(const test::Case& c) {
    auto out = run_command(c);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string run_command(const test::Case& c) {
    const auto space = c.command.find(' ');
    const std::string command = c.command.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : c.command.substr(space + 1);
    if (command == "shots") return run_shots(argument, Json::parse(c.input));
    if (command == "provider") return classify_provider_error(AppError::other(c.input)).value_or("none");
    if (command == "phrases") {
        std::string out;
        for (auto phrase : find_stock_phrases(c.input)) out += std::string(phrase) + "\n";
        return out;
    }
    if (command == "collect") {
        std::vector<ScreenText> items;
        collect_screen_texts(Json::parse(c.input), "sc1", items);
        std::string out;
        for (const auto& item : items) out += fmt::format("{} = {}\n", item.id, item.text);
        return out;
    }
    if (command == "lines") {
        std::vector<ScreenText> items;
        const auto texts = Json::parse(c.input);
        for (const auto& [id, text] : texts.items()) items.push_back({id, text.get<std::string>()});
        std::string out;
        for (const auto& line : proofread_lines(items)) out += line + "\n";
        return out;
    }
    throw std::runtime_error("unknown command " + command);
}

TEST(ShotReadingCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "shot_reading.cases", run_case);
}

TEST(ScreenTextCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "cinematic" / "screen_texts.cases", run_case);
}

}  // namespace
}  // namespace qb::cinematic::shot_planner_cases
