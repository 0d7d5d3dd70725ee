// One scene rendered on its own into a video-only segment of exactly its planned frames, kept in
// the render folder under a key of everything its picture depends on, so that a re-render
// encodes only the scenes that changed.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "motion/html_overlay.hpp"
#include "motion/motion.hpp"
#include "motion/pages.hpp"
#include "render/ass.hpp"
#include "render/render.hpp"
#include "render/subject_focus.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// Set once a segment encode with h264_qsv has failed; never cleared.
std::atomic<bool> qsv_segment_switch_off{false};

bool graphic_is_component(const timeline::Graphic& g) {
    return std::holds_alternative<timeline::GraphicKindComponent>(g.kind);
}

// Both the cache key and the preparation ask this: a scene it accepts has the motion library's
// fingerprint in its key and gets an HTML overlay, so the two decisions have to stay on the same
// test.
bool scene_has_component(const timeline::Scene& scene) {
    for (const auto& g : scene.graphics)
        if (graphic_is_component(g)) return true;
    return false;
}

// The kinds drawn natively in code.
bool graphic_is_native(const timeline::Graphic& g) {
    // Written as a negation so that a NaN duration is refused along with zero and negative ones.
    if (!(g.duration > 0)) return false;
    return std::visit(
        [](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            // Kinds are matched by exact type, so one added to the variant counts as not native
            // until it is listed here; its scene would then ask for no native overlay on its
            // account.
            return std::is_same_v<K, timeline::GraphicKindTitle> || std::is_same_v<K, timeline::GraphicKindCounter> ||
                   std::is_same_v<K, timeline::GraphicKindCallout> ||
                   std::is_same_v<K, timeline::GraphicKindLowerThird> ||
                   std::is_same_v<K, timeline::GraphicKindKineticText> ||
                   std::is_same_v<K, timeline::GraphicKindShape> || std::is_same_v<K, timeline::GraphicKindFrame> ||
                   std::is_same_v<K, timeline::GraphicKindStatCard> ||
                   std::is_same_v<K, timeline::GraphicKindLocationPin>;
        },
        g.kind);
}

// The pointer leads into the layer itself and is valid only as long as the layer lives unchanged;
// null means its source is neither a video nor an image.
const std::string* layer_source_file_of(const timeline::Layer& layer) {
    if (const auto* v = std::get_if<timeline::LayerSourceVideo>(&layer.source)) return &v->path;
    if (const auto* i = std::get_if<timeline::LayerSourceImage>(&layer.source)) return &i->path;
    return nullptr;
}

// "size:Some(seconds)" of a file, "size:None" before 1970; nothing when unreadable.
std::optional<std::string> source_file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return fmt::format("{}:None", static_cast<long long>(st.st_size));
    return fmt::format("{}:Some({})", static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec));
}

// The check whether a scene needs a render and the preparation both build the path here, so they
// look for the same file.
fs::path segment_cache_file(const fs::path& render_dir, const std::string& key, std::string_view suffix) {
    return render_dir / "segments" / (key + std::string(suffix));
}

