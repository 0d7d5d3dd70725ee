// Runs the case files of tests/fixtures/production/.
//
// Commands:
//   read <Type> text         - reads the input as JSON text
//   read <Type> value        - parses the input into a value first, then reads the value
//   validate settings        - reads the input as settings text and validates them; "{files}"
//                              in the input stands for a folder holding the file "clip.mp4",
//                              the folder "folder" and the link "link.mp4" to the file
//   stale <stage>            - marks the stages given as "<name> <status>[ | <error>]" lines
//                              stale from <stage> and prints them in the same form
//   variant <fixture file>   - applies the input's "- <text>" / "+ <text>" line pairs to the
//                              fixture (each removed text must occur exactly once) and reads the
//                              result as a production document
// A read prints "ok: " and the compact form of what was read (a variant only "ok"), or
// "error: " and the error text, followed by "path: " and the error's path when it has one.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "json/json.hpp"
#include "production/asset_candidate.hpp"
#include "production/production.hpp"
#include "production/qc_report.hpp"
#include "styles/style_preset.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "timeline/word_timing.hpp"

namespace qb::production {
namespace {

namespace fs = std::filesystem;

std::string error_text(const json::RecordError& error) {
    std::string out = "error: " + error.text();
    if (!error.path.empty()) out += "\npath: " + error.path;
    return out;
}

template <class T>
std::string outcome(const json::Read<T>& read) {
    if (!read) return error_text(read.error());
    auto text = json::write_compact(*read);
    return text ? "ok: " + *text : "write failed: " + text.error().display();
}

struct Entry {
    std::function<std::string(std::string_view)> read_text;
    std::function<std::string(const nlohmann::json&)> read_value;
};

template <class T>
Entry entry() {
    return Entry{
        [](std::string_view text) { return outcome(json::read_text<T>(text)); },
        [](const nlohmann::json& value) { return outcome(json::read_value<T>(value)); },
    };
}

const std::map<std::string, Entry>& registry() {
    static const std::map<std::string, Entry> types = {
        {"Production", entry<Production>()},
        {"StageState", entry<StageState>()},
        {"RenderInfo", entry<RenderInfo>()},
        {"ProductionSummary", entry<ProductionSummary>()},
        {"ProductionSettings", entry<ProductionSettings>()},
        {"Research", entry<Research>()},
        {"ResearchFact", entry<ResearchFact>()},
        {"ResearchSource", entry<ResearchSource>()},
        {"Storyboard", entry<Storyboard>()},
        {"StoryScene", entry<StoryScene>()},
        {"SceneAsset", entry<SceneAsset>()},
        {"SceneVoice", entry<SceneVoice>()},
        {"GraphicSpec", entry<GraphicSpec>()},
        {"ComponentSpec", entry<ComponentSpec>()},
        {"CineShot", entry<CineShot>()},
        {"LayerPrompt", entry<LayerPrompt>()},
        {"StylePreset", entry<styles::StylePreset>()},
        {"EditOverrides", entry<EditOverrides>()},
        {"EditResult", entry<EditResult>()},
        {"AssetCandidate", entry<AssetCandidate>()},
        {"WordTiming", entry<timeline::WordTiming>()},
        {"QcIssue", entry<QcIssue>()},
    };
    return types;
}

// A folder with a few files, one folder and a link to a file, made once for the settings cases.
const fs::path& files_dir() {
    static const test::TempDir dir;
    static const bool made = [] {
        std::ofstream(dir.path() / "clip.mp4") << "not really a video";
        std::ofstream(dir.path() / "HOLIDAY.JPG") << "a photo by its name";
        std::ofstream(dir.path() / "notes.txt") << "my notes";
        std::ofstream(dir.path() / "id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----";
        fs::create_directory(dir.path() / "folder");
        fs::create_symlink(dir.path() / "clip.mp4", dir.path() / "link.mp4");
        return true;
    }();
    (void)made;
    return dir.path();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string run_validate(const test::Case& c) {
    auto settings = parse_production_settings(replace_all(c.input, "{files}", files_dir().string()));
    if (!settings) return error_text(settings.error());
    auto checked = validate_production_settings(*settings);
    if (checked) return "ok";
    std::string shown = replace_all(checked.error().display(), files_dir().string(), "{files}");
    return "refused (" + std::string(error_kind_name(checked.error().kind())) + "): " + shown;
}

std::string run_stale(const test::Case& c, const std::string& stage) {
    Production production;
    std::istringstream lines(c.input);
    for (std::string line; std::getline(lines, line);) {
        StageState state;
        std::istringstream words(line.substr(0, line.find(" | ")));
        words >> state.stage >> state.status;
        if (auto bar = line.find(" | "); bar != std::string::npos) state.error = line.substr(bar + 3);
        production.stages.push_back(state);
    }
    if (auto marked = mark_stages_stale_from(production, stage); !marked)
        return "refused (" + std::string(error_kind_name(marked.error().kind())) + "): " + marked.error().display();
    std::string out;
    for (const auto& state : production.stages) {
        if (!out.empty()) out += "\n";
        out += state.stage + " " + state.status;
        if (state.error) out += " | " + *state.error;
    }
    return out;
}

std::string run_variant(const test::Case& c, const std::string& fixture) {
    auto text = base::read_file(fs::path(test::fixtures_dir) / "production" / fixture);
    if (!text) return "cannot read " + fixture;
    std::string document = *text;
    std::istringstream lines(c.input);
    std::string removed;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("- ", 0) == 0) {
            removed = line.substr(2);
            continue;
        }
        if (line.rfind("+", 0) != 0) return "an edit line must start with '- ' or '+': " + line;
        std::string added = line.size() > 2 ? line.substr(2) : "";
        auto at = document.find(removed);
        if (removed.empty() || at == std::string::npos || document.find(removed, at + 1) != std::string::npos)
            return "the text to replace must occur exactly once: " + removed;
        document.replace(at, removed.size(), added);
        removed.clear();
    }
    auto read = parse_production(document);
    return read ? "ok" : error_text(read.error());
}

std::string run_case(const test::Case& c) {
    std::istringstream words(c.command);
    std::string verb, type, mode;
    words >> verb >> type >> mode;
    if (verb == "validate" && type == "settings") return run_validate(c);
    if (verb == "stale") return run_stale(c, type);
    if (verb == "variant") return run_variant(c, type);
    auto it = registry().find(type);
    if (verb != "read" || it == registry().end()) return "unknown command " + c.command;
    if (mode == "text") return it->second.read_text(c.input);
    if (mode == "value") {
        auto value = nlohmann::json::parse(c.input, nullptr, false);
        if (value.is_discarded()) return "the input is not JSON";
        return it->second.read_value(value);
    }
    return "unknown command " + c.command;
}

class CaseFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(CaseFiles, OutputsMatch) {
    test::check_case_file(fs::path(test::fixtures_dir) / "production" / GetParam(), run_case);
}

INSTANTIATE_TEST_SUITE_P(Production, CaseFiles,
                         ::testing::Values("document.cases", "stages.cases", "settings.cases", "research.cases",
                                           "scene.cases", "scene_parts.cases", "shot_plan.cases", "edit.cases",
                                           "owned_records.cases", "document_variants.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::production
