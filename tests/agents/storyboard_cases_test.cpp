// Runs the storyboard case files of tests/fixtures/agents/.
//
// Commands:
//   sections              - one section per line, "<id> | <purpose> | <label> | <estSec> | <text>"
//                           (an empty label field means none); prints format_section_list
//   split <wps> <sec>     - one section per line, "<id> <purpose>: <text>"; prints one line per
//                           scene of split_script_into_scenes, "<id> <sectionId> <durationSec>: <narration>"
//   fit                   - "<id>: <text>" lines give the script's sections, "> <narration>" lines
//                           the scenes (">" alone: an empty narration); prints fit_narration_to_script's
//                           narrations, one "<n>: <narration>" per scene
//   ideas <max>           - one narration piece per line; prints split_idea_words' ideas, one per
//                           line, and a blank line between pieces
//   score <i>             - one piece; prints idea_break_score of a break before word i
//   strings <chars> <count> - the input is a JSON value; prints read_string_list, one JSON string per line
//   strip_years           - one JSON string per line; prints the result as a JSON string
//   subject_words         - one JSON string per line; prints the words, ", "-separated, in set order
//   media                 - one video type id per line; prints "<id>: " and the media, ", "-separated
//   scene <words> <sec>   - the input is one JSON answer element; prints the storyboard scene read
//                           as element 3 of a script of that many words and seconds, stored JSON
//   scenes                - the input is a JSON answer; prints "<id> [<sectionId>] <narration>"
//   targets <type> <avgShot> <density> <frequency> <estimatedSec> <wordsPerSec> [kinds]
//                         - the storyboard writer's derived values, "name: value" lines; kinds
//                           are the style's preferred transitions, comma-separated
//   agree                 - "<id>: <text>" lines are the script, "> <text>" lines the scenes'
//                           narrations; prints "same" or "differs"
//   words                 - one JSON string per line; prints count_words and the normal forms
// A command that yields nothing prints "(none)".
#include <charconv>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/storyboard.hpp"
#include "agents/storyboard_writer.hpp"
#include "base/text.hpp"
#include "profiles/profile.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::agents::storyboard_cases {
namespace {

using nlohmann::json;

std::string joined(const std::vector<std::string>& lines, std::string_view separator = "\n") {
    if (lines.empty()) return "(none)";
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += separator;
        out += line;
    }
    return out;
}

std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields;
    while (true) {
        auto bar = line.find(" | ");
        fields.emplace_back(line.substr(0, bar));
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 3);
    }
    return fields;
}

// Case arguments are read like JSON numbers, whatever the process locale.
double number(const std::string& text) {
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) throw std::runtime_error("not a number: " + text);
    return value;
}

// "<id> <purpose>: <text>" or "<id>: <text>"
production::ScriptSection section_line(const std::string& line) {
    auto colon = line.find(':');
    if (colon == std::string::npos) throw std::runtime_error("a section line without a colon: " + line);
    production::ScriptSection section;
    auto head = line.substr(0, colon);
    auto space = head.find(' ');
    section.id = head.substr(0, space);
    section.purpose = space == std::string::npos ? "build" : head.substr(space + 1);
    section.text = line.substr(colon + 1);
    if (section.text.starts_with(' ')) section.text.erase(0, 1);
    return section;
}

// "<id>: <text>" lines as the script's sections, "> <narration>" lines as scenes (">" alone: an
// empty narration).
std::pair<production::Script, std::vector<production::StoryScene>> script_and_narrations(const std::string& input) {
    production::Script script;
    std::vector<production::StoryScene> scenes;
    for (const auto& line : test::lines_of(input)) {
        if (line.starts_with('>')) {
            production::StoryScene scene;
            scene.narration = line.size() > 2 ? line.substr(2) : "";
            scenes.push_back(std::move(scene));
        } else {
            script.sections.push_back(section_line(line));
        }
    }
    return {std::move(script), std::move(scenes)};
}

