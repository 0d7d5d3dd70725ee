// The one list of what answers commands: the command layer's own answers here, and one
// registration call per module that owns command bodies.
#include "lib/commands.hpp"

#include <nlohmann/json.hpp>

#include "assets/asset_search.hpp"
#include "autoedit/commands.hpp"
#include "clipper/commands.hpp"
#include "cloud/cloud.hpp"
#include "jobs/jobs.hpp"
#include "lib/router.hpp"
#include "media/media.hpp"
#include "motion_design/catalog.hpp"
#include "production/store.hpp"
#include "profiles/video_types.hpp"
#include "projects/projects.hpp"
#include "references/reference_videos.hpp"
#include "render/timeline_frame.hpp"
#include "runner/cost_commands.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "shell/file_commands.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"
#include "system/system_commands.hpp"
#include "voice/voice.hpp"

namespace qb {

namespace {

// Fills the router's command table: each group function pairs command names with small handlers,
// and the last function runs the groups and then the modules' own registration calls. A call
// arrives as a name plus JSON arguments; its handler takes the shared state from the context,
// passes named arguments to a module function and returns the result as JSON text. TRY ends a
// handler early with the error of the step that failed. Handlers hold no state of their own,
// because registration happens before the setup step has created any.
void register_command_layer() {
    register_command("updater_enabled", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        // The reply is JSON text, so this is the JSON literal true and not a quoted word.
        return std::string("true");
    });
    // Developer mode is off in this version: no provider key is ever reported or accepted.
    register_command("list_provider_keys", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        // Starting from array() makes the reply [] when there are no entries; a default JSON value
        // would print null. The ordered type keeps provider ahead of hasKey in the output.
        auto list = nlohmann::ordered_json::array();
        for (const char* provider : provider_names) list.push_back({{"provider", provider}, {"hasKey", false}});
        return list.dump();
    });
    register_command("set_provider_key", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        // Refuses before reading any argument, so a key sent by the page is neither stored nor
        // passed on.
        return fail(AppError::invalid("Developer mode is not available in this version."));
    });
}

// Reply of commands that succeed without a value. It has to be the word null, since an empty
// string is not valid JSON.
std::string null_text() { return "null"; }

// JSON text of a list of records written by `write`.
template <class T, class Write>
std::string list_text(const std::vector<T>& items, Write write) {
    // An explicit array, so that no items gives [] and the page can always loop over the reply.
    auto list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(write(item));
    // The -1 prints everything on one line, and false leaves non-ASCII letters unescaped. The
    // replace handler turns invalid UTF-8, which a Linux file name may contain, into the
    // replacement character; the default handler would throw and the whole list would be lost over
    // one bad name.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void register_job_commands() {
    register_command("list_jobs", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // TRY sits inside the argument, so a failed query leaves the handler before list_text
        // runs, and an error is never mistaken for an empty list.
        return list_text(TRY(jobs::list_jobs(*state)), jobs::job_to_json);
    });
    register_command("get_job_logs", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return list_text(TRY(jobs::get_job_logs(*state, a.text("id"))), jobs::job_log_to_json);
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
        // Replies with the job that the retry returns, already turned into text by job_text, so
        // neither list_text nor record_text is needed.
        return jobs::job_text(TRY(jobs::retry_job(*state, a.text("id"))));
    });
    register_command("clear_finished_jobs", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(jobs::clear_finished_jobs(*state));
        return null_text();
    });
}

void register_file_commands() {
    register_command("save_text_file", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        // Stands in when the context has no grants, as under --serve, where start_core receives a
        // null pointer. With a window, the context shares one grants object with the shell, so it
        // must be used by reference: a copy would miss grants added later.
        static const SaveDialogGrants none;
        TRY(save_text_file(c.save_grants ? *c.save_grants : none, a.text("path"), a.text("text")));
        return null_text();
    });
    register_command("reveal_in_explorer", [](const CommandContext&, const CommandArgs& a) -> Result<std::string> {
        // Needs no state, so this command can answer even before the setup step has finished.
        TRY(reveal_in_explorer(a.text("path")));
        return null_text();
    });
}

