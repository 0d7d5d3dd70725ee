#include "clipper/commands.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/ingest.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "clipper/source.hpp"
#include "clipper/store.hpp"
#include "commands/commands.hpp"
#include "jobs/jobs.hpp"
#include "media/media.hpp"
#include "state/app_state.hpp"

namespace qb::clipper {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t clipper_instructions_max_chars = 2000;
constexpr double longest_source_sec = 14'400;
// The probe's refusals of a silent video and of a file without a picture, in the AI edit's words,
// and the same in the Clipper's.
constexpr std::string_view probe_no_audio_text = "The video has no audio track \u2013 AI edit cuts by speech.";
constexpr std::string_view clipper_no_audio_text = "The video has no audio track \u2013 clips are found by speech.";
constexpr std::string_view probe_no_picture_text = "The file has no picture \u2013 AI edit needs a video.";
constexpr std::string_view clipper_no_picture_text = "The file has no picture \u2013 Clipper needs a video.";

std::int64_t now_unix_seconds() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

std::string title_from_path(std::string_view media_path) {
    auto stem = base::utf8_lossy(fs::path(std::string(media_path)).stem().string());
    return stem.empty() ? std::string("Duvir") : stem;
}

Result<std::string> clipper_project_text(const ClipperProject& project) {
    auto text = serialize_clipper_project(project);
    if (!text) return fail(AppError::json(text.error().message()));
    return std::move(*text);
}

}  // namespace

ClipperOptions default_clipper_options() { return ClipperOptions{}; }

std::optional<std::string> validate_clipper_options(const ClipperOptions& o) {
    if (o.count < 1 || o.count > 30) return "Number of clips must be 1 to 30.";
    if (!(o.min_sec >= 5 && o.min_sec <= 300) || !(o.max_sec >= 10 && o.max_sec <= 600))
        return "Clip length must be 5 s to 10 min.";
    if (!(o.max_sec >= o.min_sec + 5)) return "Maximum length must be at least 5 s longer than the minimum.";
    if (o.aspect != "9:16" && o.aspect != "16:9" && o.aspect != "1:1" && o.aspect != "4:5" && o.aspect != "source")
        return fmt::format("Unknown aspect ratio: {}", o.aspect);
    if (o.instructions && base::scalar_count(*o.instructions) > clipper_instructions_max_chars)
        return "Instructions are too long (max 2000 characters).";
    return std::nullopt;
}

Result<ClipperProject> create_clipper_project(AppState& state, EventSink* events, std::string_view media_path,
                                              const ClipperOptions& options) {
    if (auto broken = validate_clipper_options(options)) return fail(AppError::invalid(*broken));
    if (!is_existing_file(fs::path(std::string(media_path))))
        return fail(AppError::invalid("The video file does not exist."));
    auto source = autoedit::probe_autoedit_source(state, media_path);
    if (!source) {
        if (source.error().kind() == ErrorKind::Invalid && source.error().message() == probe_no_audio_text)
            return fail(AppError::invalid(std::string(clipper_no_audio_text)));
        if (source.error().kind() == ErrorKind::Invalid && source.error().message() == probe_no_picture_text)
            return fail(AppError::invalid(std::string(clipper_no_picture_text)));
        return fail(source.error());
    }
    if (source->duration < options.min_sec)
        return fail(AppError::invalid(
            fmt::format("The video ({:.0f} s) is shorter than the minimum clip length.", source->duration)));
    if (!(source->duration <= longest_source_sec))
        return fail(AppError::invalid("The video is longer than 4 hours \u2013 please split it into parts."));

    ClipperProject project;
    project.id = base::new_uuid();
    project.title = title_from_path(media_path);
    project.created_at = now_unix_seconds();
    project.source = std::move(*source);
    project.options = options;
    project.status = "idle";
    project.stage = "ingest";
    project.stages = new_clipper_project();
    TRY(save_clipper_project(state, events, project));
    return project;
}

Result<ClipperProject> get_clipper_project(AppState& state, std::string_view id) {
    auto project = TRY(load_clipper_project(state, id));
    reconcile_clipper_status(state, project);
    return project;
}

Result<std::string> start_clipper_run(AppState& state, EventSink* events, std::string_view id) {
    auto project = TRY(get_clipper_project(state, id));
    if (project.status == "running") return fail(AppError::invalid("Clip search is already running."));
    // The row comes first and the queue last: a worker that started before the save below would
    // have its stage saves, or even its finished search, overwritten by the stale copy here.
    auto job = TRY(jobs::create_unqueued_job(state, clipper_job_kind, fmt::format("AI Clipper: {}", project.title),
                                             std::nullopt, std::nullopt, nlohmann::json{{"id", project.id}}));
    project.status = "running";
    project.error.reset();
    project.job_id = job.id;
    // The transcript and the audio are reused; the analysis and the selection are done again.
    for (std::string_view stage : {"analyze", "select"}) {
        auto& entry = set_clipper_stage(project, stage);
        entry.status = "pending";
        entry.summary.reset();
        entry.error.reset();
    }
    if (auto saved = save_clipper_project(state, events, project); !saved) {
        (void)jobs::cancel_queued_job(state, job.id);
        return fail(saved.error());
    }
    jobs::enqueue_job_id(state.job_queue, job.id);
    return job.id;
}

void register_clipper_commands() {
    register_record_reader("ClipperOptions", parse_clipper_options);

    register_command("clipper_create", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        const auto* given = a.optional_record<ClipperOptions>("options");
        auto project = TRY(
            create_clipper_project(*state, c.events, a.text("mediaPath"), given ? *given : default_clipper_options()));
        // The search view plays the clips in place from the recording.
        media::allow_in_asset_scope(std::filesystem::path(project.source.path));
        return clipper_project_text(project);
    });
    register_command("clipper_get", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto project = TRY(get_clipper_project(*state, a.text("id")));
        media::allow_in_asset_scope(std::filesystem::path(project.source.path));
        return clipper_project_text(project);
    });
    register_command("clipper_run", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto job_id = TRY(start_clipper_run(*state, c.events, a.text("id")));
        return nlohmann::json(job_id).dump();
    });
    // Polled every few seconds while a search runs: it reads only each project's record.
    register_command("clipper_list", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        std::string out = "[";
        for (const auto& project : clipper_list(*state)) {
            auto text = serialize_clipper_project(project);
            if (!text) continue;
            if (out.size() > 1) out += ',';
            out += *text;
        }
        return out + "]";
    });
    register_command("clipper_delete", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(clipper_delete(*state, a.text("id")));
        return std::string("null");
    });
    register_clipper_make_command();
}

}  // namespace qb::clipper
