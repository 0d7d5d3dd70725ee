// The editing commands: each loads the stored document, refuses it while a job runs on it,
// checks and applies the change in memory, marks the results the change makes outdated as
// stale, and saves the whole document as its last step, so a refused edit stores nothing.
#include "production/store.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "db/db.hpp"
#include "media/media.hpp"
#include "production/store_internal.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::production {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t min_topic_chars = 3;
constexpr std::size_t max_topic_chars = 8000;
constexpr std::size_t title_chars = 70;
// The speaking rate of a script when the production has none to go by.
constexpr double default_words_per_sec = 2.4;
constexpr double min_words_per_sec = 0.5;

// The settings keys whose change outdates a stage, first match deciding.
struct StaleRule {
    std::string_view stage;
    // Unused places stay empty.
    std::array<std::string_view, 5> keys;
};
const StaleRule settings_stale_rules[] = {
    {"research", {"researchDepth", "sourceUrls", "videoType", "videoTypeOptions"}},
    {"script", {"durationSec", "language", "narrative", "audience", "instructions"}},
    {"storyboard", {"styleId", "editingIntensity", "visualIntensity", "userAssetPaths", "userVideoUrls"}},
    {"voice", {"voiceId", "voiceSpeed"}},
    {"sound", {"musicDirection"}},
};

// The scene keys a user may change directly.
constexpr std::string_view editable_scene_keys[] = {
    "narration", "visual", "assetKind",    "searchQueries", "secondaryQueries", "camera",    "transition", "sfx",
    "graphic",   "layout", "kineticWords", "emphasis",      "kineticStyle",     "intensity", "shape",      "effects"};

constexpr std::string_view camera_moves[] = {"static",   "slowPushIn", "slowPullOut", "panLeft",
                                             "panRight", "panUp",      "panDown",     "punchIn"};

template <class Range>
bool contains(const Range& range, std::string_view value) {
    for (std::string_view item : range)
        if (item == value) return true;
    return false;
}

// The first stage a settings patch outdates, by the keys it names (present counts, changed or not).
std::optional<std::string_view> stale_stage_for_settings(const nlohmann::json& patch) {
    for (const auto& rule : settings_stale_rules)
        for (std::string_view key : rule.keys)
            if (!key.empty() && patch.contains(std::string(key))) return rule.stage;
    return std::nullopt;
}

// Saves an edited document with the event and answers the document as stored.
Result<Production> save_edited(AppState& state, EventSink* app, Production production) {
    TRY(save_production(state, app, production));
    return production;
}

// Whether `id` is one plain folder name, so the production's folder is a direct child.
bool is_plain_folder_name(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// Removes `data_dir`/productions/`id` and everything in it but the files `keep` names (relative
// to it), but only when that is a real folder (not a link) directly inside the real productions
// folder of the data folder. A folder that cannot be removed is left behind: the row is already
// gone.
void remove_production_folder(const fs::path& data_dir, std::string_view id, const std::set<std::string>& keep) {
    if (!is_plain_folder_name(id)) return;
    std::error_code ec;
    auto data_root = fs::canonical(data_dir, ec);
    if (ec) return;
    auto productions_root = fs::canonical(data_dir / "productions", ec);
    if (ec || productions_root != data_root / "productions") return;
    auto folder = productions_root / fs::path(std::string(id));
    auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status)) return;
    if (!keep.empty()) {
        remove_folder_files_except(folder, keep);
        return;
    }
    // remove_all deletes links found inside as links; it never enters what they point to.
    fs::remove_all(folder, ec);
}

// The stored status column of a row, for a row whose document no longer reads.
Result<std::string> stored_status(AppState& state, std::string_view id) {
    auto conn = state.db.lock();
    auto statement = TRY(conn->prepare("SELECT status FROM productions WHERE id = ?1"));
    TRY(statement.bind(1, id));
    if (!TRY(statement.step())) return fail(AppError::not_found("Production does not exist."));
    return statement.column_text(0);
}

}  // namespace

Result<production::ProductionSettings> merge_production_settings(const production::ProductionSettings& current,
                                                                 const nlohmann::json& patch) {
    auto value = production::production_settings_to_value(current);
    if (!patch.is_object()) return fail(AppError::invalid("Invalid production settings."));
    // Object keys iterate in ascending byte order; every key is checked before anything is read.
    for (const auto& [key, patched] : patch.items()) {
        if (!value.contains(key)) return fail(AppError::invalid(fmt::format("Unknown production setting: {}", key)));
        value[key] = patched;
    }
    auto merged = production::parse_production_settings_value(value);
    if (!merged) return fail(AppError(merged.error()));
    TRY(production::validate_production_settings(*merged));
    return std::move(*merged);
}

