// The final's picture in time pieces: where the assembly is cut, each piece's graph and cache key,
// and the pieces encoded side by side on the render's free slots, each as soon as what it shows
// is there, while the scene loop still makes the later scenes. A piece is its own encode, so
// it starts with an IDR frame and no GOP reaches into its neighbour; joined by the concat demuxer
// with the picture copied, the pieces play as one stream. A piece whose inputs, graph and encoder
// settings are unchanged is taken from the render folder's "final" cache, so a re-render after
// one scene changed encodes only the pieces that hold that scene's frames or its transitions.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/text.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// The cut pieces' keys change with this whenever a piece's picture changes for the same inputs.
constexpr int final_piece_version = 1;

std::string piece_input_identity(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    const auto size_text = ec ? std::string("?") : std::to_string(size);
    const auto time = fs::last_write_time(file, ec);
    const auto time_text = ec ? std::string("?") : std::to_string(time.time_since_epoch().count());
    return fmt::format("{}|{}|{}", file.string(), size_text, time_text);
}

// How long the check of a cached piece may take before the piece counts as unreadable.
constexpr std::chrono::seconds piece_check_limit{60};

// The start and end (seconds) of a subtitle event line ("Dialogue: 0,0:00:01.20,0:00:02.00,...").
std::optional<std::pair<double, double>> ass_event_times(std::string_view line) {
    if (!line.starts_with("Dialogue:")) return std::nullopt;
    auto clock = [](std::string_view text) -> std::optional<double> {
        double total = 0.0;
        for (int unit = 0; unit < 3; ++unit) {
            const auto colon = unit < 2 ? text.find(':') : text.size();
            if (colon == std::string_view::npos) return std::nullopt;
            double value = 0.0;
            const auto field = base::trim(text.substr(0, colon));
            const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
            if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
            total = total * 60.0 + value;
            if (unit < 2) text.remove_prefix(colon + 1);
        }
        return total;
    };
    std::vector<std::string_view> fields;
    std::size_t at = line.find(':') + 1;
    for (int k = 0; k < 3; ++k) {
        const auto comma = line.find(',', at);
        if (comma == std::string_view::npos) return std::nullopt;
        fields.push_back(line.substr(at, comma - at));
        at = comma + 1;
    }
    const auto start = clock(fields[1]);
    const auto end = clock(fields[2]);
    if (!start || !end) return std::nullopt;
    return std::pair{*start, *end};
}

}  // namespace

std::uint64_t final_piece_frames(std::uint32_t fps) {
    std::uint64_t seconds = final_piece_seconds;
    if (const char* value = std::getenv(final_piece_seconds_variable); value != nullptr && *value != '\0') {
        const std::string_view text(value);
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size()) seconds = n;
    }
    return seconds * fps;
}

std::string final_piece_graph_name(std::size_t piece) { return fmt::format("final_piece_{}.graph.txt", piece); }

std::vector<FinalPiece> final_pieces(const FramePlan& plan, const std::vector<std::optional<std::size_t>>& clip_inputs,
                                     std::uint64_t longest) {
    std::vector<FinalRun> runs;
    const std::size_t n = plan.frames.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (k < clip_inputs.size() && clip_inputs[k] && plan.overlaps[k] > 0)
            runs.push_back({.input = *clip_inputs[k], .clip = true, .scene = k, .from = 0, .frames = plan.overlaps[k]});
        const std::uint64_t head = plan.overlaps[k];
        const std::uint64_t tail = k + 1 < n ? plan.overlaps[k + 1] : 0;
        const std::uint64_t end = plan.frames[k] > tail ? plan.frames[k] - tail : 0;
        for (std::uint64_t from = head; from < end;) {
            const std::uint64_t to = longest ? std::min(end, from + longest) : end;
            runs.push_back({.input = k, .clip = false, .scene = k, .from = from, .frames = to - from});
            from = to;
        }
    }
    // The plan's length is the scenes' frames less the overlaps; nothing after it is shown.
    const auto total = static_cast<std::uint64_t>(std::llround(plan.total_sec * plan.fps));
    std::vector<FinalPiece> pieces;
    std::uint64_t at = 0;
    for (auto& run : runs) {
        if (at >= total) break;
        run.frames = std::min(run.frames, total - at);
        if (longest == 0 && !pieces.empty()) {
            pieces.back().runs.push_back(run);
            pieces.back().frames += run.frames;
        } else {
            pieces.push_back({.runs = {run}, .start = at, .frames = run.frames});
        }
        at += run.frames;
    }
    return pieces;
}

