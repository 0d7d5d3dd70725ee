// Runs tests/fixtures/edit/timeline.cases: fixture productions (fixture.hpp) through the whole
// edit builder, printed as the finished timeline's pretty JSON (the test folder written as
// "$DIR") and the log lines. Every case is built twice and must come out byte for byte the same.
#include <gtest/gtest.h>

#include "edit/fixture.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::edit {
namespace {

// The search goes on behind the inserted text, so a replacement that contains the searched text
// isn't replaced again. The searched text must not be empty, since an empty one is found at every
// position.
std::string replace_folder(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Gives a failed build a text form too, so a case file can expect an error just as it expects a
// timeline. The log lines follow in both cases.
std::string describe_timeline(const test::Fixture& f, const std::filesystem::path& folder) {
    std::vector<std::string> log;
    auto built = test::build_fixture(f, [&](std::string_view line) { log.emplace_back(line); });
    std::string out;
    if (!built) {
        out = "error: " + built.error().message() + "\n";
    } else {
        auto text = timeline::serialize_timeline_pretty(*built);
        out = text ? *text + "\n" : "unwritable: " + text.error().message() + "\n";
    }
    for (const auto& line : log) out += "log: " + line + "\n";
    // Each part above ends with a line break; the last one is removed.
    if (!out.empty()) out.pop_back();
    // Done last, on the whole text, so paths inside error messages and log lines are replaced as
    // well.
    return replace_folder(out, folder.string(), "$DIR");
}

std::string run_timeline_case(const qb::test::Case& c) {
    if (c.command != "timeline") throw std::runtime_error("unknown command " + c.command);
    // The folder must live until both builds are done, because the fixture's files are in it.
    qb::test::TempDir dir;
    auto fixture = test::make_fixture(nlohmann::json::parse(c.input), dir.path());
    std::string first = describe_timeline(fixture, dir.path());
    std::string second = describe_timeline(fixture, dir.path());
    // The difference is added to the output instead of thrown, so the case fails its comparison
    // and shows both versions.
    if (second != first) first += "\nsecond run differs:\n" + second;
    return first;
}

TEST(EditTimelineCases, Timeline) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "edit" / "timeline.cases",
                              run_timeline_case);
}

// A scene's id feeds only its own hash-dependent choices: every other scene comes out the same.
TEST(EditTimeline, ChangedSceneIdChangesOnlyThatScene) {
    auto input = nlohmann::json::parse(R"({"id": "prod-42", "scenes": [
        {"narration": "One.", "voice": 3.5, "asset": "@a.mp4", "camera": "slowPushIn"},
        {"narration": "Two.", "voice": 3.5, "asset": "!missing.mp4"},
        {"narration": "Three.", "voice": 3.5, "asset": "@c.png", "layout": "photoCard", "extras": ["@d.png"]}]})");
    qb::test::TempDir dir;
    auto first = test::make_fixture(input, dir.path());
    // The second scene is the one with the missing file, so it has to make do without its own
    // picture. Nothing else in the input changes.
    input["scenes"][1]["id"] = "other";
    auto second = test::make_fixture(input, dir.path());
    auto a = test::build_fixture(first);
    auto b = test::build_fixture(second);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->scenes.size(), 3u);
    EXPECT_EQ(a->scenes[0], b->scenes[0]);
    EXPECT_EQ(a->scenes[2], b->scenes[2]);
    // Without this check the test would also pass if the id had no effect at all.
    EXPECT_NE(a->scenes[1], b->scenes[1]);
}

// Calls the builder directly with a production that has no storyboard; it must fail before it logs
// anything.
TEST(EditTimeline, MissingStoryboardFails) {
    qb::test::TempDir dir;
    auto f = test::make_fixture(nlohmann::json::object(), dir.path());
    std::vector<std::string> log;
    auto built = build_edit_timeline(
        f.production, f.style, {}, [&](std::string_view line) { log.emplace_back(line); },
        catalogue_without_components());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "Storyboard is missing.");
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace qb::edit
