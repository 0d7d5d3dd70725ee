/*
 * Starts child processes with fork and execve, carries their pipe traffic on threads and ends them
 * by process group. Child::start prepares everything before the fork, learns over a status pipe
 * whether exec worked, then launches one reader thread per output pipe and a waiter thread that
 * reaps the child. The waiter stores the ProcessExit under the mutex of Child::Impl and signals
 * its condition variable; waiting, peeking and killing all work from that record. run_process
 * joins these steps: start, a bounded wait, a kill when time runs out, and a final wait that
 * drains the output.
 */
#include "platform/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace qb::platform {

namespace {

// Pipe ends live at 10 and above so that moving them onto 0..9 in the child never clobbers one.
constexpr int low_fd_limit = 10;

// How often a wait for a child looks at the calling thread's cancel flag.
constexpr std::chrono::milliseconds cancel_poll{50};

// Takes over `fd`: the original is closed even when the duplication fails, and -1 is then
// returned. F_DUPFD_CLOEXEC picks the lowest free number from 10 up, so with 10 to 12 in use an
// end that arrived as 4 becomes 13.
int move_high(int fd) {
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, low_fd_limit);
    ::close(fd);
    return high;
}

// Both ends are close-on-exec, and -1 marks an end that is not held. There is no destructor, so
// each path has to close the ends itself.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = move_high(fds[0]);
        write = move_high(fds[1]);
        // When only one end could be moved this is false while the other is still open, so the
        // caller runs close_both after a failure too.
        return read >= 0 && write >= 0;
    }
    void close_both() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
        read = write = -1;
    }
};

// Inherited entries named in spec.env are dropped first, then those with a value are appended.
// With A=1 and B=2 inherited, setting A to 5 and B to an empty optional leaves just A=5.
std::vector<std::string> build_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : spec.env)
            if (k == name) replaced = true;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : spec.env)
        if (v) env.push_back(k + "=" + *v);
    return env;
}

