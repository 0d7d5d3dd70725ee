/*
 * Starts ffmpeg with arguments supplied by the caller and waits for it on the calling thread,
 * while pipe callbacks collect or drop its output. The run functions differ in what they keep:
 * progress times, the log, standard output, both, or just success. Cancelling is noticed by
 * polling between short waits, and a stopped child is killed and waited for before the function
 * returns. Buffers filled by the callbacks are declared before the child and read only after it
 * has ended. Failure messages are put together from lines of ffmpeg's standard error.
 */
#include "ffmpeg/ffmpeg.hpp"

#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ffmpeg/text.hpp"
#include "platform/platform.hpp"

namespace qb::ffmpeg {

namespace {

// A progress line is never this long; a stream without line feeds must not grow without end.
constexpr std::size_t max_progress_line_bytes = 8192;

// These limits keep error messages short: a progress run quotes up to three error lines plus the
// last three lines, a capture run the last four.
constexpr std::size_t picked_line_count = 3;
constexpr std::size_t tail_line_count = 3;
constexpr std::size_t capture_tail_line_count = 4;

// The separator goes before each part except the first, so an empty list gives an empty string.
std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

void remove_files(const std::vector<std::filesystem::path>& files) {
    for (const auto& f : files) {
        // Removal is best effort. A listed file that ffmpeg never created is no error, and one
        // failed removal doesn't stop the rest.
        std::error_code ignored;
        std::filesystem::remove(f, ignored);
    }
}

// Values handed from the progress reader to the calling thread.
class ProgressQueue {
public:
    void push(double seconds) {
        std::lock_guard lock(mutex_);
        values_.push_back(seconds);
    }
    // Never waits for a value: an empty result means that nothing is queued right now, not that
    // the run is over. Values come out in the order they were pushed.
    std::optional<double> try_pop() {
        std::lock_guard lock(mutex_);
        if (values_.empty()) return std::nullopt;
        double v = values_.front();
        values_.pop_front();
        return v;
    }

private:
    // Guards values_, which the reader thread fills while the calling thread empties it.
    std::mutex mutex_;
    std::deque<double> values_;
};

// Splits standard output into lines on the reader thread and queues the times it reports.
class ProgressReader {
public:
    // Keeps a reference, so the queue must outlive the reader.
    explicit ProgressReader(ProgressQueue& queue) : queue_(queue) {}
    // Chunks may end anywhere in a line, so the unfinished part waits in pending_ for the next
    // call. "out_time_us=15" followed by "00000\n" queues 1.5 once the line feed arrives.
    void feed(std::string_view bytes) {
        while (!bytes.empty()) {
            auto end = bytes.find('\n');
            auto piece = bytes.substr(0, end);
            if (pending_.size() + piece.size() <= max_progress_line_bytes) {
                pending_.append(piece);
            } else {
                // The piece that doesn't fit is dropped and the line is marked. Later short pieces
                // may still be appended, but the mark keeps the mangled line from being parsed
                // until the next line feed clears it.
                overlong_ = true;
            }
            // The rest stays pending; a last line without a line feed is therefore never parsed.
            if (end == std::string_view::npos) return;
            if (!overlong_)
                if (auto sec = progress_seconds(pending_)) queue_.push(*sec);
            pending_.clear();
            overlong_ = false;
            bytes.remove_prefix(end + 1);
        }
    }

private:
    ProgressQueue& queue_;
    std::string pending_;
    bool overlong_ = false;
};

}  // namespace

// Matching ignores ASCII case and looks for the words anywhere in the line. The exclusions must
// come first, since "task finished with error" itself contains "error".
bool is_error_line(std::string_view line) {
    auto lower = base::ascii_lower(line);
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // ffmpeg's closing lines repeat words like "error" without adding a reason of their own.
    if (has("task finished with error") || has("terminating thread")) return false;
    return has("error") || has("invalid") || has("no such") || has("unable") || has("failed");
}

std::optional<double> progress_seconds(std::string_view line) {
    // Both accepted keys are exactly 12 characters long with the "=", so one length serves for the
    // comparison and for cutting off the value. A key of another length would need its own.
    constexpr std::size_t key_len = 12;
    if (line.size() < key_len) return std::nullopt;
    auto key = line.substr(0, key_len);
    // Both keys carry microseconds, whatever the second one's name says.
    if (key != "out_time_us=" && key != "out_time_ms=") return std::nullopt;
    auto value = text::parse_decimal(text::trim(line.substr(key_len)));
    if (!value) return std::nullopt;
    // "out_time_us=2500000" gives 2.5 seconds.
    return *value / 1'000'000.0;
}

// Quotes the first error lines, which tend to name the cause, and then the end of the log. The
// same line can appear in both halves, and the first half is empty when no line looks like an
// error.
std::string progress_failure_message(std::string_view stderr_text) {
    std::vector<std::string_view> lines;
    for (auto line : text::split_lines(stderr_text))
        if (!text::trim(line).empty()) lines.push_back(line);
    std::vector<std::string_view> picked;
    for (auto line : lines) {
        if (picked.size() == picked_line_count) break;
        if (is_error_line(line)) picked.push_back(line);
    }
    // The min() keeps the start iterator inside the vector: with two lines both are taken, with
    // ten only the last three.
    std::vector<std::string_view> tail(
        lines.end() - static_cast<std::ptrdiff_t>(std::min(lines.size(), tail_line_count)), lines.end());
    return fmt::format("FFmpeg failed: {} || {}", join(picked, " | "), join(tail, " | "));
}

// Collects from the end backwards, so the message shows the newest line first: a log of a, b, c,
// d, e gives "e | d | c | b".
std::string capture_failure_message(std::string_view stderr_text) {
    auto lines = text::split_lines(stderr_text);
    std::vector<std::string_view> last;
    for (auto it = lines.rbegin(); it != lines.rend() && last.size() < capture_tail_line_count; ++it)
        last.push_back(*it);
    return fmt::format("FFmpeg analysis failed: {}", join(last, " | "));
}

// Returns ffmpeg's log on success. On failure or cancel it deletes the files in remove_on_failure,
// so that no half-written output is left behind.
Result<std::string> run_ffmpeg_with_progress(FfmpegRun run, const ProgressCallback& on_progress,
                                             const CancelQuery& cancel_requested) {
    platform::ProcessSpec spec;
    // "-progress pipe:1" sends key=value lines to standard output, so the caller's arguments must
    // not send media there. "-nostats" keeps the running status line out of the error text.
    spec.argv = {run.ffmpeg.string(), "-hide_banner", "-nostdin",  "-nostats",
                 "-loglevel",         "error",        "-progress", "pipe:1"};
    spec.argv.insert(spec.argv.end(), run.args.begin(), run.args.end());
    if (!run.cwd.empty()) spec.cwd = run.cwd;

    // The callbacks refer to these objects. They are declared before the child, so they are
    // destroyed after it.
    ProgressQueue queue;
    ProgressReader progress_reader(queue);
    // Written by the standard-error reader only and read after the child's pipes are drained.
    std::string stderr_bytes;
    auto started = platform::Child::start(
        spec, [&](std::string_view b) { progress_reader.feed(b); },
        [&](std::string_view b) { stderr_bytes.append(b); });
    if (!started) return fail(AppError::tool(fmt::format("Can't start FFmpeg: {}", started.error().message())));
    auto& child = *started;

    auto report = [&](double fraction) {
        if (on_progress) on_progress(fraction);
    };
    // Stays empty while ffmpeg runs. Once set, the loop makes one more round to drain the queue
    // before it ends.
    std::optional<platform::ProcessExit> exit;
    for (;;) {
        // Everything queued is reported before anything else is looked at.
        while (auto seconds = queue.try_pop()) {
            // With an unknown duration, given as zero or less, times are taken off the queue but
            // not reported. Otherwise 45 s of 60 s reports 0.75, and a time slightly past the end
            // is held at 1.0.
            if (run.duration_sec > 0) report(std::min(std::max(*seconds / run.duration_sec, 0.0), 1.0));
        }
        // Also asked in the last round after ffmpeg has ended, so a cancel that arrives just then
        // still wins over a successful exit and removes the files.
        if (cancel_requested && cancel_requested()) {
            child->kill();
            // Waiting after the kill makes sure that the process is gone before its files are
            // removed.
            child->wait();
            remove_files(run.remove_on_failure);
            return fail(AppError::cancelled());
        }
        if (exit) break;
        // Waits like a sleep of one poll interval, but wakes as soon as ffmpeg ends; the next
        // round then drains what the readers queued until the pipes closed.
        exit = child->wait_for(progress_poll_interval);
    }

    auto stderr_text = base::utf8_lossy(stderr_bytes);
    if (exit->success()) {
        // Sent even if no time was ever reported, so a successful run ends at 1.0 also when the
        // duration is unknown.
        report(1.0);
        return stderr_text;
    }
    remove_files(run.remove_on_failure);
    return fail(AppError::tool(progress_failure_message(stderr_text)));
}

Result<std::string> run_ffmpeg_with_progress(FfmpegRun run, const ProgressCallback& on_progress,
                                             const std::atomic<bool>& cancel_flag) {
    // Capturing the flag by reference is enough, because the call returns only after the run is
    // over.
    return run_ffmpeg_with_progress(std::move(run), on_progress, [&cancel_flag] { return cancel_flag.load(); });
}

namespace {

// Waits for `child` to end. It is killed with its process group when it outlives `limit` (Tool
// "FFmpeg took longer than <n> s and was stopped.") or when `cancel_requested` says so
// (Cancelled); a cancel is looked at every poll interval.
Result<platform::ProcessExit> wait_bounded(platform::Child& child, std::optional<std::chrono::milliseconds> limit,
                                           const CancelQuery& cancel_requested) {
    // With nothing to watch for, one blocking wait replaces the polling.
    if (!limit && !cancel_requested) return child.wait();
    // The steady clock isn't moved by changes to the system time, which would otherwise stretch or
    // shorten the limit.
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        // Looked at before the limit, so a run that is both cancelled and overdue is reported as
        // cancelled.
        if (cancel_requested && cancel_requested()) {
            child.kill();
            child.wait();
            return fail(AppError::cancelled());
        }
        auto step = std::chrono::milliseconds(progress_poll_interval);
        if (limit) {
            auto left = *limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started);
            if (left <= std::chrono::milliseconds::zero()) {
                child.kill();
                child.wait();
                return fail(AppError::tool(fmt::format("FFmpeg took longer than {:g} s and was stopped.",
                                                       static_cast<double>(limit->count()) / 1000.0)));
            }
            // The last wait is shortened to the time left: with 30 ms to go it lasts at most 30
            // ms, even if the poll interval is longer. `left` is above zero here, so the loop
            // never spins on empty waits.
            step = std::min(step, left);
        }
        // An empty result means that the child is still running, and the loop goes round again.
        if (auto exit = child.wait_for(step)) return *exit;
    }
}

}  // namespace

