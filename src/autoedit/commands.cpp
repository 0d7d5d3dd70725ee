#include "autoedit/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/ingest.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/presets.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe.hpp"
#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "commands/commands.hpp"
#include "jobs/jobs.hpp"
#include "media/media.hpp"
#include "production/store.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view commands_log_target = "quillbay_lib::autoedit::commands";
constexpr std::size_t title_max_chars = 100;
constexpr std::size_t job_title_chars = 50;
constexpr std::size_t instructions_max_chars = 4000;
// The most footage checks a run makes: one for every this many seconds of source.
constexpr double broll_seconds_per_check = 10.0;
// The footage checks priced as what to expect: half the most, one for every 20 s of source.
constexpr double broll_seconds_per_typical_check = 20.0;

bool texts_differ(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a != b; }

bool is_regular_path(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::int64_t now_seconds() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The end of a range on the source: the given end, or the duration when that is smaller.
double clamped_end(double end, double duration) { return std::isnan(duration) ? end : std::min(end, duration); }

std::string default_title(std::string_view media_path) {
    auto stem = fs::path(std::string(media_path)).filename().stem().string();
    return fmt::format("AI edit \u2013 {}", base::utf8_lossy(stem));
}

// A name for a new edit of `media_path` that no other edit has: two edits of one recording
// (9:16 and 1:1, say) are otherwise listed under one name. The format tells them apart first,
// then a number.
std::string unused_default_title(AppState& state, std::string_view media_path, std::string_view aspect) {
    std::vector<std::string> taken;
    for (const auto& other : list_autoedits(state.data_dir)) taken.push_back(other.title);
    auto unused = [&](const std::string& title) { return std::find(taken.begin(), taken.end(), title) == taken.end(); };
    auto title = default_title(media_path);
    if (unused(title)) return title;
    auto shaped = fmt::format("{} \u00b7 {}", title, aspect == "source" ? "original format" : aspect);
    if (unused(shaped)) return shaped;
    for (std::size_t n = 2;; ++n) {
        auto numbered = fmt::format("{} ({})", shaped, n);
        if (unused(numbered)) return numbered;
    }
}

Result<std::string> project_text(const AutoEdit& project) {
    auto text = serialize_autoedit(project);
    if (!text) return fail(AppError::json(text.error().message()));
    return std::move(*text);
}

// The stored project, settled when its run ended unseen.
Result<AutoEdit> load_settled(AppState& state, std::string_view id) {
    auto project = TRY(load_autoedit(state.data_dir, id));
    settle_ended_run(state, project);
    return project;
}

// Whether the stored output may be shown to the page: a regular file inside the project's own
// folder or inside the "renders" folder of the project's production.
bool output_path_allowed(AppState& state, const AutoEdit& project, const fs::path& output) {
    if (!is_regular_path(output)) return false;
    if (auto dir = autoedit_dir(state.data_dir, project.id); dir && projects::lies_inside(output, *dir)) return true;
    if (project.production_id && base::is_uuid(*project.production_id)) {
        auto renders = production::production_dir(state.data_dir, *project.production_id) / "renders";
        if (projects::lies_inside(output, renders)) return true;
    }
    return false;
}

// Whether the stored source may be shown to the page: any place the output may lie, or else a
// file the media library would take from the user (an absolute path to a regular file of a
// video or sound type). The recording lies wherever the user keeps it, so no folder can hold it.
bool source_path_allowed(AppState& state, const AutoEdit& project, const fs::path& source) {
    return output_path_allowed(state, project, source) || media::validate_media_path(source.string()).has_value();
}

nlohmann::json rounded_usd(double usd) {
    double value = std::round(usd * 1000) / 1000;
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<std::string> validate_autoedit_options(const AutoEditOptions& o) {
    if (o.aspect != "1:1" && o.aspect != "4:5" && o.aspect != "9:16" && o.aspect != "16:9" && o.aspect != "source")
        return fmt::format("Unknown aspect ratio: {}", o.aspect);
    if (o.style != "auto" && !find_edit_style(o.style)) return fmt::format("Unknown edit style: {}", o.style);
    if (o.background != "keep" && o.background != "blur" && o.background != "remove" && o.background != "replace")
        return fmt::format("Unknown background option: {}", o.background);
    if (o.target_sec && !(*o.target_sec >= 5 && *o.target_sec <= 3600)) return "Target length must be 5 s to 60 min.";
    if (o.instructions && base::scalar_count(*o.instructions) > instructions_max_chars)
        return "Instructions are too long (max 4000 characters).";
    return std::nullopt;
}

Result<AutoEdit> create_autoedit_project(AppState& state, std::string_view media_path, const AutoEditOptions& options,
                                         const std::optional<SourceRange>& range,
                                         const std::optional<std::string>& title,
                                         const std::optional<ClipFacts>& clip) {
    if (auto broken = validate_autoedit_options(options)) return fail(AppError::invalid(*broken));
    auto source = TRY(probe_autoedit_source(state, media_path));
    std::optional<SourceRange> stored_range;
    if (range) {
        double start = std::max(range->start, 0.0);
        double end = clamped_end(range->end, source.duration);
        if (!(end - start >= 1.0))
            return fail(AppError::invalid("The selected part of the video is shorter than 1 second."));
        stored_range = SourceRange{start, end};
    }
    std::string chosen_title;
    if (title) chosen_title = std::string(base::first_scalars(base::trim(*title), title_max_chars));
    if (chosen_title.empty()) chosen_title = unused_default_title(state, media_path, options.aspect);

    AutoEdit project;
    project.id = base::new_uuid();
    project.title = std::move(chosen_title);
    project.created_at = now_seconds();
    project.source = std::move(source);
    project.range = stored_range;
    project.options = options;
    project.stage = "ingest";
    project.status = "idle";
    project.stages = init_autoedit_stages();
    project.cost_usd = 0;
    project.clip = clip;
    TRY(save_autoedit(state.data_dir, nullptr, project));
    return project;
}

CostEstimate estimate_autoedit_cost(double duration_sec, const AutoEditOptions& options,
                                    const std::optional<SourceRange>& range, const CostBasis& basis) {
    double d = duration_sec;
    if (range) d = std::max(0.0, clamped_end(range->end, duration_sec) - std::max(range->start, 0.0));
    if (!basis.signed_in || !(basis.credit_usd > 0) || !std::isfinite(d)) return {0, 0};
    // The service charges each job in whole credits, at least one.
    auto charged = [&](double usd) {
        return std::max(1.0, std::ceil(usd / basis.credit_usd - 1e-9)) * basis.credit_usd;
    };
    double transcription = 0;
    for (const auto& chunk : plan_transcribe_chunks(d)) transcription += charged(0.22 * chunk.length / 3600);
    const double words = 150 * d / 60;
    const double plan = charged(((3 * words + 1500) * 10 + (12 * words + 7000) * 2) / 1'000'000);
    // A text call of the fixed size: the music choice, or the look at one cue's footage.
    const double short_call = charged((1500 * 10 + 7000 * 2) / 1'000'000.0);
    const double music = options.music ? short_call : 0.0;
    auto checks = [&](double seconds_per_check) {
        return options.broll ? short_call * std::ceil(d / seconds_per_check) : 0.0;
    };
    // The plan's prompt grows with the transcript and its answer may be short: at the low end
    // the call is priced at its fixed part, the instructions and the least answer; the margin
    // of the transcript's words is kept on the calls that are always made.
    const double always = transcription + plan;
    const double usd_min = 0.7 * (transcription + short_call);
    const double usd_expected = always + music + checks(broll_seconds_per_typical_check);
    const double usd_max = 1.3 * always + music + checks(broll_seconds_per_check);
    auto to_tenth_cent = [](double usd) { return std::round(usd * 1000) / 1000; };
    return {to_tenth_cent(usd_min), to_tenth_cent(usd_max), to_tenth_cent(usd_expected)};
}

std::optional<std::string_view> stale_step_for_options(const AutoEditOptions& a, const AutoEditOptions& b) {
    // Every changed group counts and the earliest of their steps wins (the table is in step
    // order): changing the language together with the speech clean-up must redo the clean-up too.
    bool target_differs = a.target_sec.has_value() != b.target_sec.has_value() ||
                          (a.target_sec && b.target_sec && *a.target_sec != *b.target_sec);
    bool plan_differs = a.style != b.style || target_differs || texts_differ(a.instructions, b.instructions) ||
                        a.aspect != b.aspect || a.graphics != b.graphics || a.broll != b.broll || a.sfx != b.sfx ||
                        a.music != b.music;
    std::optional<std::string_view> earliest;
    auto consider = [&](bool changed, std::string_view step) {
        if (!changed) return;
        if (!earliest || *autoedit_step_index(step) < *autoedit_step_index(*earliest)) earliest = step;
    };
    consider(texts_differ(a.language, b.language), "transcribe");
    consider(a.clean_audio != b.clean_audio, "clean_audio");
    consider(plan_differs, "plan");
    consider(a.captions != b.captions, "build");
    return earliest;
}

bool settle_ended_run(AppState& state, AutoEdit& project) {
    if (project.status != "running" || !project.job_id) return false;
    auto job = jobs::get_job(state, *project.job_id);
    if (job && jobs::is_active(job->status)) return false;
    if (!job && job.error().kind() != ErrorKind::NotFound) return false;
    // The job has ended, and it makes no save after that; a fresh read holds its last word.
    auto fresh = load_autoedit(state.data_dir, project.id);
    if (!fresh) return false;
    project = std::move(*fresh);
    if (project.status != "running" || !project.job_id || (job && project.job_id != job->id)) return true;

    const bool cancelled = job && job->status == jobs::JobStatus::cancelled;
    const std::string text = cancelled ? std::string(cancelled_by_user_message) : std::string(interrupted_message);
    auto now = base::now_rfc3339();
    for (auto& entry : project.stages) {
        if (entry.status != "running") continue;
        if (cancelled) {
            entry.status = "pending";
        } else {
            entry.status = "failed";
            entry.error = text;
            entry.finished_at = now;
        }
    }
    project.status = cancelled ? "idle" : "error";
    project.error = text;
    project.job_id.reset();
    if (auto saved = save_autoedit(state.data_dir, nullptr, project); !saved)
        log::warn(commands_log_target, "saving a settled AI edit failed: {}", saved.error().display());
    return true;
}

Result<std::string> start_autoedit_run(AppState& state, EventSink* events, std::string_view id,
                                       const std::optional<std::string>& from_stage) {
    auto project = TRY(load_settled(state, id));
    if (project.status == "running") return fail(AppError::invalid(std::string(already_running_message)));
    if (from_stage && !autoedit_step_index(*from_stage))
        return fail(AppError::invalid(fmt::format("Unknown step {}", *from_stage)));
    auto title = fmt::format("AI edit: {}", base::first_scalars(project.title, job_title_chars));
    nlohmann::json params = {{"id", project.id},
                             {"fromStage", from_stage ? nlohmann::json(*from_stage) : nlohmann::json(nullptr)}};
    // The row comes first and the queue last: a worker that started before the save below would
    // have its first saves overwritten by it.
    auto job = TRY(jobs::create_unqueued_job(state, autoedit_job_kind, title, std::nullopt, std::nullopt, params));
    project.status = "running";
    project.error.reset();
    project.job_id = job.id;
    if (auto saved = save_autoedit(state.data_dir, events, project); !saved) {
        (void)jobs::cancel_queued_job(state, job.id);
        return fail(saved.error());
    }
    jobs::enqueue_job_id(state.job_queue, job.id);
    return job.id;
}

void register_autoedit_commands() {
    register_record_reader("AutoEditOptions", parse_autoedit_options);
    register_record_reader("SourceRange", parse_source_range);

    register_command("autoedit_create", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        const auto* given = a.optional_record<AutoEditOptions>("options");
        auto options = given ? *given : default_autoedit_options();
        const auto* range = a.optional_record<SourceRange>("range");
        auto project =
            TRY(create_autoedit_project(*state, a.text("mediaPath"), options,
                                        range ? std::optional(*range) : std::nullopt, a.optional_text("title")));
        media::allow_in_asset_scope(fs::path(a.text("mediaPath")));
        return project_text(project);
    });
    register_command("autoedit_get", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto project = TRY(load_settled(*state, a.text("id")));
        // The edit view plays the recording; after a restart only the edit still names it. The
        // stored paths are only as trustworthy as the file they were read from.
        const fs::path source(project.source.path);
        if (source_path_allowed(*state, project, source))
            media::allow_in_asset_scope(source);
        else
            log::warn(commands_log_target, "not opening an AI edit source that is no media file: {}",
                      project.source.path);
        if (project.output_path) {
            fs::path output(*project.output_path);
            if (output_path_allowed(*state, project, output))
                media::allow_in_asset_scope(output);
            else
                log::warn(commands_log_target, "not opening an AI edit output outside its folders: {}",
                          *project.output_path);
        }
        if (auto dir = autoedit_dir(state->data_dir, project.id)) {
            auto thumb = *dir / "thumb.jpg";
            if (is_regular_path(thumb)) media::allow_in_asset_scope(thumb);
        }
        return project_text(project);
    });
    register_command("autoedit_list", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        std::string out = "[";
        for (auto& project : list_autoedits(state->data_dir)) {
            settle_ended_run(*state, project);
            auto item = autoedit_list_item(state->data_dir, project);
            // A run that waits for a worker is told apart from one that works, as on its own page.
            if (project.status == "running" && project.job_id)
                if (auto job = jobs::get_job(*state, *project.job_id); job && jobs::is_active(job->status))
                    item.job_status = std::string(jobs::job_status_text(job->status));
            if (item.thumbnail_path) media::allow_in_asset_scope(fs::path(*item.thumbnail_path));
            auto text = serialize_list_item(item);
            if (!text) continue;
            if (out.size() > 1) out += ',';
            out += *text;
        }
        return out + "]";
    });
    register_command("autoedit_delete", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto project = TRY(load_settled(*state, a.text("id")));
        if (project.status == "running") return fail(AppError::invalid("AI edit is running \u2013 cancel it first."));
        auto dir = TRY(autoedit_dir(state->data_dir, project.id));
        std::error_code ec;
        auto status = fs::symlink_status(dir, ec);
        if (!ec && fs::is_directory(status) && projects::lies_inside(dir, state->data_dir / "autoedit")) {
            fs::remove_all(dir, ec);
            if (ec) return fail(AppError::io(ec));
        }
        return std::string("null");
    });
    register_command("autoedit_styles", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return autoedit_style_list().dump();
    });
    register_command("autoedit_estimate", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        const auto* given = a.optional_record<AutoEditOptions>("options");
        auto options = given ? *given : default_autoedit_options();
        const auto* range = a.optional_record<SourceRange>("range");
        auto source = TRY(probe_autoedit_source(*state, a.text("mediaPath")));
        auto session = cloud::cloud_session();
        CostBasis basis;
        basis.signed_in = session->is_signed_in();
        if (basis.signed_in) basis.credit_usd = cloud::credit_value_usd(*session);
        auto estimate =
            estimate_autoedit_cost(source.duration, options, range ? std::optional(*range) : std::nullopt, basis);
        nlohmann::json reply = {{"usdExpected", rounded_usd(estimate.usd_expected)},
                                {"usdMax", rounded_usd(estimate.usd_max)},
                                {"usdMin", rounded_usd(estimate.usd_min)}};
        return reply.dump();
    });
    register_command(
        "autoedit_update_options", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
            auto* state = TRY(state_of(c));
            const auto& options = a.record<AutoEditOptions>("options");
            if (auto broken = validate_autoedit_options(options)) return fail(AppError::invalid(*broken));
            auto project = TRY(load_settled(*state, a.text("id")));
            if (project.status == "running")
                return fail(
                    AppError::invalid("AI edit is running \u2013 you can change the settings once it finishes."));
            auto stale_from = stale_step_for_options(project.options, options);
            project.options = options;
            if (stale_from) mark_steps_stale_from(project, *stale_from);
            TRY(save_autoedit(state->data_dir, c.events, project));
            return project_text(project);
        });
    register_command("autoedit_run", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto job_id = TRY(start_autoedit_run(*state, c.events, a.text("id"), a.optional_text("fromStage")));
        return nlohmann::json(job_id).dump();
    });
}

void install() {
    register_setup_hook(SetupStage::recover_autoedits, "autoedits: recover interrupted AI edits",
                        [](AppState& state) { recover_interrupted_autoedits(state.data_dir); });
    register_setup_hook(SetupStage::job_handlers, "autoedits: job handler",
                        [](AppState& state) { register_autoedit_job_handler(state.job_queue); });
}

}  // namespace qb::autoedit
