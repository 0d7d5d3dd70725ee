// Runs the case files of tests/fixtures/clipper/.
//
// Commands:
//   read <Type> text   - reads the input as JSON text (the project and the loudness file through
//                        their own entries)
//   read <Type> value  - parses the input into a value first, then reads the value
//   pretty <Type>      - reads the input as text and writes it in the pretty form
//   args <command>     - decodes the input as the arguments of a router call
//   options            - reads the input as a parsed options value and prints the first broken
//                        option rule, or "valid"
//   ebur128            - the input as ffmpeg's loudness log, printed as its per-second values
//                        with one decimal
// A read prints "ok: " and the compact form of what was read, or "error: " and the error text.
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipper/commands.hpp"
#include "clipper/energy.hpp"
#include "clipper/model.hpp"
#include "commands/commands.hpp"
#include "lib/router.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::clipper {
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
        [](std::string_view text) { return outcome(json::read_text<T>(text, autoedit::autoedit_max_nesting)); },
        [](const nlohmann::json& value) { return outcome(json::read_value<T>(value)); },
        [](std::string_view text) -> std::string {
            auto read = json::read_text<T>(text, autoedit::autoedit_max_nesting);
            if (!read) return "error: " + read.error().text();
            auto pretty = json::write_pretty(*read);
            return pretty ? *pretty : "write failed: " + pretty.error().display();
        },
    };
}

const std::map<std::string, Entry>& registry() {
    static const std::map<std::string, Entry> types = {
        {"ClipperProject", entry<ClipperProject>()},
        {"ClipperOptions", entry<ClipperOptions>()},
        {"Clip", entry<Clip>()},
        {"Features", entry<Features>()},
        {"Energy", entry<Energy>()},
    };
    return types;
}

std::string decode_args(const std::string& command, const nlohmann::json& payload) {
    register_clipper_commands();
    const CommandSpec* spec = find_command(command);
    if (!spec) return "unknown command " + command;
    auto args = decode_command_args(*spec, payload);
    if (!args) return "error: " + args.error();
    std::string out = "ok:";
    for (const auto& arg : spec->args) {
        if (arg.record != "ClipperOptions") continue;
        const auto* options = args->optional_record<ClipperOptions>(arg.key);
        out += " " + std::string(arg.key) + "=" + (options ? json::write_compact(*options).value() : "none");
    }
    return out;
}

std::string run_case(const test::Case& c) {
    std::istringstream words(c.command);
    std::string verb, type, mode;
    words >> verb >> type >> mode;
    if (verb == "args" || verb == "options") {
        auto payload = nlohmann::json::parse(c.input, nullptr, false);
        if (payload.is_discarded()) return "the input is not JSON";
        if (verb == "args") return decode_args(type, payload);
        auto options = parse_clipper_options(payload);
        if (!options) return "error: " + options.error().text();
        return validate_clipper_options(*options).value_or("valid");
    }
    if (verb == "ebur128") {
        std::string out;
        for (double value : parse_ebur128_momentary(c.input))
            out += fmt::format("{}{:.1f}", out.empty() ? "" : " ", value);
        return out.empty() ? "(none)" : out;
    }
    auto it = registry().find(type);
    if (it == registry().end()) return "unknown type " + type;
    if (verb == "pretty") return it->second.pretty(c.input);
    if (verb == "read" && mode == "text") {
        if (type == "ClipperProject") return outcome(parse_clipper_project(c.input));
        if (type == "Energy") return outcome(parse_clip_energy(c.input));
        return it->second.read_text(c.input);
    }
    if (verb == "read" && mode == "value") {
        auto value = nlohmann::json::parse(c.input, nullptr, false);
        if (value.is_discarded()) return "the input is not JSON";
        if (type == "Clip") return outcome(parse_clip(value));
        if (type == "Features") return outcome(parse_clip_features(value));
        return it->second.read_value(value);
    }
    return "unknown command " + c.command;
}

class CaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(CaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "clipper" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Clipper, CaseFiles, ::testing::Values("project.cases", "arguments.cases", "loudness.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST(ClipperStages, ANewProjectHasFourPendingStagesInOrder) {
    auto stages = new_clipper_project();
    ASSERT_EQ(stages.size(), 4u);
    const char* names[] = {"ingest", "transcribe", "analyze", "select"};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(stages[k].stage, names[k]);
        EXPECT_EQ(stages[k].status, "pending");
        EXPECT_FALSE(stages[k].summary || stages[k].error || stages[k].started_at || stages[k].finished_at);
    }
}

}  // namespace
}  // namespace qb::clipper
