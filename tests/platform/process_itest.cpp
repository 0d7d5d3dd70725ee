/*
 * Runs small real programs such as sh, cat, head and sleep through two levels of the process
 * interface. run_process collects the output and returns when the child is done, while
 * Child::start passes output to callbacks and leaves the test to write, wait or kill. The
 * callbacks append to a local string under a mutex, and the tests read that string without the
 * lock only after wait() has returned. The long sleeps are never meant to run out: a time limit,
 * the thread's cancel flag or a kill has to end them. The last tests turn to PATH lookup and to
 * settings taken from the environment.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

using namespace std::chrono_literals;

// The time limit of 20 s turns a stall into a failed check, so the test run does not hang.
TEST(Process, DrainsLargeOutputOnBothPipes) {
    // 1 MiB on stdout and 256 KiB on stderr: far past a pipe buffer, so a runner that reads
    // one pipe after the other would stall.
    auto out = run_process({.argv = {"sh", "-c", "head -c 262144 /dev/zero >&2; head -c 1048576 /dev/zero"}}, 20s);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(out->exit.success());
    // Exact sizes, 1024 * 1024 here and 256 * 1024 below, show that no bytes were lost or moved to
    // the other stream.
    EXPECT_EQ(out->stdout_text.size(), 1048576u);
    EXPECT_EQ(out->stderr_text.size(), 262144u);
}

TEST(Process, KillsAChildThatOutlivesItsTimeout) {
    auto start = std::chrono::steady_clock::now();
    auto out = run_process({.argv = {"sleep", "30"}}, 300ms);
    // Running out of time is not an error of the call: a result comes back and its exit carries
    // the timed_out mark.
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->exit.timed_out);
    EXPECT_FALSE(out->exit.success());
    // Far above the 300 ms limit to allow for a slow machine, yet well below the 30 s the child
    // would take by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The cancel flag of the thread's work ends a child the thread waits on to its end (with or
// without a time limit), well before the child would have ended on its own; a child without a
// raised flag runs on. A bounded wait leaves the cancel to the loop around it.
TEST(Process, TheThreadsCancelFlagEndsTheChildItWaitsOn) {
    // The three ways of waiting to the end: run_process without a limit, run_process with one, and
    // wait() on a started child.
    enum class Wait { run_process, run_process_limited, wait };
    for (auto how : {Wait::run_process, Wait::run_process_limited, Wait::wait}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::atomic<bool> flag{false};
        // Set on this thread, which does the waiting, and before the child starts. The flag is
        // declared first so that it outlives the scope that points to it.
        ThreadCancelScope scope(&flag);
        // This thread is blocked in the wait, so another one has to raise the flag.
        std::thread raiser([&] {
            std::this_thread::sleep_for(300ms);
            flag = true;
        });
        auto start = std::chrono::steady_clock::now();
        bool cancelled = false;
        // The 60 s limit is longer than the child's 30 s sleep, so it can't be what ends the
        // child. A cancelled run_process returns an error of kind Cancelled, while wait() returns
        // an exit marked as cancelled.
        if (how != Wait::wait) {
            auto out = how == Wait::run_process ? run_process({.argv = {"sleep", "30"}})
                                                : run_process({.argv = {"sleep", "30"}}, 60s);
            cancelled = !out && out.error().kind() == ErrorKind::Cancelled;
        } else {
            auto child = Child::start({.argv = {"sh", "-c", "sleep 30"}}, {}, {});
            ASSERT_TRUE(child);
            auto exit = (*child)->wait();
            cancelled = exit.cancelled && !exit.success();
        }
        auto took = std::chrono::steady_clock::now() - start;
        // The raiser writes to flag, so it must be finished before flag goes out of scope;
        // destroying a thread that was not joined would also end the program.
        raiser.join();
        EXPECT_TRUE(cancelled);
        // The flag goes up after 300 ms, so 3 s leaves room for ending the child but not for its
        // full sleep.
        EXPECT_LT(took, 3s);
    }
    {
        std::atomic<bool> raised{true};
        ThreadCancelScope scope(&raised);
        auto child = Child::start({.argv = {"sleep", "30"}}, {}, {});
        ASSERT_TRUE(child);
        // The flag is already up, yet the bounded wait just reports that the child is still
        // running. The kill is then left to the caller.
        EXPECT_FALSE((*child)->wait_for(200ms)) << "the bounded wait's caller decides";
        (*child)->kill();
    }
    std::atomic<bool> lowered{false};
    ThreadCancelScope scope(&lowered);
    auto out = run_process({.argv = {"sh", "-c", "sleep 0.2; echo done"}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->exit.success());
    EXPECT_FALSE(out->exit.cancelled);
    EXPECT_EQ(out->stdout_text, "done\n");
}

TEST(Process, ExitCodesStdinEnvironmentAndFolder) {
    test::TempDir dir;
    // cat reads to the end of its input, so the later commands run only because the pipe is closed
    // after the given bytes.
    auto out = run_process({.argv = {"sh", "-c", "cat; echo \"$QB_X\"; pwd; exit 3"},
                            .cwd = dir.path(),
                            .env = {{"QB_X", "value with spaces"}},
                            .stdin_data = "from stdin\n"});
    ASSERT_TRUE(out);
    // A non-zero exit code is an ordinary result, so out holds a value here.
    EXPECT_EQ(out->exit.exit_code, 3);
    EXPECT_EQ(out->stdout_text, "from stdin\nvalue with spaces\n" + dir.path().string() + "\n");
}

TEST(Process, ArgumentsReachTheProgramUntouched) {
    // printf repeats its format for each argument, so four arguments give four pieces ending in
    // "|". A shell in between would have expanded $HOME and cut the line at the semicolon.
    auto out = run_process({.argv = {"printf", "%s|", "a b", "$HOME", "; rm -rf /", "'\""}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "a b|$HOME|; rm -rf /|'\"|");
}

TEST(Process, MissingProgramIsAnIoError) {
    auto out = run_process({.argv = {"/nonexistent/tool"}});
    // A program that can't be started is an error of the call, unlike one that ran and ended with
    // a code such as 3.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Io);
    EXPECT_NE(out.error().display().find("(os error 2)"), std::string::npos);
    // A bare name is searched for on PATH, and finding nothing is an error as well.
    EXPECT_FALSE(run_process({.argv = {"qb-no-such-program-anywhere"}}));
}

TEST(Process, ExtraPipeIsReadOnItsOwnThread) {
    std::string extra;
    std::mutex m;
    // Listing 3 gives the child an open descriptor 3. The callback is told the number, so one
    // callback can serve several pipes.
    auto child = Child::start({.argv = {"sh", "-c", "echo progress >&3; echo out"}, .extra_output_fds = {3}}, {}, {},
                              [&](int fd, std::string_view b) {
                                  std::lock_guard lock(m);
                                  EXPECT_EQ(fd, 3);
                                  extra.append(b);
                              });
    ASSERT_TRUE(child);
    EXPECT_TRUE((*child)->wait().success());
    // "out" went to standard output and must not turn up here.
    EXPECT_EQ(extra, "progress\n");
}

TEST(Process, ExtraInputPipeReachesTheChildAndTheOutputEndIsMarked) {
    std::string echoed;
    int ends = 0;
    std::mutex m;
    // cat copies descriptor 3 to descriptor 4, so whatever is written to the extra input comes
    // back through the callback.
    auto child = Child::start({.argv = {"sh", "-c", "cat <&3 >&4"}, .extra_output_fds = {4}, .extra_input_fds = {3}},
                              {}, {}, [&](int fd, std::string_view b) {
                                  std::lock_guard lock(m);
                                  EXPECT_EQ(fd, 4);
                                  // An empty piece marks the end of the pipe and is expected once;
                                  // appending it changes nothing.
                                  if (b.empty()) ++ends;
                                  echoed.append(b);
                              });
    ASSERT_TRUE(child);
    // The length is given because the data holds zero bytes: 3 + 1 + 3 + 1 = 8. A view made from
    // the literal alone would stop after "one".
    ASSERT_TRUE((*child)->write_extra(3, std::string_view("one\0two\0", 8)));
    // Descriptor 5 was not asked for at the start, so there is nothing to write to.
    EXPECT_FALSE((*child)->write_extra(5, "no such pipe"));
    (*child)->close_extra(3);  // cat sees the end of its input and exits
    EXPECT_TRUE((*child)->wait().success());
    EXPECT_EQ(echoed, std::string("one\0two\0", 8));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE((*child)->write_extra(3, "after the close"));
}

TEST(Process, KillEndsTheWholeGroup) {
    // One sleep runs in the background and one in the foreground. Both inherit the output pipes,
    // so ending the shell alone would leave them open.
    auto child = Child::start({.argv = {"sh", "-c", "sleep 30 & sleep 30; wait"}}, {}, {});
    ASSERT_TRUE(child);
    EXPECT_FALSE((*child)->wait_for(100ms));
    (*child)->kill();
    auto exit = (*child)->wait();  // returns only when the grandchild released the pipes too
    EXPECT_TRUE(exit.killed);
}

TEST(Process, KillEndsAGrandchildThatIgnoresTheRequestToStop) {
    // The shell ends at the first signal; the program it started ignores it and keeps the pipes
    // open, as ffmpeg under a killed downloader does.
    auto child = Child::start({.argv = {"sh", "-c", "(trap '' TERM; exec sleep 600) & wait"}}, {}, {});
    ASSERT_TRUE(child);
    // Besides showing that the child runs, the pause lets the inner shell set its trap before the
    // kill. An ignored signal stays ignored across exec, so the sleep ignores it too.
    EXPECT_FALSE((*child)->wait_for(200ms));
    (*child)->kill();
    auto exit = (*child)->wait();  // without the group's end this waits the full ten minutes
    EXPECT_TRUE(exit.killed);
}

TEST(Process, StandardInputIsStreamedPieceByPieceUntilClosed) {
    std::string out;
    std::mutex m;
    // With pipe_stdin the input stays open for write_stdin() after the start. wc prints its count
    // only at the end of its input.
    auto child = Child::start({.argv = {"wc", "-c"}, .pipe_stdin = true},
                              [&](std::string_view b) {
                                  std::lock_guard lock(m);
                                  out.append(b);
                              },
                              {});
    ASSERT_TRUE(child) << child.error().display();
    // Far more than a pipe holds, so the writes block until the child has read.
    const std::string piece(256 * 1024, 'x');
    for (int i = 0; i < 8; ++i) ASSERT_TRUE((*child)->write_stdin(piece));
    (*child)->close_stdin();
    (*child)->close_stdin();
    // The second close_stdin() above has to be harmless; the first already gave wc its end of
    // input.
    EXPECT_TRUE((*child)->wait().success());
    // 8 pieces of 262144 bytes make 2097152.
    EXPECT_EQ(out, "2097152\n");
}

TEST(Process, WritingToAChildThatHasEndedIsAnErrorNotADeadProgram) {
    // head reads one byte and ends; later writes meet a pipe without a reader.
    auto child = Child::start({.argv = {"head", "-c", "1"}, .pipe_stdin = true}, {}, {});
    ASSERT_TRUE(child) << child.error().display();
    Status last;
    // The first writes may still fit into the pipe before head ends, so the loop goes on until one
    // fails. The bound of 256 pieces, 16 MiB in all, stops it if none does.
    for (int i = 0; i < 256 && last; ++i) last = (*child)->write_stdin(std::string(64 * 1024, 'y'));
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().kind(), ErrorKind::Io);
    // EPIPE arrives as an error value; the default action of SIGPIPE would have ended the test
    // program instead.
    EXPECT_EQ(last.error().cause_code(), EPIPE);
    // head did its work and ended with 0, so the failed write does not count against the child.
    EXPECT_TRUE((*child)->wait().success());
    // wait() closed our end; writing now is an error as well.
    auto late = (*child)->write_stdin("late");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), ErrorKind::Io);
}

TEST(Process, ChildrenStartWithTheDefaultBrokenPipeAction) {
    // An ignored signal stays ignored in a program started by exec, so the child's action has to
    // be put back to the default before it starts.
    ignore_broken_pipe_signal();
    // grep is started directly, so /proc/self is the child's own entry and shows the signals it
    // ignores.
    auto out = run_process({.argv = {"grep", "^SigIgn:", "/proc/self/status"}});
    ASSERT_TRUE(out);
    // What follows the colon is a tab, a hexadecimal mask and a newline; stoull skips the tab and
    // stops at the newline.
    auto mask_text = out->stdout_text.substr(out->stdout_text.find(':') + 1);
    auto mask = std::stoull(mask_text, nullptr, 16);
    // Signal n has bit n - 1: SIGPIPE is 13 on Linux, so bit 12, or 0x1000, must be clear.
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out->stdout_text;
}

TEST(Process, StandardInputIsAPipeOrGivenBytesNotBoth) {
    // Given bytes are sent and then the input is closed, while pipe_stdin leaves it open to the
    // caller. Asking for both is refused at the start.
    auto child = Child::start({.argv = {"cat"}, .stdin_data = "x", .pipe_stdin = true}, {}, {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind(), ErrorKind::Invalid);
}

TEST(Process, PathLookupSkipsEmptyAndRelativeEntries) {
    test::TempDir dir;
    auto tool = dir.path() / "qbtool";
    { std::ofstream(tool) << "#!/bin/sh\n"; }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // The empty entry before the colon, which a shell takes as the current folder, is skipped and
    // the absolute one after it is still searched.
    EXPECT_EQ(find_on_path("qbtool", ":" + dir.path().string()), tool);
    // Two empty entries and a relative one leave no folder to search.
    EXPECT_FALSE(find_on_path("qbtool", "::."));
    EXPECT_FALSE(find_on_path("qbtool", ""));
}

TEST(Platform, WebviewOverridesAreRemoved) {
    // Each variable is set first, so the check below can't pass merely because it was missing from
    // the start.
    for (const auto& name : webview_override_variables()) ::setenv(name.c_str(), "--remote-debugging-port=1", 1);
    remove_webview_overrides();
    for (const auto& name : webview_override_variables()) EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
    // Pins the length of the list: with an empty one the loops above would check nothing.
    EXPECT_EQ(webview_override_variables().size(), 4u);
}

TEST(Platform, DataFolderFollowsXdg) {
    ::setenv("XDG_DATA_HOME", "/tmp/qb-xdg", 1);
    EXPECT_EQ(*app_data_dir(), std::filesystem::path("/tmp/qb-xdg/app.orvante"));
    // The logs lie below the data folder and move with it.
    EXPECT_EQ(*app_log_dir(), std::filesystem::path("/tmp/qb-xdg/app.orvante/logs"));
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/someone", 1);
    // A relative XDG_DATA_HOME counts as unset, so the folder comes from HOME with .local/share
    // below it.
    EXPECT_EQ(*app_data_dir(), std::filesystem::path("/home/someone/.local/share/app.orvante"));
}

}  // namespace
}  // namespace qb::platform
