// The callbacks long operations of other subsystems receive, each holding a copy of the job's
// context, and the run's quality profile.
#include "pipeline/pipeline.hpp"

#include <algorithm>

#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::pipeline {

InfoLog job_info_logger(const jobs::JobContext& job) {
    return [job](std::string_view text) { jobs::append_job_log(job, "info", text); };
}

InfoLog job_warn_logger(const jobs::JobContext& job) {
    return [job](std::string_view text) { jobs::append_job_log(job, "warn", text); };
}

CancelCheck job_cancel_requested(const jobs::JobContext& job) {
    return [job] { return job.cancel_requested(); };
}

ProgressReport scaled_progress_reporter(const jobs::JobContext& job, double from, double to) {
    return [job, from, to](double fraction, std::string_view message) {
        jobs::set_job_progress(job, from + (to - from) * fraction, message);
    };
}

settings::AppSettings run_quality_profile(const StageContext& ctx) {
    // The pinned read is the fresh one with developer mode off and the built-in cloud address.
    auto profile = styles::resolve_quality_profile(settings::load_settings_pinned(app_state_of(ctx.job)),
                                                   ctx.production.settings.quality);
    if (ctx.ai_clip_cap && profile.quality_profile)
        profile.quality_profile->max_ai_clips =
            std::min<std::uint64_t>(profile.quality_profile->max_ai_clips, *ctx.ai_clip_cap);
    return profile;
}

}  // namespace qb::pipeline
