// The headless browser session: finding the browser, ending what an earlier run left on the
// profile, starting it on the DevTools pipe and preparing its pages.
#include "motion/browser.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace qb::motion {

namespace fs = std::filesystem;
using nlohmann::json;

// The browser reads its DevTools commands from this fd and writes replies to the next one.
constexpr int devtools_command_fd = 3;
constexpr int devtools_reply_fd = 4;

// How long a browser asked to close over DevTools gets to end by itself before it is signalled.
constexpr std::chrono::milliseconds orderly_close_limit{2000};

struct BrowserSession::Process {
    std::unique_ptr<platform::Child> child;
    // Set once the browser has been ended and waited for.
    std::atomic<bool> ended{false};
    // The session's own temporary folder, the browser's TMPDIR, removed once it has ended.
    fs::path temp_dir;
};

struct SessionAccess {
    static std::shared_ptr<BrowserSession::Process>& process(BrowserSession& s) { return s.process_; }
    static const std::shared_ptr<BrowserSession::Process>& process(const BrowserSession& s) { return s.process_; }
    static std::shared_ptr<CdpPipe>& pipe(BrowserSession& s) { return s.pipe_; }
};

BrowserSession::BrowserSession() = default;

BrowserSession::~BrowserSession() { close_browser_session(*this); }

int BrowserSession::pid() const {
    return process_ && process_->child && !process_->ended ? process_->child->pid() : -1;
}

// ---------------------------------------------------------------------------------------------
// Finding the browser

Result<fs::path> locate_browser() {
    const char* path_env = std::getenv("PATH");
    const std::string path_value = path_env ? path_env : "";
    if (const char* named = std::getenv("QUILLBAY_EDGE"); named && *named) {
        const std::string text(named);
        if (text.find('/') != std::string::npos) {
            if (platform::is_executable_file(text)) return fs::path(text);
        } else if (auto found = platform::find_on_path(text, path_value)) {
            return *found;
        }
        return fail(AppError::tool(fmt::format("QUILLBAY_EDGE names no browser program that can run: {}", text)));
    }
    for (std::string_view name : {"microsoft-edge", "chromium", "google-chrome"})
        if (auto found = platform::find_on_path(name, path_value)) return *found;
    return fail(AppError::tool("The browser was not found – Chromium is needed for motion graphics."));
}

std::vector<std::string> browser_arguments(const fs::path& profile) {
    std::vector<std::string> args = {
        "--headless=new",
        "--disable-gpu",
        "--disable-gpu-compositing",
        "--remote-debugging-pipe",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-extensions",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-features=Translate,MediaRouter,OptimizationHints",
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--disable-dev-shm-usage",
        "--hide-scrollbars",
        "--mute-audio",
        "--force-color-profile=srgb",
        "--allow-file-access-from-files",
        "--enable-features=SharedArrayBuffer",
        "--proxy-server=127.0.0.1:9",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost",
        "--window-size=1080,1920",
    };
    // The browser's sandbox cannot start as root; CI runs as root.
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    args.push_back("--user-data-dir=" + profile.string());
    args.emplace_back("about:blank");
    return args;
}

// ---------------------------------------------------------------------------------------------
// Leftover browsers

namespace {

std::optional<std::uint64_t> read_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view raw) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string_view::npos) end = raw.size();
        args.push_back(base::utf8_lossy(raw.substr(start, end - start)));
        start = end + 1;
    }
    if (args.size() == 1 && args[0].find(" --") != std::string::npos) {
        std::string whole = std::move(args[0]);
        args.clear();
        std::size_t from = 0;
        for (std::size_t at; (at = whole.find(" --", from)) != std::string::npos; from = at + 1)
            args.push_back(whole.substr(from, at - from));
        args.push_back(whole.substr(from));
    }
    return args;
}

namespace {

// The parent id and start time of a process from its stat line.
bool read_stat(std::string_view stat, ProcessSnapshot& out) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return false;
    std::vector<std::string_view> fields = base::split_white(stat.substr(close + 1));
    // After the name: state (field 3), parent (4), ..., start time (22).
    if (fields.size() < 20) return false;
    auto parent = read_number(fields[1]);
    auto start = read_number(fields[19]);
    if (!parent || !start) return false;
    if (*parent != 0) out.parent = static_cast<std::uint32_t>(*parent);
    out.start_time = *start;
    return true;
}

