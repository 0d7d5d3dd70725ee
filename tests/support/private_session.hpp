// Runs the current test a second time in a child process with a private session bus (and, where
// it needs one, a freshly unlocked gnome-keyring) and a throwaway home folder, so that a test of
// the desktop keyring never touches the keyring of whoever runs the tests and works the same as
// root on a machine without a desktop.
#pragma once

#include <chrono>
#include <filesystem>

namespace qb::test {

// What the child runs under.
enum class Session {
    keyring,   // a session bus with an unlocked gnome-keyring
    bus_only,  // a session bus on which nobody provides the Secret Service
    no_bus,    // a session bus address that leads nowhere
};

// True in the child that runs the current test.
bool running_inside();
// The child's home folder (its XDG folders live below it).
std::filesystem::path inner_home();
// Runs the current test again in a child under `session` and expects it to pass there within
// `limit` (a whole production run needs more than the two minutes other tests get).
void run_inside(Session session, std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace qb::test
