// Rendering a timeline into a finished MP4: the render job and everything it runs in turn. The
// job plans whole frames, checks every source file, prepares the render folder (fonts, a work
// folder per render, the segment and transition caches, the last failure's diagnostics), renders
// one cached segment per scene, mixes the audio, writes the caption and AI-label subtitles,
// renders one cached transition clip per blended boundary, encodes the final's picture in cached
// time pieces side by side (each begun as soon as the scenes it shows are made) and joins them with the sound and the
// AI-disclosure metadata. Also the single-frame preview, which shares the segment cache. The scenes' cache checks and
// HTML overlays are made on the calling job's thread; their natively drawn overlays, graphs and encodes, the transition
// clips and the audio mix run side by side on threads of the render's own, as many at once as the cores and the free
// memory allow, and one pre-render thread captures component overlays ahead of the scene loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "render/assembly.hpp"
#include "render/captions.hpp"
#include "render/scene_graph.hpp"
#include "render/transition_kinds.hpp"
#include "timeline/timeline.hpp"

namespace qb::render {

// The process-log target of every line the renderer writes there.
inline constexpr std::string_view render_log_target = "quillbay_lib::render";

// Bumped whenever the picture a cached segment or transition clip holds changes for the same
// inputs; part of every cache key.
inline constexpr int render_cache_version = 15;

// The callables of one render, borrowed for its length and called only on the job's thread.
struct RenderCallbacks {
    std::function<void(double fraction, std::string_view text)> progress;
    std::function<bool()> is_cancelled;
    // One line for the job's own log (the one the user sees).
    std::function<void(std::string_view line)> log;
};

// What a finished render reports.
struct RenderResult {
    std::filesystem::path path;
    std::vector<std::string> scenes_rendered;  // ids, in scene order
    std::vector<std::string> scenes_cached;    // ids, in scene order
    std::string encoder;                       // "libx264" after a hardware fallback
    std::size_t final_pieces = 0;              // the time pieces of the final's picture
    std::size_t final_pieces_encoded = 0;      // of them encoded by this render, not from its cache
    double duration_sec = 0.0;
    double elapsed_sec = 0.0;
};

// The whole frames of one render.
struct FramePlan {
    std::vector<std::uint64_t> frames;    // per scene
    std::vector<std::uint64_t> overlaps;  // frames scene i shares with scene i - 1; entry 0 is 0
    std::vector<double> starts;           // seconds on the output
    std::vector<double> durations;        // frames / fps
    double total_sec = 0.0;
    std::uint32_t out_width = 0;  // even
    std::uint32_t out_height = 0;
    std::uint32_t fps = 0;
};

// Tested between steps of long work; true stops it.
using CancelCheck = std::function<bool()>;

// ---------------------------------------------------------------------------------------------
// Frame plan, source check and render folders

// The frames of every scene at `scale` (clamped to 0.1..1) of the timeline's size. Never fails.
FramePlan scene_frame_plan(const timeline::Timeline& timeline, double scale);

// The source check's reading of ffmpeg's banner for one file.
SourceMedia read_source_banner(std::string_view stderr_text);

// Probes every distinct image, video and audio file of the timeline once, in sorted order; a
// file this process has checked before, unchanged in size and modification time since, is not
// probed again.
// NotFound "A file used in the timeline is missing: {path}", Invalid "Can't read the file as
// media: {path}", Io when ffmpeg cannot start.
Result<SourceMap> check_timeline_sources(const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline);

// The render folder's "fonts", created when missing, with the caption presets' fonts copied in.
Result<std::filesystem::path> render_fonts_dir(const std::filesystem::path& render_dir);
// Copies the caption presets' font files from the motion library; sets the fonts-available flag
// once all are there. Reports nothing.
void install_preset_fonts(const std::filesystem::path& fonts_dir);
// Whether every preset font has been found in a fonts folder during this process.
PresetFonts preset_fonts_state();

// Writes a file of the render's own (a graph, a subtitle or command script) under a temporary
// name and renames it into place; Io on failure.
Status write_render_file(const std::filesystem::path& path, std::string_view text);

// Runs an encode whose last argument is still to come into a part file of this writer's own
// beside `target` (named "*.part.mp4", so that another render writing the same file never meets
// it), then renames it onto `target`: a reader finds the whole file or none. The part goes on
// failure and on a cancel. Io when the rename fails, the run's own errors otherwise.
Status encode_into_place(ffmpeg::FfmpegRun run, const std::filesystem::path& target,
                         const ffmpeg::ProgressCallback& progress, const CancelCheck& cancelled);
// The rename of an encoded part file onto its target; the part is removed when it fails (Io).
Status place_encoded(const std::filesystem::path& part, const std::filesystem::path& target);

// The normaliser every segment and clip passes through before frames are counted or joined:
// limited range, 4:2:0, square pixels, the plan's rate and one time base.
std::string frame_normaliser(std::uint32_t fps);

// A new work folder "work/<16 hex>" of the render folder.
Result<std::filesystem::path> render_work_dir(const std::filesystem::path& render_dir);

// ---------------------------------------------------------------------------------------------
// Scene segments

struct SegmentResult {
    std::filesystem::path path;
    bool rendered = false;  // false: from the cache
};

// The text hashed into a scene's key (also hashed into the keys of its transition clips).
std::string render_cache_key_text(const timeline::Timeline& timeline, std::size_t scene, const FramePlan& plan,
                                  bool fast);
// 32 lower-case hex characters over everything the scene's picture depends on.
std::string render_cache_key(const timeline::Timeline& timeline, std::size_t scene, const FramePlan& plan, bool fast);
// True when no cached segment exists for the scene.
bool segment_needs_render(const std::filesystem::path& render_dir, const timeline::Timeline& timeline,
                          const FramePlan& plan, const RenderOptions& options, std::size_t scene);
// Whether segments of this render try h264_qsv: not a draft, asked for, not switched off.
bool use_qsv_for_segment(const RenderOptions& options);
// Whether an earlier h264_qsv segment failure switched it off for this process.
bool qsv_segments_disabled();
// The key frame distance of every segment: two seconds of frames. With it, a constant quantiser and
// no key frames of the encoder's own choosing, a scene encoded in pieces that begin on key frames
// decodes to the same frames as in one piece.
std::uint64_t segment_gop_frames(std::uint32_t fps);
// The whole ffmpeg argument list of one segment encode (of the scene's frames, or of a piece's
// `frames`). `graph_args` are the two arguments that hand ffmpeg the graph file.
std::vector<std::string> segment_encode_args(const std::vector<std::string>& inputs,
                                             const std::vector<std::string>& graph_args, const RenderOptions& options,
                                             const FramePlan& plan, std::size_t scene,
                                             const std::filesystem::path& part_path, bool hardware,
                                             std::optional<std::uint64_t> frames = std::nullopt);
// The shortest piece of a scene, in key frame distances: a piece's own start (its inputs opened,
// the frames before it read) is paid again by each.
inline constexpr std::uint64_t segment_piece_min_gops = 2;
// The first frames of at most `wanted` pieces of a scene of `frames` frames: 0, then key frames
// near equal shares, none inside a stretch of `bars` (from, to), each piece at least
// segment_piece_min_gops long. Just {0} for a scene too short to cut.
std::vector<std::uint64_t> segment_piece_starts(std::uint64_t frames, std::uint32_t fps, std::size_t wanted,
                                                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& bars);
// The overlay clip's bare name when it lies directly in the work folder, else its whole path.
std::string overlay_input_name(const std::filesystem::path& work_dir, const std::filesystem::path& clip);
// One scene's segment up to its encode, in two steps. The first, on the job's thread: the cache
// check and the HTML overlay (which reports progress). The second, on any thread: the graphics
// subtitles, the natively drawn overlay, the focus hints, the graph file and the encode's inputs.
// A cache hit writes nothing.
struct PreparedSegment {
    std::size_t scene = 0;
    std::filesystem::path final_path;
    bool cached = false;
    bool components = false;  // the first 0.6 of the scene's progress went to its HTML overlay
    bool native = false;      // the scene has graphics drawn natively
    std::optional<motion::HtmlOverlay> html;
    std::vector<std::string> inputs;
    std::vector<std::string> graph_args;
    std::filesystem::path part;
    // Asked of the second step: a long scene cut into up to this many pieces, encoded side by side.
    std::size_t pieces_wanted = 1;
    // Its answer: the pieces, each with its own graph and file in the work folder; empty for a
    // scene encoded whole.
    struct Piece {
        std::uint64_t first = 0;
        std::uint64_t frames = 0;
        std::vector<std::string> inputs;
        std::vector<std::string> graph_args;
        std::filesystem::path file;
    };
    std::vector<Piece> pieces;
    std::filesystem::path piece_list;  // the joiner's list of the pieces' files
};
// The encode turns the pieces of a scene beyond its first take from the render: `try_take` takes
// one if one is free now (false otherwise), `give` gives one back.
struct PieceTurns {
    std::function<bool()> try_take;
    std::function<void()> give;
};
Result<PreparedSegment> prepare_scene_segment(const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline,
                                              std::size_t scene, const FramePlan& plan, const RenderOptions& options,
                                              const std::filesystem::path& render_dir,
                                              const std::function<void(double)>& progress,
                                              const CancelCheck& cancelled);
// The second step: calls no callback but `cancelled`, and touches only this scene's files of the
// work folder, so that several scenes' steps may run at once.
Status prepare_segment_graph(const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline,
                             const FramePlan& plan, const SourceMap& sources, const std::filesystem::path& render_dir,
                             const std::filesystem::path& work_dir, PreparedSegment& prepared,
                             const CancelCheck& cancelled);
// Encodes a prepared segment (a cache hit returns at once) and moves it into the cache. With
// `filter_threads` above 0 the scene's filter graph runs on that many threads. The pieces of a
// scene in pieces are encoded side by side, the first on the caller's turn and the others as
// `turns` gives them (one after another on the caller's turn without), and joined without a new
// encode; a piece's failure fails the scene and stops the other pieces.
Result<SegmentResult> encode_scene_segment(const std::filesystem::path& ffmpeg, const PreparedSegment& prepared,
                                           const FramePlan& plan, const RenderOptions& options,
                                           const std::filesystem::path& work_dir, std::size_t filter_threads,
                                           const std::function<void(double)>& progress, const CancelCheck& cancelled,
                                           const PieceTurns* turns = nullptr);
// Renders (or finds in the cache) one scene's segment: prepared and encoded in turn.
Result<SegmentResult> render_scene_segment(const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline,
                                           std::size_t scene, const FramePlan& plan, const RenderOptions& options,
                                           const SourceMap& sources, const std::filesystem::path& render_dir,
                                           const std::filesystem::path& work_dir,
                                           const std::function<void(double)>& progress, const CancelCheck& cancelled);

// ---------------------------------------------------------------------------------------------
// Scene loop

// The cores this process may run on: its CPU affinity, else the hardware's thread count.
std::size_t usable_cores();

// How many encodes of a render run at once, and the filter-graph threads of each (0: ffmpeg's own
// choice).
struct EncodeSlots {
    std::size_t encodes = 1;
    std::size_t filter_threads = 0;
    std::size_t cores = 1;  // the cores they share
};
// The variable that caps the number of encodes a render runs at once (a whole number, at least 1).
inline constexpr const char* render_encodes_variable = "QUILLBAY_RENDER_ENCODES";
// The slots for `cores` usable cores, the free memory (known, GiB) and a W x H output: one encode
// a core, as many as the free memory holds beside a reserve for the rest of the system, at most
// six, at most `cap`, at least one.
EncodeSlots encode_slots(std::size_t cores, std::pair<bool, double> memory, std::uint32_t width, std::uint32_t height,
                         std::optional<std::size_t> cap);
// The same for this process: its cores, the memory free now and the cap of the variable.
EncodeSlots render_encode_slots(const FramePlan& plan);
// The filter-graph threads of a scene encode that runs with `alongside` scene encodes at once
// (itself included, at most the slots' encodes): the cores shared out among them, and 0 (ffmpeg's
// own choice) for one alone. The threads change the time a graph takes, never its frames.
std::size_t segment_filter_threads(const EncodeSlots& slots, std::size_t alongside);

// The encodes under way at once, shared by everything one render runs beside the scene loop
// (the final's pieces), so that together they keep within the render's slots. A taker of the
// `spare` kind gets a turn only while no `first` taker waits: the final's early pieces fill the
// turns the scenes leave, and never hold a scene back.
class EncodeTurns {
public:
    enum class Priority { first, spare };
    // Waits for one of `limit` turns; false once `stop` is raised (looked at every 50 ms).
    bool take(std::size_t limit, const std::atomic<bool>& stop, Priority priority = Priority::first);
    // The same without waiting: false when no turn is free now or once `stop` is raised.
    bool try_take(std::size_t limit, const std::atomic<bool>& stop);
    void give();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t held_ = 0;
    std::size_t first_waiting_ = 0;
};

// The shared progress units of a render.
struct ProgressUnits {
    double done = 0.0;
    double total = 0.001;
};

struct SceneLoopResult {
    std::vector<std::filesystem::path> segments;
    std::vector<std::string> scenes_rendered;
    std::vector<std::string> scenes_cached;
    // One entry per scene: the transition clip that enters it, when its boundary is blended.
    std::vector<std::optional<std::filesystem::path>> clips;
    // The audio mix, when the loop ran one.
    std::optional<std::filesystem::path> mixed;
};

// The audio mix that the loop runs beside the segments: it is handed a cancel check, a progress
// callable and a job-log callable, which it may call from any thread.
using MixRun = std::function<Result<std::filesystem::path>(const CancelCheck& cancelled,
                                                           const std::function<void(double)>& progress,
                                                           const std::function<void(std::string_view)>& log)>;

struct SceneLoopInputs {
    const std::filesystem::path& ffmpeg;
    const timeline::Timeline& timeline;
    const FramePlan& plan;
    const RenderOptions& options;
    const SourceMap& sources;
    const std::filesystem::path& render_dir;
    const std::filesystem::path& work_dir;
    const RenderCallbacks& callbacks;
    const std::vector<bool>& needs_render;
    const std::vector<std::size_t>& prerender;
    bool parallel = false;
    EncodeSlots slots;
    // Run beside the segments when set; worth `mix_units` of progress.
    MixRun mix;
    double mix_units = 0.0;
    // Whether the loop also renders the transition clips of the blended boundaries.
    bool transitions = false;
    // The render's start, which "Scenes done in" measures from.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The turns the loop's encodes take, when they are shared with work beside the loop; none:
    // the loop's own.
    EncodeTurns* turns = nullptr;
    // Told on the loop's thread as soon as a picture of the final is there: a scene's segment
    // (`clip` false, its scene) or a boundary's transition clip (`clip` true, its boundary).
    std::function<void(std::size_t index, bool clip, const std::filesystem::path& file)> picture_ready;
};

// Renders every scene's segment, each blended boundary's transition clip once both its segments
// are there, and the audio mix, with up to `slots.encodes` of these encodes at once. The scenes'
// first preparation step (the cache check and the HTML overlay) runs in order on the calling
// thread, which also makes every callback call (with `parallel`, a scene that needs no capture
// goes ahead of one whose capture is still under way); the second step (the natively drawn overlay and
// the graph) and the encode of each scene run on a thread of its own. One scene more than the
// encodes may be under way, drawing its overlays while the others encode. The first error stops the rest and is
// returned. With `parallel`, one scoped thread captures the component overlays of the pre-render list ahead of the
// loop.
Result<SceneLoopResult> render_scene_loop(const SceneLoopInputs& in, ProgressUnits& units);

// ---------------------------------------------------------------------------------------------
// Final assembly, encoder arguments and transitions

// The arguments of a hardware (or any non-libx264) final encoder.
std::vector<std::string> encoder_args(std::string_view encoder, const RenderOptions& options, std::uint32_t fps);

// The IPTC digital-source-type term of media made by a trained model.
inline constexpr std::string_view digital_source_type_uri =
    "http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia";

// The "ailabel.ass" document of a W x H timeline lasting `total_sec`.
std::string ai_label_ass(std::uint32_t width, std::uint32_t height, double total_sec);

// One run of frames of the final's picture: a trim of a scene's segment, or the transition clip of
// a blended boundary. `input` counts the segments first, then the clips in boundary order.
struct FinalRun {
    std::size_t input = 0;
    bool clip = false;
    std::size_t scene = 0;     // the scene it shows, or the scene the clip enters
    std::uint64_t from = 0;    // the first frame of its input it shows
    std::uint64_t frames = 0;  // the frames it adds to the output
};

// One time piece of the final's picture, encoded on its own (so starting with an IDR frame, its
// GOPs closed) and joined to the others by stream copy.
struct FinalPiece {
    std::vector<FinalRun> runs;
    std::uint64_t start = 0;   // its first frame on the output
    std::uint64_t frames = 0;  // the frames it adds to the output
};

// The variable that sets the longest piece of the final in seconds (a whole number; 0: the whole
// picture in one piece). Unset: final_piece_seconds.
inline constexpr const char* final_piece_seconds_variable = "QUILLBAY_FINAL_PIECE_SECONDS";
inline constexpr std::uint64_t final_piece_seconds = 6;

// The final's pieces in output order for the segments and the boundaries' clips (one optional
// input index per scene; entry 0 unused): a piece per clip and per run of a scene's own frames,
// a run longer than `longest` frames cut every `longest` frames from the scene's first own frame,
// so that a change elsewhere moves no cut; `longest` 0 gives one piece of everything. Pieces end
// at the plan's last frame.
std::vector<FinalPiece> final_pieces(const FramePlan& plan, const std::vector<std::optional<std::size_t>>& clip_inputs,
                                     std::uint64_t longest);

// The graph of one piece, its runs' inputs read as "0:v", "1:v"... in run order: the runs, the
// normaliser, the finishing filters seen at the piece's own time on the output (captions and the
// AI label keep their times), ending at [v] with timestamps from 0.
std::string final_piece_graph(const FinalPiece& piece, const FramePlan& plan,
                              const std::vector<std::string>& finishing);

// The longest piece in frames at `fps`: final_piece_seconds, or what the variable sets.
std::uint64_t final_piece_frames(std::uint32_t fps);

// The cache key of a piece with its graph: the graph, the encoder's arguments, the output's frame
// size and rate, each input's path, size and modification time and the text of the files the
// finishing filters read.
std::string final_piece_key(const FinalPiece& piece, const std::string& graph, const std::vector<std::string>& encoder,
                            const FramePlan& plan, std::span<const std::filesystem::path> inputs,
                            std::string_view finishing_files);

struct PiecesMade {
    std::vector<std::filesystem::path> files;  // one per piece, in order
    std::size_t encoded = 0;                   // of them encoded now, the others were cached
};

// Whether a cached piece can be joined as it is: ffmpeg reads every packet of its picture to the
// end without an error, and they are `frames` frames. A piece cut short by a crash or a full disk
// is not.
bool final_piece_is_whole(const std::filesystem::path& ffmpeg, const std::filesystem::path& file, std::uint64_t frames);

// The span of the output (seconds, from and to) over which each cue's plate can show: the
// subtitle events that a plate on that cue alone adds to the captions; none for a cue whose plate
// shows nowhere.
std::vector<std::optional<std::pair<double, double>>> caption_plate_spans(const timeline::CaptionTrack& track,
                                                                          std::uint32_t width, std::uint32_t height);

// The final's pieces made while the scene loop still runs: each piece starts as soon as its
// segments and clips are there and the scenes are whose frames judge the plates of the captions
// it shows, on one of `slots` threads, its encode in a spare turn of the render's shared turns
// while the loop runs. Each piece burns a captions file of its own, every cue in it, with the
// plates of the cues it can show judged and the others' left out: what it shows is what the whole
// file would show there, and a plate judged otherwise elsewhere changes none of its frames. A
// cached piece is checked whole before it is used, and encoded again when it is not.
struct FinalPieceSetup {
    const std::filesystem::path& ffmpeg;
    const std::filesystem::path& work_dir;
    const std::filesystem::path& cache_dir;
    const timeline::Timeline& timeline;
    const FramePlan& plan;
    std::vector<FinalPiece> pieces;
    std::size_t inputs = 0;            // the picture inputs: the segments, then the clips
    std::vector<std::string> encoder;  // the final's video encoder arguments
    std::vector<std::string> grade;    // the finishing filters before the captions
    std::vector<std::string> label;    // and after them (the AI label)
    std::string label_files;           // the text of the files those read
    bool captions = false;             // whether the timeline's captions are burned
    std::size_t slots = 1;             // pieces under way at once
    EncodeTurns* turns = nullptr;      // shared with the scene loop; none: the run's own
    // Told on the piece's thread when a piece's file is whole, encoded now or from the cache.
    std::function<void(std::size_t piece, const std::filesystem::path& file)> piece_done;
};

class FinalPieceRun {
public:
    explicit FinalPieceRun(FinalPieceSetup setup);
    // Stops what is still under way and waits for it.
    ~FinalPieceRun();
    FinalPieceRun(const FinalPieceRun&) = delete;
    FinalPieceRun& operator=(const FinalPieceRun&) = delete;

