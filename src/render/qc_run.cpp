// The quality check: probe, the analysis pass, the timeline and stem checks, the flash check, the
// report. The checks that read only the timeline and its stems need nothing of the video, and the
// flash check's pass over the picture needs nothing of the analysis pass: each runs on a thread
// of its own beside the analysis pass, and the report lists every check in the same order
// whichever finishes first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"

namespace qb::render {

std::chrono::milliseconds qc_pass_limit(double duration_sec) {
    const double seconds = std::isfinite(duration_sec) && duration_sec > 0 ? duration_sec : 0.0;
    return std::chrono::seconds(120) + std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 4000.0));
}

Result<production::QcReport> run_quality_check(const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& ffprobe,
                                               const std::filesystem::path& video_path,
                                               const timeline::Timeline& timeline,
                                               const profiles::MotionComponentRules& components,
                                               const ffmpeg::CancelQuery& cancelled) {
    auto check_cancel = [&]() -> Status {
        if (cancelled && cancelled()) return fail(AppError::cancelled());
        return {};
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(video_path, ec))
        return fail(AppError::not_found("Video to check does not exist: " + video_path.string()));
    // The analysis pass runs in the video's folder, so a relative path must not resolve twice.
    auto video = std::filesystem::absolute(video_path, ec);
    if (ec) video = video_path;

    auto probe = TRY(platform::run_process({.argv = {ffprobe.string(), "-v", "error", "-print_format", "json",
                                                     "-show_format", "-show_streams", video.string()}},
                                           ffmpeg::short_run_limit));
    if (probe.exit.timed_out) return fail(AppError::tool("ffprobe: it did not answer within two minutes."));
    auto probe_report = json::read_text<nlohmann::json>(probe.stdout_text);
    if (!probe_report) return fail(AppError::tool("ffprobe: " + probe_report.error().text()));
    const auto facts = qc::read_probe_facts(*probe_report);
    const auto pass_limit = qc_pass_limit(facts.duration_sec);
    TRY(check_cancel());

    production::QcReport report;
    qc::check_streams(facts, timeline, report);

    // The timeline and its stems, beside the passes over the video. The cancel query is one the
    // caller may ask from any thread. An analysis pass that fails stops the threads' runs too, and
    // the futures' destructors wait for them, as they share this procedure's references.
    std::atomic<bool> abandoned{false};
    const ffmpeg::CancelQuery stop = [&] { return abandoned.load() || (cancelled && cancelled()); };
    auto stems = std::async(std::launch::async, [&] {
        production::QcReport part;
        const QcFfmpeg measure(ffmpeg, stop);
        qc::check_music_voice_balance(measure, timeline, part);
        if (stop()) return part;
        qc::check_ambience_level(measure, timeline, part);
        if (stop()) return part;
        qc::check_long_static_shots(timeline, part);
        qc::check_captions(timeline, part);
        qc::check_timing(timeline, components, part);
        qc::check_audio_cuts(measure, timeline, part);
        return part;
    });
    // A final made in pieces whose every piece was read as it was done: the picture is judged
    // from the pieces, and of the joined file only its sound and the stretches around the joins
    // are read. Otherwise the whole file is read.
    auto pieces = facts.has_video ? remembered_final_pieces(video) : nullptr;
    if (pieces &&
        (pieces->pieces.empty() || !std::all_of(pieces->pieces.begin(), pieces->pieces.end(), [](const auto& p) {
             return p.reading && p.reading->pictures.size() == p.frames * qc::flash_frame_bytes;
         }))) {
        log::info(qc_log_target, "QC of {}: a piece of the final was not read – the whole file is read",
                  video.string());
        pieces = nullptr;
    }
    // The flash check's own pass over the picture, beside the analysis pass.
    auto flashes = std::async(std::launch::async, [&] {
        production::QcReport part;
        if (pieces) {
            std::string frames;
            for (const auto& piece : pieces->pieces) frames += piece.reading->pictures;
            qc::check_flash_frames(QcFfmpeg(ffmpeg, stop), frames, timeline, part);
        } else if (facts.has_video) {
            qc::check_flashes(QcFfmpeg(ffmpeg, stop), video, timeline, part, pass_limit);
        }
        return part;
    });
    struct Abandon {
        std::atomic<bool>& flag;
        ~Abandon() { flag = true; }
    } abandon_on_return{abandoned};

    // A file without a picture has nothing for the picture branch to read, and ffmpeg would
    // refuse the whole graph; without either stream there is nothing to measure at all.
    auto folder = video.parent_path();
    if (folder.empty()) folder = ".";
    if (pieces) {
        log::info(qc_log_target, "QC of {}: the picture judged from its {} pieces", video.string(),
                  pieces->pieces.size());
        const qc::WindowPass around = [&](double start, double end) {
            return ffmpeg::run_ffmpeg_capture(ffmpeg, folder, qc::window_analysis_args(video, start, end), pass_limit,
                                              cancelled);
        };
        // The sound beside the windows around the joins.
        auto sound = std::async(std::launch::async, [&]() -> Result<std::string> {
            if (!facts.has_audio) return std::string();
            return ffmpeg::run_ffmpeg_capture(ffmpeg, folder, qc::analysis_args(video, false, true), pass_limit, stop);
        });
        auto picture = qc::picture_log_of_pieces(*pieces, around);
        if (!picture) abandoned = true;
        auto heard = sound.get();
        auto log = TRY(std::move(picture));
        log += TRY(std::move(heard));
        qc::read_analysis_log(log, facts, timeline, report);
    } else if (facts.has_video || facts.has_audio) {
        auto log = TRY(ffmpeg::run_ffmpeg_capture(
            ffmpeg, folder, qc::analysis_args(video, facts.has_video, facts.has_audio), pass_limit, cancelled));
        qc::read_analysis_log(log, facts, timeline, report);
    }
    auto part = stems.get();
    auto flashed = flashes.get();
    TRY(check_cancel());
    for (auto* from : {&part, &flashed}) {
        report.checks_run.insert(report.checks_run.end(), from->checks_run.begin(), from->checks_run.end());
        report.issues.insert(report.issues.end(), from->issues.begin(), from->issues.end());
    }

    report.duration_sec = facts.duration_sec;
    report.width = facts.width;
    report.height = facts.height;
    log::info(qc_log_target, "QC of {}: {} checks, {} findings, {} errors", video.string(), report.checks_run.size(),
              report.issues.size(), production::count_qc_errors(report.issues));
    return report;
}

}  // namespace qb::render
