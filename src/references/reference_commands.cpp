// The seven commands of the Inspiration screen, each behind the administrator check, and the
// installation of the reference videos at start.
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_copy.hpp"
#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "commands/commands.hpp"
#include "db/db.hpp"
#include "media/media.hpp"
#include "references/internal.hpp"
#include "references/reference_videos.hpp"
#include "state/app_state.hpp"
#include "videoplatform/tool_files.hpp"

namespace qb::references {

namespace fs = std::filesystem;

namespace {

// Adds, edits, deletes, re-analyses and lists reference videos for an administrator, and connects
// their analysis to the job queue. A command passes through admin_command, which fetches the
// state, checks the caller's role with the cloud and only then runs the body, whose result is JSON
// text. A reference is spread over three places tied together by its id: the stored record, a
// folder with the copied video, and the analysis jobs whose parameters name it. Adding fills them
// in the order folder, record, job; deleting cancels the jobs, then drops the record, then the
// folder.
constexpr std::size_t title_max_chars = 120;
constexpr std::size_t video_type_max_chars = 120;
constexpr std::size_t edit_notes_max_chars = 2000;

AppError admin_only() { return AppError::invalid(std::string(admin_only_text)); }

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }

// The trim comes before the cut, so blanks at the front do not use up the limit. A cut that lands
// just after a space leaves that space at the end.
std::string trimmed_prefix(std::string_view text, std::size_t max_chars) {
    return std::string(base::first_scalars(base::trim(text), max_chars));
}

// The ids of the analysis jobs of a reference that are still queued or under way.
Result<std::vector<std::string>> active_analysis_jobs(AppState& state, std::string_view id) {
    // Rows are gathered under the database lock and parsed after it is released. The callers can
    // then cancel the returned jobs without this function still holding the connection.
    std::vector<std::pair<std::string, std::optional<std::string>>> rows;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare(
            "SELECT id, params_json FROM jobs WHERE kind = ?1 AND status IN ('queued', 'preparing', 'running', "
            "'paused')"));
        TRY(statement.bind(1, reference_analyze_job_kind));
        while (TRY(statement.step()))
            rows.emplace_back(TRY(statement.column_text(0)), TRY(statement.column_optional_text(1)));
    }
    std::vector<std::string> ids;
    for (auto& [job_id, params] : rows) {
        if (!params) continue;
        // With exceptions off, malformed text gives a discarded value that is not an object, so
        // such a job is passed over like one without parameters. The match relies on the "id" key
        // that queue_reference_analysis writes.
        auto value = nlohmann::json::parse(*params, nullptr, false);
        if (value.is_object() && value.contains("id") && value["id"].is_string() && value["id"] == id)
            ids.push_back(std::move(job_id));
    }
    return ids;
}

// Joins the records' own JSON texts by hand into one array. An empty list gives "[]", and two
// records of which the second cannot be written give "[{...},null]", so positions still match the
// input.
std::string list_text(const std::vector<Reference>& references) {
    std::string out = "[";
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i > 0) out += ',';
        // A record that cannot be written has no JSON form; the rest of the list still shows.
        auto text = reference_text(references[i]);
        out += text ? *text : std::string("null");
    }
    out += ']';
    return out;
}

// A command body that runs `body` after the administrator check.
template <class Body>
CommandBody admin_command(Body body) {
    // The body is captured by value because the returned function outlives this call. The role
    // check stands before the body, so a refused caller changes nothing in the store, the folders
    // or the queue.
    return [body](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(require_admin_role());
        return body(*state, a);
    };
}

}  // namespace

// A text role inside "user" wins over one at the top level, which counts only when the inner one
// is absent or not text. So {"user":{"role":"member"},"role":"admin"} gives false, while
// {"user":{"role":null},"role":"admin"} gives true. The comparison is exact: "Admin" does not
// match.
bool me_reply_is_admin(const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    const nlohmann::json* role = nullptr;
    if (auto user = reply.find("user"); user != reply.end() && user->is_object())
        if (auto inner = user->find("role"); inner != user->end() && inner->is_string()) role = &*inner;
    if (!role)
        if (auto top = reply.find("role"); top != reply.end() && top->is_string()) role = &*top;
    return role && role->get_ref<const std::string&>() == "admin";
}

