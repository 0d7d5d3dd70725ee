// The setup step: turns an empty process into a working one (folders, database, shared state,
// repair of work an earlier run left unfinished, job workers), without any window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "state/app_state.hpp"

namespace qb {

class EventSink;
namespace secrets {
class CredentialStore;
}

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
