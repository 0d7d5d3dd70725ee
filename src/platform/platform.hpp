// Module platform/ (ground): folders, the environment, child processes and desktop hand-offs.
//
// The operating-system layer: application folders, the process environment and child processes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::platform {

// The application identifier; the data folder, log folder and key store are named after it.
inline constexpr std::string_view app_identifier = "app.orvante";

// $XDG_DATA_HOME (or ~/.local/share) joined with the application identifier.
Result<std::filesystem::path> app_data_dir();
// The log folder: `logs` inside the (local) application data folder.
Result<std::filesystem::path> app_log_dir();

// The user's private work folder, for files that must not lie under a guessable name in the
// shared temporary folder: "quillbay" in $XDG_RUNTIME_DIR when that is an absolute folder of this
// user, else "work" in the application cache folder ($XDG_CACHE_HOME, or ~/.cache, joined with
// the application identifier). It is created with mode 0700; a folder that is a link, belongs to
// another user or cannot be made private is refused, and the next candidate is tried.
Result<std::filesystem::path> private_work_dir();

// Writes `bytes` as the file `name` (a plain file name) in the private work folder, readable and
// writable by the user only (0600): into a temporary file created exclusively beside it, which
// is then renamed over the name, so that a link planted under the name is replaced and never
// followed. Answers the path written.
Result<std::filesystem::path> write_private_file(std::string_view name, std::string_view bytes);

// Removes the web view's override variables from the environment, before any window exists.
void remove_webview_overrides();
// The four variables remove_webview_overrides clears, in the order it clears them.
const std::vector<std::string>& webview_override_variables();

// The cancel flag of the work this thread does (a job's), or null when nobody can cancel it.
const std::atomic<bool>* thread_cancel_flag();
// True once the flag of this thread's work has been raised.
bool thread_cancel_requested();

