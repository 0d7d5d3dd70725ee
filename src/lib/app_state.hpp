// The one shared state of the running program: its folders, the database connection, the job
// queue, the cached encoder list and the credential store. Built once by the setup step and
// never replaced.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "db/db.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "secrets/credential_store.hpp"

namespace qb {

// The folders the state is built from.
struct AppFolders {
    std::filesystem::path data_dir;
    std::filesystem::path thumbs_dir;
    std::filesystem::path bin_dir;
    std::filesystem::path log_dir;
    // The installed program's resource folder, when the shell knows one.
    std::optional<std::filesystem::path> resource_dir;
};

// Shared by the commands, the job workers and global_app_state(). The paths never change;
// everything that does sits behind a mutex of its own.
struct AppState {
    AppState(AppFolders folders, db::Connection connection,
             std::shared_ptr<secrets::CredentialStore> credentials = nullptr);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The application data folder: library.db and every subsystem's folders live here.
    const std::filesystem::path data_dir;
    // Media thumbnails, inside data_dir.
    const std::filesystem::path thumbs_dir;
    // Downloaded tools, inside data_dir.
    const std::filesystem::path bin_dir;
    // The folder of the log files.
    const std::filesystem::path log_dir;
    // The installed program's resource folder, when known.
    const std::optional<std::filesystem::path> resource_dir;

    // The queue, its workers, cancel flags and handlers.
    jobs::JobQueue job_queue;
    // The program's one connection to library.db. Lock it for one statement or one short group
    // of statements and release it before slow work, events or calls that lock it again.
    Guarded<db::Connection> db;
    // Working hardware video encoders: absent until first detected, cleared when settings change.
    ffmpeg::HwEncoderCache hw_encoders;
    // The OS credential store (the desktop keyring; an in-memory store in tests). The setup step
    // always provides one; a state built without it fails every key operation with a Secret error.
    const std::shared_ptr<secrets::CredentialStore> credentials;
};

// The state the setup step published, or null before it has run.
std::shared_ptr<AppState> global_app_state();
// Publishes the state process-wide; only the first call fills the slot. True when it did.
bool publish_global_app_state(std::shared_ptr<AppState> state);

}  // namespace qb
