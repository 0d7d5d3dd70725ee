// Hearing a voice before choosing it: the command queues a `voice_preview` job, which speaks a
// short sample into `voice-previews` through the voice cache. Also the module's commands and its
// start-up registrations.
#include "voice/voice.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "commands/commands.hpp"
#include "jobs/jobs.hpp"
#include "media/media.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::voice {

namespace {

// Puts the calling thread's cloud scope back when the job ends.
class ScopeGuard {
public:
    // The previous scope is read in the initialiser, before the body replaces it; the other order
    // would save the new scope.
    explicit ScopeGuard(cloud::CloudCallScope scope) : previous_(cloud::current_cloud_scope()) {
        cloud::set_cloud_scope(std::move(scope));
    }
    ~ScopeGuard() { cloud::set_cloud_scope(previous_); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    std::optional<cloud::CloudCallScope> previous_;
};

// A missing key and a value of another type both give an empty text. The job refuses an empty
// sample text itself, and synthesize_voice refuses an empty voice id because it has no colon.
std::string text_param(const nlohmann::json& params, const char* key) {
    if (!params.is_object()) return {};
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Only queues the work, and only for an id that exactly matches one in the current list. The text
// goes in unchecked; its length is judged when the job runs. No speed is stored, so such a job
// speaks at 1.0.
Result<jobs::Job> preview_voice(AppState& state, std::string_view voice_id, std::string_view text) {
    bool listed = false;
    for (const auto& voice : list_voices()) listed = listed || voice.id == voice_id;
    if (!listed) return fail(AppError::invalid("Unknown voice."));
    nlohmann::json params = {{"voiceId", voice_id}, {"text", text}};
    return jobs::create_job(state, voice_preview_job_kind, fmt::format("Voice sample {}", voice_id), std::nullopt,
                            std::nullopt, params);
}

Result<std::string> preview_sample_text(std::string_view text) {
    auto trimmed = base::trim(text);
    // The length is counted after trimming and in scalar values, not bytes: 400 times "č" is 800
    // bytes in UTF-8 and still passes.
    if (trimmed.empty() || base::scalar_count(trimmed) > max_preview_text_chars)
        return fail(AppError::invalid("Sample text must be 1–400 characters."));
    return std::string(trimmed);
}

// The sample text is checked before the status becomes running, so a bad text ends the job without
// looking up the tools or speaking.
Status run_voice_preview_job(jobs::JobContext& ctx) {
    auto& state = app_state_of(ctx);
    // The scope covers every way out of the job, the refusals included.
    ScopeGuard scope(cloud::CloudCallScope{ctx.job_id, "balanced", std::nullopt});
    const auto params = jobs::read_job_params(ctx);
    const auto voice_id = text_param(params, "voiceId");
    auto text = TRY(preview_sample_text(text_param(params, "text")));
    double speed = 1.0;
    // The number is taken as it is; synthesize_voice holds it to 0.5..2.0 and turns a non-finite
    // one into 1.0.
    if (params.is_object())
        if (auto it = params.find("speed"); it != params.end() && it->is_number()) speed = it->get<double>();

    jobs::set_job_status(state, ctx.job_id, jobs::JobStatus::running);
    jobs::set_job_progress(ctx, std::nullopt, "Synthesizing the voice sample");
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto ffprobe = TRY(settings::ffprobe_path(state));
    VoiceRequest request{voice_id, std::move(text), std::nullopt, speed};
    // The folder doubles as the cache: the same voice, speed and text are answered from it without
    // speaking again.
    auto result = TRY(synthesize_voice(request, state.data_dir / "voice-previews", ffmpeg, ffprobe,
                                       [&](std::string_view line) { jobs::append_job_log(ctx, "info", line); }));
    // Done before the result is stored, so whoever reads the path there finds it already allowed.
    media::allow_in_asset_scope(result.path);
    // JSON has no NaN or infinity, so a duration that is not finite is stored as null.
    nlohmann::json duration = nullptr;
    if (std::isfinite(result.duration_sec)) duration = result.duration_sec;
    jobs::set_job_result(ctx, nlohmann::json{{"path", result.path}, {"durationSec", duration}});
    return {};
}

// The job argument is dropped because run_voice_preview_job reads its parameters through the
// context.
void register_voice_job_handlers(jobs::JobQueue& queue) {
    queue.register_handler(std::string(voice_preview_job_kind),
                           [](jobs::JobContext& ctx, const jobs::Job&) { return run_voice_preview_job(ctx); });
}

void register_voice_commands() {
    register_command("list_voices", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return json::write_compact(list_voices());
    });
    register_command("preview_voice", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto job = TRY(preview_voice(*state, a.text("voiceId"), a.text("text")));
        // The replace handler turns invalid UTF-8 into replacement characters; the default one
        // would throw.
        return jobs::job_to_json(job).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
}

// The data folder has to be set before the first speaking rate is read or recorded: the
// process-wide rate table takes its file path from app_data_dir once and keeps it. The commands
// are not registered here but through register_voice_commands.
void install() {
    register_setup_hook(SetupStage::data_dir_known, "voice: application data folder",
                        [](AppState& state) { set_app_data_dir(state.data_dir); });
    register_setup_hook(SetupStage::job_handlers, "voice: job handlers",
                        [](AppState& state) { register_voice_job_handlers(state.job_queue); });
}

}  // namespace qb::voice