// The role is requested again on each call and nothing is remembered here, so a command needs a
// reachable cloud even when its own work is local.
Status require_admin_role() {
    auto session = cloud::cloud_session();
    if (!session || !session->is_signed_in()) return fail(admin_only());
    // The cloud's own error is not shown: whatever stops the check, the answer is the refusal.
    auto me = cloud::request_cloud_api(*session, "GET", "/v1/me");
    if (!me || !me_reply_is_admin(*me)) return fail(admin_only());
    return {};
}

// The job carries just the id, not a copy of the record, so the record has to be saved before this
// is called. The title in the label is the one at queueing time and does not follow later renames.
Result<jobs::Job> queue_reference_analysis(AppState& state, const Reference& reference) {
    return jobs::create_job(state, reference_analyze_job_kind, fmt::format("Reference analysis: {}", reference.title),
                            std::nullopt, std::nullopt, nlohmann::json{{"id", reference.id}});
}

// Paths are handled one after another, each with its record saved and its job queued before the
// next begins. An error at the third path therefore returns that error with the first two already
// stored and queued. Paths past add_references_max_paths are dropped without an error.
Result<std::vector<Reference>> add_references(AppState& state, const std::vector<std::string>& paths,
                                              const RefInput& input) {
    if (paths.empty()) return fail(AppError::invalid("Select at least one video."));
    std::vector<Reference> added;
    for (std::size_t i = 0; i < paths.size() && i < add_references_max_paths; ++i) {
        const auto& given = paths[i];
        const fs::path source = given;
        std::error_code ec;
        auto status = fs::status(source, ec);
        // Status follows links, so a link to a video passes and a link to a folder is refused.
        // This runs before an id or a folder is made, so a bad path leaves nothing behind.
        if (ec || !fs::exists(status) || fs::is_directory(status))
            return fail(AppError::not_found(fmt::format("File does not exist: {}", given)));

        Reference reference;
        reference.id = base::new_uuid();
        auto dir = TRY(reference_dir(state.data_dir, reference.id));
        fs::create_directories(dir, ec);
        if (ec) return fail(AppError::io(ec));

        auto name = source.filename().string();
        auto extension = videoplatform::files::lower_extension(name);
        auto copy = dir / fmt::format("video.{}", extension.value_or("mp4"));
        // The record points at this copy, so the owner may later move or delete the source. If
        // copying fails, the folder made just above is removed again; its own error code keeps
        // that cleanup from hiding the copy error that is returned.
        if (auto copied = base::copy_file_atomic(source, copy); !copied) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            return fail(copied.error());
        }
        media::allow_in_asset_scope(copy);

        if (name.empty())
            reference.title = "video";
        else
            reference.title = extension ? name.substr(0, name.size() - extension->size() - 1) : name;
        reference.path = copy.string();
        reference.style_id = input.style_id;
        reference.video_type = trimmed(input.video_type);
        reference.edit_notes = trimmed(input.edit_notes);
        reference.enabled = true;
        reference.status = "pending";
        reference.created_at = base::now_rfc3339();
        // Saved before queueing, because the job finds its reference by id and would fail if it
        // started before the record existed.
        TRY(save_reference(state, reference));
        TRY(queue_reference_analysis(state, reference));
        added.push_back(std::move(reference));
    }
    return added;
}

// Applies a partial change: a key that is absent or has the wrong type leaves its field as it was,
// and a patch that is not an object changes no field. An empty text does count as a value. Status,
// path and analysis cannot be changed this way.
Result<Reference> update_reference(AppState& state, std::string_view id, const nlohmann::json& patch) {
    auto reference = TRY(load_reference(state, id));
    if (patch.is_object()) {
        // Returns a pointer into the patch rather than a copy, so that null can mean "leave alone"
        // and an empty text can mean "clear".
        auto text_of = [&](std::string_view key) -> const std::string* {
            auto it = patch.find(std::string(key));
            return it != patch.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
        };
        if (const auto* title = text_of("title")) reference.title = trimmed_prefix(*title, title_max_chars);
        // Taken exactly as given, because the prompt block compares it for equality with the
        // planner's style id. An empty value makes the reference count for every style.
        if (const auto* style = text_of("styleId")) reference.style_id = *style;
        if (const auto* type = text_of("videoType")) reference.video_type = trimmed_prefix(*type, video_type_max_chars);
        if (const auto* notes = text_of("editNotes"))
            reference.edit_notes = trimmed_prefix(*notes, edit_notes_max_chars);
        if (auto it = patch.find("enabled"); it != patch.end() && it->is_boolean()) reference.enabled = it->get<bool>();
    }
    media::allow_in_asset_scope(reference.path);
    TRY(save_reference(state, reference));
    return reference;
}

