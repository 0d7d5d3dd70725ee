// Runs the case files of tests/fixtures/agents/.
//
// Commands:
//   idea              - the first input line is the idea, the rest the production settings (JSON
//                       text, missing keys at their defaults); prints user_idea_block
//   rules             - the input is the production settings; prints numbers_and_language_rules
//   language_name     - one language code per line; prints "<code> -> <name>" per line
//   story_format      - one video type id per line; prints "<id>: true" or "<id>: false"
//   schema            - the input is JSON in which every {"$object": [properties, required]} is
//                       replaced, innermost first, by object_schema; prints the compact result
//   count_words       - one JSON string per line; prints its word count per line
//   first_sentence    - one JSON string per line; prints the first sentence as a JSON string
//   split_sentences   - one JSON string; prints one sentence per line
//   hook, story       - the input is a script (below); prints check_hook_and_ending or
//                       check_story_sentences, one finding per line
//   is_sfx, is_effect - one JSON string per line; prints "<name>: true" or "<name>: false"
//   sfx [limit], effects [limit]
//                     - the input is an answer list; prints the kept names, one per line
//   beat, beats       - the input is a sentence item or a list; prints "beat: <compact beat>"
//                       per beat read
//   correction        - the input is a correction item; prints "<n>: <text>"
// A script is a list of sections, "<id>: <text>", each followed by its beats, "+ <text> | <see>"
// (a beat without " | " has an empty `see`). A section whose text is empty gets its beats'
// texts joined by single spaces. Any field that starts with a double quote is read as a JSON
// string, so that blanks at its ends survive. A command that yields nothing prints "(none)".
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::agents {
namespace {

using nlohmann::json;

std::string joined(const std::vector<std::string>& lines) {
    if (lines.empty()) return "(none)";
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// A field of a script line: as written, or a JSON string when it starts with a quote.
std::string field(std::string_view text) {
    if (text.starts_with('"')) return json::parse(text).get<std::string>();
    return std::string(text);
}

std::vector<production::ScriptSection> read_script(std::string_view input) {
    std::vector<production::ScriptSection> sections;
    for (const auto& line : test::lines_of(std::string(input))) {
        if (line.empty()) continue;
        if (line.starts_with("+ ")) {
            if (sections.empty()) throw std::runtime_error("a beat before any section: " + line);
            std::string_view rest = std::string_view(line).substr(2);
            production::ScriptBeat beat;
            auto bar = rest.find(" | ");
            beat.text = field(rest.substr(0, bar));
            if (bar != std::string_view::npos) beat.see = field(rest.substr(bar + 3));
            beat.visual = "ai_image";
            sections.back().beats.push_back(std::move(beat));
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) throw std::runtime_error("a section line without an id: " + line);
        production::ScriptSection section;
        section.id = line.substr(0, colon);
        section.purpose = "build";
        auto text = std::string_view(line).substr(colon + 1);
        if (text.starts_with(' ')) text.remove_prefix(1);
        section.text = field(text);
        sections.push_back(std::move(section));
    }
    for (auto& section : sections) {
        if (!section.text.empty()) continue;
        for (const auto& beat : section.beats) section.text += (section.text.empty() ? "" : " ") + beat.text;
    }
    return sections;
}

production::ProductionSettings read_settings(std::string_view text) {
    auto settings = production::parse_production_settings(text);
    if (!settings) throw std::runtime_error("settings: " + settings.error().text());
    return *settings;
}

json build_schemas(const json& value) {
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) out.push_back(build_schemas(element));
        return out;
    }
    if (!value.is_object()) return value;
    if (value.size() == 1 && value.contains("$object")) {
        const auto& args = value["$object"];
        std::vector<std::string> names = args.at(1).get<std::vector<std::string>>();
        std::vector<std::string_view> required(names.begin(), names.end());
        return object_schema(build_schemas(args.at(0)), required);
    }
    json out = json::object();
    for (const auto& [key, member] : value.items()) out[key] = build_schemas(member);
    return out;
}

std::size_t limit_of(const std::string& command) {
    auto space = command.find(' ');
    return space == std::string::npos ? SIZE_MAX : std::stoul(command.substr(space + 1));
}

std::string beat_line(const production::ScriptBeat& beat) {
    auto text = qb::json::write_compact(beat);
    return "beat: " + (text ? *text : text.error().display());
}

std::string run_case(const test::Case& c) {
    const auto& command = c.command;
    auto verb = command.substr(0, command.find(' '));
    if (verb == "idea") {
        auto newline = c.input.find('\n');
        auto idea = c.input.substr(0, newline);
        auto settings = newline == std::string::npos ? "{}" : c.input.substr(newline + 1);
        return user_idea_block(idea, read_settings(settings));
    }
    if (verb == "rules") return numbers_and_language_rules(read_settings(c.input));
    if (verb == "schema") return build_schemas(json::parse(c.input)).dump();
    if (verb == "hook" || verb == "story") {
        auto sections = read_script(c.input);
        return joined(verb == "hook" ? check_hook_and_ending(sections) : check_story_sentences(sections));
    }
    if (verb == "split_sentences") return joined(split_sentences(json::parse(c.input).get<std::string>()));
    if (verb == "sfx" || verb == "effects") {
        auto known = verb == "sfx" ? is_known_sfx_name : is_known_effect_name;
        return joined(keep_known_names(json::parse(c.input), known, limit_of(command)));
    }
    if (verb == "beat") {
        auto beat = read_story_beat(json::parse(c.input));
        return beat ? beat_line(*beat) : "(none)";
    }
    if (verb == "beats") {
        std::vector<std::string> out;
        for (const auto& beat : read_story_beats(json::parse(c.input))) out.push_back(beat_line(beat));
        return joined(out);
    }
    if (verb == "correction") {
        auto correction = read_numbered_correction(json::parse(c.input));
        return correction ? std::to_string(correction->n) + ": " + correction->text : "(none)";
    }
    // The commands that answer line by line.
    std::vector<std::string> out;
    for (const auto& line : test::lines_of(c.input)) {
        if (verb == "language_name") {
            out.push_back(line + " -> " + std::string(language_name(line)));
        } else if (verb == "story_format") {
            out.push_back(line + ": " + (is_story_format(line) ? "true" : "false"));
        } else if (verb == "count_words") {
            out.push_back(std::to_string(count_words(json::parse(line).get<std::string>())));
        } else if (verb == "first_sentence") {
            out.push_back(json(std::string(first_sentence(json::parse(line).get<std::string>()))).dump());
        } else if (verb == "is_sfx" || verb == "is_effect") {
            auto name = json::parse(line).get<std::string>();
            bool known = verb == "is_sfx" ? is_known_sfx_name(name) : is_known_effect_name(name);
            out.push_back(line + ": " + (known ? "true" : "false"));
        } else {
            return "unknown command: " + command;
        }
    }
    return joined(out);
}

class AgentCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(AgentCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "agents" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Agents, AgentCaseFiles,
                         ::testing::Values("prompt_blocks.cases", "sentences.cases", "hook_and_ending.cases",
                                           "story_sentences.cases", "answer_items.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::agents
