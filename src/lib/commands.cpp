// The one list of what answers commands: the command layer's own answers here, and one
// registration call per module that owns command bodies.
#include "lib/commands.hpp"

#include <nlohmann/json.hpp>

#include "jobs/jobs.hpp"
#include "lib/app_state.hpp"
#include "lib/router.hpp"
#include "system/system_commands.hpp"

namespace qb {

namespace {

void register_command_layer() {
    register_command("updater_enabled", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return std::string("true");
    });
    // Developer mode is off in this version: no provider key is ever reported or accepted.
    register_command("list_provider_keys", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        auto list = nlohmann::ordered_json::array();
        for (const char* provider : provider_names) list.push_back({{"provider", provider}, {"hasKey", false}});
        return list.dump();
    });
    register_command("set_provider_key", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return fail(AppError::invalid("Developer mode is not available in this version."));
    });
}

// The state every body but the command layer's needs; absent only before the setup step.
Result<AppState*> state_of(const CommandContext& context) {
    if (!context.state) return fail(AppError::other("The application is still starting."));
    return context.state.get();
}

std::string null_text() { return "null"; }

void register_job_commands() {
    register_command("list_jobs", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto jobs = TRY(jobs::list_jobs(*state));
        auto list = nlohmann::ordered_json::array();
        for (const auto& job : jobs) list.push_back(jobs::job_to_json(job));
        return list.dump();
    });
    register_command("get_job_logs", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto lines = TRY(jobs::get_job_logs(*state, a.text("id")));
        auto list = nlohmann::ordered_json::array();
        for (const auto& line : lines) list.push_back(jobs::job_log_to_json(line));
        return list.dump();
    });
    register_command("get_job_result", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return TRY(jobs::get_job_result(*state, a.text("id"))).dump();
    });
    register_command("cancel_job", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(jobs::cancel_job(*state, a.text("id")));
        return null_text();
    });
    register_command("retry_job", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return jobs::job_to_json(TRY(jobs::retry_job(*state, a.text("id")))).dump();
    });
    register_command("clear_finished_jobs", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(jobs::clear_finished_jobs(*state));
        return null_text();
    });
}

}  // namespace

void register_all_commands() {
    register_command_layer();
    register_job_commands();
}

}  // namespace qb
