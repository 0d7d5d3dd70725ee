/*
 * Tests the parts of the system report on prepared input, so that the results do not depend on the
 * tools or adapters of the machine. Small file trees in a temporary folder stand for os-release,
 * the kernel's DRM entries and mountinfo, and hooks with fixed answers stand for the external
 * programs. The one real measurement is the free disk space, which is therefore only required to
 * be above zero.
 */
#include "system/system.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "support/temp_dir.hpp"

namespace qb::system {
namespace {

namespace fs = std::filesystem;

// ASSERT_TRUE leaves only this helper, not the test that called it: after a failed write the test
// is marked as failed but runs on.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(base::write_file_atomic(p, text));
}

// The cases fix the order of choice: PRETTY_NAME first, then NAME with VERSION_ID, then plain
// "Linux". Double quotes, single quotes and backslash escapes are all resolved.
TEST(SystemCheck, OsTextFromOsRelease) {
    test::TempDir dir;
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Linux Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Linux Fedora 40"},
        {"# comment\nPRETTY_NAME='Arch Linux'\n", "Linux Arch Linux"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" OS\"\n", "Linux Say \"hi\" OS"},
        {"ID=unknown\n", "Linux"},
        {"", "Linux"},
    };
    // Each case overwrites the same file, so no content carries over from the one before.
    for (const auto& c : cases) {
        write(dir.path() / "os-release", c.content);
        EXPECT_EQ(os_text_from(dir.path() / "os-release"), c.expected) << c.content;
    }
    EXPECT_EQ(os_text_from(dir.path() / "missing"), "Linux");
}

// Covers which entries count as adapters, how they are ordered and how their names and memory are
// read. Three cards are expected from six entries.
TEST(SystemCheck, GpusFromTheKernelsDrmEntries) {
    test::TempDir dir;
    auto drm = dir.path();
    write(drm / "card0/device/vendor", "0x8086\n");
    write(drm / "card0/device/device", "0x46a6\n");
    write(drm / "card0/device/uevent", "DRIVER=i915\nPCI_ID=8086:46A6\n");
    write(drm / "card10/device/vendor", "0x1002\n");
    write(drm / "card10/device/device", "0x73bf\n");
    write(drm / "card10/device/uevent", "DRIVER=amdgpu\n");
    write(drm / "card10/device/mem_info_vram_total", "17163091968\n");
    // This card has no vendor or device file, so its name is the driver alone, and a memory total
    // of 0 must come out as no value.
    write(drm / "card2/device/uevent", "DRIVER=simpledrm\n");
    write(drm / "card2/device/mem_info_vram_total", "0\n");
    // Connectors and render nodes belong to a card and are not adapters of their own.
    write(drm / "card0-HDMI-A-1/status", "connected\n");
    write(drm / "renderD128/dev", "226:128\n");
    write(drm / "version", "drm 1.1.0\n");

    auto gpus = list_gpus(drm);
    ASSERT_EQ(gpus.size(), 3u);
    // Only parts of the name are checked: the two ids without their 0x, then the driver in
    // brackets. The rest of the name is left open.
    EXPECT_NE(gpus[0].name.find("8086:46a6"), std::string::npos) << gpus[0].name;
    EXPECT_NE(gpus[0].name.find("(i915)"), std::string::npos) << gpus[0].name;
    EXPECT_FALSE(gpus[0].vram_bytes);
    // Cards are ordered by number. card2 comes before card10, which a plain text sort would
    // reverse.
    EXPECT_EQ(gpus[1].name, "simpledrm");
    EXPECT_FALSE(gpus[1].vram_bytes);
    EXPECT_NE(gpus[2].name.find("(amdgpu)"), std::string::npos) << gpus[2].name;
    // About 16 GB, which does not fit in 32 bits, so the size has to be read as a 64-bit number.
    EXPECT_EQ(gpus[2].vram_bytes, 17163091968);

    EXPECT_TRUE(list_gpus(dir.path() / "no-drm-here").empty());
}

TEST(SystemCheck, MountPointThatHoldsAFolder) {
    // The list is deliberately out of order and has /data twice. Taking the last match would give
    // /data for /data/media/clips, so the longest match has to win.
    const std::vector<fs::path> mounts = {"/", "/home", "/data", "/data/media", "/home/ann/.local", "/data"};
    struct Case {
        const char* folder;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/home/ann/.local/share/app.orvante", fs::path("/home/ann/.local")},
        {"/home/bob/x", fs::path("/home")},
        {"/database/x", fs::path("/")},  // a prefix of the text, not of the components
        {"/data/media/clips", fs::path("/data/media")},
        {"/data", fs::path("/data")},
        {"/srv", fs::path("/")},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_mount_point(c.folder, mounts), c.expected) << c.folder;
    // Without a root entry a folder may lie under no mount at all, and the answer is then empty.
    EXPECT_FALSE(pick_mount_point("/x", {"/home"}));

    test::TempDir dir;
    // mountinfo writes a blank in a path as the octal escape \040, which is 32. The mount point is
    // the fifth field of each line, and it has to be decoded before it can match the folder
    // created below.
    write(dir.path() / "mountinfo",
          "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
          "23 22 0:5 / " + dir.path().string() + "/with\\040space rw - tmpfs tmpfs rw\n");
    fs::create_directories(dir.path() / "with space" / "data");
    auto free_bytes = disk_free_bytes(dir.path() / "with space" / "data", dir.path() / "mountinfo");
    ASSERT_TRUE(free_bytes);
    EXPECT_GT(*free_bytes, 0u);
    EXPECT_FALSE(disk_free_bytes("/anything", dir.path() / "missing-mountinfo"));
}

