// Runs tests/fixtures/agents/script_tools.cases: the story writer's tools on answers and
// scripts given as data.
//
// Commands:
//   fact_sheet        - "source: <title> | <url>" lines, then "answer:" and the answer JSON on
//                       the following lines; prints the log line, the angle, the facts, the
//                       cited sources, the summary (as a JSON string) and the conflicts
//   fact_system       - the input is the production settings; prints the fact-sheet system prompt
//   fact_user         - "idea: <text>", "source: …" lines, then "notes:" and the notes; prints
//                       the user message (settings at their defaults, duration 45 s)
//   source_numbers N  - one JSON list per line; prints the numbers kept for N sources
//   publisher         - one url per line; prints "<url> -> <publisher>" or "-> (none)"
//   neutralize        - one JSON string per line; prints the neutralised text as a JSON string
//   numbered          - a script (below); prints number_script_sentences
//   critic_system     - the input is the production settings; prints the critic's system prompt
//   critic_user       - the settings JSON on the first line, "facts: <text>", then
//                       "finding: <text>" lines, then "script:" and a script; prints the message
//   critique          - the input is an answer JSON; prints the critique read from it
//   draft WPS         - the input is an answer JSON; prints the log lines and the draft
//   rewrite WPS       - the input is an answer JSON; prints the sections
//   warnings TARN TYPE WPS
//                     - TARN is "tarn" or "plain"; the input is a script; prints the notes
//   length SEC FACTOR TARGET
//                     - one "<estSec> | <text>" line per section; prints the length note
// A script is a list of sections, "<id> <purpose>: <text>", each followed by its beats,
// "+ <text> | <see> | <visual>". A section whose text is "=" gets its beats' texts joined by
// single spaces. A command that yields nothing prints "(none)"; a text that ends with a line
// feed prints "(ends with a line feed)" as its last line.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/script_tools.hpp"
#include "profiles/profile.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::agents {
namespace tool_cases {

using nlohmann::json;

std::string joined(const std::vector<std::string>& lines) {
    if (lines.empty()) return "(none)";
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// A text whose last line is ended by a line feed gets a marker line, which the case file's
// expected output (whose trailing blank lines are cut) could not show otherwise.
std::string with_end_marker(std::string text) {
    if (text.ends_with('\n')) text += "(ends with a line feed)";
    return text;
}

std::vector<std::string> split_on(const std::string& text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + separator.size();
    }
    return parts;
}

std::vector<std::string> words_of_command(const std::string& command) {
    std::vector<std::string> words;
    for (const auto& word : split_on(command, " "))
        if (!word.empty()) words.push_back(word);
    return words;
}

production::ProductionSettings read_settings(std::string_view text) {
    auto settings = production::parse_production_settings(text.empty() ? "{}" : text);
    if (!settings) throw std::runtime_error("settings: " + settings.error().text());
    return *settings;
}

std::vector<production::ScriptSection> read_script(const std::vector<std::string>& lines) {
    std::vector<production::ScriptSection> sections;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        if (line.starts_with("+ ")) {
            if (sections.empty()) throw std::runtime_error("a beat before any section: " + line);
            auto fields = split_on(line.substr(2), " | ");
            production::ScriptBeat beat;
            beat.text = fields.at(0);
            beat.see = fields.size() > 1 ? fields[1] : "";
            beat.visual = fields.size() > 2 ? fields[2] : "ai_image";
            sections.back().beats.push_back(std::move(beat));
            continue;
        }
        auto colon = line.find(": ");
        auto space = line.find(' ');
        if (colon == std::string::npos || space > colon) throw std::runtime_error("a section line: " + line);
        production::ScriptSection section;
        section.id = line.substr(0, space);
        section.purpose = line.substr(space + 1, colon - space - 1);
        section.text = line.substr(colon + 2);
        sections.push_back(std::move(section));
    }
    for (auto& section : sections) {
        if (section.text != "=") continue;
        section.text.clear();
        for (const auto& beat : section.beats) section.text += (section.text.empty() ? "" : " ") + beat.text;
    }
    return sections;
}