std::string final_piece_graph(const FinalPiece& piece, const FramePlan& plan,
                              const std::vector<std::string>& finishing) {
    const std::string norm = frame_normaliser(plan.fps);
    std::string out;
    std::string labels;
    for (std::size_t i = 0; i < piece.runs.size(); ++i) {
        const auto& run = piece.runs[i];
        if (run.clip)
            out += fmt::format("[{}:v]{},setpts=PTS-STARTPTS,trim=end_frame={}[r{}];\n", i, norm, run.frames, i);
        else
            out += fmt::format("[{0}:v]trim=start_frame={1}:end_frame={2},setpts=PTS-STARTPTS,{3}[r{0}];\n", i,
                               run.from, run.from + run.frames, norm);
        labels += fmt::format("[r{}]", i);
    }
    // The finishing filters read the time on the output: the captions and the label show what
    // they show at that instant, whichever piece the frame falls in.
    out += fmt::format("{}concat=n={}:v=1:a=0,setpts=PTS-STARTPTS+{}/({}*TB)", labels, piece.runs.size(), piece.start,
                       plan.fps);
    for (const auto& filter : finishing) out += "," + filter;
    out += fmt::format(",trim=end_frame={},setpts=PTS-STARTPTS,format=yuv420p[v]", piece.frames);
    return out;
}

std::string final_concat_list(const std::vector<fs::path>& pieces) {
    std::string out = "ffconcat version 1.0\n";
    for (const auto& piece : pieces) {
        // Quoted, a quote written as quote, backslash-quote, quote; "file:" keeps any name a file.
        std::string quoted;
        for (char c : "file:" + fs::absolute(piece).string()) {
            if (c == '\'')
                quoted += "'\\''";
            else
                quoted += c;
        }
        out += "file '" + quoted + "'\n";
    }
    return out;
}

std::string final_piece_key(const FinalPiece& piece, const std::string& graph, const std::vector<std::string>& encoder,
                            const FramePlan& plan, std::span<const fs::path> inputs, std::string_view finishing_files) {
    std::string text = fmt::format("final piece {} {}\n{}\n", final_piece_version, render_cache_version, graph);
    for (const auto& arg : encoder) text += arg + " ";
    text += fmt::format("\n{}x{} {}\n", plan.out_width, plan.out_height, plan.fps);
    for (const auto& run : piece.runs) text += piece_input_identity(inputs[run.input]) + "\n";
    text += finishing_files;
    return base::sha256_hex(text).substr(0, 32);
}

bool final_piece_is_whole(const fs::path& ffmpeg, const fs::path& file, std::uint64_t frames) {
    // The picture copied into nothing: every packet is read from the file, none decoded, and the
    // progress written to the error stream counts them.
    auto read = ffmpeg::run_ffmpeg_capture(ffmpeg, {},
                                           {"-nostats", "-v", "error", "-i", ffmpeg::input_file_arg(file), "-map",
                                            "0:v:0", "-c", "copy", "-f", "null", "-", "-progress", "pipe:2"},
                                           piece_check_limit);
    if (!read) return false;
    std::optional<std::uint64_t> counted;
    for (const auto line : ffmpeg::text::split_lines(*read)) {
        if (line.starts_with("frame=")) {
            const auto text = line.substr(6);
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec == std::errc() && end == text.data() + text.size()) counted = n;
        } else if (ffmpeg::is_error_line(line)) {
            // A truncated file or "Invalid data found": the picture stops short of its end.
            return false;
        }
    }
    return counted == frames;
}

std::vector<std::optional<std::pair<double, double>>> caption_plate_spans(const timeline::CaptionTrack& track,
                                                                          std::uint32_t width, std::uint32_t height) {
    const auto fonts = preset_fonts_state();
    std::vector<double> plates(track.cues.size(), 0.0);
    std::set<std::string_view> plain;
    const std::string without = write_captions_ass(track, width, height, fonts, plates);
    for (const auto line : ffmpeg::text::split_lines(without)) plain.insert(line);
    std::vector<std::optional<std::pair<double, double>>> spans(track.cues.size());
    for (std::size_t c = 0; c < track.cues.size(); ++c) {
        plates.assign(track.cues.size(), 0.0);
        plates[c] = 1.0;
        const std::string with = write_captions_ass(track, width, height, fonts, plates);
        for (const auto line : ffmpeg::text::split_lines(with)) {
            if (plain.count(line)) continue;
            const auto times = ass_event_times(line);
            if (!times) continue;
            auto& span = spans[c];
            span =
                span ? std::pair{std::min(span->first, times->first), std::max(span->second, times->second)} : *times;
        }
    }
    return spans;
}

