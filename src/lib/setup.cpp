#include "lib/setup.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "base/log.hpp"
#include "db/db.hpp"
#include "jobs/jobs.hpp"
#include "lib/app.hpp"
#include "lib/log_target.hpp"
#include "platform/platform.hpp"
#include "secrets/credential_store.hpp"
#include "state/app_state.hpp"

namespace qb {

namespace {

// The kind of the finished entry that tells of a library kept aside; no worker ever runs it.
constexpr std::string_view library_notice_kind = "library_notice";

// The folder error as the system words it, without the "File: " prefix of file errors.
AppError folder_error(const std::error_code& code) { return AppError::other(AppError::io(code).message()); }

// The user learns of a library kept aside from the jobs panel, the one list the page shows at
// every start: a finished entry whose line is the sentence, beside the warning in the log.
void tell_library_renewed(const std::shared_ptr<AppState>& state, const std::filesystem::path& damaged_copy) {
    auto notice = db::damaged_library_notice(damaged_copy);
    fmt::print(stderr, "{}\n", notice);
    auto job = jobs::create_unqueued_job(*state, library_notice_kind, "The library was started anew", std::nullopt,
                                         std::nullopt, nlohmann::json::object());
    if (!job) {
        log::warn(lib_log_target, "the notice of the renewed library was not recorded: {}", job.error().display());
        return;
    }
    jobs::JobContext context;
    context.job_id = job->id;
    context.state = state;
    jobs::set_job_progress(context, 1.0, notice);
    jobs::set_job_status(*state, job->id, jobs::JobStatus::completed);
}

}  // namespace

Result<std::shared_ptr<AppState>> setup_app(const SetupOptions& options) {
    AppFolders folders;
    if (options.data_dir) {
        folders.data_dir = *options.data_dir;
    } else {
        folders.data_dir = TRY(platform::app_data_dir());
    }
    folders.thumbs_dir = folders.data_dir / "thumbs";
    folders.bin_dir = folders.data_dir / "bin";
    if (options.log_dir) {
        folders.log_dir = *options.log_dir;
    } else if (options.data_dir) {
        folders.log_dir = folders.data_dir / "logs";
    } else {
        folders.log_dir = TRY(platform::app_log_dir());
    }
    folders.resource_dir = options.resource_dir;

    for (const auto* dir : {&folders.data_dir, &folders.thumbs_dir, &folders.bin_dir, &folders.log_dir}) {
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        if (ec) return fail(folder_error(ec));
    }

    // Before the library is opened: a second start must not migrate, repair or fail the work of
    // the studio that already runs on it.
    TRY(db::claim_library(folders.data_dir));
    auto library = TRY(db::open_or_renew_library_db(folders.data_dir / "library.db"));
    log::info(lib_log_target, "{} start, data: {}", product_name, folders.data_dir.string());

    auto credentials = options.credentials ? options.credentials : secrets::make_secret_service_store();
    auto state = std::make_shared<AppState>(std::move(folders), std::move(library.connection), std::move(credentials));
    if (library.damaged_copy) {
        state->library_renewed = true;
        tell_library_renewed(state, *library.damaged_copy);
    }

    run_setup_hooks(setup_hooks_of(SetupStage::allow_media_files), *state);
    run_setup_hooks(setup_hooks_of(SetupStage::data_dir_known), *state);
    if (state->resource_dir) run_setup_hooks(setup_hooks_of(SetupStage::resource_dir_known), *state);

    // The background check runs beside the rest of the setup and the first commands; nothing
    // waits for it, and it keeps its own reference so that the state outlives it.
    if (auto checks = setup_hooks_of(SetupStage::background_check); !checks.empty()) {
        try {
            std::thread([checks = std::move(checks), state] { run_setup_hooks(checks, *state); }).detach();
        } catch (const std::system_error& e) {
            return fail(AppError::other(fmt::format("cannot start the start-up check: {}", e.what())));
        }
    }

    publish_global_app_state(state);

    run_setup_hooks(setup_hooks_of(SetupStage::recover_productions), *state);
    run_setup_hooks(setup_hooks_of(SetupStage::recover_autoedits), *state);
    run_setup_hooks(setup_hooks_of(SetupStage::recover_references), *state);
    run_setup_hooks(setup_hooks_of(SetupStage::recover_media), *state);
    run_setup_hooks(setup_hooks_of(SetupStage::prune_caches), *state);
    run_setup_hooks(setup_hooks_of(SetupStage::job_handlers), *state);
    TRY(jobs::start_job_workers(state, options.events));
    return state;
}

}  // namespace qb
