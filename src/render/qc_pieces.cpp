// The quality check's reading of a final made in pieces. Each piece's picture is read as soon as
// the piece is there, beside the other pieces' encodes: the black and frozen stretches of any
// length and the flash check's small frames, in one decode. After the join the check puts the
// pieces' findings together: a stretch that stays clear of the joins is the one the whole file
// shows, and a stretch that reaches a join is measured again on the joined file around it, so
// that a stretch across a join is found as one.
#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// The finals whose pieces were read, newest last; a few, as each holds its small frames.
constexpr std::size_t remembered_finals = 2;

struct RememberedFinal {
    fs::path path;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    std::shared_ptr<const QcFinalPieces> pieces;
};

std::mutex remembered_mutex;
std::deque<RememberedFinal> remembered;

fs::path normal_path(const fs::path& file) {
    std::error_code ec;
    auto path = fs::weakly_canonical(file, ec);
    return ec ? file.lexically_normal() : path;
}

}  // namespace

Result<QcPieceReading> read_final_piece(const fs::path& ffmpeg, const fs::path& piece,
                                        const ffmpeg::CancelQuery& cancelled) {
    auto read = TRY(ffmpeg::run_ffmpeg_streams(
        ffmpeg,
        {"-nostats", "-i", ffmpeg::input_file_arg(piece), "-filter_complex",
         fmt::format("[0:v]split=2[d][f];[d]{}[vo];[f]{}[fo]", qc::picture_detectors(true), qc::flash_decode_filter()),
         "-map", "[vo]", "-f", "null", "-", "-map", "[fo]", "-f", "rawvideo", "pipe:1"},
        qc_pass_limit(0), cancelled));
    return QcPieceReading{.log = std::move(read.log), .pictures = std::move(read.output)};
}

void remember_final_pieces(const fs::path& final, QcFinalPieces pieces) {
    std::error_code ec;
    RememberedFinal entry{.path = normal_path(final), .size = fs::file_size(final, ec)};
    if (ec) return;
    entry.modified = fs::last_write_time(final, ec);
    if (ec) return;
    entry.pieces = std::make_shared<const QcFinalPieces>(std::move(pieces));
    std::lock_guard lock(remembered_mutex);
    std::erase_if(remembered, [&](const auto& old) { return old.path == entry.path; });
    remembered.push_back(std::move(entry));
    while (remembered.size() > remembered_finals) remembered.pop_front();
}

std::shared_ptr<const QcFinalPieces> remembered_final_pieces(const fs::path& final) {
    const auto path = normal_path(final);
    std::error_code ec;
    const auto size = fs::file_size(final, ec);
    if (ec) return nullptr;
    const auto modified = fs::last_write_time(final, ec);
    if (ec) return nullptr;
    std::lock_guard lock(remembered_mutex);
    for (const auto& entry : remembered)
        // A file written again since (another render to the same name, a copy over it) is not
        // the one the pieces were read for.
        if (entry.path == path && entry.size == size && entry.modified == modified) return entry.pieces;
    return nullptr;
}