struct FinalPieceRun::State {
    enum class Judging { waiting, under_way, done };

    explicit State(FinalPieceSetup s) : setup(std::move(s)) {}

    FinalPieceSetup setup;
    EncodeTurns own_turns;
    EncodeTurns* turns = nullptr;
    const std::atomic<bool>* job_cancel_flag = nullptr;
    // Of each piece: the cues whose plates it can show, and the scenes that judge them.
    std::vector<std::vector<std::size_t>> piece_cues;
    std::vector<std::vector<std::size_t>> piece_scenes;
    std::vector<std::optional<std::size_t>> cue_scenes;

    std::atomic<bool> stop{false};
    std::atomic<bool> loop_over{false};
    std::unique_ptr<std::atomic<double>[]> fractions;

    // Under the mutex.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<fs::path>> inputs;
    std::vector<Judging> judged;  // by scene
    std::vector<double> plates;
    std::vector<bool> claimed;
    std::size_t finished = 0;
    std::vector<fs::path> files;
    std::size_t encoded = 0;
    std::set<std::string> written;  // the captions files of the work folder
    std::optional<AppError> failure;
    std::vector<std::string> log_lines;
    std::vector<std::thread> workers;

    bool ready(std::size_t p) const {
        for (const auto& run : setup.pieces[p].runs)
            if (!inputs[run.input]) return false;
        for (std::size_t scene : piece_scenes[p])
            if (!inputs[scene]) return false;
        return true;
    }
    std::optional<std::size_t> claim() {
        for (std::size_t p = 0; p < setup.pieces.size(); ++p)
            if (!claimed[p] && ready(p)) {
                claimed[p] = true;
                return p;
            }
        return std::nullopt;
    }
    bool all_claimed() const {
        return std::all_of(claimed.begin(), claimed.end(), [](bool c) { return c; });
    }

