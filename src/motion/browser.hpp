// The headless browser of HTML motion pages: one Chromium per session, driven over the DevTools
// protocol on a private pipe, with pages whose every request passes the local-file rule.
//
// A session runs the browser with `--remote-debugging-pipe`: commands go to the child's fd 3 and
// replies and events come back on its fd 4 as NUL-terminated JSON texts, so no DevTools port is
// ever open to other local users. One reader thread (the child's pipe reader) routes every
// message by its `sessionId` to the inbox of the connection it belongs to: the browser endpoint
// has none, each page target has its own flat session. Each connection is used by one thread at
// a time and keeps its own ids, counted from 1.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb::platform {
class Child;
}

namespace qb::motion {

// The log target of the browser session, its DevTools calls and blocked requests.
inline constexpr std::string_view cdp_log_target = "quillbay_lib::render::html::cdp";

// ---------------------------------------------------------------------------------------------
// DevTools connection and calls

// The message pipe to one browser, shared by the browser connection and every page connection.
class CdpPipe;

// Makes a pipe whose outgoing messages go to `write` (one whole NUL-terminated message a call).
std::shared_ptr<CdpPipe> make_cdp_pipe(std::function<Status(std::string_view)> write);
// Hands bytes that the browser wrote to the pipe; an empty view marks the end of the pipe, after
// which every waiting call fails with "CDP: the browser closed the connection.".
void cdp_pipe_feed(CdpPipe& pipe, std::string_view bytes);

// What a call on a page connection fails with once its page's renderer crashed, or once the
// page was detached from its session; from then on every call on it fails at once.
inline constexpr std::string_view cdp_page_crashed = "CDP: the page crashed.";
inline constexpr std::string_view cdp_page_detached = "CDP: the page was closed.";

// One DevTools endpoint: the browser (no session id) or one page target (its flat session).
struct CdpConnection {
    std::shared_ptr<CdpPipe> pipe;
    std::string session_id;
    // The last message id used; the first id sent is 1.
    std::uint64_t next_id = 0;
    // How long one call waits for the browser's next message before it fails.
    std::chrono::milliseconds read_limit{90'000};
    // While set, asked before every call and every 50 ms while a call waits for the browser: once
    // it answers true, calls fail with Cancelled at once (the job that lent it was cancelled).
    // Called only on the thread that uses the connection.
    std::function<bool()> give_up;
    // Canonical folders whose files the page may load over "file:" (every other file is refused).
    std::vector<std::filesystem::path> file_roots;

    CdpConnection() = default;
    CdpConnection(std::shared_ptr<CdpPipe> p, std::string session);
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;
    CdpConnection(CdpConnection&&) noexcept = default;
    // Taking another connection's place closes this one's inbox first.
    CdpConnection& operator=(CdpConnection&& other) noexcept;
    ~CdpConnection();
};

// Sends one request and waits for its reply, answering the page's paused requests meanwhile
// (continued for data:, blob: and allowed files; failed as BlockedByClient otherwise, with a
// warning). Answers the reply's `result` (null when it has none); fails with Cancelled when the
// connection's give-up test answers true before the reply came.
Result<nlohmann::json> cdp_call(CdpConnection& connection, std::string_view method, const nlohmann::json& params);

// Whether a page may load `url`: data: and blob: always, file: when its decoded canonical path
// is a file inside one of `roots` (canonical folders), nothing else.
bool page_request_allowed(std::string_view url, std::span<const std::filesystem::path> roots);

// The page's CSS size (Emulation.setDeviceMetricsOverride, scale factor 1, not mobile).
Status set_page_viewport(CdpConnection& connection, std::uint32_t width, std::uint32_t height);
// Navigates and evaluates `ready_expression` every 50 ms until it is true; fails with "Motion
// runtime did not load within 30 s." when `limit` passes first, and with Cancelled as soon as
// the connection gives up.
Status navigate_and_wait(CdpConnection& connection, std::string_view url, std::string_view ready_expression,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
// Evaluates a script by value (awaiting its promise when asked) and answers its value (null
// when it has none); an exception fails with "Motion runtime: " and up to 600 characters.
Result<nlohmann::json> evaluate_script(CdpConnection& connection, std::string_view expression, bool await_promise);
// The same with a DevTools time limit on the evaluation.
Result<nlohmann::json> evaluate_script_with_timeout(CdpConnection& connection, std::string_view expression,
                                                    bool await_promise, std::uint64_t timeout_ms);
// A screenshot of the page's top-left width × height CSS pixels at `scale`, as PNG or (jpeg)
// JPEG file bytes.
Result<std::string> capture_screenshot(CdpConnection& connection, std::uint32_t width, std::uint32_t height,
                                       double scale, bool jpeg, std::uint8_t quality);

// The readiness test of overlay pages.
inline constexpr std::string_view overlay_ready_expression =
    "document.readyState === 'complete' && typeof window.__load === 'function' && typeof window.__seek === "
    "'function'";

// One page of an overlay: its size, the runtime page, then the awaited load expression.
Status wait_page_ready_thread(CdpConnection& connection, std::string_view page_url, std::string_view load_expression,
                              std::uint32_t width, std::uint32_t height);

// The shortest decimal text of a seek time that reads back as the same number, whole numbers
// without a decimal point ("2", "0.5").
std::string seek_time_text(double t);
// The overlay's seek script for time t, answering whether the page reports itself opaque.
std::string overlay_seek_expression(double t);

// A captured page frame on its way to the overlay renderer.
struct CapturedFrame {
    std::string image;  // PNG or JPEG file bytes
    std::uint64_t frame = 0;
    bool jpeg = false;
    std::uint8_t quality = 95;
};

// A channel of captured frames that holds at most `capacity` of them; a sender waits while it
// is full and gives up once the receiver has gone.
class FrameChannel {
public:
    explicit FrameChannel(std::size_t capacity);
    // False when the receiver has gone (the frame is dropped).
    bool send(CapturedFrame frame);
    // The next frame, or none when `limit` passes first or every sender has finished.
    std::optional<CapturedFrame> receive(std::chrono::milliseconds limit);
    // The receiver leaves: waiting and later senders give up.
    void close_receiver();
    // A sender is done; once all of them are, receive answers none when the channel is empty.
    void add_sender();
    void sender_done();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CapturedFrame> frames_;
    std::size_t capacity_;
    std::size_t senders_ = 0;
    bool receiver_gone_ = false;
};

// What the capture workers of one overlay share.
struct CaptureWork {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::vector<std::uint64_t> frames;
    std::mutex first_error_mutex;
    std::optional<AppError> first_error;
    FrameChannel* channel = nullptr;
    double scale = 1.0;
    std::uint32_t fps = 30;
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
    bool jpeg_enabled = false;
};

// One capture worker: takes the next frame, seeks, captures and sends it, until the list is
// done or a worker failed; its own failure stops the others and is kept if it came first.
void seek_and_capture_thread(CdpConnection& connection, CaptureWork& work);

// ---------------------------------------------------------------------------------------------
// Headless browser session

// What a session may load and which program it runs.
struct BrowserOptions {
    // Folders whose files the pages may load (the motion library, the allowed roots, a render's
    // html folder, the depth model folder); made canonical at start, missing ones dropped.
    std::vector<std::filesystem::path> file_roots;
    // The program to run; empty: locate_browser().
    std::filesystem::path program;
    // Switches added to the fixed command line (the vision page asks for software WebGL).
    std::vector<std::string> extra_arguments;
    // How long the browser may take to answer its first call.
    std::chrono::milliseconds start_limit{30'000};
    // The give-up test of the start's DevTools calls (see CdpConnection); a start given up on ends
    // the browser and fails with Cancelled. The session's connections do not keep it.
    std::function<bool()> give_up;
};

// A running headless browser with its browser connection and one prepared connection per page.
class BrowserSession {
public:
    BrowserSession();
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    CdpConnection browser_connection;
    // One per page target in creation order; never empty after a successful start.
    std::vector<CdpConnection> pages;
    // The profile folder the browser runs on (the fallback folder when the first was locked).
    std::filesystem::path profile;

    // The browser's process id, or -1 once it has been closed.
    int pid() const;

    // The running browser process; shared with the pipe's writer, so that a page connection
    // that outlives its session writes to a closed pipe rather than to a freed child.
    struct Process;

private:
    friend struct SessionAccess;
    std::shared_ptr<Process> process_;
    std::shared_ptr<CdpPipe> pipe_;
};

// The browser program: QUILLBAY_EDGE when set (a path, or a name on PATH), else the first of
// microsoft-edge, chromium and google-chrome on PATH.
Result<std::filesystem::path> locate_browser();
// The fixed command line of a session (without the program), for `profile`.
std::vector<std::string> browser_arguments(const std::filesystem::path& profile);

// Ends leftover browsers of the profile, starts the browser (once more on a fresh sibling folder
// when the profile is held by another live browser) and prepares `pages` pages (at least 1).
Result<std::unique_ptr<BrowserSession>> start_browser_session(const std::filesystem::path& profile, unsigned pages,
                                                              const BrowserOptions& options = {});
// True while the browser process has not exited.
bool browser_alive(const BrowserSession& session);
// Ends the session: a running browser is asked to close over DevTools and given two seconds to
// end by itself; then the pipe is closed, the browser and its helpers ended and waited for, and
// the session's temporary folder (the browser's TMPDIR) removed. The profile folder stays.
// Closing twice is harmless; dropping a session does the same.
void close_browser_session(BrowserSession& session);

// A private browser profile folder `name` inside `parent` (created 0700, never a link).
Result<std::filesystem::path> private_profile_dir(const std::filesystem::path& parent, std::string_view name);

// One running process as the leftover clean-up sees it.
struct ProcessSnapshot {
    std::string name;
    std::vector<std::string> arguments;
    std::optional<std::uint32_t> parent;
    std::uint64_t start_time = 0;  // clock ticks since boot
    std::uint32_t pid = 0;
};

// The arguments of a process from its /proc cmdline bytes. A browser helper rewrites its command
// line into one text; it is split again at every " --", so that its switches read as arguments.
std::vector<std::string> split_command_line(std::string_view raw);
// This user's running processes, from /proc.
std::vector<ProcessSnapshot> snapshot_user_processes();
// The browser processes (and their helpers) that an earlier run left on `profile`, in the order
// they are to be ended. `own_pid` is this program; `reapers` are processes that adopt orphans
// (process 1 and this program's ancestors), whose children count as orphaned.
std::vector<std::uint32_t> leftover_browser_processes(std::span<const ProcessSnapshot> processes,
                                                      const std::filesystem::path& profile, std::uint32_t own_pid,
                                                      std::span<const std::uint32_t> reapers);
// Ends the leftovers of `profile` and answers how many were ended.
std::size_t end_leftover_browsers(const std::filesystem::path& profile);

// True when the profile's lock names a live process on this machine (the profile is in use).
bool profile_lock_held(const std::filesystem::path& profile);
// The fallback folder of a locked profile: the base name, "-" and 8 hex digits beside it, after
// removing the fallback folders of earlier runs.
std::filesystem::path fallback_profile_dir(const std::filesystem::path& profile);

}  // namespace qb::motion