Result<Production> create_production(AppState& state, std::string_view prompt, const nlohmann::json& settings_patch) {
    auto settings = TRY(merge_production_settings(production::default_production_settings(), settings_patch));
    auto topic = base::trim(prompt);
    auto topic_chars = base::scalar_count(topic);
    if (topic_chars < min_topic_chars) return fail(AppError::invalid("Write the video topic (at least a few words)."));
    if (topic_chars > max_topic_chars) return fail(AppError::invalid("The topic is too long (max 8000 characters)."));

    // The user's own files are read by ffprobe before anything of them is stored or opened to
    // the page: a name that reads as a photo may still be a text or a key behind a link.
    std::vector<fs::path> own_files;
    if (!settings.user_asset_paths.empty()) {
        auto ffprobe = TRY(settings::ffprobe_path(state));
        std::set<std::string_view> read;
        for (const auto& path : settings.user_asset_paths) {
            // A file the list names twice is read once.
            if (!read.insert(path).second) continue;
            own_files.push_back(TRY(media::check_own_media_file(path, ffprobe)));
        }
    }

    Production p;
    p.id = base::new_uuid();
    p.title = std::string(base::trim(base::first_scalars(topic, title_chars)));
    p.prompt = std::string(topic);
    p.settings = std::move(settings);
    p.status = "draft";
    p.stages = production::pending_stages();
    p.created_at = base::now_rfc3339();
    p.updated_at = p.created_at;

    std::error_code ec;
    fs::create_directories(production_dir(state.data_dir, p.id), ec);
    if (ec) return fail(AppError::io(ec));
    TRY(save_production(state, nullptr, p));
    // Only a stored production opens its files to the page, so a refused one opens nothing.
    for (const auto& file : own_files) media::allow_in_asset_scope(file);
    return p;
}

Result<Production> update_production_settings(AppState& state, EventSink* app, std::string_view id,
                                              const nlohmann::json& patch) {
    auto p = TRY(load_production(state, id));
    TRY(detail::refuse_when_running(p));
    auto settings = TRY(merge_production_settings(p.settings, patch));
    auto stale_from = stale_stage_for_settings(patch);
    if (settings.video_type != p.settings.video_type) {
        p.video_type_resolved.reset();
        p.video_type_reason.reset();
    }
    p.settings = std::move(settings);
    if (stale_from) TRY(production::mark_stages_stale_from(p, *stale_from));
    return save_edited(state, app, std::move(p));
}

Result<Production> update_script(AppState& state, EventSink* app, std::string_view id, production::Script script) {
    auto p = TRY(load_production(state, id));
    TRY(detail::refuse_when_running(p));
    bool has_empty_section = script.sections.empty();
    for (const auto& section : script.sections)
        if (base::trim(section.text).empty()) has_empty_section = true;
    if (has_empty_section) return fail(AppError::invalid("The script must not contain empty sections."));

    double rate = p.script ? std::max(p.script->words_per_sec, min_words_per_sec) : default_words_per_sec;
    double total = 0.0;
    for (auto& section : script.sections) {
        section.est_sec = static_cast<double>(base::split_white(section.text).size()) / rate;
        total += section.est_sec;
    }
    script.estimated_sec = total;
    p.script = std::move(script);
    if (auto* stage = production::find_stage_state(p, "script")) stage->status = "done";
    TRY(production::mark_stages_stale_from(p, "storyboard"));
    return save_edited(state, app, std::move(p));
}