    void work() {
        const platform::ThreadCancelScope cancel_scope(job_cancel_flag);
        while (true) {
            std::optional<std::size_t> piece;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop.load() || all_claimed() || (piece = claim()).has_value(); });
                if (!piece) return;
            }
            auto made = make(*piece);
            if (made && setup.piece_done) setup.piece_done(*piece, files[*piece]);
            std::lock_guard lock(mutex);
            if (!made) {
                // The first failure is the one to tell; the others are the stop it caused.
                if (!failure) failure = std::move(made).error();
                stop = true;
            } else {
                ++finished;
            }
            changed.notify_all();
        }
    }

    // The plates of the cues scene k judges, read from its segment once for all pieces.
    void judge(std::size_t k) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return judged[k] != Judging::under_way || stop.load(); });
        if (judged[k] != Judging::waiting) return;
        judged[k] = Judging::under_way;
        std::vector<fs::path> segments(setup.plan.frames.size());
        segments[k] = *inputs[k];
        lock.unlock();
        const auto found = caption_plates_over_segments(setup.ffmpeg, setup.timeline, setup.plan, segments);
        lock.lock();
        for (std::size_t c = 0; c < cue_scenes.size() && c < found.size(); ++c)
            if (cue_scenes[c] == k) plates[c] = found[c];
        judged[k] = Judging::done;
        changed.notify_all();
    }

    Status make(std::size_t p) {
        const auto& piece = setup.pieces[p];
        const auto& plan = setup.plan;
        std::vector<std::string> finishing = setup.grade;
        std::string finishing_files;
        if (setup.captions) {
            for (std::size_t scene : piece_scenes[p]) judge(scene);
            std::vector<double> shown(cue_scenes.size(), 0.0);
            {
                std::lock_guard lock(mutex);
                for (std::size_t c : piece_cues[p]) shown[c] = plates[c];
            }
            std::string text = write_captions_ass(*setup.timeline.captions, setup.timeline.width, setup.timeline.height,
                                                  preset_fonts_state(), shown);
            // Named by what it holds: pieces that show the same plates share one file.
            const std::string name = "captions_" + base::sha256_hex(text).substr(0, 16) + ".ass";
            bool write = false;
            {
                std::lock_guard lock(mutex);
                write = written.insert(name).second;
            }
            if (write) TRY(write_render_file(setup.work_dir / name, text));
            finishing.push_back(fmt::format("ass=filename={}:fontsdir={}", name, fonts_rel_path()));
            finishing_files += text;
        }
        finishing.insert(finishing.end(), setup.label.begin(), setup.label.end());
        finishing_files += setup.label_files;

        // Every piece's graph is written, also a cached one's: the work folder shows the whole
        // assembly, as a failure's diagnostics keep it.
        const auto graph = final_piece_graph(piece, plan, finishing);
        TRY(write_render_file(setup.work_dir / final_piece_graph_name(p), graph));
        std::vector<fs::path> paths(inputs.size());
        {
            std::lock_guard lock(mutex);
            for (const auto& run : piece.runs) paths[run.input] = *inputs[run.input];
        }
        const fs::path file =
            setup.cache_dir / (final_piece_key(piece, graph, setup.encoder, plan, paths, finishing_files) + ".mp4");
        {
            std::lock_guard lock(mutex);
            files[p] = file;
        }
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) {
            if (final_piece_is_whole(setup.ffmpeg, file, piece.frames)) {
                // Used now: the folder's pruning keeps what a render has just read.
                fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
                fractions[p] = 1.0;
                return {};
            }
            fs::remove(file, ec);
            std::lock_guard lock(mutex);
            log_lines.push_back(fmt::format(
                "Final piece {} in the cache was damaged (not readable to its end) \u2013 encoded again", p + 1));
        }

        // While the scenes are still made, a piece takes only the turns they leave.
        const auto priority = loop_over ? EncodeTurns::Priority::first : EncodeTurns::Priority::spare;
        if (!turns->take(std::max<std::size_t>(setup.slots, 1), stop, priority)) return fail(AppError::cancelled());
        struct GiveBack {
            EncodeTurns& turns;
            ~GiveBack() { turns.give(); }
        } give_back{*turns};
        const auto started = std::chrono::steady_clock::now();
        const auto graph_args = TRY(ffmpeg::filter_complex_file_args(setup.ffmpeg, final_piece_graph_name(p)));
        ffmpeg::FfmpegRun run;
        run.ffmpeg = setup.ffmpeg;
        run.cwd = setup.work_dir;
        run.duration_sec = static_cast<double>(piece.frames) / plan.fps;
        for (const auto& r : piece.runs)
            run.args.insert(run.args.end(), {"-i", ffmpeg::input_file_arg(paths[r.input])});
        run.args.insert(run.args.end(), graph_args.begin(), graph_args.end());
        run.args.insert(run.args.end(), {"-map", "[v]"});
        run.args.insert(run.args.end(), setup.encoder.begin(), setup.encoder.end());
        run.args.insert(run.args.end(), {"-r", std::to_string(plan.fps), "-an", "-f", "mp4", "-y"});
        const CancelCheck stopped = [this] { return stop.load(); };
        TRY(encode_into_place(
            std::move(run), file, [this, p](double f) { fractions[p] = std::clamp(f, 0.0, 1.0); }, stopped));
        fractions[p] = 1.0;
        log::info(render_log_target, "render: final piece {} encoded in {:.2f} s{}", p + 1,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                  loop_over ? "" : " while the scenes were made");
        std::lock_guard lock(mutex);
        ++encoded;
        return {};
    }
};

