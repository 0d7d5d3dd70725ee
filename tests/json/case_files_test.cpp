// Runs the reader and writer case files of tests/fixtures/json/.
//
// Commands:
//   read <Type> text   - reads the input as JSON text
//   read <Type> value  - parses the input into a value first, then reads the value
//   pretty <Type>      - reads the input as text and writes it in the pretty form
// A read prints "ok: " and the compact form of what was read, or "error: " and the error text,
// followed by "path: " and the error's path when it has one.
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "production/script.hpp"
#include "sample_records.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::json {
namespace {

struct Entry {
    std::function<std::string(std::string_view)> read_text;
    std::function<std::string(const nlohmann::json&)> read_value;
    std::function<std::string(std::string_view)> pretty;
};

template <class T>
std::string outcome(const Read<T>& read) {
    if (!read) {
        std::string out = "error: " + read.error().text();
        if (!read.error().path.empty()) out += "\npath: " + read.error().path;
        return out;
    }
    auto text = write_compact(*read);
    return text ? "ok: " + *text : "write failed: " + text.error().display();
}

template <class T>
Entry entry() {
    return Entry{
        [](std::string_view text) { return outcome(read_text<T>(text)); },
        [](const nlohmann::json& value) { return outcome(read_value<T>(value)); },
        [](std::string_view text) -> std::string {
            auto read = read_text<T>(text);
            if (!read) return "error: " + read.error().text();
            auto pretty = write_pretty(*read);
            return pretty ? *pretty : "write failed: " + pretty.error().display();
        },
    };
}

const std::map<std::string, Entry>& registry() {
    static const std::map<std::string, Entry> types = {
        {"Point", entry<sample::Point>()},
        {"Pair", entry<sample::Pair>()},
        {"Source", entry<sample::Source>()},
        {"Widths", entry<sample::Widths>()},
        {"Theme", entry<sample::Theme>()},
        {"Kinds", entry<sample::Kinds>()},
        {"Mask", entry<sample::Mask>()},
        {"Fit", entry<sample::Fit>()},
        {"Side", entry<sample::Side>()},
        {"Points", entry<std::vector<sample::Point>>()},
        {"Free", entry<nlohmann::json>()},
        {"ScriptBeat", entry<production::ScriptBeat>()},
        {"StoryFocus", entry<production::StoryFocus>()},
        {"ScriptQuality", entry<production::ScriptQuality>()},
        {"ScriptSection", entry<production::ScriptSection>()},
        {"Script", entry<production::Script>()},
    };
    return types;
}

std::string run_case(const test::Case& c) {
    std::istringstream words(c.command);
    std::string verb, type, mode;
    words >> verb >> type >> mode;
    auto it = registry().find(type);
    if (it == registry().end()) return "unknown type " + type;
    if (verb == "pretty") return it->second.pretty(c.input);
    if (verb == "read" && mode == "text") return it->second.read_text(c.input);
    if (verb == "read" && mode == "value") {
        auto value = nlohmann::json::parse(c.input, nullptr, false);
        if (value.is_discarded()) return "the input is not JSON";
        return it->second.read_value(value);
    }
    return "unknown command " + c.command;
}

class CaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(CaseFiles, OutputsMatch) {
    test::check_case_file(std::filesystem::path(test::fixtures_dir) / "json" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Json, CaseFiles,
                         ::testing::Values("script_records.cases", "records.cases", "values.cases", "unions.cases",
                                           "syntax.cases", "writing.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

}  // namespace
}  // namespace qb::json
