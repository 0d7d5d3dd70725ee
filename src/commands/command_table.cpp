// The table of every command the page can call: its arguments in decoding order, whether it
// runs on the blocking pool, and which part of the studio answers it. A command that waits on a
// child process or on the user's files (a probe of a chosen recording, the copy of a render to the
// user's folder) runs on the pool, so that a slow disk never holds the window's event loop or the
// other commands.
#include "commands/commands.hpp"

namespace qb {

namespace {

using enum ArgKind;
using enum CommandMode;

// Built on the first call, with the language guarding against two threads entering together, and
// const from then on. Since the vector does not grow afterwards, its rows keep their addresses,
// which command_table() and find_command() depend on. A row is filled by position: name,
// arguments, mode, answering part. An argument is a name and a kind; the kinds record and
// optional_record take a third value that names the record, as in {"script", record, "Script"}.
// The argument order is part of the contract, so swapping "id" and "name" in rename_project would
// change the order in which they are decoded.
const std::vector<CommandSpec>& table() {
    // One command a line: the interface's tests read the table from this text.
    // clang-format off
    static const std::vector<CommandSpec> commands = {
        {"list_jobs", {}, sync, "the library"},
        {"get_job_logs", {{"id", text}}, sync, "the library"},
        {"get_job_result", {{"id", text}}, sync, "the library"},
        {"cancel_job", {{"id", text}}, sync, "the library"},
        {"retry_job", {{"id", text}}, sync, "the library"},
        {"clear_finished_jobs", {}, sync, "the library"},
        {"list_projects", {}, sync, "the library"},
        {"get_project", {{"id", text}}, sync, "the library"},
        {"create_project", {{"name", text}}, sync, "the library"},
        {"rename_project", {{"id", text}, {"name", text}}, sync, "the library"},
        {"delete_project", {{"id", text}}, sync, "the library"},
        {"list_media", {{"projectId", text}}, sync, "the library"},
        {"check_media", {{"projectId", text}}, sync, "the library"},
        {"get_media", {{"id", text}}, sync, "the library"},
        {"import_media", {{"projectId", text}, {"paths", path_list}}, sync, "the library"},
        {"relink_media", {{"id", text}, {"newPath", path}}, sync, "the library"},
        {"remove_media", {{"id", text}}, sync, "the library"},
        {"get_settings", {}, sync, "the library"},
        {"update_settings", {{"patch", json_value}}, sync, "the library"},
        {"check_tool", {{"path", path}}, async, "the library"},
        {"system_check", {}, async, "the library"},
        {"list_provider_keys", {}, sync, "the command layer"},
        {"set_provider_key", {{"provider", text}, {"key", text}}, sync, "the command layer"},
        {"delete_provider_key", {{"provider", text}}, sync, "the library"},
        {"save_text_file", {{"path", path}, {"text", text}}, sync, "the window shell"},
        {"reveal_in_explorer", {{"path", path}}, sync, "the window shell"},
        {"updater_enabled", {}, sync, "the command layer"},
        {"cloud_status", {}, sync, "the cloud account"},
        {"cloud_login", {{"email", text}, {"password", text}}, async, "the cloud account"},
        {"cloud_register", {{"email", text}, {"password", text}, {"displayName", optional_text}}, async, "the cloud account"},
        {"cloud_auth_start", {{"email", text}}, async, "the cloud account"},
        {"cloud_auth_verify", {{"code", optional_text}}, async, "the cloud account"},
        {"cloud_logout", {}, async, "the cloud account"},
        {"cloud_request", {{"method", text}, {"path", text}, {"body", optional_json_value}}, async, "the cloud account"},
        {"get_capabilities", {}, async, "footage search"},
        {"estimate_video_cost", {{"settings", optional_json_value}}, sync, "the cloud account"},
        {"get_production_cost", {{"id", text}}, sync, "the cloud account"},
        {"list_production_costs", {}, sync, "the cloud account"},
        {"list_productions", {}, sync, "productions"},
        {"get_production", {{"id", text}}, sync, "productions"},
        {"create_production", {{"prompt", text}, {"settings", json_value}}, sync, "productions"},
        {"delete_production", {{"id", text}}, sync, "productions"},
        {"list_production_render_users", {{"id", text}}, sync, "productions"},
        {"update_production_settings", {{"id", text}, {"patch", json_value}}, sync, "productions"},
        {"update_script", {{"id", text}, {"script", record, "Script"}}, sync, "productions"},
        {"update_scene", {{"id", text}, {"sceneId", text}, {"patch", json_value}}, sync, "productions"},
        {"update_timeline", {{"id", text}, {"timeline", record, "Timeline"}}, sync, "productions"},
        {"run_production", {{"id", text}, {"fromStage", optional_text}, {"untilStage", optional_text}}, sync, "productions"},
        {"regenerate_script_section", {{"id", text}, {"sectionId", text}, {"instruction", optional_text}}, sync, "productions"},
        {"regenerate_scene", {{"id", text}, {"sceneId", text}, {"what", text}, {"instruction", optional_text}}, sync, "productions"},
        {"estimate_scene_regenerate", {{"id", text}, {"sceneId", text}, {"what", text}}, sync, "productions"},
        {"get_step_rates", {}, sync, "productions"},
        {"search_scene_assets", {{"id", text}, {"sceneId", text}, {"query", optional_text}}, async, "footage search"},
        {"choose_scene_asset", {{"id", text}, {"sceneId", text}, {"candidate", optional_record, "AssetCandidate"}, {"localPath", optional_path}}, sync, "productions"},
        {"render_production", {{"id", text}, {"kind", text}, {"profileId", text}}, sync, "productions"},
        {"render_timeline_frame", {{"id", text}, {"t", number}}, async, "rendering"},
        {"export_render", {{"id", text}, {"renderId", text}, {"destPath", path}}, async, "productions"},
        {"get_qc_report", {{"id", text}}, sync, "productions"},
        {"plan_production_fix", {{"id", text}, {"hasInstruction", optional_bool}}, sync, "productions"},
        {"fix_production", {{"id", text}, {"instruction", optional_text}}, sync, "productions"},
        {"edit_production", {{"id", text}, {"instruction", text}}, sync, "productions"},
        {"get_last_edit_result", {{"id", text}}, sync, "productions"},
        {"list_styles", {}, sync, "editing styles"},
        {"save_style", {{"style", record, "StylePreset"}}, sync, "editing styles"},
        {"duplicate_style", {{"id", text}, {"name", text}}, sync, "editing styles"},
        {"delete_style", {{"id", text}}, sync, "editing styles"},
        {"list_video_types", {}, sync, "video types"},
        {"list_export_profiles", {}, sync, "export profiles"},
        {"get_motion_catalog", {}, sync, "motion graphics"},
        {"render_motion_preview", {{"name", text}, {"props", json_value}}, async, "motion graphics"},
        {"list_voices", {}, sync, "voices"},
        {"preview_voice", {{"voiceId", text}, {"text", text}}, sync, "voices"},
        {"list_references", {}, sync, "references"},
        {"add_references", {{"paths", path_list}, {"input", record, "RefInput"}}, sync, "references"},
        {"update_reference", {{"id", text}, {"patch", json_value}}, sync, "references"},
        {"delete_reference", {{"id", text}}, sync, "references"},
        {"reanalyze_reference", {{"id", text}}, sync, "references"},
        {"reference_inspiration", {{"styleId", text}}, sync, "references"},
        {"allow_reference_files", {}, sync, "references"},
        {"autoedit_list", {}, sync, "AI edit"},
        {"autoedit_get", {{"id", text}}, sync, "AI edit"},
        {"autoedit_create", {{"mediaPath", path}, {"options", optional_record, "AutoEditOptions"}, {"range", optional_record, "SourceRange"}, {"title", optional_text}}, async, "AI edit"},
        {"autoedit_update_options", {{"id", text}, {"options", record, "AutoEditOptions"}}, sync, "AI edit"},
        {"autoedit_estimate", {{"mediaPath", path}, {"options", optional_record, "AutoEditOptions"}, {"range", optional_record, "SourceRange"}}, async, "AI edit"},
        {"autoedit_run", {{"id", text}, {"fromStage", optional_text}}, sync, "AI edit"},
        {"autoedit_delete", {{"id", text}}, sync, "AI edit"},
        {"autoedit_styles", {}, sync, "AI edit"},
        {"clipper_list", {}, sync, "Clipper"},
        {"clipper_get", {{"id", text}}, sync, "Clipper"},
        {"clipper_create", {{"mediaPath", path}, {"options", optional_record, "ClipperOptions"}}, async, "Clipper"},
        {"clipper_run", {{"id", text}}, sync, "Clipper"},
        {"clipper_make", {{"id", text}, {"clipIds", text_list}, {"options", optional_record, "AutoEditOptions"}}, sync, "Clipper"},
        {"clipper_delete", {{"id", text}}, sync, "Clipper"},
    };
    // clang-format on
    return commands;
}

}  // namespace

// Hands out a view of the rows, not a copy, in the order they are written above. The rows belong
// to the static vector inside table(), so a caller may keep the span for as long as the program
// runs but must not use it once static objects are being destroyed. Both this and find_command()
// read the same vector, so a command added there is listed and found without a second
// registration. The const element type keeps callers from changing a row that other threads may be
// reading; no lock is needed for reading once the vector is built.
std::span<const CommandSpec> command_table() { return table(); }

// Finds a row by its exact name, with case: "list_jobs" matches, while "List_Jobs" and "list_job"
// do not. The pointer leads into the static table, so the caller neither owns nor frees it and may
// keep it while the program runs. It stays the same for the same name from call to call. The name
// itself is only read during the call and need not outlive it. For a name that is not in the table
// the result is null, which the caller has to test before reading the mode or the arguments.
const CommandSpec* find_command(std::string_view name) {
    // The loop variable must remain a reference. With a plain auto each row would be copied, and
    // the address returned would be that of a local copy that is gone when the function ends. The
    // search runs from the top and stops at the first match, so names have to be unique: a second
    // row with the same name would still appear in command_table() but could not be reached from
    // here. The cost grows with the number of rows, at worst one string comparison for each.
    for (const auto& spec : table())
        if (spec.name == name) return &spec;
    // An unknown name is an ordinary outcome here, reported without a log line or an exception, so
    // the caller chooses how to answer it. An empty name ends up here as well, since no row has
    // one.
    return nullptr;
}

}  // namespace qb
