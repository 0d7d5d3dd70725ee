// The desktop's single-instance rule for the window: one window per library on the session bus.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace qb::shell {

// The window's claim on its application name on the session bus, held for the life of the
// object. The claim's "activate" call, which a second start sends, runs the handler on the
// thread of the default main context (the window's).
class DesktopInstance {
public:
    ~DesktopInstance();
    DesktopInstance(const DesktopInstance&) = delete;
    DesktopInstance& operator=(const DesktopInstance&) = delete;

    // What a second start asks of this one; until set, the call is only noted in the log.
    void on_activate(std::function<void()> handler);

    struct Impl;

private:
    DesktopInstance() = default;
    std::unique_ptr<Impl> impl_;
    friend Result<std::shared_ptr<DesktopInstance>> claim_desktop_instance(const std::string& app_id);
};

// The application name of the window of the library in `data_dir`: one per library, so that two
// libraries (two users' folders, a test's folder) each keep a window of their own.
std::string desktop_instance_id(const std::filesystem::path& data_dir);

// Claims `app_id` on the session bus. When another process holds it, that process is asked to
// bring its window to the front and the answer is nullptr: this start has nothing more to do.
// Without a session bus the claim holds for this process alone (the library's lock still keeps
// a second studio away).
Result<std::shared_ptr<DesktopInstance>> claim_desktop_instance(const std::string& app_id);

}  // namespace qb::shell
