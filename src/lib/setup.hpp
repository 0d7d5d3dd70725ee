// The setup step: turns an empty process into a working one (folders, database, shared state,
// repair of work an earlier run left unfinished, job workers), without any window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace qb {

struct AppState;
class EventSink;
namespace secrets {
class CredentialStore;
}

// The points of the setup step where other subsystems plug in their own work, in the order
// the step runs them.
enum class SetupStage {
    allow_media_files,    // re-open the library's media files and thumbnails to the asset protocol
    data_dir_known,       // store the data folder process-wide
    resource_dir_known,   // store the shell's resource folder; run only when one is known
    background_check,     // run once on a detached thread (the motion library check)
    recover_productions,  // repair productions left running; before the workers start
    recover_autoedits,    // repair AI edits left running; before the workers start
    job_handlers,         // register job handlers on state.job_queue; before the workers start
};

// One subsystem's work at a stage. It reports nothing back: whatever fails inside is the
// hook's own to log; an exception that escapes is logged and the setup goes on.
using SetupHook = std::function<void(AppState&)>;

// Adds a hook to a stage; hooks of one stage run in the order they were registered.
void register_setup_hook(SetupStage stage, std::string name, SetupHook hook);
// Forgets every registered hook. For tests that run the setup step more than once.
void clear_setup_hooks();

// What the setup step is given.
struct SetupOptions {
    // The application data folder; absent: the platform's folder for this application.
    std::optional<std::filesystem::path> data_dir;
    // The log folder; absent: "logs" inside a given data folder, else the platform's log folder.
    std::optional<std::filesystem::path> log_dir;
    // The installed program's resource folder, when the shell knows one.
    std::optional<std::filesystem::path> resource_dir;
    // Where "job://update" and the other events go.
    std::shared_ptr<EventSink> events;
    // The credential store; absent: the desktop keyring over the Secret Service.
    std::shared_ptr<secrets::CredentialStore> credentials;
};

// Runs the setup step once: creates the folders, opens library.db, builds and publishes the
// state, runs the hooks, marks interrupted jobs and starts the two job workers. An error here
// is fatal to the program (a folder or the database that cannot be made or opened).
Result<std::shared_ptr<AppState>> setup_app(const SetupOptions& options);

}  // namespace qb
