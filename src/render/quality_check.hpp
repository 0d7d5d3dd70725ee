// The quality check of a rendered video: one sequential procedure that measures the file against
// the timeline it was rendered from (streams, size, length, black and frozen picture, loudness,
// true peak, silence in one analysis pass), judges the timeline and its source audio (music and
// ambience under the voice, still shots, captions, pacing, cut-off sounds) and looks for flashes
// and dips to black frame by frame. Its result is the production's QcReport; its log lines use
// the target qc_log_target.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "production/qc_report.hpp"
#include "profiles/timing.hpp"
#include "timeline/timeline.hpp"

namespace qb::render {

inline constexpr std::string_view qc_log_target = "quillbay_lib::render::qc";

// Checks `video` against `timeline`. Fails with NotFound "Video to check does not exist: <path>"
// when the path names no file, Io when ffprobe cannot start, Tool "ffprobe: <reason>" when its
// report is not JSON, and with the runner's error when the analysis pass fails or outlives
// qc_pass_limit; Cancelled as soon as `cancelled` says so, between steps and inside every run
// of ffmpeg; nothing else (measurements that cannot be made are left out). `components`
// answers the pacing check's questions about motion components. The timeline's and stems' checks
// run on a thread of their own beside the passes over the video: `cancelled` is asked there too.
Result<production::QcReport> run_quality_check(const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                                               const timeline::Timeline& timeline,
                                               const profiles::MotionComponentRules& components,
                                               const ffmpeg::CancelQuery& cancelled = {});

// The finding "asked_length" (a warning) when the video of `video_sec` runs more than 5 % off the
// `asked_sec` the user asked for: "The video runs 35.3 s for the 30 s asked (+18 %)." Nothing
// within the tolerance, and nothing when either length is unknown (0 or less).
std::optional<production::QcIssue> asked_length_issue(double video_sec, double asked_sec);

// The longest a pass of the check over the whole video may take: two minutes and four times the
// video's length, so that media on which ffmpeg hangs never holds the review job for good.
std::chrono::milliseconds qc_pass_limit(double duration_sec);

// The ffmpeg the check's measurements run, with the caller's cancel test. A run on one source
// file may take ffmpeg::short_run_limit; one that is cancelled or overlong measures nothing.
// A bare path converts to one that nothing cancels.
struct QcFfmpeg {
    QcFfmpeg(std::filesystem::path program, ffmpeg::CancelQuery cancel = {})
        : path(std::move(program)), cancelled(std::move(cancel)) {}
    std::filesystem::path path;
    ffmpeg::CancelQuery cancelled;
};

// The component rules of a library whose catalogue holds nothing: every component needs the
// library's floor of 2.5 s, none has a layout hint and none covers the frame.
const profiles::MotionComponentRules& empty_component_catalogue();

// The number after the first `key` in `line`, past any white space: the longest run of ASCII
// digits, "+", "-", "." and "e", read as a decimal; nothing when the key is missing or the run
// is empty or does not read.
std::optional<double> number_after_key(std::string_view line, std::string_view key);

// The id of the last scene that starts at most 1 µs after `t`; nothing before the first start.
std::optional<std::string> scene_at(const timeline::Timeline& timeline, double t);

// ---------------------------------------------------------------------------------------------
// Measures of the source audio

// The integrated loudness of a file's audio in LUFS when it is above -70 (audible); nothing for
// silence and for files ffmpeg cannot measure.
std::optional<double> has_audible_audio(const QcFfmpeg& ffmpeg, const std::filesystem::path& file);

// Clips referred to, in timeline order.
using ClipRefs = std::vector<const timeline::AudioClip*>;
// Loudness per file path, measured at most once per check (an inaudible file is kept as none).
using LoudnessMemo = std::map<std::string, std::optional<double>, std::less<>>;

// For each clip whose file is audible, its loudness plus the clip's volumeDb, in order.
std::vector<double> audible_loudness_list(const QcFfmpeg& ffmpeg, const ClipRefs& clips);
// The same over at most the first `limit` clips (clips looked at, not values kept).
std::vector<double> audible_loudness_list_first(const QcFfmpeg& ffmpeg, const ClipRefs& clips, std::size_t limit);
// One clip's level through the memo: its file is measured only when the memo has no entry.
std::optional<double> audible_memo(LoudnessMemo& memo, const QcFfmpeg& ffmpeg, const timeline::AudioClip& clip);
// audible_loudness_list through the memo, so a file shared by several clips is measured once.
std::vector<double> audible_loudness_list_memo(const QcFfmpeg& ffmpeg, const ClipRefs& clips, LoudnessMemo& memo);

// The ambience clips: kind sfx with "-amb" in the id (exact case), in timeline order.
ClipRefs ambience_clips(const std::vector<timeline::AudioClip>& clips);
// The (start, end) of every voice clip in order; a clip without a duration ends at infinity.
std::vector<std::pair<double, double>> voice_clip_windows(const std::vector<timeline::AudioClip>& clips);

// ---------------------------------------------------------------------------------------------
// Measures of the decoded picture

// The mean byte value of each frame; 0 for an empty one.
std::vector<double> frame_mean_luma(const std::vector<std::string_view>& frames);
// The values of `series` at i-3, i-2, i-1, i+1, i+2, i+3 that lie in 1 .. n-1, in that order.
std::vector<double> flash_neighbour_values(const std::vector<double>& series, std::size_t n, std::size_t i);
// Whether frame i changes sharply against its neighbours: series[i] at least 5 and at least three
// times the upper median of its neighbour values (taken as at least 0.8).
bool is_flash_frame(const std::vector<double>& series, std::size_t n, std::size_t i);

// ---------------------------------------------------------------------------------------------
// A final made in pieces

struct FinalPiece;
class EncodeTurns;

// What the check reads of one piece of a final: the black and frozen picture detectors' log with
// every stretch however short, and the flash check's frames.
struct QcPieceReading {
    std::string log;
    std::string pictures;
};

// Reads a piece's picture in one decode; Cancelled as soon as `cancelled` says so, the runner's
// error when ffmpeg fails or outlives two minutes.
Result<QcPieceReading> read_final_piece(const std::filesystem::path& ffmpeg, const std::filesystem::path& piece,
                                        const ffmpeg::CancelQuery& cancelled = {});

// The pieces of a final in order, each with its first frame and frames on the final and what
// was read of it (none where it could not be read).
struct QcFinalPieces {
    struct Piece {
        std::uint64_t start = 0;
        std::uint64_t frames = 0;
        std::optional<QcPieceReading> reading;
    };
    std::uint32_t fps = 0;
    std::vector<Piece> pieces;
};

// Keeps what was read of the pieces of `final`, the joined file as it is now (its size and
// modification time), for the check of that file in this process; only the last few finals are
// kept.
void remember_final_pieces(const std::filesystem::path& final, QcFinalPieces pieces);
// What was read of the pieces of `final`, when the file is still the one they were joined into.
std::shared_ptr<const QcFinalPieces> remembered_final_pieces(const std::filesystem::path& final);

// Reads the final's pieces as they are done, each on a thread of its own once it has one of
// `slots` turns the encodes leave; stops and waits for what is under way when destroyed.
class QcPieceReader {
public:
    QcPieceReader(std::filesystem::path ffmpeg, std::size_t pieces, EncodeTurns* turns, std::size_t slots);
    ~QcPieceReader();
    QcPieceReader(const QcPieceReader&) = delete;
    QcPieceReader& operator=(const QcPieceReader&) = delete;

    // Piece `piece` is in `file`, whole.
    void piece_done(std::size_t piece, const std::filesystem::path& file);
    // Waits for the reads under way and gives what was read, the pieces as `pieces` place them.
    QcFinalPieces finish(const std::vector<FinalPiece>& pieces, std::uint32_t fps);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qb::render
