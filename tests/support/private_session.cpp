/*
 * Starts the test binary again, filtered to the current test, with an environment that points to a
 * temporary home and the chosen kind of session bus. Both processes execute the same test body: it
 * must ask running_inside() first and call run_inside() only when that is false, or each child
 * would start another. The parent then judges the child by its exit code and its GoogleTest
 * output.
 */
#include "support/private_session.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

using namespace std::chrono_literals;

namespace {

// Set in the child to the full name of the test it runs.
constexpr const char* inner_case_variable = "QB_PRIVATE_SESSION_CASE";
// The folder the child's home and XDG folders live in.
constexpr const char* inner_home_variable = "QB_PRIVATE_SESSION_HOME";

// Needs a running test, since GoogleTest gives a null test info outside of one.
std::string current_test_name() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

bool running_inside() {
    const char* name = std::getenv(inner_case_variable);
    // Comparing the name, not just the variable's presence, ties the answer to the one test the
    // child was started for.
    return name && current_test_name() == name;
}

// Call it only in the child: elsewhere the variable is normally unset, and a path cannot be built
// from a null pointer.
std::filesystem::path inner_home() { return std::getenv(inner_home_variable); }

void run_inside(Session session, std::chrono::seconds limit) {
    TempDir dir;
    auto home = dir.path() / "home";
    auto runtime = dir.path() / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    // The XDG rules want the runtime folder open to its owner alone.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The link is resolved here because in another process /proc/self/exe would name that
    // process's own program.
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto filter = "--gtest_filter=" + current_test_name();

    platform::ProcessSpec spec;
    spec.env = {
        {inner_case_variable, current_test_name()},
        {inner_home_variable, home.string()},
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"GNOME_KEYRING_CONTROL", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
    };
    switch (session) {
        case Session::keyring:
            // A random password for a keyring that lives only as long as the test's home folder.
            spec.env.emplace_back("QB_KEYRING_PASSWORD", base::hex_lower(base::random_bytes(16)));
            // The password goes in through printf %s, as a trailing newline would become part of
            // it. Exit code 97 marks a keyring that did not start, and the variable is unset so
            // that the test does not inherit it. The second "sh" fills $0, which leaves the binary
            // and the filter as "$@" for exec.
            spec.argv = {"dbus-run-session",
                         "--",
                         "sh",
                         "-c",
                         "printf %s \"$QB_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets "
                         ">/dev/null || exit 97; unset QB_KEYRING_PASSWORD; exec \"$@\"",
                         "sh",
                         self,
                         filter};
            break;
        case Session::bus_only: {
            // The standard session configuration without its service folders, so that nothing
            // can be started on demand.
            auto config = dir.path() / "session.conf";
            // The stream is a temporary, so the file is written out and closed at the end of this
            // statement, before dbus-run-session reads it.
            std::ofstream(config)
                << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir="
                << runtime.string()
                << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
            spec.argv = {"dbus-run-session", "--config-file=" + config.string(), "--", self, filter};
            break;
        }
        case Session::no_bus:
            // Changes the entry already in the list, so the variable is not listed twice. Nothing
            // here creates a socket at that path, so connecting fails.
            for (auto& [name, value] : spec.env)
                if (name == "DBUS_SESSION_BUS_ADDRESS") value = "unix:path=" + (runtime / "no-bus-here").string();
            spec.argv = {self, filter};
            break;
    }

    auto out = platform::run_process(spec, limit);
    // Without a process result there is nothing to check below, so this one ends the function; the
    // later checks all report.
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_FALSE(out->exit.timed_out);
    EXPECT_EQ(out->exit.exit_code, 0) << out->stdout_text << out->stderr_text;
    // The child must really have run the test, not filtered it away.
    EXPECT_NE(out->stdout_text.find("[  PASSED  ] 1 test."), std::string::npos) << out->stdout_text << out->stderr_text;
}

}  // namespace qb::test