    // Picture input `input` is there; the pieces it completes may start.
    void input_ready(std::size_t input, const std::filesystem::path& file);
    // Waits for every piece once every input has been given, its encodes no longer in spare
    // turns, reporting the share of the picture's frames done and testing `cancelled` on the
    // calling thread only. The first failure stops the others and is the one returned; a cancel
    // is Cancelled.
    Result<PiecesMade> finish(const std::function<void(double)>& progress, const CancelCheck& cancelled);
    // The plates judged for the captions' cues (0 for a cue no piece shows a plate of).
    std::vector<double> plates() const;
    // The log lines of the pieces' threads since the last call, for the caller's job log.
    std::vector<std::string> take_log();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Removes the files of `cache_dir` that are not in `used` and were last written before `before`.
void prune_final_pieces(const std::filesystem::path& cache_dir, const std::vector<std::filesystem::path>& used,
                        std::filesystem::file_time_type before);

// The name of the piece's graph file in the work folder: "final_piece_<piece>.graph.txt".
std::string final_piece_graph_name(std::size_t piece);

// The output path with its extension replaced by "part.mp4".
std::filesystem::path temporary_output_path(const std::filesystem::path& output);

// The concat list of the pieces' files ("ffconcat version 1.0" and one quoted "file" line each).
std::string final_concat_list(const std::vector<std::filesystem::path>& pieces);

// The ffmpeg arguments that encode the final's sound from the mix (turned by `gain_db` when it is
// not 0) into `output`, an M4A the final's join copies.
std::vector<std::string> final_sound_args(const std::filesystem::path& mixed, const FramePlan& plan,
                                          const RenderOptions& options, double gain_db,
                                          const std::filesystem::path& output);

// The final ffmpeg arguments that join the pieces listed in `concat_list` and the encoded sound
// by stream copy and add the disclosure tags and the index at the front.
std::vector<std::string> final_output_args(const std::filesystem::path& concat_list, const std::filesystem::path& sound,
                                           const FramePlan& plan, const std::filesystem::path& temporary_output);

// Everything after the checks: segments, mix, subtitles, transitions and the final encode.
struct AssemblyInputs {
    const std::filesystem::path& ffmpeg;
    const timeline::Timeline& timeline;
    const RenderOptions& options;
    bool burn_ai_label = false;
    const std::filesystem::path& render_dir;
    const std::filesystem::path& output;
    const RenderCallbacks& callbacks;
    const FramePlan& plan;
    const SourceMap& sources;
    const std::filesystem::path& work_dir;
    std::chrono::steady_clock::time_point started;
};
Result<RenderResult> assemble_final_video(const AssemblyInputs& in);

// The scene whose segment judges each caption cue's plate (the one its judging instant falls in);
// none for a cue past the end of the video or over a scene without frames.
std::vector<std::optional<std::size_t>> caption_judge_scenes(const timeline::CaptionTrack& track,
                                                             const FramePlan& plan);
// The plate each caption cue of the timeline needs over its rendered picture (see
// `caption_plates`): one frame a cue, read from the segment of the scene it falls in
// (`segments` by scene; an empty path is not read). A segment that cannot be read leaves its
// cues as they are, with a warning in the log.
std::vector<double> caption_plates_over_segments(const std::filesystem::path& ffmpeg,
                                                 const timeline::Timeline& timeline, const FramePlan& plan,
                                                 std::span<const std::filesystem::path> segments);

// The clip that replaces the last overlaps[k] frames of scene k - 1 and the first of scene k,
// cached in the render folder's "transitions"; Invalid for a boundary the timeline lacks.
Result<std::filesystem::path> render_transitions(const std::filesystem::path& ffmpeg,
                                                 const timeline::Timeline& timeline, std::size_t boundary,
                                                 const FramePlan& plan, bool fast,
                                                 const std::vector<std::filesystem::path>& segments,
                                                 const std::filesystem::path& render_dir,
                                                 const std::filesystem::path& work_dir, const CancelCheck& cancelled);

// The whole graph of one boundary's clip: the input chains, the kind's chains and the closing
// chain, joined by ";\n"; the kind's command scripts are appended to `files`.
std::string transition_graph(timeline::TransitionKind kind, const TransitionValues& v, std::vector<CommandFile>& files);
// The cache key of a boundary's clip.
std::string transition_cache_key(const timeline::Timeline& timeline, std::size_t boundary, const FramePlan& plan,
                                 bool fast);

// ---------------------------------------------------------------------------------------------
// The render job and the preview

// The options a render runs with. With the draft variable set (`ffmpeg::draft_render_side`), a
// frame whose long side is larger is scaled down to it, and the render takes the preview's
// encoder settings; without it, `asked` as it is.
RenderOptions effective_render_options(RenderOptions asked, const timeline::Timeline& timeline);

// The disk space a render of this plan takes at most: its scene segments, the sound stems, the
// work files, the final's pieces and the final file, each at the size the encoder settings give.
std::uint64_t render_space_needed(const FramePlan& plan, const RenderOptions& options);
// Refuses a render that `needed` bytes would not fit into the free space of `folder`'s disk,
// with the sentence that says how much it needs and how much is free.
Status check_render_space(const std::filesystem::path& folder, std::uint64_t needed);

// Renders the timeline into `output`; refused before any work when the render folder's disk
// lacks the space it needs.
Result<RenderResult> render_timeline(const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline,
                                     const RenderOptions& options, bool burn_ai_label,
                                     const std::filesystem::path& render_dir, const std::filesystem::path& output,
                                     const RenderCallbacks& callbacks);

// The options a frame preview renders a scene's segment with: the full render's, so that the
// segment it leaves in the cache serves the next full render.
RenderOptions frame_preview_options(const timeline::Timeline& timeline);
// Writes the frame at `t` seconds (clamped into the video) to `image`.
Status render_frame_at(const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline, double t,
                       const std::filesystem::path& render_dir, const std::filesystem::path& image);
// Writes the still of one scene at the clamped time `t`.
Status render_still_frame(const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline, std::size_t scene,
                          const FramePlan& plan, const RenderOptions& options, const SourceMap& sources,
                          const std::filesystem::path& render_dir, const std::filesystem::path& work_dir, double t,
                          const std::filesystem::path& image);

}  // namespace qb::render
