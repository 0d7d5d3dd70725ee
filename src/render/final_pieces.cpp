// The final's picture in time pieces: where the assembly is cut, each piece's graph and cache key,
// and the pieces encoded side by side on the render's free slots. A piece is its own encode, so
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
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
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

std::string final_piece_key(const FinalPiece& piece, const std::string& graph, const PieceEncodeInputs& in) {
    std::string text = fmt::format("final piece {} {}\n{}\n", final_piece_version, render_cache_version, graph);
    for (const auto& arg : in.encoder) text += arg + " ";
    text += fmt::format("\n{}x{} {}\n", in.plan.out_width, in.plan.out_height, in.plan.fps);
    for (const auto& run : piece.runs) text += piece_input_identity(in.inputs.at(run.input)) + "\n";
    text += in.finishing_files;
    return base::sha256_hex(text).substr(0, 32);
}

Result<PiecesMade> encode_final_pieces(const PieceEncodeInputs& in, const std::vector<FinalPiece>& pieces,
                                       const std::function<void(double)>& progress, const CancelCheck& cancelled) {
    std::error_code ec;
    fs::create_directories(in.cache_dir, ec);
    if (ec) return fail(AppError::io(ec));

    PiecesMade made;
    struct Todo {
        std::size_t piece;
        fs::path file;
    };
    std::vector<Todo> todo;
    std::uint64_t total_frames = 0;
    std::uint64_t cached_frames = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Every piece's graph is written, also a cached one's: the work folder shows the whole
        // assembly, as a failure's diagnostics keep it.
        auto graph = final_piece_graph(pieces[i], in.plan, in.finishing);
        TRY(write_render_file(in.work_dir / final_piece_graph_name(i), graph));
        fs::path file = in.cache_dir / (final_piece_key(pieces[i], graph, in) + ".mp4");
        total_frames += pieces[i].frames;
        std::error_code file_ec, size_ec;
        const bool cached = fs::is_regular_file(file, file_ec) && fs::file_size(file, size_ec) > 0 && !size_ec;
        if (cached) {
            // Used now: the folder's pruning keeps what a render has just read.
            fs::last_write_time(file, fs::file_time_type::clock::now(), file_ec);
            cached_frames += pieces[i].frames;
        } else {
            todo.push_back({i, file});
        }
        made.files.push_back(std::move(file));
    }
    made.encoded = todo.size();
    // The segments and clips are this render's also when its pieces come from the cache: their
    // access time tells the render folder's pruning so, as a read of them would.
    for (const auto& input : in.inputs) {
        const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        (void)::utimensat(AT_FDCWD, input.c_str(), times, 0);
    }
    if (todo.empty()) return made;

    // The pieces' encodes run on threads of their own; every callback is made here.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    const auto fractions = std::make_unique<std::atomic<double>[]>(todo.size());
    for (std::size_t i = 0; i < todo.size(); ++i) fractions[i] = 0.0;
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t running = std::clamp<std::size_t>(in.slots, 1, todo.size());
    std::optional<AppError> failure;

    auto encode = [&](std::size_t t) -> Status {
        const auto& item = todo[t];
        const auto& piece = pieces[item.piece];
        const auto graph_args = TRY(ffmpeg::filter_complex_file_args(in.ffmpeg, final_piece_graph_name(item.piece)));
        const fs::path part = fs::absolute(base::unique_temp_beside(item.file, "part.mp4"));
        ffmpeg::FfmpegRun run;
        run.ffmpeg = in.ffmpeg;
        run.cwd = in.work_dir;
        run.duration_sec = static_cast<double>(piece.frames) / in.plan.fps;
        run.remove_on_failure = {part};
        for (const auto& r : piece.runs)
            run.args.insert(run.args.end(), {"-i", ffmpeg::input_file_arg(in.inputs[r.input])});
        run.args.insert(run.args.end(), graph_args.begin(), graph_args.end());
        run.args.insert(run.args.end(), {"-map", "[v]"});
        run.args.insert(run.args.end(), in.encoder.begin(), in.encoder.end());
        run.args.insert(run.args.end(), {"-r", std::to_string(in.plan.fps), "-an", "-f", "mp4", "-y", part.string()});
        const ffmpeg::CancelQuery stopped = [&] { return stop.load(); };
        TRY(ffmpeg::run_ffmpeg_with_progress(
            std::move(run), [&](double f) { fractions[t] = std::clamp(f, 0.0, 1.0); }, stopped));
        std::error_code rename_ec;
        fs::rename(part, item.file, rename_ec);
        if (rename_ec) {
            fs::remove(part, rename_ec);
            return fail(AppError::io(rename_ec));
        }
        fractions[t] = 1.0;
        return {};
    };
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < running; ++w) {
        workers.emplace_back([&] {
            for (std::size_t t = next++; t < todo.size() && !stop; t = next++) {
                auto done = encode(t);
                if (!done) {
                    std::lock_guard lock(mutex);
                    // The first failure is the one to tell; the others are the stop it caused.
                    if (!failure) failure = std::move(done).error();
                    stop = true;
                }
            }
            std::lock_guard lock(mutex);
            --running;
            wake.notify_all();
        });
    }
    bool user_cancelled = false;
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            wake.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            if (!user_cancelled && cancelled && cancelled()) {
                user_cancelled = true;
                stop = true;
            }
            double frames = static_cast<double>(cached_frames);
            for (std::size_t i = 0; i < todo.size(); ++i)
                frames += fractions[i] * static_cast<double>(pieces[todo[i].piece].frames);
            if (progress && total_frames) progress(frames / static_cast<double>(total_frames));
            lock.lock();
        }
    }
    for (auto& worker : workers) worker.join();
    if (user_cancelled) return fail(AppError::cancelled());
    if (failure) return fail(std::move(*failure));
    return made;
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