std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
    auto stat = base::read_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) return std::nullopt;
    ProcessSnapshot snapshot;
    if (!read_stat(*stat, snapshot)) return std::nullopt;
    return snapshot.parent;
}

// Process 1 and every ancestor of this program: the processes that adopt orphans.
std::vector<std::uint32_t> orphan_reapers() {
    std::vector<std::uint32_t> reapers = {1};
    auto pid = parent_of(static_cast<std::uint32_t>(::getpid()));
    for (int depth = 0; pid && *pid > 1 && depth < 64; ++depth) {
        reapers.push_back(*pid);
        pid = parent_of(*pid);
    }
    return reapers;
}

// The comparison form of a profile path: without quotes around it and trailing separators.
std::string profile_key(std::string_view text) {
    text = base::trim(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return fs::path(std::string(text)).lexically_normal().string();
}

bool is_browser_name(std::string_view name) {
    const std::string lower = base::ascii_lower(name);
    for (std::string_view prefix : {"chrom", "msedge", "google-chrome", "microsoft-edge"})
        if (lower.starts_with(prefix)) return true;
    return false;
}

}  // namespace

std::vector<ProcessSnapshot> snapshot_user_processes() {
    std::vector<ProcessSnapshot> processes;
    std::error_code ec;
    const uid_t me = ::getuid();
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto pid = read_number(name);
        if (!pid) continue;
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != me) continue;
        ProcessSnapshot snapshot;
        snapshot.pid = static_cast<std::uint32_t>(*pid);
        auto stat = base::read_file(it->path() / "stat");
        if (!stat || !read_stat(*stat, snapshot)) continue;
        auto comm = base::read_file(it->path() / "comm");
        if (comm) snapshot.name = std::string(base::trim(*comm));
        auto cmdline = base::read_file(it->path() / "cmdline");
        if (cmdline) snapshot.arguments = split_command_line(*cmdline);
        processes.push_back(std::move(snapshot));
    }
    return processes;
}

std::vector<std::uint32_t> leftover_browser_processes(std::span<const ProcessSnapshot> processes,
                                                      const fs::path& profile, std::uint32_t own_pid,
                                                      std::span<const std::uint32_t> reapers) {
    const std::string key = profile_key(profile.string());
    constexpr std::string_view data_dir_switch = "--user-data-dir=";
    auto find = [&](std::uint32_t pid) -> const ProcessSnapshot* {
        for (const auto& p : processes)
            if (p.pid == pid) return &p;
        return nullptr;
    };
    auto has_type = [](const ProcessSnapshot& p) {
        return std::any_of(p.arguments.begin(), p.arguments.end(),
                           [](const std::string& a) { return a.starts_with("--type="); });
    };
    std::vector<const ProcessSnapshot*> matching;
    for (const auto& p : processes) {
        if (p.pid == own_pid || !is_browser_name(p.name)) continue;
        auto arg = std::find_if(p.arguments.begin(), p.arguments.end(),
                                [&](const std::string& a) { return a.starts_with(data_dir_switch); });
        if (arg == p.arguments.end()) continue;
        if (profile_key(std::string_view(*arg).substr(data_dir_switch.size())) == key) matching.push_back(&p);
    }
    auto orphaned = [&](const ProcessSnapshot& p) {
        if (!p.parent) return true;
        if (*p.parent == own_pid) return false;
        if (std::find(reapers.begin(), reapers.end(), *p.parent) != reapers.end()) return true;
        const ProcessSnapshot* parent = find(*p.parent);
        return parent == nullptr || parent->start_time > p.start_time;
    };
    std::vector<std::uint32_t> to_end;
    for (const auto* p : matching)
        if (!has_type(*p) && orphaned(*p)) to_end.push_back(p->pid);
    const std::vector<std::uint32_t> orphan_browsers = to_end;
    for (const auto* p : matching) {
        if (!has_type(*p) || std::find(to_end.begin(), to_end.end(), p->pid) != to_end.end()) continue;
        const bool parent_orphaned =
            !p->parent ||
            std::find(orphan_browsers.begin(), orphan_browsers.end(), *p->parent) != orphan_browsers.end() ||
            find(*p->parent) == nullptr || std::find(reapers.begin(), reapers.end(), *p->parent) != reapers.end();
        if (parent_orphaned) to_end.push_back(p->pid);
    }
    return to_end;
}

