#include "lib/app_state.hpp"

#include <mutex>

namespace qb {

AppState::AppState(AppFolders folders, db::Connection connection, std::shared_ptr<secrets::CredentialStore> credentials)
    : data_dir(std::move(folders.data_dir)),
      thumbs_dir(std::move(folders.thumbs_dir)),
      bin_dir(std::move(folders.bin_dir)),
      log_dir(std::move(folders.log_dir)),
      resource_dir(std::move(folders.resource_dir)),
      db(std::move(connection)),
      credentials(std::move(credentials)) {}

namespace {
std::mutex global_state_mutex;
// Intentionally leaked: the workers may still use the state while static destructors run at
// exit, so the slot's own reference is never released.
std::shared_ptr<AppState>* global_state = nullptr;
}  // namespace

std::shared_ptr<AppState> global_app_state() {
    std::lock_guard lock(global_state_mutex);
    return global_state ? *global_state : nullptr;
}

bool publish_global_app_state(std::shared_ptr<AppState> state) {
    std::lock_guard lock(global_state_mutex);
    if (global_state || !state) return false;
    global_state = new std::shared_ptr<AppState>(std::move(state));
    return true;
}

}  // namespace qb