// The subject focus hints of the full-frame layers.
FocusTable segment_focus_hints(const fs::path& ffmpeg, const timeline::Scene& scene, const FramePlan& plan) {
    // Holds an entry only where the focus search gave an answer; layers that are skipped or get
    // none leave no entry.
    FocusTable hints;
    const double aspect = static_cast<double>(plan.out_width) / static_cast<double>(plan.out_height);
    for (const auto& layer : scene.layers) {
        if (layer.rect) continue;
        // A keyed camera path frames the layer itself and the graph never reads a hint for it: its
        // source is not decoded for an answer nobody asks for (an AI edit has dozens of such shots).
        if (layer.camera_path && !layer.camera_path->empty()) continue;
        const auto* video = std::get_if<timeline::LayerSourceVideo>(&layer.source);
        const auto* image = std::get_if<timeline::LayerSourceImage>(&layer.source);
        if (layer.fit == timeline::LayerFit::cover && (video || image)) {
            const std::string& path = video ? video->path : image->path;
            // A video is looked at from its in point, and that offset is part of the entry's key,
            // so two cuts of one file get separate hints; an image has the fixed offset 0.
            const double offset = video ? video->in_sec : 0.0;
            if (auto x = subject_focus_track(ffmpeg, path, offset, image != nullptr, aspect))
                hints[focus_key(path, offset)] = *x;
        } else if (layer.fit == timeline::LayerFit::blurFill && image) {
            const double from = layer.motion.from.zoom;
            const double to = layer.motion.to.zoom;
            // The smallest zoom of the move decides, since that is where the most of the picture
            // shows. A NaN end zoom means the start zoom alone counts: from 1.2 to 1.5 gives 1.2,
            // from 1.2 to NaN also gives 1.2.
            const double z = std::isnan(to) ? from : std::min(from, to);
            // A move that begins or ends near full size gets no hint: from 1.0 to 1.3 the smallest
            // zoom is 1.0 and the layer is passed over. The negated test drops a NaN zoom too.
            if (!(z > 1.05)) continue;
            // The share of the picture's side still visible at that zoom: 1.25 leaves 0.8. The
            // range test below then takes zooms from just above 1.0526 up to 20, so 1.051 passes
            // the test above but stops here with 0.9515.
            const double v = 1.0 / z;
            if (!(v >= 0.05 && v < 0.95)) continue;
            // The share goes in negated where the cover case passes the output's aspect ratio;
            // that one is positive, so the two kinds of request cannot be mistaken for each other.
            if (auto x = subject_focus_track(ffmpeg, image->path, 0.0, true, -v))
                hints[focus_key(image->path, 0.0)] = *x;
        }
    }
    return hints;
}

}  // namespace

// Everything that can change a segment's picture has to show up in this text, or a re-render takes
// an outdated file for a current one. The graph's construction and the encoder's arguments do not
// show in it, so a change to those needs a new render_cache_version. The encoder chosen is not in
// it either: a segment made by h264_qsv and one made by libx264 answer to the same key.
std::string render_cache_key_text(const timeline::Timeline& timeline, std::size_t index, const FramePlan& plan,
                                  bool fast) {
    const auto& scene = timeline.scenes.at(index);
    std::string text = fmt::format("v{}|{}x{}|{}|{}|{}", render_cache_version, plan.out_width, plan.out_height,
                                   plan.fps, plan.frames.at(index), fast ? "true" : "false");
    // A scene that cannot be written (a path that is not UTF-8) still gets a key of its own
    // from its files and position.
    if (auto json = timeline::serialize_scene(scene)) text += *json;
    text += timeline::serialize_graphics_theme(timeline.theme);
    // A changed motion library renews only the scenes that use a component; the others keep their
    // keys and their segments.
    if (scene_has_component(scene)) text += motion::motion_library_fingerprint();
    text += fmt::format("|{}x{}", timeline.width, timeline.height);
    // The stamps make a file replaced under an unchanged path count as new, through its size or
    // its modification second. A file that cannot be read adds nothing, so the key changes once it
    // appears.
    for (const auto& layer : scene.layers)
        if (const auto* path = layer_source_file_of(layer))
            if (auto stamp = source_file_stamp(*path)) text += *stamp;
    return text;
}

std::string render_cache_key(const timeline::Timeline& timeline, std::size_t index, const FramePlan& plan, bool fast) {
    // The first 32 hex digits keep 128 bits of the hash, which still makes a chance collision
    // negligible and gives a short file name.
    return base::sha256_hex(render_cache_key_text(timeline, index, plan, fast)).substr(0, 32);
}