Status delete_reference(AppState& state, std::string_view id) {
    // The id names the folder that is removed below, so only an id that can name nothing else
    // goes further.
    auto dir = TRY(reference_dir(state.data_dir, id));
    // Only the outcome matters here: an unknown id ends with the not-found error before jobs or
    // files are touched.
    TRY(load_reference(state, id));
    // A queued analysis would fail on the missing record; a running one is asked to stop, and it
    // checks that its record still exists before it makes the folder again.
    for (const auto& job_id : TRY(active_analysis_jobs(state, id))) {
        // A failed cancel is logged and the deletion goes on.
        if (auto cancelled = jobs::cancel_job(state, job_id); !cancelled)
            log::warn(detail::log_target, "cancelling analysis {} of {}: {}", job_id, id, cancelled.error().display());
    }
    {
        auto conn = state.db.lock();
        TRY(db::kv_delete(*conn, reference_key(id)));
    }
    // The record is already gone, so a folder that cannot be removed does not turn the deletion
    // into a failure.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return {};
}

// The earlier analysis stays in the record, but the prompt block accepts only status "done", so
// the reference drops out of the planner's text while it is pending. The old error is cleared so
// that it does not stand beside the new status.
Result<jobs::Job> reanalyze_reference(AppState& state, std::string_view id) {
    auto reference = TRY(load_reference(state, id));
    reference.status = "pending";
    reference.error.reset();
    TRY(save_reference(state, reference));
    return queue_reference_analysis(state, reference);
}

Status allow_reference_files(AppState& state) {
    for (const auto& reference : TRY(list_stored_references(state))) {
        media::allow_in_asset_scope(reference.path);
        if (reference.analysis)
            for (const auto& sheet : reference.analysis->sheets) media::allow_in_asset_scope(sheet);
    }
    return {};
}

void register_reference_commands() {
    // Lets add_references read its "input" argument as a RefInput through a.record.
    register_record_reader("RefInput",
                           [](const nlohmann::json& value) { return qb::json::read_value<RefInput>(value); });
    register_command("list_references", admin_command([](AppState& state, const CommandArgs&) -> Result<std::string> {
                         return list_text(TRY(list_stored_references(state)));
                     }));
    register_command(
        "add_references", admin_command([](AppState& state, const CommandArgs& a) -> Result<std::string> {
            return list_text(TRY(add_references(state, a.text_list("paths"), a.record<RefInput>("input"))));
        }));
    register_command("update_reference",
                     admin_command([](AppState& state, const CommandArgs& a) -> Result<std::string> {
                         return reference_text(TRY(update_reference(state, a.text("id"), a.json("patch"))));
                     }));
    register_command("delete_reference",
                     admin_command([](AppState& state, const CommandArgs& a) -> Result<std::string> {
                         TRY(delete_reference(state, a.text("id")));
                         // Command results are JSON text, so a command with nothing to return
                         // answers with the literal null.
                         return std::string("null");
                     }));
    register_command("reanalyze_reference",
                     admin_command([](AppState& state, const CommandArgs& a) -> Result<std::string> {
                         return jobs::job_text(TRY(reanalyze_reference(state, a.text("id"))));
                     }));
    register_command("reference_inspiration",
                     admin_command([](AppState& state, const CommandArgs& a) -> Result<std::string> {
                         // No usable reference and an unreadable store both come out as an empty
                         // JSON string, not as an error. The replace handler swaps invalid UTF-8
                         // for the replacement character, where the default handler would throw.
                         return nlohmann::json(reference_prompt_block(state, a.text("styleId")).value_or(""))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                     }));
    register_command("allow_reference_files",
                     admin_command([](AppState& state, const CommandArgs&) -> Result<std::string> {
                         TRY(allow_reference_files(state));
                         return std::string("null");
                     }));
}

// Only registers hooks; the recovery and the handler registration happen when their setup stages
// run.
void install_reference_videos() {
    register_setup_hook(SetupStage::recover_references, "references: fail analyses a closed program cut off",
                        recover_interrupted_references);
    register_setup_hook(SetupStage::job_handlers, "references: analysis job handler", [](AppState& state) {
        state.job_queue.register_handler(std::string(reference_analyze_job_kind), run_reference_analyze_job);
    });
}

}  // namespace qb::references
