#include "ffmpeg/tool_location.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace qb::ffmpeg {
namespace {

namespace fs = std::filesystem;

TEST(ToolLocation, FileNameRuleIsTheExactToolName) {
    struct Case {
        const char* path;
        const char* tool;
        bool matches;
    };
    const Case cases[] = {
        {"/opt/ff/ffmpeg", "ffmpeg", true},
        {"ffmpeg", "ffmpeg", true},
        {"/usr/bin/ffprobe", "ffprobe", true},
        {"/usr/bin/ffprobe", "ffmpeg", false},
        {"/opt/FFMPEG", "ffmpeg", false},
        {"/opt/ffmpeg.exe", "ffmpeg", false},
        {"/opt/FFMPEG.EXE", "ffmpeg", false},
        {"/opt/ffmpeg.exe.bak", "ffmpeg", false},
        {"/opt/ffmpeg-7", "ffmpeg", false},
        {"/opt/ffmpeg.sh", "ffmpeg", false},
        {"/opt/.ffmpeg", "ffmpeg", false},
        {"/opt/ffmpeg/", "ffmpeg", false},
        {"/opt/..", "ffmpeg", false},
        {"", "ffmpeg", false},
        {"/opt/ffmpeg", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(file_stem_matches(c.path, c.tool), c.matches) << c.path << " " << c.tool;
    EXPECT_EQ(executable_file_name("ffprobe"), "ffprobe");
}

TEST(ToolLocation, BlankConfiguredPathsCountAsUnset) {
    EXPECT_TRUE(configured_path_is_unset(std::nullopt));
    EXPECT_TRUE(configured_path_is_unset(""));
    EXPECT_TRUE(configured_path_is_unset("   "));
    EXPECT_TRUE(configured_path_is_unset("\t\r\n"));
    EXPECT_TRUE(configured_path_is_unset("\xC2\xA0\xE2\x80\x83\xE3\x80\x80"));  // no-break, em and ideographic spaces
    EXPECT_FALSE(configured_path_is_unset("/usr/bin/ffmpeg"));
    EXPECT_FALSE(configured_path_is_unset(" x "));
    EXPECT_FALSE(configured_path_is_unset("\xE2\x80\x8B"));  // a zero-width space is not white space
    EXPECT_FALSE(configured_path_is_unset("\xFF"));
}

TEST(ToolLocation, SearchFoldersAreTheAbsolutePathEntriesInOrder) {
    using Dirs = std::vector<fs::path>;
    EXPECT_EQ(tool_search_dirs(""), Dirs{});
    EXPECT_EQ(tool_search_dirs("/a:/b"), (Dirs{"/a", "/b"}));
    // Empty entries (leading, doubled, trailing) and relative ones never stand for the current folder.
    EXPECT_EQ(tool_search_dirs(":/a::/b:"), (Dirs{"/a", "/b"}));
    EXPECT_EQ(tool_search_dirs(".:bin:./x:/c"), (Dirs{"/c"}));
    // Duplicates stay: a folder listed twice is searched twice.
    EXPECT_EQ(tool_search_dirs("/a:/b:/a"), (Dirs{"/a", "/b", "/a"}));
    // No quoting and no variable expansion.
    EXPECT_EQ(tool_search_dirs("/my dir:$HOME/bin:/\"q\""), (Dirs{"/my dir", "/\"q\""}));
}

// Three places a tool can be: a folder of the user's choice, the application's bin folder and
// a folder on PATH; each holds a fake ffmpeg and ffprobe.
struct ToolFolders {
    test::TempDir temp;
    fs::path chosen = temp.path() / "chosen";
    fs::path bin = temp.path() / "data" / "bin";
    fs::path on_path = temp.path() / "usr" / "bin";
    std::string path_value = "/nonexistent-qb:" + on_path.string();

    ToolFolders() {
        for (const auto& dir : {chosen, bin, on_path})
            for (auto tool : {"ffmpeg", "ffprobe"}) test::write_fake_tool(dir / tool, "echo fake");
    }
};

TEST(ToolLocation, ConfiguredPathDecidesAloneEvenWhenWrong) {
    ToolFolders f;
    fs::create_directories(f.temp.path() / "folder" / "ffmpeg");
    test::write_fake_tool(f.temp.path() / "exe" / "ffmpeg.exe", "echo fake");
    test::write_fake_tool(f.temp.path() / "plain" / "ffmpeg", "echo fake", /*executable=*/false);
    fs::create_symlink(f.chosen / "ffmpeg", f.temp.path() / "link-to-ffmpeg");
    fs::create_directories(f.temp.path() / "links");
    fs::create_symlink(f.chosen / "ffmpeg", f.temp.path() / "links" / "ffmpeg");
    fs::create_symlink(f.temp.path() / "gone", f.temp.path() / "links" / "ffprobe");

    struct Case {
        std::string configured;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        // A usable path wins over the bin folder and PATH.
        {(f.chosen / "ffmpeg").string(), f.chosen / "ffmpeg"},
        {(f.temp.path() / "links" / "ffmpeg").string(), f.temp.path() / "links" / "ffmpeg"},
        // Every unusable path means not found, although bin and PATH hold the tool.
        {(f.temp.path() / "missing" / "ffmpeg").string(), std::nullopt},
        {(f.temp.path() / "folder" / "ffmpeg").string(), std::nullopt},
        {(f.chosen / "ffprobe").string(), std::nullopt},
        {(f.temp.path() / "exe" / "ffmpeg.exe").string(), std::nullopt},
        {(f.temp.path() / "plain" / "ffmpeg").string(), std::nullopt},
        {(f.temp.path() / "link-to-ffmpeg").string(), std::nullopt},
        {" " + (f.chosen / "ffmpeg").string(), std::nullopt},  // used as given, not trimmed
        {(f.chosen / "ffmpeg").string() + " ", std::nullopt},
        {"ffmpeg", std::nullopt},  // relative
    };
    for (const auto& c : cases)
        EXPECT_EQ(locate_tool("ffmpeg", c.configured, f.bin, f.path_value), c.expected) << "'" << c.configured << "'";
    EXPECT_EQ(locate_tool("ffprobe", (f.temp.path() / "links" / "ffprobe").string(), f.bin, f.path_value),
              std::nullopt);  // a dangling link

    auto wrong = ffmpeg_path((f.temp.path() / "missing" / "ffmpeg").string(), f.bin);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(wrong.error().display(), "FFmpeg not found. Set its path in Settings → System.");
}

TEST(ToolLocation, BlankConfiguredPathSearchesBinBeforePath) {
    ToolFolders f;
    for (std::optional<std::string_view> blank :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>("   ")}) {
        EXPECT_EQ(locate_tool("ffmpeg", blank, f.bin, f.path_value), f.bin / "ffmpeg");
        EXPECT_EQ(locate_tool("ffprobe", blank, f.bin, f.path_value), f.bin / "ffprobe");
    }
    // Without a copy in bin (or with one that cannot run) the PATH copy is found.
    fs::remove(f.bin / "ffmpeg");
    fs::permissions(f.bin / "ffprobe", fs::perms(0644));
    EXPECT_EQ(locate_tool("ffmpeg", std::nullopt, f.bin, f.path_value), f.on_path / "ffmpeg");
    EXPECT_EQ(locate_tool("ffprobe", std::nullopt, f.bin, f.path_value), f.on_path / "ffprobe");
    // The first PATH folder that holds the tool wins.
    auto earlier = f.temp.path() / "earlier";
    test::write_fake_tool(earlier / "ffmpeg", "echo earlier");
    EXPECT_EQ(locate_tool("ffmpeg", std::nullopt, f.bin, earlier.string() + ":" + f.path_value), earlier / "ffmpeg");
    // Nowhere at all.
    EXPECT_EQ(locate_tool("ffmpeg", std::nullopt, f.bin, "/nonexistent-qb"), std::nullopt);
    EXPECT_EQ(locate_tool("ffmpeg", std::nullopt, fs::path(), ""), std::nullopt);
}

TEST(ToolLocation, NothingIsFoundInTheCurrentFolder) {
    ToolFolders f;
    auto here = f.temp.path() / "here";
    test::write_fake_tool(here / "ffmpeg", "echo planted");
    test::write_fake_tool(here / "bin" / "ffmpeg", "echo planted");
    test::CurrentFolder cwd(here);

    // Empty PATH entries, relative entries and an empty or relative tool folder all skip it.
    for (const char* path_value : {"", ":", "::", ".", "./", "bin", "/nonexistent-qb::"})
        for (const fs::path& tool_dir : {fs::path(), fs::path("."), fs::path("bin")})
            EXPECT_EQ(locate_tool("ffmpeg", std::nullopt, tool_dir, path_value), std::nullopt)
                << "PATH='" << path_value << "' tool folder '" << tool_dir.string() << "'";
    // An empty entry does not hide the folders after it.
    EXPECT_EQ(locate_tool("ffmpeg", std::nullopt, fs::path(), "::" + f.on_path.string()), f.on_path / "ffmpeg");
}

TEST(ToolLocation, ToolPathsReadTheProcessPath) {
    ToolFolders f;
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", f.path_value.c_str(), 1);
    auto empty_bin = f.temp.path() / "empty-bin";
    auto ffmpeg = ffmpeg_path(std::nullopt, empty_bin);
    auto ffprobe = ffprobe_path("", empty_bin);
    EXPECT_EQ(tool_search_dirs(), (std::vector<fs::path>{"/nonexistent-qb", f.on_path}));
    ::setenv("PATH", "/nonexistent-qb", 1);
    auto none = ffprobe_path(std::nullopt, empty_bin);
    ::setenv("PATH", saved.c_str(), 1);

    ASSERT_TRUE(ffmpeg) << ffmpeg.error().display();
    EXPECT_EQ(*ffmpeg, f.on_path / "ffmpeg");
    ASSERT_TRUE(ffprobe) << ffprobe.error().display();
    EXPECT_EQ(*ffprobe, f.on_path / "ffprobe");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(none.error().display(), "FFprobe not found. Set its path in Settings → System.");
}

TEST(ToolLocation, HiddenCommandStartsWithTheProgramAndEmptyInput) {
    auto spec = hidden_command("/opt/ff/ffmpeg");
    EXPECT_EQ(spec.argv, std::vector<std::string>{"/opt/ff/ffmpeg"});
    EXPECT_FALSE(spec.stdin_data);
    EXPECT_FALSE(spec.cwd);
    EXPECT_TRUE(spec.env.empty());
}

// Each test runs in a process of its own, where no state has been published: the cached path is
// the PATH search alone, done once.
TEST(ToolLocation, CachedFfmpegPathWithoutStateIsThePathSearchOfTheFirstCall) {
    test::TempDir temp;
    auto on_path = temp.path() / "on-path";
    test::write_fake_tool(on_path / "ffmpeg", "exit 0\n");
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", on_path.c_str(), 1);
    auto first = settings::cached_ffmpeg_path();
    ::setenv("PATH", "/nonexistent-qb", 1);
    auto later = settings::cached_ffmpeg_path();
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(first, on_path / "ffmpeg");
    EXPECT_EQ(later, first);
}

}  // namespace
}  // namespace qb::ffmpeg
