/*
 * Runs the system report against the machine the tests run on and compares it with what the test
 * reads for itself from os-release, sysconf and the scheduler. machine_hooks supplies lookups
 * along PATH and really runs the programs it finds, so ffmpeg, ffprobe and Python 3 must be
 * installed. The encoder hook is the exception: it only records who was asked about.
 */
#include "system/system.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace qb::system {
namespace {

namespace fs = std::filesystem;

// The hooks the command layer will build from the tool locator and the encoder cache, made
// here from the platform layer so that the report is the machine's own.
ToolHooks machine_hooks(std::vector<fs::path>& encoder_asks) {
    // The lookups hold their own copy of the search path, but the encoder hook keeps a reference,
    // so encoder_asks must outlive the returned hooks.
    ToolHooks hooks;
    const char* path = std::getenv("PATH");
    std::string search = path ? path : "";
    hooks.locate_tool = [search](std::string_view tool) { return platform::find_on_path(tool, search); };
    hooks.locate_python = [search] { return platform::find_on_path("python3", search); };
    hooks.version_line = [](const fs::path& program, std::string_view argument) -> std::optional<std::string> {
        platform::ProcessSpec spec;
        spec.argv = {program.string(), std::string(argument)};
        // The real runner's 10 s limit is its own business; here a slow interpreter shim on
        // a loaded machine must not fail the report.
        auto out = platform::run_process(spec, std::chrono::seconds(60));
        // Only a failed start or a timeout counts as no answer; the exit code is not looked at.
        if (!out || out->exit.timed_out) return std::nullopt;
        // Falls back to the error stream for programs that print their version there.
        auto text = out->stdout_text.empty() ? out->stderr_text : out->stdout_text;
        auto line = text.substr(0, text.find('\n'));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) return std::nullopt;
        return line;
    };
    hooks.hw_encoders = [&encoder_asks](const fs::path& ffmpeg) {
        encoder_asks.push_back(ffmpeg);
        return std::vector<std::string>{};
    };
    return hooks;
}

TEST(SystemCheckOnThisMachine, AnswersAFullReport) {
    test::TempDir data;
    std::vector<fs::path> encoder_asks;
    auto report = system_check(data.path(), machine_hooks(encoder_asks));

    std::ifstream os_release("/etc/os-release");
    std::string line, pretty;
    // Expects the value in double quotes. PRETTY_NAME=" takes 13 characters and the closing quote
    // one more, so PRETTY_NAME="X", 15 long, gives substr(13, 1), which is X.
    while (std::getline(os_release, line))
        if (line.starts_with("PRETTY_NAME=")) pretty = line.substr(13, line.size() - 14);
    EXPECT_EQ(report.os, "Linux " + pretty);

    ASSERT_TRUE(report.ffmpeg.found) << "ffmpeg is one of the studio's packages";
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the whole line.
    EXPECT_EQ(report.ffmpeg.version->rfind("ffmpeg version ", 0), 0u) << *report.ffmpeg.version;
    ASSERT_TRUE(report.ffprobe.found);
    EXPECT_EQ(report.ffprobe.version->rfind("ffprobe version ", 0), 0u) << *report.ffprobe.version;
    ASSERT_TRUE(report.python.found);
    EXPECT_EQ(report.python.version->rfind("Python 3.", 0), 0u) << *report.python.version;
    // The encoder hook must be asked exactly once, and about the very ffmpeg that the report
    // names.
    ASSERT_EQ(encoder_asks.size(), 1u);
    EXPECT_EQ(encoder_asks[0].string(), *report.ffmpeg.path);

    EXPECT_EQ(report.cpu_threads, static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    // The affinity mask may hold fewer processors than are online, for instance under taskset, so
    // the two counts are checked apart.
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    ASSERT_EQ(::sched_getaffinity(0, sizeof affinity, &affinity), 0);
    EXPECT_EQ(report.usable_threads, static_cast<std::uint64_t>(CPU_COUNT(&affinity)));
    EXPECT_LE(report.usable_threads, report.cpu_threads);
    EXPECT_GT(report.total_memory_bytes, 64ull << 20);
    EXPECT_EQ(report.app_data_dir, data.path().string());
    ASSERT_TRUE(report.disk_free_bytes);
    EXPECT_GT(*report.disk_free_bytes, 0u);
    // Compares with a second listing instead of a fixed number, so a machine without a graphics
    // adapter passes too.
    EXPECT_EQ(report.gpus.size(), list_gpus().size());

    auto json = to_json(report);
    // Comparing vectors checks the order of the keys as well as their names; an object that sorted
    // its keys would put appDataDir first.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "ffmpeg", "ffprobe", "python", "gpus", "hwEncoders", "cpuThreads",
                                              "usableThreads", "totalMemoryBytes", "appDataDir", "diskFreeBytes"}));
    std::cout << json.dump(2) << "\n";
}

TEST(SystemCheckOnThisMachine, CheckToolProbesTheRealFfmpeg) {
    std::vector<fs::path> unused;
    auto located = machine_hooks(unused).locate_tool("ffmpeg");
    ASSERT_TRUE(located);
    // The path is handed over with a blank on each side and expected back without them, so
    // check_tool has to trim its input.
    auto status = ffmpeg::check_tool(" " + located->string() + " ");
    EXPECT_TRUE(status.found);
    EXPECT_EQ(status.path, located->string());
    EXPECT_EQ(status.version->rfind("ffmpeg version ", 0), 0u);
}

}  // namespace
}  // namespace qb::system