Result<std::string> run_ffmpeg_capture(const std::filesystem::path& ffmpeg, const std::filesystem::path& cwd,
                                       const std::vector<std::string>& args,
                                       std::optional<std::chrono::milliseconds> limit,
                                       const CancelQuery& cancel_requested) {
    platform::ProcessSpec spec;
    // No "-loglevel" is set here, because analysis filters print their results to the log at the
    // default level, and that log is what the caller gets back.
    spec.argv = {ffmpeg.string(), "-hide_banner", "-nostdin", "-nostats"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // An empty path leaves spec.cwd unset.
    if (!cwd.empty()) spec.cwd = cwd;
    std::string stderr_bytes;
    // Standard output has no reader of its own: what ffmpeg writes there is dropped.
    auto child = TRY(platform::Child::start(spec, {}, [&](std::string_view b) { stderr_bytes.append(b); }));
    auto exit = TRY(wait_bounded(*child, limit, cancel_requested));
    auto stderr_text = base::utf8_lossy(stderr_bytes);
    if (!exit.success()) return fail(AppError::tool(capture_failure_message(stderr_text)));
    return stderr_text;
}

// The exit status isn't looked at: whatever arrived on standard output is returned, possibly
// nothing, and the caller has to judge it. Errors come only from a failed start, the limit or a
// cancel. The bytes are returned undecoded, so binary output survives.
Result<std::string> run_ffmpeg_output(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit, const CancelQuery& cancel_requested) {
    platform::ProcessSpec spec;
    spec.argv = {ffmpeg.string(), "-hide_banner", "-nostdin"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::string stdout_bytes;
    auto child = TRY(platform::Child::start(
        spec, [&](std::string_view b) { stdout_bytes.append(b); }, [](std::string_view) {}));
    TRY(wait_bounded(*child, limit, cancel_requested));
    return stdout_bytes;
}

// Keeps both pipes apart: `output` stays raw bytes, while `log` is decoded to valid UTF-8. On a
// non-zero exit both are discarded, apart from the log lines quoted in the error.
Result<FfmpegStreams> run_ffmpeg_streams(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit, const CancelQuery& cancel_requested) {
    platform::ProcessSpec spec;
    spec.argv = {ffmpeg.string(), "-hide_banner", "-nostdin"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    FfmpegStreams streams;
    std::string stderr_bytes;
    auto child = TRY(platform::Child::start(
        spec, [&](std::string_view b) { streams.output.append(b); },
        [&](std::string_view b) { stderr_bytes.append(b); }));
    auto exit = TRY(wait_bounded(*child, limit, cancel_requested));
    streams.log = base::utf8_lossy(stderr_bytes);
    if (!exit.success()) return fail(AppError::tool(capture_failure_message(streams.log)));
    return streams;
}

// Has three outcomes: true for a successful exit, false when ffmpeg itself failed, and an error
// when it couldn't be started, ran past the limit or was cancelled.
Result<bool> run_ffmpeg_bounded(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit, const CancelQuery& cancel_requested) {
    platform::ProcessSpec spec;
    spec.argv = {ffmpeg.string(), "-hide_banner", "-nostdin"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // Both pipes have readers that drop what arrives, so a chatty child never blocks on them.
    auto child = TRY(platform::Child::start(
        spec, [](std::string_view) {}, [](std::string_view) {}));
    auto exit = TRY(wait_bounded(*child, limit, cancel_requested));
    return exit.success();
}

}  // namespace qb::ffmpeg