// Single-record counterpart of list_text, with the same dump settings. Keep the two alike, or a
// name that lists without trouble could throw when its record is fetched alone.
std::string record_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void register_library_commands() {
    register_command("list_projects", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return list_text(TRY(projects::list_projects(*state)), projects::project_summary_to_json);
    });
    register_command("get_project", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return record_text(projects::project_summary_to_json(TRY(projects::get_project(*state, a.text("id")))));
    });
    register_command("create_project", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // Read from the inside out: create, leave on error, convert to JSON, print. The caller
        // gets the new project's record in the same form as an entry of list_projects.
        return record_text(projects::project_summary_to_json(TRY(projects::create_project(*state, a.text("name")))));
    });
    register_command("rename_project", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return record_text(
            projects::project_summary_to_json(TRY(projects::rename_project(*state, a.text("id"), a.text("name")))));
    });
    register_command("delete_project", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(projects::delete_project(*state, a.text("id")));
        return null_text();
    });
    register_command("list_media", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return list_text(TRY(media::list_media(*state, a.text("projectId"))), media::media_item_to_json);
    });
    register_command("check_media", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // Uses the same converter as list_media, so the page can replace its list with this reply.
        return list_text(TRY(media::check_media(*state, a.text("projectId"))), media::media_item_to_json);
    });
    register_command("get_media", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return record_text(media::media_item_to_json(TRY(media::get_media(*state, a.text("id")))));
    });
    register_command("import_media", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // Takes several paths in one call and replies with a list, even for a single file.
        return list_text(TRY(media::import_media(*state, a.text("projectId"), a.text_list("paths"))),
                         media::media_item_to_json);
    });
    register_command("relink_media", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return record_text(
            media::media_item_to_json(TRY(media::relink_media(*state, a.text("id"), a.text("newPath")))));
    });
    register_command("remove_media", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(media::remove_media(*state, a.text("id")));
        return null_text();
    });
}

void register_settings_commands() {
    register_command("get_settings", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // Loading is not wrapped in TRY, so a failure to get the state is the only error this
        // handler passes on.
        return settings::serialize_app_settings(settings::load_settings_pinned(*state));
    });
    register_command("update_settings", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // The patch is handed over as a JSON value, not as text. The reply is what update_settings
        // returns, in the same form as get_settings, so no second call is needed to refresh the
        // page.
        return settings::serialize_app_settings(TRY(settings::update_settings(*state, a.json("patch"))));
    });
    register_command("delete_provider_key", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // Unlike set_provider_key, this reaches the settings module, so a deletion can still be
        // requested although list_provider_keys reports hasKey as false throughout.
        TRY(settings::delete_provider_key(*state, a.text("provider")));
        return null_text();
    });
}

void register_catalogue_commands() {
    register_command("list_video_types", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        // The function already returns JSON text, so it goes out unchanged; dumping it again would
        // wrap it in quotes as a string.
        return profiles::list_video_types_json();
    });
}

}  // namespace

// Called by install_modules ahead of setup_app, so nothing registered here may need the state at
// registration time. A module whose call is absent from this list leaves its commands unknown to
// the router, and route_call then answers them with the command-not-found text.
void register_all_commands() {
    register_command_layer();
    register_job_commands();
    register_file_commands();
    register_library_commands();
    register_settings_commands();
    register_catalogue_commands();
    styles::register_style_commands();
    system::register_system_commands();
    cloud::register_cloud_commands();
    production::register_production_commands();
    render::register_render_commands();
    runner::register_runner_commands();
    runner::register_cost_commands();
    voice::register_voice_commands();
    motion_design::register_motion_design_commands();
    autoedit::register_autoedit_commands();
    clipper::register_clipper_commands();
    assets::register_asset_search_commands();
    references::register_reference_commands();
}

}  // namespace qb
