// The desktop keyring backend against a real Secret Service. Each test runs itself a second
// time in a child process with a private session bus (and, where it needs one, a freshly
// unlocked gnome-keyring) and a throwaway home folder, so that it never touches the keyring
// of whoever runs the tests and works the same as root on a machine without a desktop.
#include "secrets/credential_store.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "secrets/store_contract.hpp"
#include "support/temp_dir.hpp"

namespace qb::secrets {
namespace {

using namespace std::chrono_literals;

// Set in the child to the full name of the test it runs.
constexpr const char* inner_case_variable = "QB_SECRET_SERVICE_CASE";
// The folder the child's home and XDG folders live in.
constexpr const char* inner_home_variable = "QB_SECRET_SERVICE_HOME";

enum class Session {
    keyring,          // a session bus with an unlocked gnome-keyring
    bus_only,         // a session bus on which nobody provides the Secret Service
    no_bus,           // a session bus address that leads nowhere
};

std::string current_test_name() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

bool running_inside() {
    const char* name = std::getenv(inner_case_variable);
    return name && current_test_name() == name;
}

std::filesystem::path inner_home() { return std::getenv(inner_home_variable); }

// Every file below `root` that holds `needle`; a keyring that keeps its items encrypted has none.
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root, const std::string& needle) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto bytes = base::read_file(it->path());
        if (bytes && bytes->find(needle) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

// Runs the current test again in a child under the given session and expects it to pass there.
void run_inside(Session session) {
    test::TempDir dir;
    auto home = dir.path() / "home";
    auto runtime = dir.path() / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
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
        spec.argv = {"dbus-run-session", "--", "sh", "-c",
                     "printf %s \"$QB_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets "
                     ">/dev/null || exit 97; unset QB_KEYRING_PASSWORD; exec \"$@\"",
                     "sh", self, filter};
        break;
    case Session::bus_only: {
        // The standard session configuration without its service folders, so that nothing
        // can be started on demand.
        auto config = dir.path() / "session.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir="
                              << runtime.string()
                              << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        spec.argv = {"dbus-run-session", "--config-file=" + config.string(), "--", self, filter};
        break;
    }
    case Session::no_bus:
        for (auto& [name, value] : spec.env)
            if (name == "DBUS_SESSION_BUS_ADDRESS") value = "unix:path=" + (runtime / "no-bus-here").string();
        spec.argv = {self, filter};
        break;
    }

    auto out = platform::run_process(spec, 120s);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_FALSE(out->exit.timed_out);
    EXPECT_EQ(out->exit.exit_code, 0) << out->stdout_text << out->stderr_text;
    // The child must really have run the test, not filtered it away.
    EXPECT_NE(out->stdout_text.find("[  PASSED  ] 1 test."), std::string::npos) << out->stdout_text
                                                                              << out->stderr_text;
}

TEST(SecretServiceStore, RoundTripsEntriesThroughTheKeyring) {
    if (!running_inside()) return run_inside(Session::keyring);

    auto store = make_secret_service_store();
    EXPECT_EQ(store->service(), "app.orvante");
    test::check_store_contract(*store);

    // The same entry name under another service is another item.
    auto other = make_secret_service_store("app.orvante.test-other");
    ASSERT_TRUE(store->write(cloud_session_entry, "ours"));
    ASSERT_TRUE(other->write(cloud_session_entry, "theirs"));
    auto ours = store->read(cloud_session_entry);
    ASSERT_TRUE(ours && ours->has_value());
    EXPECT_EQ(**ours, "ours");
    auto removed = other->remove(cloud_session_entry);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Removal::removed);
    ours = store->read(cloud_session_entry);
    ASSERT_TRUE(ours && ours->has_value());
    EXPECT_EQ(**ours, "ours");

    // A second store object (as after a restart of the program) finds what the first stored.
    const std::string marker = "qb-secret-" + base::hex_lower(base::random_bytes(12));
    ASSERT_TRUE(store->write(provider_entry_name("openai"), marker));
    auto again = make_secret_service_store()->read(provider_entry_name("openai"));
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(**again, marker);

    // The keyring keeps its files encrypted: the value is in no file of the home folder.
    EXPECT_EQ(files_holding(inner_home(), marker), std::vector<std::filesystem::path>{});
    ASSERT_TRUE(store->remove(provider_entry_name("openai")));
    ASSERT_TRUE(store->remove(cloud_session_entry));
}

// What holds without a keyring: nothing is found, nothing is removed, and a write fails
// with a Secret error instead of going anywhere else.
void check_no_keyring() {
    auto store = make_secret_service_store();
    auto read = store->read(cloud_refresh_entry);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_FALSE(read->has_value());
    auto removed = store->remove(cloud_refresh_entry);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(*removed, Removal::missing);
    const std::string marker = "qb-secret-" + base::hex_lower(base::random_bytes(12));
    auto write = store->write(cloud_refresh_entry, marker);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind(), ErrorKind::Secret);
    EXPECT_EQ(write.error().display().rfind("Key storage: no Secret Service (desktop keyring) is available: ", 0), 0u)
        << write.error().display();
    EXPECT_EQ(files_holding(inner_home(), marker), std::vector<std::filesystem::path>{});
}

TEST(SecretServiceStore, WithoutASessionBusNothingIsStored) {
    if (!running_inside()) return run_inside(Session::no_bus);
    check_no_keyring();
}

TEST(SecretServiceStore, WithoutASecretServiceOnTheBusNothingIsStored) {
    if (!running_inside()) return run_inside(Session::bus_only);
    check_no_keyring();
}

}  // namespace
}  // namespace qb::secrets