std::string run_case(const test::Case& c) {
    std::vector<std::string> args;
    for (auto word : base::split_white(c.command)) args.emplace_back(word);
    const auto& verb = args.at(0);
    std::vector<std::string> out;

    if (verb == "sections") {
        std::vector<production::ScriptSection> sections;
        for (const auto& line : test::lines_of(c.input)) {
            auto fields = fields_of(line);
            if (fields.size() != 5) throw std::runtime_error("a section needs five fields: " + line);
            production::ScriptSection section;
            section.id = fields[0];
            section.purpose = fields[1];
            if (!fields[2].empty()) section.label = fields[2];
            section.est_sec = number(fields[3]);
            section.text = fields[4];
            sections.push_back(std::move(section));
        }
        return format_section_list(sections);
    }
    if (verb == "split") {
        production::Script script;
        script.words_per_sec = number(args.at(1));
        for (const auto& line : test::lines_of(c.input)) script.sections.push_back(section_line(line));
        for (const auto& scene : split_script_into_scenes(script, number(args.at(2)))) {
            auto seconds = json(scene.duration_sec).dump();
            out.push_back(scene.id + " " + scene.section_id + " " + seconds + ": " + scene.narration);
        }
        return joined(out);
    }
    if (verb == "fit") {
        auto [script, scenes] = script_and_narrations(c.input);
        fit_narration_to_script(scenes, script.sections);
        for (std::size_t i = 0; i < scenes.size(); ++i)
            out.push_back(std::to_string(i + 1) + ": " +
                          (scenes[i].narration.empty() ? "(empty)" : scenes[i].narration));
        return joined(out);
    }
    if (verb == "ideas") {
        for (const auto& line : test::lines_of(c.input)) {
            std::vector<std::string> words;
            for (auto word : base::split_white(line)) words.emplace_back(word);
            if (!out.empty()) out.emplace_back();
            for (const auto& idea : split_idea_words(words, std::stoul(args.at(1)))) out.push_back(joined(idea, " "));
        }
        return joined(out);
    }
    if (verb == "score") {
        std::vector<std::string> words;
        for (auto word : base::split_white(c.input)) words.emplace_back(word);
        return json(idea_break_score(words, std::stoul(args.at(1)))).dump();
    }
    if (verb == "strings") {
        for (const auto& text : read_string_list(json::parse(c.input), std::stoul(args.at(1)), std::stoul(args.at(2))))
            out.push_back(json(text).dump());
        return joined(out);
    }
    if (verb == "scene") {
        auto words = static_cast<std::size_t>(test::case_number(args.at(1)));
        auto scene = read_storyboard_scene(json::parse(c.input), 3, words, test::case_number(args.at(2)));
        return production::serialize_story_scene(scene);
    }
    if (verb == "scenes") {
        production::Script script;
        script.estimated_sec = 10;
        for (const auto& scene : read_storyboard_scenes(json::parse(c.input), script))
            out.push_back(scene.id + " [" + scene.section_id + "] " + scene.narration);
        return joined(out);
    }
    if (verb == "targets") {
        styles::StylePreset style;
        style.pace.avg_shot_sec = test::case_number(args.at(2));
        style.graphics.density = test::case_number(args.at(3));
        style.transitions.frequency = test::case_number(args.at(4));
        if (args.size() > 7) {
            std::string list = args.at(7);
            std::size_t start = 0;
            while (start <= list.size()) {
                auto comma = list.find(',', start);
                auto name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                auto kind = qb::json::enum_from_name<timeline::TransitionKind>(name);
                if (!kind) throw std::runtime_error("no transition kind: " + name);
                style.transitions.primary.push_back(*kind);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        production::Script script;
        script.estimated_sec = test::case_number(args.at(5));
        script.words_per_sec = test::case_number(args.at(6));
        auto t = storyboard_targets(profiles::video_type_profile(args.at(1)), style, script);
        return joined({
            "average scene: " + json(t.average_scene_sec).dump(),
            "minimum scene: " + json(t.min_scene_sec).dump() + " s, " + std::to_string(t.min_scene_words) + " words",
            "video share: " + t.video_share_text,
            "graphic share: " + t.graphic_share_text,
            "footage: " + t.footage_low_percent + "-" + t.footage_high_percent + "%",
            "motion graphics: " + t.motion_graphics_percent + "%",
            "overlays: " + t.overlay_percent + "%",
            "transitions: " + t.preferred_transitions + " " + t.transition_percent + "%",
            "retry scenes: " + std::to_string(t.retry_scene_count),
        });
    }
    if (verb == "agree") {
        auto [script, scenes] = script_and_narrations(c.input);
        return narration_matches_script(scenes, script) ? "same" : "differs";
    }
    if (verb == "words") {
        for (const auto& line : test::lines_of(c.input)) {
            auto text = json::parse(line).get<std::string>();
            std::vector<std::string> forms;
            for (auto word : base::split_white(text)) forms.push_back(json(normal_word(word)).dump());
            out.push_back(std::to_string(count_words(text)) + ": " + joined(forms, " "));
        }
        return joined(out);
    }
    for (const auto& line : test::lines_of(c.input)) {
        if (verb == "strip_years") {
            out.push_back(json(strip_years(json::parse(line).get<std::string>())).dump());
        } else if (verb == "subject_words") {
            auto words = subject_words(json::parse(line).get<std::string>());
            out.push_back(joined({words.begin(), words.end()}, ", "));
        } else if (verb == "media") {
            out.push_back(line + ": " + joined(illustration_media(line), ", "));
        } else {
            return "unknown command: " + c.command;
        }
    }
    return joined(out);
}

class StoryboardCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(StoryboardCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "agents" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Storyboard, StoryboardCaseFiles,
                         ::testing::Values("storyboard_script.cases", "idea_splitting.cases", "picture_words.cases",
                                           "storyboard_writer.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::agents::storyboard_cases
