// The window's single-instance rule on a session bus of the test's own: a second start of the
// program on the same library hands over to the first and ends.
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "shell/desktop_instance.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::test {
namespace {

// A private session bus, ended with the object.
class PrivateBus {
public:
    PrivateBus() {
        platform::ProcessSpec spec;
        spec.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
        auto started = platform::Child::start(
            spec,
            [this](std::string_view bytes) {
                std::lock_guard lock(mutex_);
                output_.append(bytes);
            },
            {});
        if (started) child_ = std::move(*started);
    }
    ~PrivateBus() {
        if (child_) child_->kill();
    }
    // The bus's address once the daemon has printed it; empty when it never did.
    std::string address() {
        for (int k = 0; k < 500; ++k) {
            {
                std::lock_guard lock(mutex_);
                if (auto end = output_.find('\n'); end != std::string::npos) return output_.substr(0, end);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

private:
    std::unique_ptr<platform::Child> child_;
    std::mutex mutex_;
    std::string output_;
};

TEST(DesktopInstance, ASecondWindowStartOnTheLibraryBringsTheFirstToTheFrontAndEnds) {
    PrivateBus bus;
    auto address = bus.address();
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1), 0);

    TempDir home;
    auto data_dir = ServeProcess::data_dir_of(home.path());
    // This process stands for the first window.
    auto first = shell::claim_desktop_instance(shell::desktop_instance_id(data_dir));
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(*first);
    int activations = 0;
    (*first)->on_activate([&] { ++activations; });

    // Another library is another window's.
    TempDir other;
    EXPECT_NE(shell::desktop_instance_id(data_dir), shell::desktop_instance_id(ServeProcess::data_dir_of(other.path())));

    // The second start has no display: it must end before it would need one.
    platform::ProcessSpec spec;
    spec.argv = {std::string(binary_dir) + "/quillbay"};
    spec.env = {{"XDG_DATA_HOME", home.path().string()},
                {"HOME", home.path().string()},
                {"DBUS_SESSION_BUS_ADDRESS", address},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt}};
    std::string out;
    std::mutex out_mutex;
    auto second = platform::Child::start(
        spec,
        [&](std::string_view bytes) {
            std::lock_guard lock(out_mutex);
            out.append(bytes);
        },
        {});
    ASSERT_TRUE(second) << second.error().display();
    std::optional<platform::ProcessExit> ended;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!ended || activations == 0) && std::chrono::steady_clock::now() < give_up) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (!ended) ended = (*second)->peek_exit();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ended) << "the second start did not end";
    (*second)->wait();
    EXPECT_EQ(ended->exit_code, 0);
    EXPECT_EQ(activations, 1);
    std::lock_guard lock(out_mutex);
    EXPECT_EQ(out, "ORVANTE is already open on this library; its window was brought to the front.\n");
    // It never reached the setup step: no library was created.
    EXPECT_FALSE(std::filesystem::exists(data_dir / "library.db"));
}

}  // namespace
}  // namespace qb::test