// Makes `flag` the cancel flag of this thread for the life of the object (null clears it); the
// flag must outlive the scope. Child processes waited for on the thread are ended, and its HTTP
// transfers stopped, once the flag is raised.
class ThreadCancelScope {
public:
    explicit ThreadCancelScope(const std::atomic<bool>* flag);
    ~ThreadCancelScope();
    ThreadCancelScope(const ThreadCancelScope&) = delete;
    ThreadCancelScope& operator=(const ThreadCancelScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// How to start a child process. The program is argv[0] and is looked up on PATH only when it
// has no slash; no shell ever sees the arguments.
struct ProcessSpec {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    // Variables to set (or, with an empty optional, remove) in the child's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Bytes written to the child's standard input, which is then closed; absent: /dev/null.
    std::optional<std::string> stdin_data;
    // Standard input is a pipe the caller feeds piece by piece with Child::write_stdin and ends
    // with Child::close_stdin (for streams too long to hold at once, such as raw video frames).
    // Not together with stdin_data.
    bool pipe_stdin = false;
    // Extra pipes from the child: each fd number listed here is opened in the child as the
    // write end of a pipe, and its output is delivered to on_extra(fd, bytes); an empty chunk
    // marks the end of that pipe (the child closed it or ended).
    std::vector<int> extra_output_fds;
    // Extra pipes into the child: each fd number listed here is opened in the child as the read
    // end of a pipe that the caller writes with Child::write_extra and ends with close_extra
    // (the browser's DevTools pipe reads its commands from one).
    std::vector<int> extra_input_fds;
};

struct ProcessOutput;

// The end of a child process.
struct ProcessExit {
    int exit_code = -1;      // the exit status, or -1 when a signal ended it
    int signal = 0;          // the signal that ended it, 0 when it exited
    bool timed_out = false;  // ended by us because it outlived its time-out
    bool killed = false;     // ended by kill()
    bool cancelled = false;  // ended by us because the thread's cancel flag was raised
    bool success() const { return exit_code == 0 && signal == 0; }
};

// A running child with one reader thread per pipe. Output arrives through the callbacks, on
// the reader threads, in chunks as they are read.
class Child {
public:
    using Chunk = std::function<void(std::string_view)>;
    using ExtraChunk = std::function<void(int fd, std::string_view)>;

    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts the child. A program that cannot be started is an Io error naming it.
    static Result<std::unique_ptr<Child>> start(const ProcessSpec& spec, Chunk on_stdout, Chunk on_stderr,
                                                ExtraChunk on_extra = {});

    int pid() const { return pid_; }
    // Writes all of `bytes` to the standard input pipe (ProcessSpec::pipe_stdin), retrying
    // interrupted and partial writes. A child that has closed its end, or has ended, gives an Io
    // error (EPIPE) rather than a signal; a write that takes no bytes is an Io error too. Call
    // it from one thread at a time.
    Status write_stdin(std::string_view bytes);
    // Closes the standard input pipe, so that the child reads its end; closing twice is harmless.
    void close_stdin();
    // Writes all of `bytes` to the extra input pipe that the child reads as `fd`
    // (ProcessSpec::extra_input_fds), with the same rules as write_stdin. Safe to call from
    // several threads: each call's bytes stay together.
    Status write_extra(int fd, std::string_view bytes);
    // Closes the extra input pipe of `fd`; closing twice is harmless.
    void close_extra(int fd);
    // Waits until the child has ended and every pipe is drained; an open standard input pipe is
    // closed first, since a child reading it could otherwise never end. While it waits, a raised
    // cancel flag of the calling thread ends the child (exit.cancelled is then set).
    ProcessExit wait();
    // Waits at most `limit`; nullopt when the child is still running. The thread's cancel flag
    // is left to the caller, whose loop around this wait decides what a cancel means.
    std::optional<ProcessExit> wait_for(std::chrono::milliseconds limit);
    // How the child ended, or nullopt while it runs; never waits (its pipes may still be open,
    // held by processes it started).
    std::optional<ProcessExit> peek_exit() const;
    // Ends the child (SIGTERM, then SIGKILL after a grace period) and its process group.
    void kill(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

private:
    Child() = default;
    // Waits at most `limit` for the end, with `end_on_cancel` ending the child on a raised cancel
    // flag of the calling thread; false when it still runs.
    bool wait_until_end(std::chrono::milliseconds limit, bool end_on_cancel);
    friend Result<ProcessOutput> run_process(const ProcessSpec& spec, std::optional<std::chrono::milliseconds> timeout);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int pid_ = -1;
};

// Makes writes to a pipe whose reader has gone fail with EPIPE instead of ending the program
// with SIGPIPE, for the whole process; children still start with the default action. Called at
// start and by every child start; calling it again does nothing.
void ignore_broken_pipe_signal();

// The result of a finished process with its whole output.
struct ProcessOutput {
    ProcessExit exit;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs a child to its end, draining both pipes while it waits; with a time-out the child is
// killed when it outlives it (exit.timed_out is then set). A child ended because the calling
// thread's cancel flag was raised gives Cancelled.
Result<ProcessOutput> run_process(const ProcessSpec& spec,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The first executable file named `name` on the PATH value given; empty and relative entries
// are skipped, so the current folder is never searched by accident.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_value);

// True when `p` is a regular file the user may execute.
bool is_executable_file(const std::filesystem::path& p);

// True for an absolute http or https URL with a host and no white space or control characters:
// the only addresses the program hands to the desktop's browser.
bool is_web_url(std::string_view url);

// Hands a web address to the desktop's default browser (xdg-open, not waited for). Any other
// scheme is refused with an Invalid error before anything is started.
Status open_url(std::string_view url);

// What reveal_in_file_manager shows.
enum class RevealTarget { file, folder };

// Shows a file selected in its folder, or a folder itself, in the desktop's file manager: over
// D-Bus (org.freedesktop.FileManager1) when a file manager answers there, otherwise by opening
// the folder with xdg-open. No shell sees the path.
Status reveal_in_file_manager(const std::filesystem::path& path, RevealTarget target);

// Replaces the running program by a fresh start of itself with the given arguments (argv[0]
// included). Returns only when that fails.
Status restart_process(const std::vector<std::string>& argv);

}  // namespace qb::platform