// Notes each run before answering, so a test can also prove that nothing was run. The hook
// captures this, so the object must stay in place for as long as its hooks are used.
struct FakeTools {
    std::vector<std::pair<std::string, std::string>> runs;
    ToolHooks hooks() {
        ToolHooks h;
        h.version_line = [this](const fs::path& program, std::string_view argument) -> std::optional<std::string> {
            runs.emplace_back(program.string(), std::string(argument));
            if (program.filename() == "ffprobe") return std::nullopt;  // starts but never answers
            return "ffmpeg version 5.1.6";
        };
        return h;
    }
};

// A tool counts as found only when it gave a version line. Without a path nothing is run; with a
// path but no answer, the path is still reported; and an empty version line is treated like no
// answer.
TEST(SystemCheck, ProbeToolAndTheReportsJsonForm) {
    FakeTools tools;
    auto hooks = tools.hooks();
    EXPECT_EQ(to_json(probe_tool(std::nullopt, "-version", hooks)).dump(), R"({"found":false,"path":null,"version":null})");
    EXPECT_TRUE(tools.runs.empty());
    EXPECT_EQ(to_json(probe_tool(fs::path("/opt/ffprobe"), "-version", hooks)).dump(),
              R"({"found":false,"path":"/opt/ffprobe","version":null})");
    hooks.version_line = [](const fs::path&, std::string_view) { return std::optional<std::string>(""); };
    EXPECT_FALSE(probe_tool(fs::path("/opt/ffmpeg"), "-version", hooks).found);

    // Fields left unset here, such as ffprobe, python and the free disk space, show that missing
    // values are written as null and not left out.
    SystemReport report;
    report.os = "Linux Debian GNU/Linux 12 (bookworm)";
    report.ffmpeg = {true, "/usr/bin/ffmpeg", "ffmpeg version 5.1.6"};
    report.gpus = {{"Intel", std::nullopt}, {"AMD", 8589934592}};
    report.hw_encoders = {"h264_qsv"};
    report.cpu_threads = 8;
    report.usable_threads = 2;
    report.total_memory_bytes = 16;
    report.app_data_dir = "/home/ann/.local/share/app.orvante";
    // The j delimiter is needed because the text itself contains )" after "bookworm", which would
    // end a plain raw string there.
    const std::string expected =
        R"j({"os":"Linux Debian GNU/Linux 12 (bookworm)",)j"
        R"j("ffmpeg":{"found":true,"path":"/usr/bin/ffmpeg","version":"ffmpeg version 5.1.6"},)j"
        R"j("ffprobe":{"found":false,"path":null,"version":null},)j"
        R"j("python":{"found":false,"path":null,"version":null},)j"
        R"j("gpus":[{"name":"Intel","vramBytes":null},{"name":"AMD","vramBytes":8589934592}],)j"
        R"j("hwEncoders":["h264_qsv"],"cpuThreads":8,"usableThreads":2,"totalMemoryBytes":16,)j"
        R"j("appDataDir":"/home/ann/.local/share/app.orvante","diskFreeBytes":null})j";
    // Comparing the whole dump also fixes the key order and the compact spacing.
    EXPECT_EQ(to_json(report).dump(), expected);
}

TEST(SystemCheck, WithoutFfmpegTheEncoderCacheIsNotAsked) {
    test::TempDir dir;
    int asked = 0;
    ToolHooks hooks;
    hooks.locate_tool = [](std::string_view) { return std::optional<fs::path>(); };
    // Returns an encoder on purpose: a mistaken call would show both in the counter and in the
    // report's list.
    hooks.hw_encoders = [&](const fs::path&) {
        ++asked;
        return std::vector<std::string>{"h264_nvenc"};
    };
    auto report = system_check(dir.path(), hooks);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(report.hw_encoders.empty());
    EXPECT_FALSE(report.ffmpeg.found);
    EXPECT_FALSE(report.ffmpeg.path);
    EXPECT_FALSE(report.python.found);
}

}  // namespace
}  // namespace qb::system