bool segment_needs_render(const fs::path& render_dir, const timeline::Timeline& timeline, const FramePlan& plan,
                          const RenderOptions& options, std::size_t index) {
    std::error_code ec;
    // A lookup that fails with an error yields false from the library call and so counts as a
    // scene to render, not as a failure. Nothing is written or marked as used here.
    return !fs::is_regular_file(
        segment_cache_file(render_dir, render_cache_key(timeline, index, plan, options.fast), ".mp4"), ec);
}

bool qsv_segments_disabled() { return qsv_segment_switch_off.load(); }

bool use_qsv_for_segment(const RenderOptions& options) {
    // The switch is shared by all renders of the process, so the answer can change between two
    // calls while another thread encodes; a caller that has to remember which encoder it used
    // keeps the result.
    return !options.fast && options.encoder == "h264_qsv" && !qsv_segment_switch_off.load();
}

// Two seconds of frames: 60 at 30 fps. A rate of 0 is taken as 1, so the result is at least 2 and
// the stepping by it in segment_piece_starts moves forward; the 64-bit factor keeps the product
// from wrapping.
std::uint64_t segment_gop_frames(std::uint32_t fps) { return 2 * std::uint64_t{std::max(fps, 1u)}; }

// Returns the first frame of each piece, beginning with 0, each a multiple of the key frame
// distance, none inside a bar and no piece shorter than the minimum. With 600 frames at 30 fps, 3
// pieces wanted and a minimum of, say, 2 key frame distances (120 frames), the ideal cuts 200 and
// 400 become 180 and 420, which gives pieces of 180, 240 and 180 frames. A bar from 150 to 200
// would move the first cut to 240.
std::vector<std::uint64_t> segment_piece_starts(std::uint64_t frames, std::uint32_t fps, std::size_t wanted,
                                                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& bars) {
    std::vector<std::uint64_t> starts{0};
    const std::uint64_t gop = segment_gop_frames(fps);
    const std::uint64_t shortest = gop * segment_piece_min_gops;
    // A single start of 0 tells the caller to encode the scene whole; this is the answer when
    // fewer than two pieces are wanted or the scene has no room for two of the shortest length.
    if (wanted < 2 || frames < 2 * shortest) return starts;
    const auto pieces = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, frames / shortest));
    auto barred = [&](std::uint64_t k) {
        // A bar includes its first frame and excludes its second, so a piece may begin exactly
        // where a bar ends.
        return std::any_of(bars.begin(), bars.end(), [k](const auto& bar) { return k >= bar.first && k < bar.second; });
    };
    for (std::size_t p = 1; p < pieces; ++p) {
        const double ideal = static_cast<double>(frames) * static_cast<double>(p) / static_cast<double>(pieces);
        std::optional<std::uint64_t> best;
        // The search begins one shortest piece after the previous cut and stops while one still
        // fits behind it, so neither neighbour gets too short. Stepping by whole key frame
        // distances from 0 keeps each candidate on a key frame. At equal distance from the ideal
        // the earlier frame stays.
        for (std::uint64_t k = starts.back() + shortest; k + shortest <= frames; k += gop)
            if (!barred(k) &&
                (!best || std::abs(static_cast<double>(k) - ideal) < std::abs(static_cast<double>(*best) - ideal)))
                best = k;
        // Later cuts would have to lie further on still, so the search ends here and the caller
        // gets fewer pieces than it wanted.
        if (!best) break;
        starts.push_back(*best);
    }
    return starts;
}