std::size_t end_leftover_browsers(const fs::path& profile) {
    auto processes = snapshot_user_processes();
    auto reapers = orphan_reapers();
    std::size_t ended = 0;
    for (std::uint32_t pid :
         leftover_browser_processes(processes, profile, static_cast<std::uint32_t>(::getpid()), reapers))
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++ended;
    if (ended > 0) {
        log::warn(cdp_log_target, "motion: ended {} leftover browser process(es) of {}", ended, profile.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    return ended;
}

// ---------------------------------------------------------------------------------------------
// Profiles

bool profile_lock_held(const fs::path& profile) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(profile / "SingletonLock", ec);
    if (ec) return false;
    // The lock is a link to "<host>-<pid>" of the browser that holds the profile.
    const std::string text = target.string();
    auto dash = text.rfind('-');
    if (dash == std::string::npos) return false;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || text.substr(0, dash) != host) return false;
    auto pid = read_number(std::string_view(text).substr(dash + 1));
    if (!pid || *pid == 0 || *pid > 0x7fffffff) return false;
    if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM) return false;
    // A browser that was ended but not yet reaped still answers the signal test; it holds nothing.
    auto stat = base::read_file(fmt::format("/proc/{}/stat", *pid));
    if (!stat) return true;
    auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

fs::path fallback_profile_dir(const fs::path& profile) {
    fs::path trimmed = profile.lexically_normal();
    // A trailing separator leaves an empty last component; the folder is the one before it.
    if (!trimmed.has_filename() && trimmed != trimmed.root_path()) trimmed = trimmed.parent_path();
    std::string base = base::utf8_lossy(trimmed.filename().string());
    if (base.empty()) base = "edge-profile";
    fs::path parent = trimmed.has_filename() ? trimmed.parent_path() : trimmed;
    if (parent.empty()) parent = ".";
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = base::utf8_lossy(it->path().filename().string());
        if (name.size() == base.size() + 9 && name.starts_with(base + "-")) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    return parent / (base + "-" + base::hex_lower(base::random_bytes(4)));
}

Result<fs::path> private_profile_dir(const fs::path& parent, std::string_view name) {
    const fs::path dir = parent / std::string(name);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return fail(AppError::invalid(fmt::format("The browser profile {} is not a private folder.", dir.string())));
    if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(AppError::io_errno(errno));
    return dir;
}

// ---------------------------------------------------------------------------------------------
// Starting and ending