Result<Production> update_scene(AppState& state, EventSink* app, std::string_view id, std::string_view scene_id,
                                const nlohmann::json& patch) {
    auto p = TRY(load_production(state, id));
    TRY(detail::refuse_when_running(p));
    if (!p.storyboard) return fail(AppError::invalid("The production has no storyboard."));
    production::StoryScene* stored = nullptr;
    for (auto& scene : p.storyboard->scenes)
        if (scene.id == scene_id) {
            stored = &scene;
            break;
        }
    if (!stored) return fail(AppError::not_found("Scene does not exist."));

    auto value = production::story_scene_to_value(*stored);
    if (!patch.is_object()) return fail(AppError::invalid("Invalid scene change."));
    for (const auto& [key, patched] : patch.items()) {
        if (!contains(editable_scene_keys, key))
            return fail(AppError::invalid(fmt::format("Property {} cannot be changed directly.", key)));
        value[key] = patched;
    }
    // The scene's own reader decides what a patched scene may hold.
    auto read = production::parse_story_scene_value(value);
    if (!read) return fail(AppError::invalid("Invalid scene: " + read.error().message()));
    auto scene = std::move(*read);
    if (!contains(camera_moves, scene.camera)) return fail(AppError::invalid("Unknown camera move."));

    bool footage_changed = scene.search_queries != stored->search_queries || scene.asset_kind != stored->asset_kind;
    bool layout_changed = scene.layout != stored->layout || scene.secondary_queries != stored->secondary_queries;
    bool narration_changed = scene.narration != stored->narration;
    if (footage_changed)
        scene.asset.reset();
    else if (layout_changed)
        scene.extra_assets.clear();
    *stored = std::move(scene);

    std::string_view stale_from = footage_changed || layout_changed ? "assets" : narration_changed ? "voice" : "edit";
    TRY(production::mark_stages_stale_from(p, stale_from));
    return save_edited(state, app, std::move(p));
}

Result<Production> update_timeline(AppState& state, EventSink* app, std::string_view id, timeline::Timeline timeline) {
    auto p = TRY(load_production(state, id));
    TRY(detail::refuse_when_running(p));
    TRY(timeline::check_edited_timeline(timeline, p.timeline ? &*p.timeline : nullptr));
    p.timeline = std::move(timeline);
    if (auto* stage = production::find_stage_state(p, "edit")) {
        stage->status = "done";
        stage->summary = "Manually edited timeline";
        // The edit stage's end is when the timeline last changed: a render made after it shows
        // this timeline, while the document's own save time moves with every later save, the
        // render's included.
        stage->finished_at = base::now_rfc3339();
    }
    TRY(production::mark_stages_stale_from(p, "render"));
    return save_edited(state, app, std::move(p));
}

production::ProductionSummary make_production_summary(const Production& p) {
    production::ProductionSummary s;
    s.id = p.id;
    s.status = p.status;
    s.updated_at = p.updated_at;
    s.platform = p.settings.platform;
    s.language = p.settings.language;
    s.quality = p.settings.quality;
    s.title = p.script && !p.script->title.empty() ? p.script->title : p.title;
    s.duration_sec = p.timeline ? timeline::timeline_duration(*p.timeline) : p.settings.duration_sec;
    if (p.storyboard) {
        for (const auto& scene : p.storyboard->scenes)
            if (scene.asset && scene.asset->candidate.kind == "image") {
                s.thumbnail_path = scene.asset->path;
                break;
            }
    }
    if (!s.thumbnail_path && !p.renders.empty()) {
        auto thumbnail = fs::path(p.renders.back().path).replace_extension("jpg");
        std::error_code ec;
        if (fs::exists(thumbnail, ec)) s.thumbnail_path = thumbnail.string();
    }
    if (!p.renders.empty()) s.last_render_path = p.renders.back().path;
    s.last_error = p.last_job_error;
    for (const auto& info : production::stage_table()) {
        if (s.last_error) break;
        const auto* stage = production::find_stage_state(p, info.name);
        if (stage && stage->status == "failed") s.last_error = stage->error;
    }
    s.has_timeline = p.timeline.has_value();
    for (auto it = p.renders.rbegin(); it != p.renders.rend(); ++it)
        if (it->kind == "final") {
            s.final_at = it->created_at;
            break;
        }
    if (const auto* review = production::find_stage_state(p, "review")) s.review_status = review->status;
    return s;
}

namespace {

// The status of every job that works on a production or an AI edit, or waits to, keyed by
// "production:" or "autoedit:" and the id its parameters name. Where two jobs name one, the one
// holding a worker wins over the one waiting.
Result<std::map<std::string, std::string>> live_job_statuses(AppState& state) {
    std::map<std::string, std::string> found;
    auto conn = state.db.lock();
    auto statement =
        TRY(conn->prepare("SELECT kind, status, json_extract(params_json, '$.id') FROM jobs "
                          "WHERE status IN ('queued', 'preparing', 'running', 'paused') AND json_valid(params_json) "
                          "AND json_type(params_json, '$.id') = 'text'"));
    while (TRY(statement.step())) {
        auto kind = TRY(statement.column_text(0));
        auto status = TRY(statement.column_text(1));
        auto id = TRY(statement.column_text(2));
        std::string key;
        if (kind == "autoedit")
            key = "autoedit:" + id;
        else if (std::find(std::begin(production_job_kinds), std::end(production_job_kinds), kind) !=
                 std::end(production_job_kinds))
            key = "production:" + id;
        else
            continue;
        auto [slot, added] = found.emplace(key, status);
        if (!added && slot->second == "queued") slot->second = status;
    }
    return found;
}

// The AI edit a production was built for, when it was.
std::optional<std::string> autoedit_of(const Production& p) {
    auto it = p.settings.video_type_options.find("autoEditId");
    if (it == p.settings.video_type_options.end() || !it->second.get().is_string()) return std::nullopt;
    return it->second.get().get<std::string>();
}

}  // namespace