std::string numbers_text(const std::vector<std::uint32_t>& numbers) {
    std::string out;
    for (auto n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

std::string compact(const production::ScriptBeat& beat) {
    auto text = qb::json::write_compact(beat);
    return text ? *text : text.error().display();
}

std::string section_line(const production::ScriptSection& section) {
    auto line = fmt::format("{} [{}] {:.2f} s: {}", section.id, section.purpose, section.est_sec, section.text);
    if (section.label) line += fmt::format(" (label \"{}\")", *section.label);
    return line;
}

std::string run_fact_sheet(const test::Case& c) {
    std::vector<llm::WebSource> sources;
    std::string answer_text;
    bool in_answer = false;
    for (const auto& line : test::lines_of(c.input)) {
        if (in_answer) {
            answer_text += line + "\n";
        } else if (line == "answer:") {
            in_answer = true;
        } else if (line.starts_with("source: ")) {
            auto fields = split_on(line.substr(8), " | ");
            sources.push_back({fields.at(0), fields.size() > 1 ? fields[1] : ""});
        }
    }
    auto settings = production::ProductionSettings{};
    StoryFactSheetInput input{"idea", settings, sources, "notes", "story fact sheet"};
    std::vector<std::string> out;
    auto research = read_story_fact_sheet(json::parse(answer_text), input,
                                          [&](std::string_view l) { out.push_back("log: " + std::string(l)); });
    out.push_back(research.angle.empty() ? "angle: (empty)" : "angle:");
    if (!research.angle.empty())
        for (const auto& line : test::lines_of(research.angle)) out.push_back("  " + line);
    for (const auto& fact : research.facts)
        out.push_back(fmt::format("fact: [{}] {} ({})", fact.confidence, fact.text, numbers_text(fact.sources)));
    for (const auto& source : research.sources)
        out.push_back(fmt::format("source: {} {} | {} | {}", source.n, source.title, source.url,
                                  source.publisher.value_or("(no publisher)")));
    out.push_back("summary: " + json(research.summary).dump());
    for (const auto& conflict : research.conflicts) out.push_back("conflict: " + json(conflict).dump());
    out.push_back("method: " + research.method);
    return joined(out);
}

std::string run_fact_user(const test::Case& c) {
    std::string idea;
    std::vector<llm::WebSource> sources;
    std::string notes;
    bool in_notes = false;
    for (const auto& line : test::lines_of(c.input)) {
        if (in_notes) {
            notes += (notes.empty() ? "" : "\n") + line;
        } else if (line == "notes:") {
            in_notes = true;
        } else if (line.starts_with("idea: ")) {
            idea = line.substr(6);
        } else if (line.starts_with("source: ")) {
            auto fields = split_on(line.substr(8), " | ");
            sources.push_back({fields.at(0), fields.size() > 1 ? fields[1] : ""});
        }
    }
    auto settings = production::ProductionSettings{};
    return story_fact_sheet_user_message({idea, settings, sources, notes, ""});
}

std::string run_critic_user(const test::Case& c) {
    auto lines = test::lines_of(c.input);
    auto settings = read_settings(lines.at(0));
    std::string facts;
    std::vector<std::string> findings;
    std::vector<std::string> script_lines;
    bool in_script = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (in_script) {
            script_lines.push_back(line);
        } else if (line == "script:") {
            in_script = true;
        } else if (line.starts_with("facts: ")) {
            facts = line.substr(7);
        } else if (line.starts_with("finding: ")) {
            findings.push_back(line.substr(9));
        }
    }
    auto script = read_script(script_lines);
    return script_critique_user_message({settings, script, facts, findings});
}

std::string run_critique(const test::Case& c) {
    auto critique = read_script_critique(json::parse(c.input));
    if (!critique) return "(none)";
    std::vector<std::string> out;
    out.push_back(fmt::format("scores: hook {}, clarity5s {}, curiosity {}, payoff {}, showability {}", critique->hook,
                              critique->clarity5s, critique->curiosity, critique->payoff, critique->showability));
    out.push_back("about: " + json(critique->about).dump());
    for (const auto& claim : critique->unsupported) out.push_back("unsupported: " + claim);
    for (const auto& note : critique->notes) out.push_back("note: " + note);
    for (const auto& fix : critique->corrections) out.push_back(fmt::format("correction: {}: {}", fix.n, fix.text));
    return joined(out);
}

std::string run_draft(const test::Case& c, double words_per_sec) {
    std::vector<std::string> out;
    auto draft = read_story_draft(json::parse(c.input), words_per_sec,
                                  [&](std::string_view l) { out.push_back("log: " + std::string(l)); });
    if (!draft) {
        out.push_back("(no draft)");
        return joined(out);
    }
    out.push_back("title: " + json(draft->title).dump());
    out.push_back(fmt::format("focus: {} | {} | {}", json(draft->focus.protagonist).dump(),
                              json(draft->focus.question).dump(), json(draft->focus.answer).dump()));
    for (const auto& section : draft->sections) {
        out.push_back(section_line(section));
        for (const auto& beat : section.beats) out.push_back("  beat: " + compact(beat));
    }
    return joined(out);
}

std::string run_length(const test::Case& c, const std::vector<std::string>& args) {
    profiles::VideoTypeProfile profile;
    profile.length_factor = test::case_number(args.at(2));
    auto settings = production::ProductionSettings{};
    settings.duration_sec = test::case_number(args.at(1));
    auto target = static_cast<std::uint64_t>(std::stoull(args.at(3)));
    std::vector<production::ScriptSection> script;
    for (const auto& line : test::lines_of(c.input)) {
        if (line.empty()) continue;
        auto fields = split_on(line, " | ");
        production::ScriptSection section;
        section.id = fmt::format("s{}", script.size() + 1);
        section.est_sec = test::case_number(fields.at(0));
        section.text = fields.size() > 1 ? fields[1] : "";
        script.push_back(std::move(section));
    }
    return script_length_note({profile, settings, target}, script);
}

std::string run_case(const test::Case& c) {
    auto args = words_of_command(c.command);
    const auto& verb = args.at(0);
    if (verb == "fact_sheet") return run_fact_sheet(c);
    if (verb == "fact_system") return story_fact_sheet_system_prompt(read_settings(c.input));
    if (verb == "fact_user") return run_fact_user(c);
    if (verb == "critic_system") return script_critique_system_prompt(read_settings(c.input));
    if (verb == "critic_user") return with_end_marker(run_critic_user(c));
    if (verb == "critique") return run_critique(c);
    if (verb == "numbered") {
        auto text = number_script_sentences(read_script(test::lines_of(c.input)));
        return text.empty() ? "(none)" : with_end_marker(text);
    }
    if (verb == "draft") return run_draft(c, test::case_number(args.at(1)));
    if (verb == "rewrite") {
        std::vector<std::string> out;
        for (const auto& section : read_rewritten_sections(json::parse(c.input), test::case_number(args.at(1))))
            out.push_back(section_line(section));
        return joined(out);
    }
    if (verb == "warnings") {
        ScriptWarningContext context{args.at(1) == "tarn", args.at(2), test::case_number(args.at(3))};
        return joined(collect_script_warnings(context, read_script(test::lines_of(c.input))));
    }
    if (verb == "length") return run_length(c, args);
    std::vector<std::string> out;
    for (const auto& line : test::lines_of(c.input)) {
        if (verb == "source_numbers") {
            auto numbers = read_source_numbers(json::parse(line), std::stoul(args.at(1)));
            out.push_back(line + " -> " + (numbers.empty() ? "(none)" : numbers_text(numbers)));
        } else if (verb == "publisher") {
            out.push_back(line + " -> " + source_publisher(line).value_or("(none)"));
        } else if (verb == "neutralize") {
            out.push_back(json(neutralize_source_close(json::parse(line).get<std::string>())).dump());
        } else {
            return "unknown command: " + c.command;
        }
    }
    return joined(out);
}

TEST(ScriptToolsCases, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "agents" / "script_tools.cases", run_case);
}

}  // namespace tool_cases
}  // namespace qb::agents