std::vector<std::string> segment_encode_args(const std::vector<std::string>& inputs,
                                             const std::vector<std::string>& graph_args, const RenderOptions& options,
                                             const FramePlan& plan, std::size_t index, const fs::path& part_path,
                                             bool hardware, std::optional<std::uint64_t> frames) {
    // The order matters to ffmpeg: the inputs and the graph come first, then the output's options,
    // then the output path they apply to.
    std::vector<std::string> args = inputs;
    args.insert(args.end(), graph_args.begin(), graph_args.end());
    args.insert(args.end(), {"-map", "[out]", "-an"});
    if (hardware)
        args.insert(args.end(), {"-c:v", "h264_qsv", "-b:v", "30000k", "-maxrate", "40000k", "-bufsize", "60000k",
                                 "-pix_fmt", "nv12"});
    else
        // A constant quantiser: the rate control's own state runs across the whole encode (its
        // lookahead, the running complexity), so a scene encoded in pieces would get other frames
        // than in one. Key frames only every two seconds, where a piece may begin. The fastest
        // preset also for a full-quality render: a segment is read once more, by the final's
        // encode, and at this quantiser the slower presets' arithmetic coding of a grainy
        // recording costs several times the encode (166 against 27 ms a 1080x1920 frame on one
        // core) for a final that comes out alike (at 10 Mbit/s: 37.1 against 37.2 dB PSNR on a grainy
        // picture, 53.1 against 51.5 dB on a still photograph).
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp",
                                 options.fast ? "20" : "14", "-g", std::to_string(segment_gop_frames(plan.fps)),
                                 "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
    // The frame count makes the segment end exactly on plan whatever length the graph delivers. A
    // piece passes its own count; without one the whole scene's planned count holds.
    args.insert(args.end(), {"-r", std::to_string(plan.fps), "-frames:v",
                             std::to_string(frames.value_or(plan.frames.at(index))), "-y", part_path.string()});
    return args;
}

// ffmpeg runs with the work folder as its current directory, so a clip directly inside it is named
// by its file name alone; a clip elsewhere, such as one kept in the render folder, keeps its path.
std::string overlay_input_name(const fs::path& work_dir, const fs::path& clip) {
    if (clip.has_parent_path() && clip.parent_path() == work_dir) return clip.filename().string();
    return clip.string();
}

