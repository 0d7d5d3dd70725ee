// The router's bodies of the production commands and the readers of their record arguments.
#include "production/store.hpp"

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "production/asset_candidate.hpp"
#include "state/app_state.hpp"

namespace qb::production {

namespace {

// Indent -1 gives text on one line. The replace handler writes U+FFFD for bytes that are not valid
// UTF-8, where dump's default handler would throw.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Takes the whole Result, so a command body can hand over a store call directly. An error passes
// through unchanged and only a success is serialized.
Result<std::string> production_text(const Result<Production>& production) {
    if (!production) return fail(production.error());
    return production::serialize_production(*production);
}

// The counterpart of production_text for store calls that hand back a job. The qualified call
// below picks the text writer of jobs, not this function.
Result<std::string> job_text(const Result<jobs::Job>& job) {
    if (!job) return fail(job.error());
    return jobs::job_text(*job);
}

// These three record types are the ones the command bodies below ask for through a.record and
// a.optional_record: the script, the timeline and the chosen asset.
void register_decoders() {
    register_record_reader("Script", production::parse_script_value);
    register_record_reader("Timeline", timeline::parse_timeline_value);
    register_record_reader("AssetCandidate", production::asset_candidate_from_value);
}

// The lambdas capture nothing: each gets the state from its own call's context first, and TRY ends
// the command with that error before any argument is read.
void register_editing_commands() {
    register_command("get_production", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return production_text(load_production(*state, a.text("id")));
    });
    // Takes no event sink, unlike the updates below: the store saves a new production with a null
    // one, so the caller learns the new id from this answer.
    register_command("create_production", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return production_text(create_production(*state, a.text("prompt"), a.json("settings")));
    });
    register_command("update_production_settings",
                     [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
                         auto* state = TRY(state_of(c));
                         // A key named in the patch outdates its stage even when its value stays
                         // the same, and the earliest matching rule decides: a patch with voiceId
                         // and language marks stages stale from "script", not from "voice".
                         return production_text(
                             update_production_settings(*state, c.events, a.text("id"), a.json("patch")));
                     });
    // Replaces the whole script. The section lengths sent along are overwritten by the store: with
    // no earlier script, a section of 24 words at 2.4 words per second becomes 10 seconds.
    register_command("update_script", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return production_text(update_script(*state, c.events, a.text("id"), a.record<production::Script>("script")));
    });
    // The patch holds just the scene keys to change. One key outside the store's editable list
    // refuses the whole patch, and nothing is saved.
    register_command("update_scene", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return production_text(update_scene(*state, c.events, a.text("id"), a.text("sceneId"), a.json("patch")));
    });
    register_command("update_timeline", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return production_text(
            update_timeline(*state, c.events, a.text("id"), a.record<timeline::Timeline>("timeline")));
    });
    register_command("list_productions", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto list = TRY(list_productions(*state));
        // The array is joined by hand because each summary is already JSON text; pushing those
        // texts into a JSON array would quote them as strings.
        std::string text = "[";
        for (const auto& summary : list) {
            // A size of 1 means only the bracket is there, so the first summary gets no comma:
            // none gives [], two give [a,b].
            if (text.size() > 1) text += ',';
            text += production::serialize_production_summary(summary);
        }
        return text + "]";
    });
    register_command("delete_production", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(delete_production(*state, a.text("id")));
        // Success has no value to report, so the answer is the JSON literal null; an empty string
        // would not be valid JSON.
        return std::string("null");
    });
    register_command("list_production_render_users",
                     [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
                         auto* state = TRY(state_of(c));
                         auto users = TRY(list_production_render_users(*state, a.text("id")));
                         // Starts as an explicit array so that no users gives []; a default json
                         // value would dump as null.
                         auto list = nlohmann::json::array();
                         for (const auto& user : users)
                             list.push_back({{"kind", user.kind}, {"id", user.id}, {"name", user.name}});
                         return list.dump();
                     });
    register_command("get_qc_report", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // The store already returns JSON text here, so it goes out without another conversion.
        return get_qc_report(*state, a.text("id"));
    });
    register_command("get_last_edit_result", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // This is an optional, not a Result: no stored edit, a failed read and text that no longer
        // parses all answer null, and so does an unknown id.
        auto result = get_last_edit_result(*state, a.text("id"));
        return result ? production::serialize_edit_result(*result) : std::string("null");
    });
}

// These bodies answer with the text of a job, not with a production; export_render is the
// exception and answers with a JSON value.
void register_job_commands() {
    register_command("run_production", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return job_text(
            run_production(*state, a.text("id"), a.optional_text("fromStage"), a.optional_text("untilStage"),
                           c.events));
    });
    register_command("fix_production", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // The instruction may be missing here, while edit_production below reads it as a plain
        // text argument.
        return job_text(fix_production(*state, a.text("id"), a.optional_text("instruction")));
    });
    register_command("edit_production", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return job_text(edit_production(*state, a.text("id"), a.text("instruction")));
    });
    register_command("regenerate_scene", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return job_text(regenerate_scene(*state, a.text("id"), a.text("sceneId"), a.text("what"),
                                         a.optional_text("instruction")));
    });
    register_command("render_production", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return job_text(render_production(*state, a.text("id"), a.text("kind"), a.text("profileId")));
    });
    register_command("choose_scene_asset", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // Stays empty when the caller names no candidate. A given one has passed the
        // AssetCandidate reader and is turned back into a JSON value, the form the store takes.
        std::optional<nlohmann::json> candidate;
        if (const auto* chosen = a.optional_record<production::AssetCandidate>("candidate"))
            candidate = production::asset_candidate_to_value(*chosen);
        return job_text(
            choose_scene_asset(*state, a.text("id"), a.text("sceneId"), candidate, a.optional_text("localPath")));
    });
    register_command("regenerate_script_section",
                     [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
                         auto* state = TRY(state_of(c));
                         return job_text(regenerate_script_section(*state, a.text("id"), a.text("sectionId"),
                                                                   a.optional_text("instruction")));
                     });
    register_command("export_render", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        // TRY leaves the lambda with the store's error before json_text runs, so only a successful
        // export is turned into text.
        return json_text(TRY(export_render(*state, a.text("id"), a.text("renderId"), a.text("destPath"))));
    });
}

}  // namespace

// The one function here visible outside the file; none of the readers or commands above is
// registered until it runs.
void register_production_commands() {
    register_decoders();
    register_editing_commands();
    register_job_commands();
}

}  // namespace qb::production
