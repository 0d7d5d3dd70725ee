// Module state/ (services): the one shared state of the running program (its folders, the
// database connection, the job queue, the cached encoder list and the credential store), built
// once by the setup step and never replaced, and the setup hooks through which the modules above
// plug into that step.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// everything that does sits behind a mutex of its own. The job queue and the database
// connection (`job_queue`, `db`) come from jobs::JobServices, the part the job store uses.
struct AppState : jobs::JobServices {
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

    // Whether this start kept a damaged library aside and began a new one: the files of the
    // asset cache that the old library's productions name are then named by nothing here. Set
    // by the setup step before any other thread sees the state.
    std::atomic<bool> library_renewed{false};

    // Working hardware video encoders: absent until first detected, cleared when settings change.
    ffmpeg::HwEncoderCache hw_encoders;
    // The OS credential store (the desktop keyring; an in-memory store in tests). The setup step
    // always provides one; a state built without it fails every key operation with a Secret error.
    const std::shared_ptr<secrets::CredentialStore> credentials;
};

// The application state a job runs on. Every job services object is the base of an AppState,
// so this is the whole state of the job's context.
inline AppState& app_state_of(const jobs::JobContext& ctx) { return static_cast<AppState&>(*ctx.state); }
// The same for the services a job-store hook is handed.
inline AppState& app_state_of(jobs::JobServices& services) { return static_cast<AppState&>(services); }

// The state the setup step published, or null before it has run.
std::shared_ptr<AppState> global_app_state();
// Publishes the state process-wide; only the first call fills the slot. True when it did.
bool publish_global_app_state(std::shared_ptr<AppState> state);

// The points of the setup step where other subsystems plug in their own work, in the order
// the step runs them.
enum class SetupStage {
    allow_media_files,    // re-open the library's media files and thumbnails to the asset protocol
    data_dir_known,       // store the data folder process-wide
    resource_dir_known,   // store the shell's resource folder; run only when one is known
    background_check,     // run once on a detached thread (the motion library check)
    recover_productions,  // repair productions left running; before the workers start
    recover_autoedits,    // repair AI edits left running; before the workers start
    recover_references,   // fail reference analyses left unfinished; before the workers start
    recover_media,        // fail media imports left unfinished; before the workers start
    prune_caches,         // bound the caches on disk; before the workers start
    job_handlers,         // register job handlers on state.job_queue; before the workers start
};

// One subsystem's work at a stage. It reports nothing back: whatever fails inside is the
// hook's own to log; an exception that escapes is logged and the setup goes on.
using SetupHook = std::function<void(AppState&)>;

// Adds a hook to a stage; hooks of one stage run in the order they were registered.
void register_setup_hook(SetupStage stage, std::string name, SetupHook hook);
// Forgets every registered hook. For tests that run the setup step more than once.
void clear_setup_hooks();

// A registered hook with its name, as the setup step runs it.
struct NamedSetupHook {
    SetupStage stage;
    std::string name;
    SetupHook hook;
};
// The hooks of one stage, in the order they were registered.
std::vector<NamedSetupHook> setup_hooks_of(SetupStage stage);
// Runs hooks in order; a hook that throws is logged and the next one runs.
void run_setup_hooks(const std::vector<NamedSetupHook>& hooks, AppState& state);

}  // namespace qb