Result<std::vector<production::ProductionSummary>> list_productions(AppState& state) {
    std::vector<std::string> texts;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare("SELECT data FROM productions ORDER BY updated_at DESC"));
        while (TRY(statement.step())) texts.push_back(TRY(statement.column_text(0)));
    }
    auto jobs = TRY(live_job_statuses(state));
    std::vector<production::ProductionSummary> list;
    for (const auto& text : texts) {
        // A document that no longer reads is left out rather than hiding every other one.
        auto p = production::parse_production(text);
        if (!p) continue;
        auto row = make_production_summary(*p);
        auto live = jobs.find("production:" + p->id);
        if (live == jobs.end())
            if (auto edit = autoedit_of(*p)) live = jobs.find("autoedit:" + *edit);
        if (live != jobs.end()) row.job_status = live->second;
        list.push_back(std::move(row));
    }
    return list;
}

Status delete_production(AppState& state, std::string_view id) {
    constexpr std::string_view running_message = "The production is running \u2013 cancel it first.";
    auto p = load_production(state, id);
    if (p) {
        if (p->status == "running") return fail(AppError::invalid(std::string(running_message)));
    } else if (p.error().kind() == ErrorKind::Json) {
        // The document no longer reads, but its row still says whether a job owns it.
        if (TRY(stored_status(state, id)) == "running") return fail(AppError::invalid(std::string(running_message)));
    } else {
        return fail(p.error());
    }
    // The renders a project, an AI edit or a Clipper project was made from stay where those
    // records name them; when the records cannot be read, the whole folder stays.
    std::optional<std::string> owner;
    if (p) owner = autoedit_of(*p);
    auto users = production_render_users(state, id, owner);
    std::string document;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare("SELECT data FROM productions WHERE id = ?1"));
        TRY(statement.bind(1, id));
        if (TRY(statement.step())) document = TRY(statement.column_text(0));
        TRY(conn->run("DELETE FROM productions WHERE id = ?1", id));
    }
    if (!users) {
        log::warn("quillbay_lib::production",
                  "production {} deleted; its folder is kept, as what names its renders "
                  "could not be read: {}",
                  id, users.error().display());
    } else {
        std::set<std::string> kept;
        for (const auto& user : *users) {
            kept.insert(user.files.begin(), user.files.end());
            log::info("quillbay_lib::production", "production {} deleted; {} {} ({}) keeps {} of its files", id,
                      user.kind, user.id, user.name, user.files.size());
        }
        remove_production_folder(state.data_dir, id, kept);
    }
    auto dropped = drop_production_cache_files(state, id, document);
    if (dropped.files_removed > 0)
        log::info("quillbay_lib::production", "production {} deleted with {} asset cache files ({} bytes)", id,
                  dropped.files_removed, dropped.bytes_removed);
    return {};
}

Result<std::vector<RenderUser>> list_production_render_users(AppState& state, std::string_view id) {
    auto p = load_production(state, id);
    if (!p && p.error().kind() != ErrorKind::Json) return fail(p.error());
    return production_render_users(state, id, p ? autoedit_of(*p) : std::nullopt);
}

Result<std::string> get_qc_report(AppState& state, std::string_view id) {
    auto p = TRY(load_production(state, id));
    return json::write_compact(p.qc);
}

std::optional<production::EditResult> get_last_edit_result(AppState& state, std::string_view id) {
    std::optional<std::string> text;
    {
        auto conn = state.db.lock();
        auto stored = db::kv_get(*conn, fmt::format("last_edit:{}", id));
        if (!stored || !*stored) return std::nullopt;
        text = std::move(**stored);
    }
    auto result = production::parse_edit_result(*text);
    if (!result) return std::nullopt;
    return std::move(*result);
}

std::function<void(std::string_view message)> scene_search_progress_logger() {
    return [](std::string_view message) { log::info("quillbay_lib::production", "{}", message); };
}

}  // namespace qb::production
