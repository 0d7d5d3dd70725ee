// Module shell/ (assembly): the desktop window, its page bridge, asset server and file commands.
//
// The desktop window: a GTK window with a WebKitGTK web view that shows the interface from the
// app scheme, carries the page's commands to the core and the core's events to the page.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "shell/config.hpp"

namespace qb {
class SaveDialogGrants;
}

namespace qb::shell {

class AssetScope;
class DesktopInstance;

// One file of the interface as the app scheme serves it.
struct PageFile {
    std::string mime;
    std::string bytes;
};

// Finds the interface's file for an absolute path such as "/index.html"; nullopt when there is none.
using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;

// Answers one command. `ok` true: `json_text` is the result as JSON; false: it is the error's
// display text as a JSON string. May be called from any thread, once.
using ReplyFn = std::function<void(bool ok, std::string json_text)>;

// Serves the program's own commands: name, arguments as a JSON object text, and the reply. It
// runs on the window's thread and may keep the reply to answer later from another thread.
using CommandHandler = std::function<void(std::string name, std::string args_json, ReplyFn reply)>;

// Sends events to the window's page. Usable from any thread, also before the window exists and
// after it has gone (events are then dropped); delivery happens on the window's thread, in order.
class PageEvents : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override;

    // The window's delivery; set and cleared by the shell on its own thread.
    using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;
    void attach(Deliver deliver);
    void detach();

private:
    std::mutex mutex_;
    std::shared_ptr<Deliver> deliver_;
};

// The updater as the page's shell operations reach it; the shell runs these off its thread.
struct UpdaterHooks {
    // JSON text of the offered release, or "null" when there is none.
    std::function<Result<std::string>()> check;
    // Downloads and verifies; progress(bytes done, bytes total or 0 when unknown).
    std::function<Status(std::function<void(std::uint64_t, std::uint64_t)> progress)> download;
    std::function<Status()> install;
};

// What the window is built from.
struct ShellOptions {
    AppContext context;
    PageSource pages;
    CommandHandler commands;  // empty: every command answers that it is unknown
    std::shared_ptr<AssetScope> assets;
    std::shared_ptr<PageEvents> events;
    std::shared_ptr<SaveDialogGrants> save_grants;
    UpdaterHooks updater;
    // Runs once after the window exists and before the page loads, so no command is served
    // before it has returned. A failure ends the run with its display text.
    std::function<Status()> setup;
    // The web view's persistent profile (local storage, caches).
    std::filesystem::path profile_dir;
    // The program's arguments, for a restart.
    std::vector<std::string> argv;
    // The window's claim on the session bus; a second start's activation brings the window to
    // the front. None: no such claim.
    std::shared_ptr<DesktopInstance> instance;
};

// The running window.
class Shell {
public:
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Connects to the display and builds the window; fails when there is no display.
    static Result<std::unique_ptr<Shell>> create(ShellOptions options);
    // Runs setup, loads the page and runs the event loop until the window closes or quit() is
    // called. Returns the exit code, or the setup's error, which a dialog of the window has shown
    // until the user closed it.
    Result<int> run();
    // Ends the event loop with `code`; callable from any thread.
    void quit(int code);
    // Writes what the page shows as a PNG file, then calls `done` on the window's thread.
    void save_screenshot(const std::filesystem::path& png, std::function<void(Status)> done) const;

    struct Impl;

private:
    Shell() = default;
    std::unique_ptr<Impl> impl_;
};

// Runs `work` on the window's thread: at once when called there, otherwise at the loop's next turn.
void run_on_main(std::function<void()> work);

}  // namespace qb::shell