namespace {

std::string exit_status_text(const platform::ProcessExit& exit) {
    if (exit.signal != 0) return fmt::format("signal: {}", exit.signal);
    const auto code = static_cast<std::uint32_t>(exit.exit_code);
    if (code & 0x80000000U) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", exit.exit_code);
}

constexpr int profile_in_use_exit_code = 21;

struct Launch {
    std::unique_ptr<BrowserSession> session;
    bool profile_in_use = false;
};

// Ends the browser and every helper of its process group, then waits for its pipes to close.
// A browser that has already exited may leave helpers behind that hold them.
std::optional<platform::ProcessExit> end_process(BrowserSession& session) {
    auto& process = SessionAccess::process(session);
    if (!process || !process->child || process->ended) return std::nullopt;
    auto& child = *process->child;
    const bool was_running = !child.peek_exit().has_value();
    child.close_extra(devtools_command_fd);
    child.kill(std::chrono::milliseconds(2000));
    // Helpers that outlive the browser still hold its pipes; its group is ours while we wait.
    if (was_running) ::kill(-child.pid(), SIGKILL);
    auto exit = child.wait();
    process->ended = true;
    return exit;
}

// How a browser that ended before it answered is reported.
Result<Launch> ended_during_start(BrowserSession& session, const fs::path& profile, const std::string& stderr_tail) {
    auto& child = *SessionAccess::process(session)->child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!child.peek_exit() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool exited = child.peek_exit().has_value();
    auto exit = end_process(session);
    if (!exited || !exit) return fail(AppError::tool("The browser closed its DevTools pipe during startup."));
    // A browser that finds a live owner of the profile hands its command line over and ends.
    if (exit->exit_code == profile_in_use_exit_code || profile_lock_held(profile)) return Launch{nullptr, true};
    if (!stderr_tail.empty())
        log::warn(cdp_log_target, "motion: the browser said before it ended: {}",
                  base::first_scalars(stderr_tail, 600));
    return fail(AppError::tool(fmt::format("The browser exited during startup ({}).", exit_status_text(*exit))));
}

Status prepare_page(CdpConnection& page) {
    // The page's session is told when its renderer crashes, so that a call waiting on it ends.
    TRY(cdp_call(page, "Inspector.enable", json::object()));
    TRY(cdp_call(page, "Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}}})}}));
    TRY(cdp_call(page, "Emulation.setDefaultBackgroundColorOverride",
                 {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}}));
    TRY(set_page_viewport(page, 1080, 1920));
    return {};
}

std::vector<fs::path> canonical_roots(const std::vector<fs::path>& roots) {
    std::vector<fs::path> out;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::path canonical = fs::canonical(root, ec);
        if (!ec) out.push_back(std::move(canonical));
    }
    return out;
}

// A fresh folder of this user only (0700) in the system's temporary folder. Chromium keeps the
// socket of its one-browser-per-profile rule in a folder it makes in TMPDIR, since a socket's
// path must be short, and links it from the profile as "SingletonSocket"; it removes that folder
// only when it shuts down by itself. Each session gives the browser a TMPDIR of its own and
// removes it after the browser has ended, however it ended, so that nothing is left in /tmp.
Result<fs::path> session_temp_dir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "quillbay-browser-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(AppError::io_errno(errno));
    return fs::path(pattern);
}

void remove_temp_dir(BrowserSession::Process& process) {
    if (process.temp_dir.empty()) return;
    std::error_code ec;
    fs::remove_all(process.temp_dir, ec);
    if (ec)
        log::warn(cdp_log_target, "motion: could not remove the browser's temporary folder {}: {}",
                  process.temp_dir.string(), ec.message());
    process.temp_dir.clear();
}

