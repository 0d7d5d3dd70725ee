// Runs the settings-change case files of tests/fixtures/settings/ against a real library database
// in a temporary folder.
//
// Command:
//   update   - input lines starting with "stored " put the rest of the line into the settings
//              row first; the remaining lines are the patch, parsed as JSON.
// Output lines:
//   answer: the keys of the answer that differ from the defaults, or
//   error: <kind>: <the text the user sees>
//   stored: the keys of the stored row that differ from the defaults ("none" without a row,
//           "unchanged" when a failed change left the row as it was)
//   encoders: "cleared" when the cached encoder list was emptied, else "kept"
// In inputs and outputs, {dir} stands for the case's folder and {cloud} for the built-in cloud
// address. The folder holds the files and folders that make_tree plants.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/case_file.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::settings {
namespace {

namespace fs = std::filesystem;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What the cases refer to: tools under their right and wrong names, folders and a plain file.
void make_tree(const fs::path& dir) {
    const std::string body = "echo fake\n";
    test::write_fake_tool(dir / "tools" / "ffmpeg", body);
    test::write_fake_tool(dir / "tools" / "ffprobe", body);
    test::write_fake_tool(dir / "tools" / "FFMPEG", body);
    test::write_fake_tool(dir / "tools" / "ffmpeg.exe", body);
    test::write_fake_tool(dir / "tools" / "noexec" / "ffmpeg", body, false);
    fs::create_directories(dir / "tools" / "folder" / "ffmpeg");
    fs::create_directories(dir / "link");
    fs::create_symlink(dir / "tools" / "ffmpeg", dir / "link" / "ffmpeg");
    fs::create_directories(dir / "exports");
    fs::create_directories(dir / "music");
    test::write_fake_tool(dir / "notes.txt", "", false);
}

// The keys of a record text that differ from the defaults, in the record's order.
std::string changed_keys(const std::string& text) {
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return text;
    auto defaults = nlohmann::ordered_json::parse(*serialize_app_settings(default_app_settings()));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, v] : value.items())
        if (!defaults.contains(key) || defaults[key] != v) out[key] = v;
    return out.dump();
}

std::optional<std::string> stored_row(AppState& state) {
    auto conn = state.db.lock();
    auto row = db::kv_get(*conn, settings_key);
    return row ? *row : std::nullopt;
}

// One library and one tree serve every case: no case changes the tree, and each starts from an
// empty key-value table.
struct Library {
    Library() {
        make_tree(dir.path());
        made = test::make_test_state(dir.path());
    }
    test::TempDir dir;
    test::TestState made;
};

std::string run_case(Library& library, const test::Case& c) {
    if (c.command != "update") return "unknown command " + c.command;
    const auto& dir = library.dir;
    if (!library.made.state) return "no state";
    auto& state = *library.made.state;
    {
        auto conn = state.db.lock();
        if (!conn->run("DELETE FROM kv")) return "cannot empty the key-value table";
    }

    const std::string folder = dir.path().string();
    const std::string cloud(default_cloud_url());
    auto expand = [&](const std::string& text) {
        return replace_all(replace_all(text, "{dir}", folder), "{cloud}", cloud);
    };

    std::string patch_text;
    for (std::string_view rest = c.input; !rest.empty();) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.starts_with("stored ")) {
            auto conn = state.db.lock();
            if (!db::kv_put(*conn, settings_key, expand(std::string(line.substr(7))))) return "cannot store the row";
        } else {
            patch_text += std::string(line) + "\n";
        }
    }
    auto patch = nlohmann::json::parse(expand(patch_text), nullptr, false);
    if (patch.is_discarded()) return "the patch is not JSON";

    auto before = stored_row(state);
    state.hw_encoders.store({"h264_nvenc"});
    auto result = update_settings(state, patch);
    auto after = stored_row(state);

    std::vector<std::string> lines;
    if (result) {
        auto answer = serialize_app_settings(*result);
        lines.push_back("answer: " + (answer ? changed_keys(*answer) : "cannot write: " + answer.error().display()));
    } else {
        lines.push_back(fmt::format("error: {}: {}", error_kind_name(result.error().kind()), result.error().display()));
    }
    if (!after)
        lines.push_back("stored: none");
    else if (!result && after == before)
        lines.push_back("stored: unchanged");
    else
        lines.push_back("stored: " + changed_keys(*after));
    lines.push_back(std::string("encoders: ") + (state.hw_encoders.get() ? "kept" : "cleared"));

    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return replace_all(replace_all(out, folder, "{dir}"), cloud, "{cloud}");
}

class UpdateCases : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdateCases, OutputsMatch) {
    Library library;
    test::check_case_file(fs::path(test::fixtures_dir) / "settings" / GetParam(),
                          [&](const test::Case& c) { return run_case(library, c); });
}

INSTANTIATE_TEST_SUITE_P(Settings, UpdateCases, ::testing::Values("update_checks.cases", "update_merge.cases"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace qb::settings
