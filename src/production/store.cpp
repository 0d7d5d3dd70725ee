// The production store: one row of `productions` per document, the document in `data` the only
// source it is read from, and the other columns copies kept for selection and ordering.
//
// The connection lock is held around one statement at a time and never while JSON is read or
// written, an event is sent or the log is written.
#include "production/store.hpp"

#include <exception>

#include "base/base.hpp"
#include "base/events.hpp"
#include "base/log.hpp"
#include "state/app_state.hpp"

namespace qb::production {

namespace {

constexpr std::string_view log_target = "quillbay_lib::production::store";

// The ids of every row stored as running; a row whose id is not text is skipped.
std::vector<std::string> running_production_ids(AppState& state) {
    std::vector<std::string> ids;
    auto conn = state.db.lock();
    auto statement = conn->prepare("SELECT id FROM productions WHERE status = 'running'");
    if (!statement) return ids;
    while (true) {
        auto row = statement->step();
        if (!row || !*row) break;
        if (auto id = statement->column_text(0)) ids.push_back(std::move(*id));
    }
    return ids;
}

}  // namespace

std::filesystem::path production_dir(const std::filesystem::path& data_dir, std::string_view id) {
    return data_dir / "productions" / std::filesystem::path(std::string(id));
}

std::filesystem::path asset_cache_dir(const std::filesystem::path& data_dir) { return data_dir / "asset-cache"; }

Result<production::Production> load_production(AppState& state, std::string_view id) {
    std::string text;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare("SELECT data FROM productions WHERE id = ?1"));
        TRY(statement.bind(1, id));
        if (!TRY(statement.step())) return fail(AppError::not_found("Production does not exist."));
        text = TRY(statement.column_text(0));
    }
    auto read = production::parse_production(text);
    if (!read) return fail(AppError(read.error()));
    return std::move(*read);
}

Result<std::string> save_production(AppState& state, EventSink* app, production::Production& production) {
    production.updated_at = base::now_rfc3339();
    auto text = production::serialize_production(production);
    if (!text) return fail(AppError::json(text.error().message()));
    {
        auto conn = state.db.lock();
        TRY(conn->run("INSERT INTO productions (id, title, status, data, created_at, updated_at) VALUES (?1, ?2, ?3, "
                      "?4, ?5, ?6)\nON CONFLICT(id) DO UPDATE SET title = excluded.title, status = excluded.status, "
                      "data = excluded.data, updated_at = excluded.updated_at",
                      production.id, production.title, production.status, *text, production.created_at,
                      production.updated_at));
    }
    if (app) {
        // The save has happened; a sink that cannot deliver must not turn it into a failure.
        try {
            app->emit(production_update_event, *text);
        } catch (const std::exception& e) {
            log::warn(log_target, "emit production update failed: {}", e.what());
        }
    }
    return std::move(*text);
}

void recover_interrupted_productions(AppState& state) {
    for (const auto& id : running_production_ids(state)) {
        auto production = load_production(state, id);
        // A row that no longer reads stays as it is; the program must start regardless.
        if (!production) continue;
        production->status = "failed";
        production->job_id.reset();
        for (auto& stage : production->stages) {
            if (stage.status != "running") continue;
            stage.status = "failed";
            stage.error = std::string(interrupted_stage_message);
        }
        (void)save_production(state, nullptr, *production);
    }
}

void install() {
    register_setup_hook(SetupStage::recover_productions, "productions: recover interrupted productions",
                        [](AppState& state) { recover_interrupted_productions(state); });
    register_setup_hook(SetupStage::job_handlers, "productions: retry checks",
                        [](AppState& state) { register_production_retry_checks(state.job_queue); });
}

}  // namespace qb::production
