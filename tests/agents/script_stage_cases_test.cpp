// Runs tests/fixtures/agents/script_stage.cases: the script stage's numbers, prompt pieces and
// answer readers on data.
//
// Commands:
//   narration SEC WPS MODE WORDS - the narration seconds ("{:.2f}") for a duration, a voice
//                                  pace, a visual mode and the quality profile's words per
//                                  idea ("none": no quality profile)
//   beat_map T W                 - the beat map for T narration seconds at W paced words/s
//   retention                    - "hook: <formula> | <text>" and "finding: <text>" lines, then
//                                  "answer:" and the answer JSON; prints the review, its log
//                                  line and its notes one per line
//   polish                       - "<id> <estSec> | <text>" lines, then "answer:" and the
//                                  answer JSON; prints the edited count and the sections
//   rewrite_lines ID             - "<id> | <text>" lines; prints the marked section list
//   story_idea                   - the settings JSON; prints the idea block of "Topic"
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/script_stage.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::agents {
namespace script_stage_cases {

using nlohmann::json;

std::vector<std::string> words_of(const std::string& command) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < command.size()) {
        auto end = command.find(' ', start);
        if (end == std::string::npos) end = command.size();
        if (end > start) words.push_back(command.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The lines before "answer:" and the JSON after it.
std::pair<std::vector<std::string>, json> split_answer(const std::string& input) {
    std::vector<std::string> head;
    std::string answer;
    bool in_answer = false;
    for (const auto& line : test::lines_of(input)) {
        if (in_answer)
            answer += line + "\n";
        else if (line == "answer:")
            in_answer = true;
        else
            head.push_back(line);
    }
    return {head, answer.empty() ? json() : json::parse(answer)};
}

std::string run_narration(const std::vector<std::string>& args) {
    settings::AppSettings app;
    if (args.at(4) != "none") {
        app.quality_profile.emplace();
        app.quality_profile->max_words_per_idea = std::stoull(args.at(4));
    }
    production::ProductionSettings settings;
    settings.duration_sec = test::case_number(args.at(1));
    settings.visual_mode = args.at(3);
    return fmt::format("{:.2f}", script_narration_seconds(app, settings, test::case_number(args.at(2))));
}

std::string run_retention(const test::Case& c) {
    auto [head, answer] = split_answer(c.input);
    std::vector<HookCandidate> hooks;
    std::vector<std::string> findings;
    for (const auto& line : head) {
        if (line.starts_with("hook: ")) {
            auto bar = line.find(" | ");
            hooks.push_back({line.substr(bar + 3), line.substr(6, bar - 6)});
        } else if (line.starts_with("finding: ")) {
            findings.push_back(line.substr(9));
        }
    }
    auto review = read_retention_review(answer, hooks, findings);
    return fmt::format("revise {}, unsupported {}\n{}\n- {}", review.revise, review.unsupported_count,
                       retention_log_line(review), review.notes);
}

std::string run_polish(const test::Case& c) {
    auto [head, answer] = split_answer(c.input);
    std::vector<production::ScriptSection> sections;
    for (const auto& line : head) {
        auto space = line.find(' ');
        auto bar = line.find(" |");
        production::ScriptSection section;
        section.id = line.substr(0, space);
        section.est_sec = test::case_number(line.substr(space + 1, bar - space - 1));
        // A section may have an empty text: its line ends at the bar.
        section.text = line.size() > bar + 3 ? line.substr(bar + 3) : "";
        sections.push_back(std::move(section));
    }
    auto edited = apply_polish_answer(answer, sections);
    std::string out = fmt::format("edited {}", edited);
    for (const auto& s : sections) out += fmt::format("\n{} {:.2f} | {}", s.id, s.est_sec, s.text);
    return out;
}

std::string run_rewrite_lines(const test::Case& c, const std::string& id) {
    std::vector<production::ScriptSection> sections;
    for (const auto& line : test::lines_of(c.input)) {
        auto bar = line.find(" | ");
        production::ScriptSection section;
        section.id = line.substr(0, bar);
        section.text = line.substr(bar + 3);
        sections.push_back(std::move(section));
    }
    return format_sections_for_rewrite(sections, id == "(empty)" ? "" : id);
}

std::string run_case(const test::Case& c) {
    auto args = words_of(c.command);
    const auto& command = args.at(0);
    if (command == "narration") return run_narration(args);
    if (command == "beat_map") return script_beat_map(test::case_number(args.at(1)), test::case_number(args.at(2)));
    if (command == "retention") return run_retention(c);
    if (command == "polish") return run_polish(c);
    if (command == "rewrite_lines") return run_rewrite_lines(c, args.at(1));
    if (command == "story_idea") {
        auto settings = production::parse_production_settings(c.input.empty() ? "{}" : c.input);
        if (!settings) return "settings: " + settings.error().text();
        return story_idea_block("Topic", *settings);
    }
    return "unknown command " + command;
}

TEST(ScriptStageCases, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "agents" / "script_stage.cases", run_case);
}

}  // namespace script_stage_cases
}  // namespace qb::agents
