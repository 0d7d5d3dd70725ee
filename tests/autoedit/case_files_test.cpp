// Runs the case files of tests/fixtures/autoedit/.
//
// Commands:
//   read <Type> text   - reads the input as the JSON text of a project document
//   read <Type> bom    - the same with a byte-order mark before the input
//   read <Type> value  - parses the input into a value first, then reads the value
//   pretty <Type>      - reads the input as text and writes it in the pretty form
//   args <command>     - decodes the input as the arguments of a router call
// A read prints "ok: " and the compact form of what was read, or "error: " and the error text.
// A decode prints "ok: " and each decoded record argument as "key=<compact form>" ("key=none"
// when not given), or "error: " and the router's error text.
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/commands.hpp"
#include "autoedit/model.hpp"
#include "commands/commands.hpp"
#include "lib/router.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

struct Entry {
    std::function<std::string(std::string_view)> read_text;
    std::function<std::string(const nlohmann::json&)> read_value;
    std::function<std::string(std::string_view)> pretty;
};

template <class T>
std::string outcome(const json::Read<T>& read) {
    if (!read) return "error: " + read.error().text();
    auto text = json::write_compact(*read);
    return text ? "ok: " + *text : "write failed: " + text.error().display();
}

template <class T>
Entry entry() {
    return Entry{
        [](std::string_view text) { return outcome(json::read_text<T>(text, autoedit_max_nesting)); },
        [](const nlohmann::json& value) { return outcome(json::read_value<T>(value)); },
        [](std::string_view text) -> std::string {
            auto read = json::read_text<T>(text, autoedit_max_nesting);
            if (!read) return "error: " + read.error().text();
            auto pretty = json::write_pretty(*read);
            return pretty ? *pretty : "write failed: " + pretty.error().display();
        },
    };
}

const std::map<std::string, Entry>& registry() {
    static const std::map<std::string, Entry> types = {
        {"AutoEdit", entry<AutoEdit>()},     {"AutoEditOptions", entry<AutoEditOptions>()},
        {"SourceInfo", entry<SourceInfo>()}, {"SourceRange", entry<SourceRange>()},
        {"Transcript", entry<Transcript>()}, {"Word", entry<Word>()},
        {"WordKind", entry<WordKind>()},     {"EditPlan", entry<EditPlan>()},
        {"PlanStyle", entry<PlanStyle>()},   {"WordRange", entry<WordRange>()},
        {"PlanCut", entry<PlanCut>()},       {"ZoomCue", entry<ZoomCue>()},
        {"GraphicCue", entry<GraphicCue>()}, {"BrollCue", entry<BrollCue>()},
        {"SfxCue", entry<SfxCue>()},
    };
    return types;
}

std::string decode_args(const std::string& command, const nlohmann::json& payload) {
    register_autoedit_commands();
    const CommandSpec* spec = find_command(command);
    if (!spec) return "unknown command " + command;
    auto args = decode_command_args(*spec, payload);
    if (!args) return "error: " + args.error();
    std::string out = "ok:";
    for (const auto& arg : spec->args) {
        if (arg.record == "AutoEditOptions" && arg.kind == ArgKind::optional_record) {
            const auto* options = args->optional_record<AutoEditOptions>(arg.key);
            out += " " + std::string(arg.key) + "=" + (options ? json::write_compact(*options).value() : "none");
        } else if (arg.record == "AutoEditOptions") {
            out +=
                " " + std::string(arg.key) + "=" + json::write_compact(args->record<AutoEditOptions>(arg.key)).value();
        } else if (arg.record == "SourceRange") {
            const auto* range = args->optional_record<SourceRange>(arg.key);
            out += " " + std::string(arg.key) + "=" + (range ? json::write_compact(*range).value() : "none");
        }
    }
    return out;
}

std::string run_case(const test::Case& c) {
    std::istringstream words(c.command);
    std::string verb, type, mode;
    words >> verb >> type >> mode;
    if (verb == "args") {
        auto payload = nlohmann::json::parse(c.input, nullptr, false);
        if (payload.is_discarded()) return "the input is not JSON";
        return decode_args(type, payload);
    }
    auto it = registry().find(type);
    if (it == registry().end()) return "unknown type " + type;
    if (verb == "pretty") return it->second.pretty(c.input);
    if (verb == "read" && mode == "text") {
        // The project document goes through its own entry, which other modules call.
        if (type == "AutoEdit") return outcome(parse_autoedit(c.input));
        return it->second.read_text(c.input);
    }
    if (verb == "read" && mode == "bom") return it->second.read_text("\xEF\xBB\xBF" + c.input);
    if (verb == "read" && mode == "value") {
        auto value = nlohmann::json::parse(c.input, nullptr, false);
        if (value.is_discarded()) return "the input is not JSON";
        return it->second.read_value(value);
    }
    return "unknown command " + c.command;
}

class CaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(CaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "autoedit" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(AutoEdit, CaseFiles,
                         ::testing::Values("project.cases", "transcript.cases", "plan.cases", "arguments.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::autoedit