// Feeds ProcessSpec::stdin_data from its own thread. An error such as EPIPE just stops the feeding
// and is not reported, since a child may end without reading all its input.
void write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void ignore_broken_pipe_signal() {
    // Children may be started from several threads at once; the flag lets one caller set the
    // action while the others wait until it is set.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

// The waiter thread holds a raw pointer to this object, so it must be joined before the object
// goes; ~Child sees to that.
struct Child::Impl {
    std::vector<std::thread> readers;
    // The write end of the standard input pipe while the caller feeds it; -1 otherwise.
    int stdin_fd = -1;
    // The write ends of the extra input pipes, by the fd number the child reads (-1 once closed).
    std::vector<std::pair<int, int>> extra_inputs;
    // Guards extra_inputs and is held for a whole write, so messages do not mix and close_extra
    // cannot close a descriptor in mid-write.
    std::mutex extra_write_mutex;
    std::thread waiter;
    // Guards exit, killed and cancelled; `ended` is notified once exit is set.
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<ProcessExit> exit;
    bool killed = false;
    bool cancelled = false;
    // Not guarded by a lock: wait() and the destructor must not run on two threads at once.
    bool joined = false;

    // Joining the readers can take longer than the child lives: each one ends only when the last
    // copy of its pipe's write end is closed, including copies held by programs the child started.
    void join_all() {
        if (joined) return;
        if (waiter.joinable()) waiter.join();
        for (auto& t : readers)
            if (t.joinable()) t.join();
        joined = true;
    }
};

// The callbacks may run before this returns, and whatever they refer to must live until the
// readers are joined.
Result<std::unique_ptr<Child>> Child::start(const ProcessSpec& spec, Chunk on_stdout, Chunk on_stderr,
                                            ExtraChunk on_extra) {
    if (spec.argv.empty() || spec.argv.front().empty()) return fail(AppError::io("No program to run"));
    if (spec.pipe_stdin && spec.stdin_data)
        return fail(AppError::invalid("A child's standard input is either a pipe or given bytes, not both"));
    // A child that ends while we still write to it must give us EPIPE, not end the program.
    ignore_broken_pipe_signal();
    const bool stdin_from_pipe = spec.pipe_stdin || spec.stdin_data.has_value();
    std::filesystem::path program = spec.argv.front();
    // The lookup uses this process's PATH, not one set in spec.env.
    if (spec.argv.front().find('/') == std::string::npos) {
        const char* path_env = std::getenv("PATH");
        auto found = find_on_path(spec.argv.front(), path_env ? path_env : "");
        if (!found)
            return fail(
                AppError::io(fmt::format("{}: No such file or directory (os error 2)", spec.argv.front()), ENOENT));
        program = *found;
    }

    // Everything the child needs is prepared before fork: after it, only system calls.
    auto env_strings = build_environment(spec);
    // These pointers lead into env_strings, which must not change until execve has used them.
    // Allocating after the fork could deadlock on a heap lock that another thread held at that
    // moment.
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = spec.argv;
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string program_str = program.string();
    std::string cwd_str = spec.cwd ? spec.cwd->string() : std::string();

    Pipe in, out, err, status;
    std::vector<Pipe> extras(spec.extra_output_fds.size());
    std::vector<Pipe> extra_ins(spec.extra_input_fds.size());
    // Opening stops at the first failure; pipes not reached keep their -1 ends, which close_both
    // skips.
    bool ok = in.open() && out.open() && err.open() && status.open();
    for (auto& p : extras) ok = ok && p.open();
    for (auto& p : extra_ins) ok = ok && p.open();
    if (!ok) {
        // errno is saved before the closes, which may overwrite it.
        int e = errno;
        in.close_both();
        out.close_both();
        err.close_both();
        status.close_both();
        for (auto& p : extras) p.close_both();
        for (auto& p : extra_ins) p.close_both();
        return fail(AppError::io_errno(e));
    }
    int dev_null = -1;
    if (!stdin_from_pipe) dev_null = move_high(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // An ignored signal stays ignored across exec: the child gets SIGPIPE's default back.
    struct sigaction default_pipe_action {};
    default_pipe_action.sa_handler = SIG_DFL;
    sigemptyset(&default_pipe_action.sa_mask);
    int max_target = 2;
    // Extra numbers have to lie between 3 and 9: lower ones would replace a standard stream, and
    // the child closes those from 10 up before exec. With 3 and 4 in use max_target is 4, and the
    // child closes 5 to 9.
    for (int fd : spec.extra_output_fds) max_target = std::max(max_target, fd);
    for (int fd : spec.extra_input_fds) max_target = std::max(max_target, fd);

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        in.close_both();
        out.close_both();
        err.close_both();
        status.close_both();
        for (auto& p : extras) p.close_both();
        for (auto& p : extra_ins) p.close_both();
        if (dev_null >= 0) ::close(dev_null);
        return fail(AppError::io_errno(e));
    }
    // The child leads a process group of its own, so that kill() can reach the programs it starts
    // as well.
    if (pid == 0) {
        ::setpgid(0, 0);
        // The signal mask survives exec, so signals blocked in the calling thread would stay
        // blocked in the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::sigaction(SIGPIPE, &default_pipe_action, nullptr);
        ::dup2(stdin_from_pipe ? in.read : dev_null, 0);
        ::dup2(out.write, 1);
        ::dup2(err.write, 2);
        // dup2 leaves close-on-exec off on the copy, so the low numbers survive exec.
        for (std::size_t i = 0; i < extras.size(); ++i) ::dup2(extras[i].write, spec.extra_output_fds[i]);
        for (std::size_t i = 0; i < extra_ins.size(); ++i) ::dup2(extra_ins[i].read, spec.extra_input_fds[i]);
        // Nothing else of ours reaches the child; the status pipe stays until exec closes it.
        for (int fd = max_target + 1; fd < low_fd_limit; ++fd) ::close(fd);
        // With status.write at 17 this closes 10 to 16, and the next call everything from 18 up.
        // At 10 there is nothing below it to close, and the range 10 to 9 would be invalid.
        if (status.write > low_fd_limit)
            ::syscall(SYS_close_range, static_cast<unsigned>(low_fd_limit), static_cast<unsigned>(status.write - 1), 0);
        ::syscall(SYS_close_range, static_cast<unsigned>(status.write + 1), ~0U, 0);
        int e = 0;
        // The folder changes before exec, so a relative program path containing a slash is
        // resolved against the new folder.
        if (!cwd_str.empty() && ::chdir(cwd_str.c_str()) != 0) {
            e = errno;
        } else {
            ::execve(program_str.c_str(), argv.data(), envp.data());
            e = errno;
        }
        (void)!::write(status.write, &e, sizeof e);
        ::_exit(127);
    }
    ::close(status.write);
    // The parent must drop its copies of the child's ends: a write end kept open here would keep
    // the readers, and the status read below, from ever seeing the end.
    if (dev_null >= 0) ::close(dev_null);
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);
    for (auto& p : extras) ::close(p.write);
    for (auto& p : extra_ins) ::close(p.read);
    ::setpgid(pid, pid);  // also from here, so the group exists before we might signal it

    // The status pipe closes on a successful exec; otherwise it carries the child's errno.
    int exec_errno = 0;
    ssize_t got;
    while ((got = ::read(status.read, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    ::close(status.read);
    // A whole int means chdir or execve failed; a successful exec gives 0 bytes. No waiter thread
    // exists yet, so the failed child is reaped here.
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        ::close(in.write);
        ::close(out.read);
        ::close(err.read);
        for (auto& p : extras) ::close(p.read);
        for (auto& p : extra_ins) ::close(p.write);
        auto inner = AppError::io_errno(exec_errno);
        return fail(AppError::io(fmt::format("{}: {}", spec.argv.front(), inner.message()), exec_errno));
    }

    auto child = std::unique_ptr<Child>(new Child());
    child->pid_ = pid;
    child->impl_ = std::make_unique<Impl>();
    auto* impl = child->impl_.get();

    for (std::size_t i = 0; i < extra_ins.size(); ++i)
        impl->extra_inputs.emplace_back(spec.extra_input_fds[i], extra_ins[i].write);

    // Delivers at most 65536 bytes a chunk. Without a callback it still reads on, since a full
    // pipe would block the child.
    auto reader = [](int fd, std::function<void(std::string_view)> deliver, bool mark_end) {
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (deliver) deliver(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        ::close(fd);
        if (mark_end && deliver) deliver(std::string_view());
    };
    impl->readers.emplace_back(reader, out.read, std::move(on_stdout), false);
    impl->readers.emplace_back(reader, err.read, std::move(on_stderr), false);
    for (std::size_t i = 0; i < extras.size(); ++i) {
        int target = spec.extra_output_fds[i];
        // Each extra pipe has its own thread, so on_extra can be called for different fds at the
        // same time.
        impl->readers.emplace_back(
            reader, extras[i].read,
            [on_extra, target](std::string_view b) {
                if (on_extra) on_extra(target, b);
            },
            true);
    }
    if (spec.stdin_data) {
        // A separate thread avoids a deadlock: a child blocked on full output would stop reading
        // its input while we blocked writing it. The data is copied, so `spec` need not outlive
        // the start.
        impl->readers.emplace_back([fd = in.write, data = *spec.stdin_data] {
            write_all(fd, data);
            ::close(fd);
        });
    } else if (spec.pipe_stdin) {
        impl->stdin_fd = in.write;
    } else {
        ::close(in.write);
    }
    // Exit status 3 gives exit_code 3 and signal 0; an end by SIGKILL leaves exit_code at -1 and
    // sets signal 9.
    impl->waiter = std::thread([impl, pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        ProcessExit e;
        if (WIFEXITED(st)) e.exit_code = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
        std::lock_guard lock(impl->mutex);
        e.killed = impl->killed;
        e.cancelled = impl->cancelled;
        impl->exit = e;
        impl->ended.notify_all();
    });
    return child;
}

Child::~Child() {
    if (!impl_) return;
    close_stdin();
    for (auto& [fd, write_fd] : impl_->extra_inputs) close_extra(fd);
    if (!impl_->joined) {
        // The lock is released before kill(), which takes the same mutex.
        bool running;
        {
            std::lock_guard lock(impl_->mutex);
            running = !impl_->exit;
        }
        if (running) kill(std::chrono::milliseconds(200));
        impl_->join_all();
    }
}

// Blocks while the pipe is full. After an error, part of the bytes may already have reached the
// child.
Status Child::write_stdin(std::string_view bytes) {
    if (impl_->stdin_fd < 0) return fail(AppError::io("The child's standard input is not open", EPIPE));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(impl_->stdin_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) return fail(AppError::io("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status Child::write_extra(int fd, std::string_view bytes) {
    std::lock_guard lock(impl_->extra_write_mutex);
    int write_fd = -1;
    for (const auto& [target, end] : impl_->extra_inputs)
        if (target == fd) write_fd = end;
    if (write_fd < 0) return fail(AppError::io("The child's input pipe is not open", EPIPE));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(write_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) return fail(AppError::io("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void Child::close_extra(int fd) {
    std::lock_guard lock(impl_->extra_write_mutex);
    for (auto& [target, end] : impl_->extra_inputs) {
        if (target != fd || end < 0) continue;
        ::close(end);
        // The mark keeps a second call from closing a number that has since been given to another
        // file.
        end = -1;
    }
}

void Child::close_stdin() {
    if (impl_->stdin_fd < 0) return;
    ::close(impl_->stdin_fd);
    impl_->stdin_fd = -1;
}

ProcessExit Child::wait() {
    close_stdin();
    for (auto& [fd, write_fd] : impl_->extra_inputs) close_extra(fd);
    // The polling is needed only for a thread with a cancel flag; otherwise join_all does the
    // blocking.
    if (thread_cancel_flag()) (void)wait_until_end(std::chrono::milliseconds::max(), true);
    impl_->join_all();
    std::lock_guard lock(impl_->mutex);
    // Always set here: the waiter stores it before it finishes, and join_all has joined the
    // waiter.
    return *impl_->exit;
}

// The limit covers the child's own end only; draining the pipes in wait() afterwards is not
// bounded by it.
std::optional<ProcessExit> Child::wait_for(std::chrono::milliseconds limit) {
    if (!wait_until_end(limit, false)) return std::nullopt;
    return wait();
}

bool Child::wait_until_end(std::chrono::milliseconds limit, bool end_on_cancel) {
    const auto* flag = end_on_cancel ? thread_cancel_flag() : nullptr;
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(impl_->mutex);
    // The end is checked first, so a child that has already ended counts as ended even with a
    // raised flag or a limit of zero.
    while (!impl_->exit) {
        if (flag && flag->load()) {
            // Set under the lock and before the kill, so that the waiter copies it into the
            // ProcessExit.
            impl_->cancelled = true;
            lock.unlock();
            kill();
            lock.lock();
            // The kill ends with SIGKILL at the latest; the waiter thread records the end.
            impl_->ended.wait(lock, [&] { return impl_->exit.has_value(); });
            return true;
        }
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited >= limit) return false;
        auto step = limit - waited;
        // With a limit of 1200 ms, the step is 50 ms after 100 ms of waiting and 20 ms after 1180.
        if (flag) step = std::min(step, cancel_poll);
        impl_->ended.wait_for(lock, step);
    }
    return true;
}

std::optional<ProcessExit> Child::peek_exit() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->exit;
}

void Child::kill(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(impl_->mutex);
        // A reaped child's number may be given to another process, so nothing is signalled once
        // the end is recorded.
        if (impl_->exit) return;
        impl_->killed = true;
    }
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    // Waiting releases the mutex, which the waiter thread needs to record the end.
    std::unique_lock lock(impl_->mutex);
    if (!impl_->ended.wait_for(lock, grace, [&] { return impl_->exit.has_value(); })) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    } else {
        // The child may end at once while a program it started stays: ffmpeg blocked on a
        // stalled download survives the request to stop, holds the pipes open and would keep
        // the caller waiting long past its time limit. The rest of the group is ended too.
        ::kill(-pid_, SIGKILL);
    }
}

Result<ProcessOutput> run_process(const ProcessSpec& spec, std::optional<std::chrono::milliseconds> timeout) {
    // The callbacks refer to `result` and `out_mutex`; declared before `child`, they are destroyed
    // after it has joined its readers.
    ProcessOutput result;
    std::mutex out_mutex;
    auto child = TRY(Child::start(
        spec,
        [&](std::string_view b) {
            std::lock_guard lock(out_mutex);
            result.stdout_text.append(b);
        },
        [&](std::string_view b) {
            std::lock_guard lock(out_mutex);
            result.stderr_text.append(b);
        }));
    bool timed_out = false;
    if (timeout) {
        // Unlike wait_for, this also heeds the cancel flag. Without a time-out, wait() below does
        // so.
        if (!child->wait_until_end(*timeout, true)) {
            timed_out = true;
            child->kill();
        }
    }
    // The readers are joined when this returns, so the texts are complete and need no lock.
    result.exit = child->wait();
    result.exit.timed_out = timed_out;
    // A cancel discards the collected output, while a time-out or a failing exit status still
    // returns it.
    if (result.exit.cancelled) return fail(AppError::cancelled());
    return result;
}

}  // namespace qb::platform