namespace qc {

namespace {

struct Stretch {
    double start = 0;
    std::optional<double> end;  // none: it lasts to the end of what was read
};

std::vector<Stretch> black_stretches(const std::vector<std::string_view>& lines) {
    std::vector<Stretch> out;
    for (auto line : lines) {
        if (line.find("black_start:") == std::string_view::npos) continue;
        auto start = number_after_key(line, "black_start:");
        auto end = number_after_key(line, "black_end:");
        if (start && end) out.push_back({*start, *end});
    }
    return out;
}

std::vector<Stretch> frozen_stretches(const std::vector<std::string_view>& lines) {
    std::vector<Stretch> out;
    for (auto line : lines) {
        if (auto start = number_after_key(line, "freeze_start:")) {
            out.push_back({*start, std::nullopt});
        } else if (auto end = number_after_key(line, "freeze_end:"); end && !out.empty() && !out.back().end) {
            out.back().end = *end;
        }
    }
    return out;
}

struct Seen {
    std::vector<Stretch> black;
    std::vector<Stretch> frozen;
};

Seen read_stretches(std::string_view log, double offset) {
    const auto lines = log_lines(log);
    Seen seen{black_stretches(lines), frozen_stretches(lines)};
    for (auto* list : {&seen.black, &seen.frozen})
        for (auto& s : *list) {
            s.start += offset;
            if (s.end) *s.end += offset;
        }
    return seen;
}

// What the detectors with the check's shortest lengths report of a stretch seen at any length:
// black of at least shortest_black_sec to its first lit frame, and a freeze whose last still
// frame lies at least shortest_freeze_sec after its first and that ends.
bool black_reported(const Stretch& s) { return s.end && *s.end - s.start >= shortest_black_sec - 1e-6; }
bool freeze_reported(const Stretch& s, double frame) {
    return s.end && *s.end - frame - s.start >= shortest_freeze_sec - 1e-6;
}

struct Window {
    double start = 0;
    double end = 0;
};

}  // namespace

Result<std::string> picture_log_of_pieces(const QcFinalPieces& pieces, const WindowPass& measure_window) {
    const double fps = std::max<std::uint32_t>(pieces.fps, 1);
    const double frame = 1.0 / fps;
    // A frame and a half either way: a stretch that ends on a piece's last frame or starts on the
    // next one's first reaches the join.
    const double reach = 1.5 * frame;
    // Around a stretch that reaches a join, so that the detectors see the frames before and after
    // it as the whole file shows them.
    const double margin = 0.25;
    const std::size_t n = pieces.pieces.size();
    double total = 0;
    std::vector<double> starts(n), ends(n);
    std::vector<Seen> seen(n);
    for (std::size_t p = 0; p < n; ++p) {
        const auto& piece = pieces.pieces[p];
        starts[p] = static_cast<double>(piece.start) / fps;
        ends[p] = static_cast<double>(piece.start + piece.frames) / fps;
        total = std::max(total, ends[p]);
        seen[p] = read_stretches(piece.reading->log, starts[p]);
    }

    // The joins a stretch reaches, and the windows around them.
    std::vector<Window> windows;
    auto touches_end = [&](const Stretch& s, std::size_t p) { return !s.end || *s.end >= ends[p] - reach; };
    auto touches_start = [&](const Stretch& s, std::size_t p) { return s.start <= starts[p] + reach; };
    auto reaches_join = [&](const Stretch& s, std::size_t p) {
        return (p + 1 < n && touches_end(s, p)) || (p > 0 && touches_start(s, p));
    };
    for (std::size_t join = 1; join < n; ++join) {
        std::optional<Window> window;
        auto widen = [&](const Stretch& s, std::size_t p) {
            const double from = s.start - margin;
            const double to = (s.end ? *s.end : ends[p]) + margin;
            window = window ? Window{std::min(window->start, from), std::max(window->end, to)} : Window{from, to};
        };
        for (const auto* list : {&seen[join - 1].black, &seen[join - 1].frozen})
            for (const auto& s : *list)
                if (touches_end(s, join - 1)) widen(s, join - 1);
        for (const auto* list : {&seen[join].black, &seen[join].frozen})
            for (const auto& s : *list)
                if (touches_start(s, join)) widen(s, join);
        if (window) windows.push_back({std::max(window->start, 0.0), std::min(window->end, total)});
    }
    std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<Window> merged;
    for (const auto& w : windows) {
        if (!merged.empty() && w.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, w.end);
        else
            merged.push_back(w);
    }

    std::vector<Stretch> black;
    std::vector<Stretch> frozen;
    for (std::size_t p = 0; p < n; ++p) {
        for (const auto& s : seen[p].black)
            if (!reaches_join(s, p) && black_reported(s)) black.push_back(s);
        for (const auto& s : seen[p].frozen)
            if (!reaches_join(s, p) && freeze_reported(s, frame)) frozen.push_back(s);
    }
    // The joined file around the joins, with the check's own detectors: of what they report
    // there, the stretches that reach a join; the others are the pieces' own.
    // The windows side by side: each is a short decode of its own.
    std::vector<std::future<Result<std::string>>> passes;
    for (const auto& w : merged)
        passes.push_back(
            std::async(std::launch::async, [&measure_window, w] { return measure_window(w.start, w.end); }));
    std::vector<std::string> logs;
    std::optional<AppError> failure;
    for (auto& pass : passes) {
        auto log = pass.get();
        if (!log && !failure) failure = log.error();
        logs.push_back(log ? std::move(*log) : std::string());
    }
    if (failure) return fail(std::move(*failure));
    for (std::size_t k = 0; k < merged.size(); ++k) {
        const auto& w = merged[k];
        auto around = read_stretches(logs[k], 0.0);
        auto at_join = [&](const Stretch& s) {
            for (std::size_t join = 1; join < n; ++join)
                if (starts[join] >= w.start && starts[join] <= w.end && s.start <= starts[join] + reach &&
                    (!s.end || *s.end >= starts[join] - reach))
                    return true;
            return false;
        };
        for (const auto& s : around.black)
            if (s.end && at_join(s)) black.push_back(s);
        for (const auto& s : around.frozen)
            if (s.end && at_join(s)) frozen.push_back(s);
    }
    auto by_start = [](const Stretch& a, const Stretch& b) { return a.start < b.start; };
    std::sort(black.begin(), black.end(), by_start);
    std::sort(frozen.begin(), frozen.end(), by_start);
    std::string out;
    for (const auto& s : black)
        out += fmt::format("black_start:{:.6f} black_end:{:.6f} black_duration:{:.6f}\n", s.start, *s.end,
                           *s.end - s.start);
    for (const auto& s : frozen)
        out += fmt::format("lavfi.freezedetect.freeze_start: {:.6f}\nlavfi.freezedetect.freeze_end: {:.6f}\n", s.start,
                           *s.end);
    return out;
}

std::vector<std::string> window_analysis_args(const fs::path& video, double start, double end) {
    return {"-copyts",
            "-ss",
            fmt::format("{:.6f}", start),
            "-t",
            fmt::format("{:.6f}", std::max(end - start, 0.0)),
            "-i",
            video.string(),
            "-filter_complex",
            analysis_graph(true, false),
            "-map",
            "[vo]",
            "-f",
            "null",
            "-"};
}

}  // namespace qc

