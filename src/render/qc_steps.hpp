// The steps of the quality check, each appending its check names and findings to the report in
// the order the check runs them. The measuring steps start ffmpeg; the reading and judging steps
// are pure, so their rules can be tested on texts and numbers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "production/qc_report.hpp"
#include "profiles/timing.hpp"
#include "render/quality_check.hpp"
#include "timeline/timeline.hpp"

namespace qb::render::qc {

using production::QcReport;

// A finding about the whole video: no time span and no scene.
production::QcIssue whole_video_issue(std::string_view code, std::string_view severity, std::string message,
                                      std::string_view suggestion);

// The index of the scene that scene_at names for `t`.
std::optional<std::size_t> scene_index_at(const timeline::Timeline& timeline, double t);

// ---------------------------------------------------------------------------------------------
// The rendered file

// What the check takes from ffprobe's report.
struct ProbeFacts {
    bool has_video = false;
    bool has_audio = false;
    std::uint32_t width = 0;  // of the first video stream; 0 without a usable value
    std::uint32_t height = 0;
    double duration_sec = 0;  // the container's; 0 when it gave none
};

// Reads the facts from ffprobe's JSON; missing or ill-typed keys give the defaults.
ProbeFacts read_probe_facts(const nlohmann::json& report);

// The stream, aspect-ratio and length checks made from the probe alone.
void check_streams(const ProbeFacts& facts, const timeline::Timeline& timeline, QcReport& report);

// The shortest black stretch the check reports, and the longest a picture may hold still before
// it counts as frozen (the detectors' "d").
inline constexpr double shortest_black_sec = 0.15;
inline constexpr double shortest_freeze_sec = 1.6;
// The black and frozen picture detectors as a filter chain: with the check's shortest lengths,
// or reporting every stretch however short (for pieces of a video that are judged together).
std::string picture_detectors(bool every_stretch);

// The one filter graph that measures black and frozen picture, loudness, true peak and silence;
// each branch only for a stream the file has.
std::string analysis_graph(bool video, bool audio);
// ffmpeg's arguments for the analysis pass over `video` (after the runner's own).
std::vector<std::string> analysis_args(const std::filesystem::path& video, bool has_video, bool has_audio);

// The detectors' log of the joined file between two times (seconds).
using WindowPass = std::function<Result<std::string>(double start, double end)>;
// The black and frozen stretches of a final from what was read of its pieces (each must have
// been read), as lines of the analysis pass's log: a stretch clear of the joins as its piece
// showed it, and those that reach a join as `measure_window` finds them around it.
Result<std::string> picture_log_of_pieces(const QcFinalPieces& pieces, const WindowPass& measure_window);
// ffmpeg's arguments for the black and frozen picture detectors over `video` from `start` to
// `end`, the times in the log those of the file.
std::vector<std::string> window_analysis_args(const std::filesystem::path& video, double start, double end);

// The lines of ffmpeg's log, split at "\n" with a trailing "\r" removed.
std::vector<std::string_view> log_lines(std::string_view text);

// Reads the analysis pass's log: black and frozen picture (with video), loudness, true peak and
// silence (with audio), adding the check names and findings.
void read_analysis_log(std::string_view log, const ProbeFacts& facts, const timeline::Timeline& timeline,
                       QcReport& report);

// The integrated loudness and true peak in the summary of an analysis log: from the first
// "Summary:" on, the last "I:" and the last "Peak:" line decide (ffmpeg 5.1 prints an early,
// empty summary under -filter_complex).
struct LoudnessReading {
    std::optional<double> integrated_lufs;
    std::optional<double> true_peak_db;
};
LoudnessReading read_loudness_summary(std::string_view log);

// Whether a scene shows a still picture: no video layer, and every layer's camera holds still
// (a static motion, or a move whose ends are equal, and no camera path whose keys differ).
bool is_still_scene(const timeline::Scene& scene);

// ---------------------------------------------------------------------------------------------
// The timeline and its stems

// Music under the narration: the voice and music levels measured from their files.
void check_music_voice_balance(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline, QcReport& report);
// The judgement on measured levels: a finding when the music sits less than 9 dB under the
// voice, counting the 7 dB the mix takes off the music.
void judge_music_voice_balance(const std::vector<double>& voice, const std::vector<double>& music, QcReport& report);

// Ambience under the first four voice clips, each ambience file measured once.
void check_ambience_level(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline, QcReport& report);
void judge_ambience_level(const std::vector<double>& voice, const std::vector<double>& ambience, QcReport& report);

// Still scenes longer than 6 s without graphics.
void check_long_static_shots(const timeline::Timeline& timeline, QcReport& report);

// The caption track's height, overlaps, end and reading speed.
void check_captions(const timeline::Timeline& timeline, QcReport& report);

// The pacing check's messages as timing findings.
void check_timing(const timeline::Timeline& timeline, const profiles::MotionComponentRules& components,
                  QcReport& report);
// One pacing message as a finding: its scene from the label before " (", its start from the
// parentheses (else the labelled scene's start).
production::QcIssue timing_finding(const std::string& message, const timeline::Timeline& timeline);

// Sounds other than the voice that stop while still loud and without a fade.
void check_audio_cuts(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline, QcReport& report);
// The fade-out a clip ends with: its own, and for effects at least the mix's automatic fade.
double effective_fade_out(const timeline::AudioClip& clip);
// Whether the end of a clip is measured: any kind but the voice, longer than 0.1 s, with an
// effective fade-out under 0.1 s.
bool needs_cut_probe(const timeline::AudioClip& clip);
// The judgement on the loudest sample of a clip's last 40 ms (dB, before the clip's gain).
void judge_audio_cut(const timeline::AudioClip& clip, double max_volume_db, const timeline::Timeline& timeline,
                     QcReport& report);

// ---------------------------------------------------------------------------------------------
// Flashes and dips

// The decoded frame of the flash check: 36 x 64 RGB.
inline constexpr std::uint32_t flash_frame_width = 36;
inline constexpr std::uint32_t flash_frame_height = 64;
inline constexpr std::size_t flash_frame_bytes = std::size_t{flash_frame_width} * flash_frame_height * 3;

// A span in which the timeline itself changes the picture abruptly.
struct TimeWindow {
    double start = 0;
    double end = 0;
};

// A dip whose darkest frame has a mean under this is a dip to black; above it the picture only
// dims.
inline constexpr double near_black_mean = 16.0;

// Where a short change comes from, as the timeline and the source pictures it names tell.
enum class FlashOrigin {
    unknown,  // nothing to compare with: judged by the output's frames alone
    studio,   // the timeline names a steady, lit picture there: the render made the change
    edit,     // the timeline itself changes the picture there (another layer or scene)
    source,   // the source picture the timeline names changes the same way
    design,   // a transition, camera move or overlay's animation, and the frames lie between
};

// A short change the timeline does not explain by a window.
struct FlashCandidate {
    double start = 0;
    double end = 0;
    std::size_t frames = 0;
    bool dip = false;      // a dip, else a flash
    double darkest = 0;    // a dip's darkest frame mean
    double dimmed_to = 0;  // a dip's darkest frame mean over the lit frame's before it
    FlashOrigin origin = FlashOrigin::unknown;
    std::size_t first_frame = 0;  // the frame the change starts at, and the one it ends at
    std::size_t end_frame = 0;
};

// One output frame's picture as the timeline names it: which layer shows it ("" when no layer
// fills the frame) and the source picture under it decoded like the output's frames; no pixels
// without a layer or when it could not be read.
struct NamedPicture {
    std::string layer;
    std::optional<std::string> pixels;
};
// The named pictures of output frames first .. first + count - 1.
using NamedPictures = std::function<std::vector<NamedPicture>(std::size_t first, std::size_t count)>;

// The named pictures of a timeline, read from its source files with ffmpeg while the two live;
// each still picture is read once.
NamedPictures timeline_pictures(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline);

// How much of the change from `before` through `now` to `after` does not lie on the way from
// `before` to `after`: 0 for a blend of the two, near 1 for other content and back.
double off_the_way_share(std::string_view before, std::string_view now, std::string_view after);

// Whether the timeline animates the picture between `start` and `end` seconds: a transition, a
// layer's camera move or entrance, an overlay graphic on screen.
bool timeline_animates(const timeline::Timeline& timeline, double start, double end);

// Sets each candidate's origin from the frames around it and the pictures the timeline names.
void judge_flash_candidates(std::vector<FlashCandidate>& candidates, const std::vector<std::string_view>& frames,
                            const timeline::Timeline& timeline, const NamedPictures& pictures);

// The transitions, effects and black scenes of the timeline as time windows.
std::vector<TimeWindow> expected_change_windows(const timeline::Timeline& timeline);
// diff[0] = 0, then the mean absolute change of the mean-free bytes from one frame to the next.
std::vector<double> frame_differences(const std::vector<std::string_view>& frames, const std::vector<double>& means);
// The flashes and dips of the frames at `fps` outside the windows, sorted by start.
std::vector<FlashCandidate> find_flash_candidates(const std::vector<std::string_view>& frames, std::uint32_t fps,
                                                  const std::vector<TimeWindow>& windows);
// Decodes the video small and adds "flash" and the findings when at least three frames decode,
// each change judged against the source pictures the timeline names around it; the decoding
// may take `limit`.
void check_flashes(const QcFfmpeg& ffmpeg, const std::filesystem::path& video, const timeline::Timeline& timeline,
                   QcReport& report, std::chrono::milliseconds limit = ffmpeg::short_run_limit);
// The filter that decodes the flash check's frames from the video's picture.
std::string flash_decode_filter();
// The flash check on frames decoded with flash_decode_filter, one after the other as rawvideo
// bytes: what check_flashes does once the video is decoded.
void check_flash_frames(const QcFfmpeg& ffmpeg, std::string_view bytes, const timeline::Timeline& timeline,
                        QcReport& report);
// The findings of candidates, in order: none for a change of the design's or the source's own,
// "Dip to black" only under the near-black mean, a single frame of other content serious unless
// the timeline itself changes the picture there.
void add_flash_findings(const std::vector<FlashCandidate>& candidates, const timeline::Timeline& timeline,
                        QcReport& report);

}  // namespace qb::render::qc