Result<Launch> launch_headless_browser(const fs::path& profile, unsigned pages, const BrowserOptions& options) {
    const fs::path program = options.program.empty() ? TRY(locate_browser()) : options.program;
    std::error_code ec;
    fs::create_directories(profile, ec);
    if (ec) return fail(AppError::io(ec));
    ::chmod(profile.c_str(), 0700);
    if (profile_lock_held(profile)) return Launch{nullptr, true};

    auto session = std::make_unique<BrowserSession>();
    session->profile = profile;
    auto process = std::make_shared<BrowserSession::Process>();
    process->temp_dir = TRY(session_temp_dir());
    // From here on the session's close removes the folder, also when the start fails.
    SessionAccess::process(*session) = process;
    // The pipe writes through the child, which exists only once it has started.
    auto pipe = make_cdp_pipe([weak = std::weak_ptr(process)](std::string_view bytes) -> Status {
        auto held = weak.lock();
        if (!held || !held->child || held->ended) return fail(AppError::io("the browser has ended", EPIPE));
        return held->child->write_extra(devtools_command_fd, bytes);
    });
    SessionAccess::pipe(*session) = pipe;
    auto stderr_tail = std::make_shared<Guarded<std::string>>();

    platform::ProcessSpec spec;
    spec.argv.push_back(program.string());
    for (auto& a : browser_arguments(profile)) spec.argv.push_back(std::move(a));
    // The page address stays last.
    spec.argv.insert(spec.argv.end() - 1, options.extra_arguments.begin(), options.extra_arguments.end());
    spec.extra_output_fds = {devtools_reply_fd};
    spec.extra_input_fds = {devtools_command_fd};
    spec.env = {{"TMPDIR", process->temp_dir.string()}};
    auto child = platform::Child::start(
        spec, {},
        [stderr_tail](std::string_view bytes) {
            auto tail = stderr_tail->lock();
            tail->append(bytes);
            if (tail->size() > 4096) tail->erase(0, tail->size() - 4096);
        },
        [pipe](int, std::string_view bytes) { cdp_pipe_feed(*pipe, bytes); });
    if (!child) return fail(AppError::tool("The browser failed to start: " + child.error().message()));
    process->child = std::move(*child);
    if (::geteuid() == 0) {
        static std::once_flag warned;
        std::call_once(warned, [] {
            log::warn(cdp_log_target,
                      "motion: running the browser without its sandbox, since this program runs as root");
        });
    }

    session->browser_connection = CdpConnection(pipe, "");
    session->browser_connection.read_limit = options.start_limit;
    session->browser_connection.give_up = options.give_up;
    auto version = cdp_call(session->browser_connection, "Browser.getVersion", json::object());
    if (!version && version.error().kind() == ErrorKind::Cancelled) {
        end_process(*session);
        return fail(version.error());
    }
    if (!version) {
        const std::string tail = *stderr_tail->lock();
        if (version.error().message().starts_with("CDP read")) {
            end_process(*session);
            return fail(AppError::tool(fmt::format("The browser did not start within {} s.",
                                                   seek_time_text(options.start_limit.count() / 1000.0))));
        }
        return ended_during_start(*session, profile, tail);
    }
    session->browser_connection.read_limit = std::chrono::milliseconds(90'000);

    const auto roots = canonical_roots(options.file_roots);
    for (unsigned i = 0; i < std::max(pages, 1U); ++i) {
        json target = TRY(cdp_call(session->browser_connection, "Target.createTarget",
                                   {{"url", "about:blank"}, {"newWindow", true}}));
        if (!target.is_object() || !target.contains("targetId") || !target["targetId"].is_string())
            return fail(AppError::tool("CDP: missing targetId"));
        json attached = TRY(cdp_call(session->browser_connection, "Target.attachToTarget",
                                     {{"targetId", target["targetId"]}, {"flatten", true}}));
        if (!attached.is_object() || !attached.contains("sessionId") || !attached["sessionId"].is_string())
            return fail(AppError::tool("CDP: missing sessionId"));
        CdpConnection page(pipe, attached["sessionId"].get<std::string>());
        page.file_roots = roots;
        page.give_up = options.give_up;
        TRY(prepare_page(page));
        session->pages.push_back(std::move(page));
    }
    // The give-up test belongs to the caller that started the session, not to its later users.
    session->browser_connection.give_up = {};
    for (auto& page : session->pages) page.give_up = {};
    return Launch{std::move(session), false};
}

}  // namespace

Result<std::unique_ptr<BrowserSession>> start_browser_session(const fs::path& profile, unsigned pages,
                                                              const BrowserOptions& options) {
    end_leftover_browsers(profile);
    Launch first = TRY(launch_headless_browser(profile, pages, options));
    if (!first.profile_in_use) return std::move(first.session);
    const fs::path fallback = fallback_profile_dir(profile);
    log::warn(cdp_log_target, "motion: browser profile {} is locked – starting on {}", profile.string(),
              fallback.string());
    Launch second = TRY(launch_headless_browser(fallback, pages, options));
    if (second.profile_in_use)
        return fail(
            AppError::tool("The browser exited during startup (exit code: 21 – its profile is still in use by another "
                           "browser process)."));
    return std::move(second.session);
}

bool browser_alive(const BrowserSession& session) {
    const auto& process = SessionAccess::process(session);
    if (!process || !process->child || process->ended) return false;
    return !process->child->peek_exit().has_value();
}

namespace {

// Asks a running browser to close over DevTools and gives it a moment to end by itself: a
// browser that shuts down removes its profile's locks and its socket folder, one that is
// signalled leaves them.
void ask_browser_to_close(BrowserSession& session) {
    if (!browser_alive(session) || !session.browser_connection.pipe) return;
    const auto deadline = std::chrono::steady_clock::now() + orderly_close_limit;
    session.browser_connection.give_up = {};
    session.browser_connection.read_limit = orderly_close_limit;
    // The reply may not come: the browser may end before it writes one.
    (void)cdp_call(session.browser_connection, "Browser.close", json::object());
    auto& child = *SessionAccess::process(session)->child;
    while (!child.peek_exit() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

void close_browser_session(BrowserSession& session) {
    session.pages.clear();
    ask_browser_to_close(session);
    session.browser_connection = CdpConnection();
    end_process(session);
    if (auto& process = SessionAccess::process(session)) remove_temp_dir(*process);
    SessionAccess::pipe(session).reset();
}

}  // namespace qb::motion
