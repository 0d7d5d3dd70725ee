// The window's media player against this machine's GStreamer: every format of the studio has an
// element, and each element comes from a package the install script installs, so that a plug-in
// installed by hand cannot hide a line missing from scripts/packages.txt.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "shell/player_formats.hpp"
#include "support/log_capture.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::shell {
namespace {

using namespace std::chrono_literals;

// The packages the install script installs, without comments and blank lines.
std::set<std::string> listed_packages() {
    auto text = base::read_file(std::filesystem::path(test::source_dir) / "scripts" / "packages.txt");
    EXPECT_TRUE(text) << text.error().display();
    std::set<std::string> names;
    for (auto line : test::lines_of(text.value_or(""))) {
        line = line.substr(0, line.find('#'));
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t") + 1);
        if (!line.empty()) names.insert(line);
    }
    return names;
}

// The Debian package that holds `file`, as dpkg knows it; empty when no package does.
// Asked once per file: many formats share one plug-in, and dpkg-query reads every package's
// file list, which takes long on a busy machine.
std::string package_of(const std::filesystem::path& file) {
    static std::map<std::filesystem::path, std::string> known;
    if (auto hit = known.find(file); hit != known.end()) return hit->second;
    std::string& package = known[file];
    // GStreamer may name the file below /lib, which on a merged system is a link to /usr/lib,
    // where dpkg knows it.
    std::error_code ec;
    auto real = std::filesystem::canonical(file, ec);
    for (const auto& name : {file, real}) {
        if (name.empty()) continue;
        auto out = platform::run_process({.argv = {"dpkg-query", "-S", name.string()}}, 120s);
        if (!out || !out->exit.success()) continue;
        // "gstreamer1.0-libav:amd64: /usr/lib/…/libgstlibav.so"
        auto line = out->stdout_text.substr(0, out->stdout_text.find('\n'));
        package = line.substr(0, line.find(':'));
        return package;
    }
    return package;
}

class PlayerFormatsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The same registry cache as the window tests, rather than one in the caller's home.
        ::setenv("GST_REGISTRY_1_0", (std::filesystem::path(test::binary_dir) / "gst-registry.bin").c_str(), 1);
    }
};

TEST_F(PlayerFormatsTest, EveryFormatHasAnElementFromAListedPackage) {
    auto listed = listed_packages();
    ASSERT_FALSE(listed.empty());
    for (const auto& format : player_formats()) {
        SCOPED_TRACE(std::string(format.name));
        auto element = player_element_for(format);
        ASSERT_TRUE(element) << element.error().display();
        if (!element->has_value()) {
            ADD_FAILURE() << "no GStreamer element takes " << format.caps;
            continue;
        }
        const auto& found = **element;
        auto package = package_of(found.plugin_file);
        EXPECT_TRUE(listed.contains(package))
            << found.element << " comes from " << found.plugin_file << " of package \"" << package
            << "\", which scripts/packages.txt does not list";
    }
}

TEST_F(PlayerFormatsTest, AFormatNoPlugInTakesIsNamedInTheLog) {
    test::LogCapture log;
    const PlayerFormat made_up[] = {{"QBXX video", "video/x-qbxx", false},
                                    {"QBXX files", "video/x-qbxx-container", true},
                                    {"VP9 video", "video/x-vp9", false}};
    auto missing = log_missing_player_formats(made_up);
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_EQ(*missing, 2);
    auto text = log.text();
    EXPECT_NE(text.find("[WARN] the media player cannot play QBXX video: no GStreamer decoder for video/x-qbxx is "
                        "installed\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the media player cannot play QBXX files: no GStreamer demuxer for video/x-qbxx-container "
                        "is installed\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("VP9"), std::string::npos) << text;
}

}  // namespace
}  // namespace qb::shell
