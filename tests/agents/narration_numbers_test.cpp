// Runs the case files of the numbers and dates said in narration (tests/fixtures/agents/).
//
// Commands:
//   numbers                 - one JSON string per line; prints find_numbers, ", "-separated
//   grouped                 - one digit token per line; prints parse_grouped_number, ", "-separated
//   format                  - one case number per line; prints format_number
//   context <index>         - one JSON string per idea; prints number_context_line as a JSON string
//   check <component>       - the first line is the context and the second the facts (JSON
//                             strings), the rest the props (JSON); prints "note: ", "unsupported: ",
//                             "drop reason: " and "drop graphic" lines, then "props: " and the
//                             props as they were left
//   dates                   - one text per line; prints date_phrase of each mention, "; "-separated
//   small                   - one token per line; prints "<token>: <number>" or "<token>: none"
//   shows                   - "<shown> | <said>" lines, each side the first date of its text;
//                             prints "true" or "false"
//   events <key>            - the input is the props (JSON); prints "<date> | <label as JSON>" per event
//   timeline <component> <seconds>
//                           - the first line is the narration, the rest the props (JSON); prints
//                             the reason or "(kept)"
// A command that yields nothing prints "(none)".
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/narration_numbers.hpp"
#include "base/text.hpp"
#include "support/case_file.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::agents::narration_number_cases {
namespace {

using nlohmann::json;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    if (parts.empty()) return "(none)";
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string values_text(const std::vector<double>& values) {
    std::vector<std::string> parts;
    for (double value : values) parts.push_back(format_number(value));
    return joined(parts, ", ");
}

std::string dates_text(const std::vector<DateMention>& dates) {
    std::vector<std::string> parts;
    for (const auto& date : dates) parts.push_back(date_phrase(date));
    return joined(parts, "; ");
}

// The input after its first `count` lines.
std::string after_lines(const std::string& input, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        at = input.find('\n', at);
        if (at == std::string::npos) throw std::runtime_error("the case needs more lines");
        ++at;
    }
    return input.substr(at);
}

DateMention first_date(std::string_view text) {
    auto dates = find_dates(text);
    if (dates.empty()) throw std::runtime_error("no date in: " + std::string(text));
    return dates.front();
}

std::string run_case(const test::Case& c) {
    std::vector<std::string> args;
    for (auto word : base::split_white(c.command)) args.emplace_back(word);
    const auto& verb = args.at(0);
    const auto lines = test::lines_of(c.input);
    std::vector<std::string> out;

    if (verb == "context") {
        std::vector<std::string> ideas;
        for (const auto& line : lines) ideas.push_back(json::parse(line).get<std::string>());
        return json(number_context_line(ideas, std::stoul(args.at(1)))).dump();
    }
    if (verb == "check") {
        auto context = json::parse(lines.at(0)).get<std::string>();
        auto facts = json::parse(lines.at(1)).get<std::string>();
        auto props = json::parse(after_lines(c.input, 2));
        auto check = number_graphic_props(args.at(1), props, context, facts);
        for (const auto& note : check.notes) out.push_back("note: " + note);
        if (!check.unsupported_numbers.empty())
            out.push_back("unsupported: " + joined(check.unsupported_numbers, ", "));
        if (check.drop_reason) out.push_back("drop reason: " + *check.drop_reason);
        if (check.drop_graphic) out.push_back("drop graphic");
        out.push_back("props: " + props.dump());
        return joined(out, "\n");
    }
    if (verb == "events") {
        for (const auto& event : timeline_events(json::parse(c.input), args.at(1)))
            out.push_back(event.date + " | " + json(event.label).dump());
        return joined(out, "\n");
    }
    if (verb == "timeline") {
        auto props = json::parse(after_lines(c.input, 1));
        auto problem = timeline_graphic_problem(args.at(1), props, lines.at(0), test::case_number(args.at(2)));
        return problem ? *problem : "(kept)";
    }
    for (const auto& line : lines) {
        if (verb == "numbers") {
            out.push_back(values_text(find_numbers(json::parse(line).get<std::string>())));
        } else if (verb == "grouped") {
            out.push_back(values_text(parse_grouped_number(line)));
        } else if (verb == "format") {
            out.push_back(format_number(test::case_number(line)));
        } else if (verb == "dates") {
            out.push_back(dates_text(find_dates(line)));
        } else if (verb == "small") {
            auto number = small_number(line);
            out.push_back(line + ": " + (number ? std::to_string(*number) : "none"));
        } else if (verb == "shows") {
            auto bar = line.find(" | ");
            if (bar == std::string::npos) throw std::runtime_error("a line without \" | \": " + line);
            out.push_back(shows_date(first_date(line.substr(0, bar)), first_date(line.substr(bar + 3))) ? "true"
                                                                                                        : "false");
        } else {
            return "unknown command: " + c.command;
        }
    }
    return joined(out, "\n");
}

class NarrationNumberCaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(NarrationNumberCaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "agents" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(NarrationNumbers, NarrationNumberCaseFiles,
                         ::testing::Values("narration_numbers.cases", "number_graphics.cases", "narration_dates.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::agents::narration_number_cases