// The first of three steps, followed by prepare_segment_graph and encode_scene_segment on the same
// object. It settles the final path, looks in the cache and captures the HTML overlay; the native
// overlay is only noted for the next step. A cached scene returns at once and both later steps
// pass it through.
Result<PreparedSegment> prepare_scene_segment(const fs::path& ffmpeg, const timeline::Timeline& timeline,
                                              std::size_t index, const FramePlan& plan, const RenderOptions& options,
                                              const fs::path& render_dir, const std::function<void(double)>& progress,
                                              const CancelCheck& cancelled) {
    const auto& scene = timeline.scenes.at(index);
    std::error_code ec;
    fs::create_directories(render_dir / "segments", ec);
    if (ec) return fail(AppError::io(ec));
    const std::string key = render_cache_key(timeline, index, plan, options.fast);
    PreparedSegment out;
    out.scene = index;
    out.final_path = segment_cache_file(render_dir, key, ".mp4");
    if (fs::is_regular_file(out.final_path, ec)) {
        // Marked as used now through its access time (the write time stays the encode's): the
        // production keeps the segments its latest renders used.
        const struct timespec used_now[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        ::utimensat(AT_FDCWD, out.final_path.c_str(), used_now, 0);
        out.cached = true;
        return out;
    }

    for (const auto& g : scene.graphics) out.native = out.native || graphic_is_native(g);

    out.components = scene_has_component(scene);
    if (out.components) {
        const std::function<void(double)> html_progress = [&](double f) {
            // The HTML overlay fills the first 0.6 of a component scene's progress and the encode
            // the remaining 0.4, so an overlay half done shows 0.3. The encode step uses the same
            // split and has to change with this one.
            if (progress) progress(0.6 * f);
        };
        out.html = TRY(motion::render_html_overlay(ffmpeg, timeline, scene, plan.out_width, plan.out_height, plan.fps,
                                                   plan.frames.at(index), render_dir, cancelled, html_progress));
    }
    return out;
}

// Fills in what the encode step needs, in one of two forms: either the pieces with their list, or
// one set of inputs and graph arguments for the whole scene. The encode step tells them apart by
// whether there are pieces. The files in the work folder carry the scene's index, so scenes
// prepared on several threads at once do not overwrite each other's.
Status prepare_segment_graph(const fs::path& ffmpeg, const timeline::Timeline& timeline, const FramePlan& plan,
                             const SourceMap& sources, const fs::path& render_dir, const fs::path& work_dir,
                             PreparedSegment& prepared, const CancelCheck& cancelled) {
    if (prepared.cached) return {};
    const std::size_t index = prepared.scene;
    const auto& scene = timeline.scenes.at(index);
    const std::uint64_t frames = plan.frames.at(index);
    std::optional<std::string> ass_name;
    // A scene without anything to write as ASS gives no text here; the graph is then built without
    // a caption file.
    if (auto ass = write_graphics_ass(scene, timeline.width, timeline.height)) {
        ass_name = fmt::format("scene_{}.ass", index);
        TRY(write_render_file(work_dir / *ass_name, *ass));
    }

    std::optional<fs::path> native;
    if (prepared.native) {
        // Kept beside the segments, like the HTML overlays: a scene changed elsewhere draws
        // its unchanged titles no more.
        auto clip = TRY(motion::render_motion_overlay(ffmpeg, timeline, scene, plan.out_width, plan.out_height,
                                                      plan.fps, frames, render_dir / "motion", cancelled));
        if (clip) native = fs::path(overlay_input_name(work_dir, *clip));
    }
    // The focus search below takes no cancel check, so a cancel is looked for once more before it
    // begins.
    if (cancelled && cancelled()) return fail(AppError::cancelled());

    const FocusTable focus = segment_focus_hints(ffmpeg, scene, plan);
    SceneGraphInputs inputs{.width = plan.out_width,
                            .height = plan.out_height,
                            .fps = plan.fps,
                            .frames = frames,
                            .sources = sources,
                            .focus = focus,
                            .caption_file = ass_name,
                            .fonts_dir = fonts_rel_path(),
                            .work_dir = work_dir,
                            .picture_prefix = fmt::format("s{}", index),
                            .native_overlay = native,
                            .html_overlay = prepared.html};
    // This writer's own part file: another render of the same scene may be encoding it too.
    prepared.part = base::unique_temp_beside(prepared.final_path, "part.mp4");
    // An object prepared a second time must not keep its old pieces: the encode would run them
    // along with the new ones.
    prepared.pieces.clear();
    const std::vector<std::uint64_t> starts =
        segment_piece_starts(frames, plan.fps, prepared.pieces_wanted, piece_start_bars(scene, inputs));
    if (starts.size() > 1) {
        std::string list = "ffconcat version 1.0\n";
        for (std::size_t k = 0; k < starts.size(); ++k) {
            PreparedSegment::Piece piece;
            piece.first = starts[k];
            // A piece reaches up to the next one's start and the last up to the scene's end, so
            // the lengths add up to the scene's frames: starts 0, 180 and 420 of 600 give 180, 240
            // and 180.
            piece.frames = (k + 1 < starts.size() ? starts[k + 1] : frames) - starts[k];
            // The piece's graph differs from the whole scene's only in its window of frames; size,
            // sources, focus hints and overlays are the same, which keeps the picture continuous
            // across a cut.
            SceneGraphInputs piece_inputs = inputs;
            piece_inputs.first_frame = piece.first;
            piece_inputs.piece_frames = piece.frames;
            auto graph = TRY(build_scene_graph(scene, piece_inputs));
            const std::string graph_name = fmt::format("scene_{}_piece_{}.graph.txt", index, k);
            TRY(write_render_file(work_dir / graph_name, graph.graph));
            piece.graph_args = TRY(ffmpeg::filter_complex_file_args(ffmpeg, graph_name));
            piece.inputs = std::move(graph.args);
            const std::string file = fmt::format("scene_{}_piece_{}.mp4", index, k);
            piece.file = work_dir / file;
            // The concat reader resolves names against the list's own folder, where the pieces lie
            // too, and by default refuses absolute paths; hence the bare file name.
            list += "file '" + file + "'\n";
            prepared.pieces.push_back(std::move(piece));
        }
        prepared.piece_list = work_dir / fmt::format("scene_{}.pieces.txt", index);
        TRY(write_render_file(prepared.piece_list, list));
        log::info(render_log_target, "render: scene {} encoded in {} pieces of {} frames from frames {}", scene.id,
                  starts.size(), frames, fmt::join(starts, ", "));
        return {};
    }
    if (prepared.pieces_wanted > 1)
        log::info(render_log_target, "render: scene {} of {} frames encoded whole", scene.id, frames);
    auto graph = TRY(build_scene_graph(scene, inputs));
    const std::string graph_name = fmt::format("scene_{}.graph.txt", index);
    TRY(write_render_file(work_dir / graph_name, graph.graph));
    prepared.graph_args = TRY(ffmpeg::filter_complex_file_args(ffmpeg, graph_name));
    prepared.inputs = std::move(graph.args);
    return {};
}

namespace {

// How long a piece that waits for an encode turn sleeps before it asks again.
constexpr auto piece_turn_poll = std::chrono::milliseconds(50);

// Errors are ignored because a piece may not exist: after a failure some were never begun and
// others are already removed.
void remove_pieces(const PreparedSegment& prepared) {
    std::error_code ignored;
    for (const auto& piece : prepared.pieces) fs::remove(piece.file, ignored);
}

// The pieces encoded side by side, then joined by stream copy into the part file.
Status encode_segment_pieces(const fs::path& ffmpeg, const PreparedSegment& prepared, const FramePlan& plan,
                             const RenderOptions& options, const fs::path& work_dir, std::size_t filter_threads,
                             const std::function<void(double)>& progress, const CancelCheck& cancelled,
                             const PieceTurns* turns) {
    const std::size_t count = prepared.pieces.size();
    // Sized once and never grown, since atomics cannot be moved; each piece's encode writes only
    // its own entry, while any of the threads may read them all for the sum.
    std::vector<std::atomic<double>> fractions(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<AppError> first_error;
    const double total = static_cast<double>(plan.frames.at(prepared.scene));
    // Reported from the pieces' threads: the progress callback is called under the lock.
    auto report = [&] {
        double done = 0.0;
        for (std::size_t k = 0; k < count; ++k)
            done += fractions[k].load() * static_cast<double>(prepared.pieces[k].frames);
        // Each piece weighs by its frames, and the last twentieth is kept for the join. With
        // pieces of 180, 240 and 180 frames, the first done and the second half done, that is 0.95
        // * 300 / 600 = 0.475.
        if (progress) progress(0.95 * done / std::max(total, 1.0));
    };
    // Ends a running piece on the caller's cancel and also when another piece has failed, since
    // the scene cannot be joined any more.
    const CancelCheck piece_cancelled = [&] { return stop.load() || (cancelled && cancelled()); };
    auto encode = [&](std::size_t k) -> Status {
        const auto& piece = prepared.pieces[k];
        ffmpeg::FfmpegRun run;
        run.ffmpeg = ffmpeg;
        run.cwd = work_dir;
        // The piece's own length, not the scene's: ffmpeg's progress is measured against it, and
        // each fraction has to run from 0 to 1.
        run.duration_sec = static_cast<double>(piece.frames) / std::max(plan.fps, 1u);
        run.remove_on_failure = {piece.file};
        if (filter_threads > 0) run.args = {"-filter_complex_threads", std::to_string(filter_threads)};
        // Pieces are encoded with libx264 whatever the options say, because only its arguments fix
        // the key frame distance the cuts rely on.
        auto args = segment_encode_args(piece.inputs, piece.graph_args, options, plan, prepared.scene, piece.file,
                                        false, piece.frames);
        run.args.insert(run.args.end(), args.begin(), args.end());
        auto on_progress = [&](double f) {
            fractions[k].store(std::clamp(f, 0.0, 1.0));
            std::lock_guard lock(mutex);
            report();
        };
        TRY(ffmpeg::run_ffmpeg_with_progress(std::move(run), on_progress, piece_cancelled));
        fractions[k].store(1.0);
        return {};
    };
    // Encodes pieces until none is left or one failed; a runner without the caller's turn takes one
    // for each piece and gives it back after it.
    auto runner = [&](bool own_turn) {
        while (!stop.load()) {
            if (!own_turn) {
                // Looked at before asking for a turn, so a helper with nothing left to do leaves
                // instead of taking an encode from another scene.
                if (next.load() >= count) return;
                if (!turns->try_take()) {
                    std::this_thread::sleep_for(piece_turn_poll);
                    continue;
                }
            }
            // The piece is claimed only after the turn is held, so a waiting helper blocks no
            // piece the others could encode. Another runner may claim the last piece between the
            // check above and this line; the number then reaches the count, nothing is encoded and
            // the turn still goes back.
            const std::size_t k = next.fetch_add(1);
            Status done = k < count ? encode(k) : Status{};
            if (!own_turn) turns->give();
            if (k >= count) return;
            if (!done) {
                std::lock_guard lock(mutex);
                // The error is kept before the stop flag is set: the cancellations that flag
                // causes in the other pieces come later and cannot take the place of the real
                // cause.
                if (!first_error) first_error = done.error();
                stop.store(true);
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    // Without turns no helpers are started, and the calling thread encodes the pieces one after
    // another on the turn its caller holds. With them there is one helper for each piece beyond
    // the first.
    if (turns)
        for (std::size_t k = 1; k < count; ++k) helpers.emplace_back(runner, false);
    runner(true);
    // The helpers use this function's locals by reference, so they have to end before it returns;
    // after the join the first error can also be read without the lock.
    for (auto& helper : helpers) helper.join();
    // A cancel that arrives once the last piece is through leaves no error behind, so it is asked
    // for here before the join begins.
    if (!first_error && cancelled && cancelled()) first_error = AppError::cancelled();
    if (first_error) {
        remove_pieces(prepared);
        return fail(std::move(*first_error));
    }
    // The pieces begin on key frames and carry their frames' times from 0: the joiner lays them
    // end to end as they are.
    ffmpeg::FfmpegRun join;
    join.ffmpeg = ffmpeg;
    join.cwd = work_dir;
    join.duration_sec = plan.durations.at(prepared.scene);
    join.remove_on_failure = {prepared.part};
    join.args = {"-f",   "concat",
                 "-i",   prepared.piece_list.filename().string(),
                 "-map", "0:v",
                 "-c",   "copy",
                 "-y",   prepared.part.string()};
    // The caller's cancel check may be empty, so a callable one that never cancels stands in for
    // it.
    const CancelCheck never = [] { return false; };
    auto joined = ffmpeg::run_ffmpeg_with_progress(std::move(join), {}, cancelled ? cancelled : never);
    // The pieces go whether the join succeeded or not; a failed scene is encoded afresh from its
    // graphs, not from leftovers.
    remove_pieces(prepared);
    if (!joined) return fail(joined.error());
    if (progress) progress(1.0);
    return {};
}

}  // namespace

// The last step: writes into the part file first and gives it the segment's name only after
// success, so the cache lookup does not meet a half-written segment. The result's flag tells a
// fresh encode from a cached segment. A scene in pieces relies on the caller already holding one
// encode turn; the turns passed in are for its further pieces.
Result<SegmentResult> encode_scene_segment(const fs::path& ffmpeg, const PreparedSegment& prepared,
                                           const FramePlan& plan, const RenderOptions& options,
                                           const fs::path& work_dir, std::size_t filter_threads,
                                           const std::function<void(double)>& progress, const CancelCheck& cancelled,
                                           const PieceTurns* turns) {
    if (prepared.cached) return SegmentResult{prepared.final_path, false};
    const std::size_t index = prepared.scene;
    if (!prepared.pieces.empty()) {
        auto on_progress = [&](double f) {
            // Continues where the HTML overlay's share ended: for a component scene half encoded
            // this gives 0.8, for any other scene 0.5.
            if (progress) progress(prepared.components ? 0.6 + 0.4 * f : f);
        };
        TRY(encode_segment_pieces(ffmpeg, prepared, plan, options, work_dir, filter_threads, on_progress, cancelled,
                                  turns));
        std::error_code ec;
        // The part file was named beside the final one, so this is a rename within one folder: the
        // segment appears under its key in a single step, and one another render put there
        // meanwhile is replaced.
        fs::rename(prepared.part, prepared.final_path, ec);
        if (ec) return fail(AppError::io(ec));
        return SegmentResult{prepared.final_path, true};
    }
    auto encode = [&](bool hardware) -> Status {
        ffmpeg::FfmpegRun run;
        run.ffmpeg = ffmpeg;
        run.cwd = work_dir;
        run.duration_sec = plan.durations.at(index);
        run.remove_on_failure = {prepared.part};
        // The filter graph's threads are shared out among the encodes that run at once; the
        // encoder's own are left alone, since libx264's output changes with its thread count.
        if (filter_threads > 0) run.args = {"-filter_complex_threads", std::to_string(filter_threads)};
        auto args =
            segment_encode_args(prepared.inputs, prepared.graph_args, options, plan, index, prepared.part, hardware);
        run.args.insert(run.args.end(), args.begin(), args.end());
        auto on_progress = [&](double f) {
            if (progress) progress(prepared.components ? 0.6 + 0.4 * f : f);
        };
        const CancelCheck never = [] { return false; };
        TRY(ffmpeg::run_ffmpeg_with_progress(std::move(run), on_progress, cancelled ? cancelled : never));
        return {};
    };
    // Asked once and kept: another scene's thread may turn the hardware encoder off during this
    // encode, and the fallback below has to know which encoder this attempt really used.
    const bool hardware = use_qsv_for_segment(options);
    auto encoded = encode(hardware);
    if (!encoded) {
        // A cancel says nothing about the hardware encoder and must not switch it off; a failure
        // of libx264 has no other encoder to fall back on.
        if (encoded.error().kind() == ErrorKind::Cancelled || !hardware) return fail(encoded.error());
        log::warn(render_log_target, "h264_qsv failed for scenes ({}) \u2013 switching to libx264",
                  encoded.error().display());
        // Set before the second attempt, so scenes that begin meanwhile go straight to libx264 and
        // do not repeat the failure.
        qsv_segment_switch_off.store(true);
        // The same inputs, graph and part file are used again, and the progress starts over from
        // the encode's beginning.
        TRY(encode(false));
    }
    TRY(place_encoded(prepared.part, prepared.final_path));
    return SegmentResult{prepared.final_path, true};
}

// Runs the three steps in a row on the calling thread, with ffmpeg's own choice of filter threads
// and no turns for further pieces. The same progress callback serves the preparation and the
// encode, whose shares follow one another.
Result<SegmentResult> render_scene_segment(const fs::path& ffmpeg, const timeline::Timeline& timeline,
                                           std::size_t index, const FramePlan& plan, const RenderOptions& options,
                                           const SourceMap& sources, const fs::path& render_dir,
                                           const fs::path& work_dir, const std::function<void(double)>& progress,
                                           const CancelCheck& cancelled) {
    auto prepared = TRY(prepare_scene_segment(ffmpeg, timeline, index, plan, options, render_dir, progress, cancelled));
    TRY(prepare_segment_graph(ffmpeg, timeline, plan, sources, render_dir, work_dir, prepared, cancelled));
    return encode_scene_segment(ffmpeg, prepared, plan, options, work_dir, 0, progress, cancelled);
}

}  // namespace qb::render
