// Runs the edit-in-words case files of tests/fixtures/agents/ on the fixture production of
// edit_fixture.hpp (scenes sc1, sc2 and sc3; styles documentary, motion-pro and calm).
//
// Commands:
//   system            - prints the system prompt
//   schema            - prints the answer schema, compact
//   message           - input lines "caption <key>=<value>" set caption overrides, "scenes none"
//                       empties the storyboard; the other line is the instruction; prints the
//                       user message
//   ops [show...]     - one operation (any JSON value) per input line, carried out in order
//   answer [show...]  - the input is one whole JSON answer
// ops and answer print "applied: " and "rejected: " lines, in their lists' order, then the flags
// raised, then for each word after the command: a scene's written fields by its id, or
// "overrides" for the overrides and the style.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/edit_agent.hpp"
#include "agents/edit_fixture.hpp"
#include "base/text.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::agents::edit_cases {
namespace {

using nlohmann::json;

// The fields an operation may write, with the footage as its candidate's id and the
// alternatives as their number.
std::string scene_fields(const production::Production& p, const std::string& id) {
    for (const auto& scene : p.storyboard->scenes) {
        if (scene.id != id) continue;
        auto value = production::story_scene_to_value(scene);
        json shown = json::object();
        for (auto key : {"transition", "camera", "graphic", "motionGraphics", "sfx", "searchQueries", "narration"})
            shown[key] = value[key];
        shown["asset"] = scene.asset ? json(scene.asset->candidate.id) : json(nullptr);
        shown["alternatives"] = scene.alternatives.size();
        return id + " " + shown.dump();
    }
    return id + " (no such scene)";
}

std::string outcome_text(const production::EditOutcome& outcome, const production::Production& p,
                         const std::vector<std::string>& shows) {
    std::vector<std::string> out;
    for (const auto& line : outcome.applied) out.push_back("applied: " + line);
    for (const auto& line : outcome.rejected) out.push_back("rejected: " + line);
    std::string flags;
    if (outcome.needs_edit) flags += " edit";
    if (outcome.needs_assets) flags += " assets";
    if (outcome.needs_voice) flags += " voice";
    out.push_back("flags:" + (flags.empty() ? std::string(" none") : flags));
    for (const auto& show : shows) {
        if (show == "overrides") {
            out.push_back("overrides " + qb::json::write_compact(p.overrides).value());
            out.push_back("style " + p.settings.style_id);
        } else {
            out.push_back(scene_fields(p, show));
        }
    }
    std::string text;
    for (const auto& line : out) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string run_case(const qb::test::Case& c) {
    std::vector<std::string> args;
    for (auto word : base::split_white(c.command)) args.emplace_back(word);
    const auto& verb = args.at(0);
    std::vector<std::string> shows(args.begin() + 1, args.end());
    auto production = edit_fixture::edit_fixture_production();
    auto styles = edit_fixture::edit_fixture_styles();

    if (verb == "system") return edit_system_prompt(styles);
    if (verb == "schema") return edit_answer_schema().dump();
    if (verb == "message") {
        std::string instruction;
        for (const auto& line : qb::test::lines_of(c.input)) {
            if (line.starts_with("caption ")) {
                auto entry = line.substr(8);
                auto eq = entry.find('=');
                production.overrides.caption[entry.substr(0, eq)] = entry.substr(eq + 1);
            } else if (line == "scenes none") {
                production.storyboard->scenes.clear();
            } else {
                instruction = line;
            }
        }
        return edit_user_message(production, instruction);
    }
    if (verb == "ops") {
        json answer = {{"ops", json::array()}, {"cannotDo", json::array()}};
        for (const auto& line : qb::test::lines_of(c.input)) answer["ops"].push_back(json::parse(line));
        auto outcome = apply_edit_answer(production, styles, answer);
        return outcome_text(outcome, production, shows);
    }
    if (verb == "answer") {
        auto outcome = apply_edit_answer(production, styles, json::parse(c.input));
        return outcome_text(outcome, production, shows);
    }
    throw std::runtime_error("unknown command " + verb);
}

TEST(EditAgentCases, Prompts) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "agents" / "edit_prompts.cases",
                              run_case);
}

TEST(EditAgentCases, Operations) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "agents" / "edit_operations.cases",
                              run_case);
}

}  // namespace
}  // namespace qb::agents::edit_cases
