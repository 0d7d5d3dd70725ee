// The quality check as one sequential procedure: probe, the analysis pass, the timeline and
// stem checks, the flash check, the report. Its child processes run one after the other.
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"

namespace qb::render {

Result<production::QcReport> run_quality_check(const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& ffprobe,
                                               const std::filesystem::path& video_path,
                                               const timeline::Timeline& timeline,
                                               const profiles::MotionComponentRules& components) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(video_path, ec))
        return fail(AppError::not_found("Video to check does not exist: " + video_path.string()));
    // The analysis pass runs in the video's folder, so a relative path must not resolve twice.
    auto video = std::filesystem::absolute(video_path, ec);
    if (ec) video = video_path;

    auto probe = TRY(platform::run_process({.argv = {ffprobe.string(), "-v", "error", "-print_format", "json",
                                                     "-show_format", "-show_streams", video.string()}}));
    auto probe_report = json::read_text<nlohmann::json>(probe.stdout_text);
    if (!probe_report) return fail(AppError::tool("ffprobe: " + probe_report.error().text()));
    const auto facts = qc::read_probe_facts(*probe_report);

    production::QcReport report;
    qc::check_streams(facts, timeline, report);

    // A file without a picture has nothing for the picture branch to read, and ffmpeg would
    // refuse the whole graph; without either stream there is nothing to measure at all.
    if (facts.has_video || facts.has_audio) {
        auto folder = video.parent_path();
        if (folder.empty()) folder = ".";
        auto log =
            TRY(ffmpeg::run_ffmpeg_capture(ffmpeg, folder, qc::analysis_args(video, facts.has_video, facts.has_audio)));
        qc::read_analysis_log(log, facts, timeline, report);
    }

    qc::check_music_voice_balance(ffmpeg, timeline, report);
    qc::check_ambience_level(ffmpeg, timeline, report);
    qc::check_long_static_shots(timeline, report);
    qc::check_captions(timeline, report);
    qc::check_timing(timeline, components, report);
    qc::check_audio_cuts(ffmpeg, timeline, report);
    if (facts.has_video) qc::check_flashes(ffmpeg, video, timeline, report);

    report.duration_sec = facts.duration_sec;
    report.width = facts.width;
    report.height = facts.height;
    log::info(qc_log_target, "QC of {}: {} checks, {} findings, {} errors", video.string(), report.checks_run.size(),
              report.issues.size(), production::count_qc_errors(report.issues));
    return report;
}

}  // namespace qb::render
