/*
 * Keeps two process-wide stores, each behind its own mutex: the slot with the shared application
 * state and the list of setup hooks. The slot goes from empty to filled once and then stays. Hooks
 * gather in one list across stages; setup_hooks_of copies out those of one stage, and
 * run_setup_hooks calls such a copy without taking a lock.
 */
#include "state/app_state.hpp"

#include <exception>
#include <mutex>

#include "base/log.hpp"

namespace qb {

AppState::AppState(AppFolders folders, db::Connection connection, std::shared_ptr<secrets::CredentialStore> credentials)
    : JobServices(std::move(connection)),
      data_dir(std::move(folders.data_dir)),
      thumbs_dir(std::move(folders.thumbs_dir)),
      bin_dir(std::move(folders.bin_dir)),
      log_dir(std::move(folders.log_dir)),
      resource_dir(std::move(folders.resource_dir)),
      credentials(std::move(credentials)) {}

namespace {
std::mutex global_state_mutex;
// Intentionally leaked: the workers may still use the state while static destructors run at
// exit, so the slot's own reference is never released.
std::shared_ptr<AppState>* global_state = nullptr;
}  // namespace

std::shared_ptr<AppState> global_app_state() {
    std::lock_guard lock(global_state_mutex);
    // The copy is made under the lock and shares ownership with the slot.
    return global_state ? *global_state : nullptr;
}

bool publish_global_app_state(std::shared_ptr<AppState> state) {
    std::lock_guard lock(global_state_mutex);
    // A null state is refused without using up the slot, so a later call can still fill it.
    if (global_state || !state) return false;
    global_state = new std::shared_ptr<AppState>(std::move(state));
    return true;
}

namespace {

constexpr std::string_view setup_log_target = "quillbay_lib";

std::mutex hooks_mutex;
// Callers must hold hooks_mutex for as long as they use the returned reference. The list is built
// on first use, so registering during static initialization works too.
std::vector<NamedSetupHook>& hooks() {
    static std::vector<NamedSetupHook> registered;
    return registered;
}

}  // namespace

void register_setup_hook(SetupStage stage, std::string name, SetupHook hook) {
    std::lock_guard lock(hooks_mutex);
    hooks().push_back({stage, std::move(name), std::move(hook)});
}

void clear_setup_hooks() {
    std::lock_guard lock(hooks_mutex);
    hooks().clear();
}

// Returning copies lets a running hook call register_setup_hook without deadlock, though a hook it
// adds to the same stage is not in the copy already taken.
std::vector<NamedSetupHook> setup_hooks_of(SetupStage stage) {
    std::lock_guard lock(hooks_mutex);
    std::vector<NamedSetupHook> out;
    for (const auto& h : hooks())
        if (h.stage == stage) out.push_back(h);
    return out;
}

// A hook is another subsystem's code: its failure must not stop the program from starting.
void run_setup_hooks(const std::vector<NamedSetupHook>& stage_hooks, AppState& state) {
    for (const auto& h : stage_hooks) {
        try {
            // An empty hook throws std::bad_function_call here, which is logged like other
            // failures.
            h.hook(state);
        } catch (const std::exception& e) {
            log::error(setup_log_target, "setup hook {} failed: {}", h.name, e.what());
        } catch (...) {
            log::error(setup_log_target, "setup hook {} failed", h.name);
        }
    }
}

}  // namespace qb