// ---------------------------------------------------------------------------------------------

struct QcPieceReader::State {
    fs::path ffmpeg;
    EncodeTurns* turns = nullptr;
    std::size_t slots = 1;
    const std::atomic<bool>* job_cancel_flag = nullptr;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::optional<QcPieceReading>> readings;
    std::vector<std::thread> threads;
};

QcPieceReader::QcPieceReader(fs::path ffmpeg, std::size_t pieces, EncodeTurns* turns, std::size_t slots)
    : state_(std::make_unique<State>()) {
    state_->ffmpeg = std::move(ffmpeg);
    state_->turns = turns;
    state_->slots = std::max<std::size_t>(slots, 1);
    state_->job_cancel_flag = platform::thread_cancel_flag();
    state_->readings.resize(pieces);
}

QcPieceReader::~QcPieceReader() {
    state_->stop = true;
    for (auto& thread : state_->threads)
        if (thread.joinable()) thread.join();
}

void QcPieceReader::piece_done(std::size_t piece, const fs::path& file) {
    auto& st = *state_;
    std::lock_guard lock(st.mutex);
    if (piece >= st.readings.size() || st.stop) return;
    st.threads.emplace_back([&st, piece, file] {
        const platform::ThreadCancelScope cancel_scope(st.job_cancel_flag);
        // A read takes a turn only the encodes leave: the pieces still to encode come first.
        if (st.turns && !st.turns->take(st.slots, st.stop, EncodeTurns::Priority::spare)) return;
        const auto started = std::chrono::steady_clock::now();
        auto read = read_final_piece(
            st.ffmpeg, file, [&st] { return st.stop.load() || (st.job_cancel_flag && st.job_cancel_flag->load()); });
        if (st.turns) st.turns->give();
        if (!read) {
            // The check then reads the whole final instead.
            if (read.error().kind() != ErrorKind::Cancelled)
                log::warn(qc_log_target, "QC of final piece {}: {}", piece + 1, read.error().display());
            return;
        }
        log::info(qc_log_target, "QC: final piece {} read in {:.2f} s", piece + 1,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        std::lock_guard lock(st.mutex);
        st.readings[piece] = std::move(*read);
    });
}

QcFinalPieces QcPieceReader::finish(const std::vector<FinalPiece>& pieces, std::uint32_t fps) {
    auto& st = *state_;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(st.mutex);
        threads = std::move(st.threads);
        st.threads.clear();
    }
    for (auto& thread : threads) thread.join();
    QcFinalPieces out;
    out.fps = fps;
    std::lock_guard lock(st.mutex);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        QcFinalPieces::Piece piece{.start = pieces[p].start, .frames = pieces[p].frames};
        if (p < st.readings.size() && st.readings[p]) piece.reading = std::move(*st.readings[p]);
        out.pieces.push_back(std::move(piece));
    }
    return out;
}

}  // namespace qb::render