FinalPieceRun::FinalPieceRun(FinalPieceSetup setup) : state_(std::make_unique<State>(std::move(setup))) {
    auto& st = *state_;
    const auto& s = st.setup;
    const std::size_t pieces = s.pieces.size();
    st.turns = s.turns ? s.turns : &st.own_turns;
    st.job_cancel_flag = platform::thread_cancel_flag();
    st.inputs.resize(s.inputs);
    st.judged.assign(s.plan.frames.size(), State::Judging::waiting);
    st.claimed.assign(pieces, false);
    st.files.resize(pieces);
    st.fractions = std::make_unique<std::atomic<double>[]>(pieces);
    for (std::size_t p = 0; p < pieces; ++p) st.fractions[p] = 0.0;
    st.piece_cues.resize(pieces);
    st.piece_scenes.resize(pieces);
    if (s.captions && s.timeline.captions) {
        const auto& track = *s.timeline.captions;
        st.cue_scenes = caption_judge_scenes(track, s.plan);
        st.plates.assign(track.cues.size(), 0.0);
        const auto spans = caption_plate_spans(track, s.timeline.width, s.timeline.height);
        // A frame either way: the events' times are written to the hundredth of a second.
        const double margin = 1.0 / std::max(s.plan.fps, 1u);
        for (std::size_t p = 0; p < pieces; ++p) {
            const double from = static_cast<double>(s.pieces[p].start) / s.plan.fps - margin;
            const double to = static_cast<double>(s.pieces[p].start + s.pieces[p].frames) / s.plan.fps + margin;
            std::set<std::size_t> scenes;
            for (std::size_t c = 0; c < spans.size(); ++c) {
                if (!spans[c] || !st.cue_scenes[c] || spans[c]->first >= to || spans[c]->second <= from) continue;
                st.piece_cues[p].push_back(c);
                scenes.insert(*st.cue_scenes[c]);
            }
            st.piece_scenes[p].assign(scenes.begin(), scenes.end());
        }
    }
    const std::size_t workers = std::clamp<std::size_t>(s.slots, 1, std::max<std::size_t>(pieces, 1));
    for (std::size_t w = 0; w < workers; ++w) st.workers.emplace_back([&st] { st.work(); });
}

FinalPieceRun::~FinalPieceRun() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    for (auto& worker : state_->workers)
        if (worker.joinable()) worker.join();
}

void FinalPieceRun::input_ready(std::size_t input, const fs::path& file) {
    {
        std::lock_guard lock(state_->mutex);
        if (input < state_->inputs.size()) state_->inputs[input] = file;
    }
    state_->changed.notify_all();
}

Result<PiecesMade> FinalPieceRun::finish(const std::function<void(double)>& progress, const CancelCheck& cancelled) {
    auto& st = *state_;
    const auto& pieces = st.setup.pieces;
    {
        std::lock_guard lock(st.mutex);
        for (std::size_t i = 0; i < st.inputs.size(); ++i)
            if (!st.inputs[i]) return fail(AppError::tool(fmt::format("Picture {} of the final was not made.", i + 1)));
        st.loop_over = true;
    }
    st.changed.notify_all();
    std::uint64_t total_frames = 0;
    for (const auto& piece : pieces) total_frames += piece.frames;
    bool user_cancelled = false;
    {
        std::unique_lock lock(st.mutex);
        while (st.finished < pieces.size() && !st.stop) {
            st.changed.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            const bool stopping = !user_cancelled && cancelled && cancelled();
            double frames = 0.0;
            for (std::size_t p = 0; p < pieces.size(); ++p)
                frames += st.fractions[p] * static_cast<double>(pieces[p].frames);
            if (progress && total_frames) progress(frames / static_cast<double>(total_frames));
            lock.lock();
            // Raised under the lock: a worker about to wait sees it or is woken by the notice.
            if (stopping) {
                user_cancelled = true;
                st.stop = true;
                st.changed.notify_all();
            }
        }
    }
    st.changed.notify_all();
    for (auto& worker : st.workers) worker.join();
    st.workers.clear();
    if (user_cancelled) return fail(AppError::cancelled());
    if (st.failure) return fail(std::move(*st.failure));
    // The segments and clips are this render's also when its pieces come from the cache: their
    // access time tells the render folder's pruning so, as a read of them would.
    for (const auto& input : st.inputs) {
        const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        (void)::utimensat(AT_FDCWD, input->c_str(), times, 0);
    }
    if (progress) progress(1.0);
    return PiecesMade{.files = st.files, .encoded = st.encoded};
}

std::vector<double> FinalPieceRun::plates() const {
    std::lock_guard lock(state_->mutex);
    return state_->plates;
}

std::vector<std::string> FinalPieceRun::take_log() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->log_lines, {});
}

void prune_final_pieces(const fs::path& cache_dir, const std::vector<fs::path>& used, fs::file_time_type before) {
    std::error_code ec;
    for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        if (std::find(used.begin(), used.end(), it->path()) != used.end()) continue;
        // A piece another render wrote or read since this one started is that render's.
        const auto modified = it->last_write_time(entry_ec);
        if (entry_ec || modified >= before) continue;
        fs::remove(it->path(), entry_ec);
    }
}

}  // namespace qb::render
