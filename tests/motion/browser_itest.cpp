// The real headless Chromium on tiny pages: sessions of one and four pages, the runtime page of
// the built motion library, transparent captures, the request rule, and the clean-up of
// browsers left on a profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "motion/browser.hpp"
#include "motion/canvas.hpp"
#include "motion/chromium_tmp.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The processes of this user that run on `profile` (zombies have no command line left).
std::vector<std::uint32_t> processes_on(const fs::path& profile) {
    // The flag is searched for inside each argument rather than compared with the whole of it, so
    // an argument with other text around the flag counts as well. The tests use both answers: a
    // non-empty list while a browser runs and an empty one after it has ended.
    std::vector<std::uint32_t> found;
    for (const auto& p : snapshot_user_processes())
        for (const auto& a : p.arguments)
            if (a.find("--user-data-dir=" + profile.string()) != std::string::npos) {
                // Leaving the inner loop at the first hit lists a pid once, even when several of
                // its arguments contain the flag.
                found.push_back(p.pid);
                break;
            }
    return found;
}

// A captured PNG as a canvas, read back through a file.
std::optional<Canvas> decode_png(std::string_view bytes) {
    // Each call gets a folder of its own, so the fixed file name cannot collide between calls. A
    // failed write and an unreadable picture both end as nullopt, which callers must check before
    // they read pixels.
    test::TempDir dir;
    if (!base::write_file_atomic(dir.path() / "frame.png", bytes)) return std::nullopt;
    auto canvas = read_png(dir.path() / "frame.png");
    if (!canvas) return std::nullopt;
    return std::move(*canvas);
}

// straight_pixel returns red, green, blue, alpha, so index 3 is the alpha byte: 0 is clear, 255 is
// opaque.
unsigned alpha(const Canvas& canvas, int x, int y) { return straight_pixel(canvas, x, y)[3]; }

// The motion library is the first root in every case, because the runtime page is loaded from
// there. A test that opens pages of its own has to pass their folder in `more`.
BrowserOptions library_options(std::vector<fs::path> more = {}) {
    BrowserOptions options;
    options.file_roots = {fs::path(test::motion_library_dir)};
    for (auto& m : more) options.file_roots.push_back(std::move(m));
    return options;
}

TEST(BrowserSession, FourPagesRunAndNothingIsLeftAfterTheClose) {
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    auto session = start_browser_session(profile, 4, library_options());
    ASSERT_TRUE(session) << session.error().display();
    ASSERT_EQ((*session)->pages.size(), 4U);
    EXPECT_TRUE(browser_alive(**session));
    // The mask keeps the nine read, write and execute bits. Equality with owner_all means mode
    // 0700: neither the group nor others may enter the profile.
    EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
    for (std::size_t i = 0; i < 4; ++i) {
        auto& page = (*session)->pages[i];
        EXPECT_FALSE(page.session_id.empty());
        // Each page computes a different result (0, 2, 4, 6), so an answer delivered to the wrong
        // page would show.
        auto value = evaluate_script(page, fmt::format("{} * 2", i), false);
        ASSERT_TRUE(value) << value.error().display();
        EXPECT_EQ(*value, static_cast<int>(i * 2));
        // The page was prepared at 1080 x 1920.
        EXPECT_EQ(*evaluate_script(page, "[innerWidth, innerHeight]", false), json({1080, 1920}));
    }
    // This gives the empty list after the close its meaning: it proves that the search does find
    // the running browser.
    EXPECT_FALSE(processes_on(profile).empty());
    // The checks that follow do not wait or poll, so the close may return only when every process
    // on the profile has ended.
    close_browser_session(**session);
    EXPECT_FALSE(browser_alive(**session));
    EXPECT_TRUE(processes_on(profile).empty());
    close_browser_session(**session);  // a second close does nothing
    // Closing ends the processes but leaves the profile folder in place.
    EXPECT_TRUE(fs::is_directory(profile));
}

TEST(BrowserSession, TheBrowserClosesInOrderAndLeavesNoFolderInTmp) {
    // Taken before the start, so that the comparison at the end leaves only folders that appeared
    // during the test.
    const auto before = test_tmp::chromium_socket_folders();
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    auto session = start_browser_session(profile, 1, library_options());
    ASSERT_TRUE(session) << session.error().display();
    // The profile names the browser's socket through a link into a folder of the session's own.
    std::error_code ec;
    // Read while the browser still runs, because the folder it names is expected to vanish with
    // the close. read_symlink returns the link's target without following it.
    const fs::path socket = fs::read_symlink(profile / "SingletonSocket", ec);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path socket_folder = socket.parent_path();
    EXPECT_TRUE(fs::is_directory(socket_folder));
    // The folder one level above the socket's is compared. A socket at /tmp/a/b/socket passes,
    // since that level is /tmp/a; one at /tmp/b/socket fails.
    EXPECT_NE(socket_folder.parent_path(), fs::path("/tmp")) << socket;
    const auto started = std::chrono::steady_clock::now();
    close_browser_session(**session);
    // Asked over DevTools, the browser shuts down by itself: it takes its profile's locks with it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // SingletonLock is a link whose target is a text of host and pid, not a real file. fs::exists
    // follows the link and reports false even while the link is there, so is_symlink has to be
    // asked as well.
    EXPECT_FALSE(fs::exists(profile / "SingletonLock", ec) || fs::is_symlink(profile / "SingletonLock", ec));
    EXPECT_FALSE(fs::exists(socket_folder, ec));
    EXPECT_FALSE(fs::exists(socket_folder.parent_path(), ec)) << "the session's temporary folder stays";
    // No new socket folder in /tmp; other programs' browsers may come and go meanwhile, so only
    // the new ones are looked at.
    const auto after = test_tmp::chromium_socket_folders();
    std::vector<fs::path> added;
    // set_difference needs both lists sorted in the same order; otherwise it would report old
    // folders as new.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const auto& folder : added) EXPECT_NE(folder, socket_folder);
}

// A request for zero pages is raised to one, so a started session has a front page to work with.
TEST(BrowserSession, ZeroPagesMeansOne) {
    test::TempDir dir;
    auto session = start_browser_session(dir.path() / "profile", 0, library_options());
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ((*session)->pages.size(), 1U);
}

TEST(BrowserSession, TheRuntimePageLoadsSeeksAndCapturesTransparently) {
    // Checked before the browser starts, so that library files differing from the manifest stop
    // the test here and not as a puzzling pixel difference later.
    ASSERT_TRUE(verify_motion_library(fs::path(test::motion_library_dir), motion_library_manifest()));
    test::TempDir dir;
    auto session = start_browser_session(dir.path() / "profile", 1, library_options());
    ASSERT_TRUE(session) << session.error().display();
    auto& page = (*session)->pages.front();
    const std::string runtime = page_file_url(fs::path(test::motion_library_dir) / "runtime.html");
    // One title from 0 to 3 s that does not fill the frame, with no background, camera or footage.
    // Whatever the title does not cover must therefore stay transparent.
    json spec = {
        {"width", 1080},
        {"height", 1920},
        {"fps", 30},
        {"duration", 3.0},
        {"theme", {{"accent", "#ffc24b"}, {"text", "#f7f5f0"}, {"headingFont", "Inter"}, {"bodyFont", "Inter"}}},
        {"words", json::array()},
        {"elements",
         {{{"name", "lowerTitle"},
           {"start", 0.0},
           {"duration", 3.0},
           {"props", {{"title", "Hello"}}},
           {"full", false}}}},
        {"base", "color"},
        {"bg", nullptr},
        {"cam", nullptr},
        {"footage", nullptr}};
    auto ready = wait_page_ready_thread(page, runtime, page_load_expression(spec), 1080, 1920);
    ASSERT_TRUE(ready) << ready.error().display();
    // The seek answers whether the frame is opaque: false here for the title, true further down
    // for the full-frame component.
    auto opaque = evaluate_script(page, overlay_seek_expression(1.0), true);
    ASSERT_TRUE(opaque) << opaque.error().display();
    EXPECT_EQ(*opaque, false);
    // The factor 0.25 turns 1080 x 1920 into 270 x 480, and the points read below are in these
    // smaller pixels: (30, 375) is (120, 1500) on the page. The false asks for PNG, which keeps
    // alpha; true gives JPEG below.
    auto png = capture_screenshot(page, 1080, 1920, 0.25, false, 95);
    ASSERT_TRUE(png) << png.error().display();
    auto image = decode_png(*png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 270);
    EXPECT_EQ(image->height(), 480);
    EXPECT_EQ(alpha(*image, 5, 5), 0U);
    EXPECT_EQ(alpha(*image, 260, 470), 0U);
    EXPECT_EQ(alpha(*image, 135, 100), 0U);
    EXPECT_GT(alpha(*image, 30, 375), 150U);  // the caption's panel
    EXPECT_EQ(*evaluate_script(page, page_errors_expression, false), json::array());

    // Before its start and after its end the element is hidden: the whole frame is clear.
    ASSERT_TRUE(evaluate_script(page, still_seek_expression(3.2), true));
    auto after = decode_png(*capture_screenshot(page, 1080, 1920, 0.25, false, 95));
    ASSERT_TRUE(after);
    // The same point was above 150 at 1.0 s, so a zero here shows that the panel has gone and not
    // that the point was badly chosen.
    EXPECT_EQ(alpha(*after, 30, 375), 0U);

    // A full-frame component reports itself opaque, and its grain-free plate reports no grain.
    spec["elements"] = {
        {{"name", "colorField"}, {"start", 0.5}, {"duration", 2.0}, {"props", {{"text", "Chapter"}}}, {"full", true}}};
    // The same page takes the new spec without another navigation, so a load has to replace the
    // elements of the one before.
    ASSERT_TRUE(evaluate_script(page, page_load_expression(spec), true));
    // The element runs from 0.5 to 2.5 s. At 0.2 s it has not begun and the frame is not opaque
    // although the element is marked full; at 1.0 s it is.
    EXPECT_EQ(*evaluate_script(page, overlay_seek_expression(0.2), true), false);
    EXPECT_EQ(*evaluate_script(page, overlay_seek_expression(1.0), true), true);
    auto jpeg = capture_screenshot(page, 1080, 1920, 0.25, true, 95);
    ASSERT_TRUE(jpeg);
    // These three bytes open a JPEG file. JPEG has no alpha channel, so it suits only frames that
    // report themselves opaque.
    EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(*evaluate_script(page, page_grain_expression, false), json::array());

    // An unknown component fails the load with the page's own text.
    spec["elements"] = {{{"name", "noSuchThing"}, {"start", 0}, {"duration", 1}, {"props", json::object()}}};
    auto failed = evaluate_script(page, page_load_expression(spec), true);
    // An error thrown inside the page has to arrive as a failed result, not as a value.
    ASSERT_FALSE(failed);
    // Only the beginning is compared, so whatever text follows the component's name is free to
    // vary.
    EXPECT_TRUE(failed.error().display().starts_with("Motion runtime: Error: unknown motion component: noSuchThing"))
        << failed.error().display();
}

TEST(BrowserSession, OnlyAllowedLocalFilesLoad) {
    test::TempDir root;
    // Three pixels wide and two high: the width of 3 is what the page reports later if this image
    // really loaded.
    auto png = blank_overlay_png(3, 2);
    ASSERT_TRUE(png);
    { std::ofstream(root.path() / "allowed.png", std::ios::binary) << *png; }
    {
        // The stream is a temporary that closes at the end of the statement, so the page is
        // completely on disk before the browser opens it.
        std::ofstream(root.path() / "page.html")
            << "<!doctype html><html><body>"
               "<img id=a src=\"allowed.png\"><img id=b src=\"https://example.invalid/x.png\">"
               "<img id=c src=\"file:///etc/passwd\"></body></html>";
    }
    test::TempDir dir;
    // The temporary folder has to be a root too, or page.html itself would fall under the request
    // rule.
    auto session = start_browser_session(dir.path() / "profile", 1, library_options({root.path()}));
    ASSERT_TRUE(session) << session.error().display();
    auto& page = (*session)->pages.front();
    // Capturing starts after the browser is up and before the navigation, so the text holds the
    // messages of this page load.
    test::LogCapture log;
    // The state becomes complete once the images have either loaded or failed, so the widths read
    // next are final.
    auto loaded =
        navigate_and_wait(page, page_file_url(root.path() / "page.html"), "document.readyState === 'complete'");
    ASSERT_TRUE(loaded) << loaded.error().display();
    auto widths = evaluate_script(page, "['a','b','c'].map(id => document.getElementById(id).naturalWidth)", false);
    ASSERT_TRUE(widths) << widths.error().display();
    // naturalWidth is 0 for an image that did not load.
    EXPECT_EQ(*widths, json({3, 0, 0}));
    const std::string text = log.text();
    // The zero widths alone prove little: the .invalid host never resolves, and the passwd file is
    // no picture. These log lines show that the requests were stopped by the rule.
    EXPECT_NE(text.find("motion: blocked network request https://example.invalid/x.png"), std::string::npos) << text;
    EXPECT_NE(text.find("motion: blocked network request file:///etc/passwd"), std::string::npos) << text;
}

// Starts a browser on `profile` that this test then leaves behind: its starter ends at once, so
// it is adopted like the browser of a run that crashed.
std::optional<std::uint32_t> start_orphan_browser(const fs::path& program, const fs::path& profile) {
    platform::ProcessSpec spec;
    // The shell receives the program as $0 and the remaining arguments as $@, starts it in the
    // background and prints its pid. Sending the browser's output to /dev/null leaves the pid as
    // the only text on stdout and keeps the browser from holding that pipe open after the shell
    // has ended.
    spec.argv = {"sh",
                 "-c",
                 "\"$0\" \"$@\" >/dev/null 2>&1 </dev/null & echo $!",
                 program.string(),
                 "--headless=new",
                 "--user-data-dir=" + profile.string(),
                 "about:blank"};
    // Chromium refuses to run as root with its sandbox on. Appended last, the flag still reaches
    // the browser through $@.
    if (::geteuid() == 0) spec.argv.push_back("--no-sandbox");
    auto run = platform::run_process(spec, std::chrono::seconds(20));
    if (!run || !run->exit.success()) return std::nullopt;
    // stoul reads the digits and stops at the newline that echo adds.
    return static_cast<std::uint32_t>(std::stoul(run->stdout_text));
}

// True when the process has no readable stat file or is a zombie. A zombie counts because it has
// already ended and merely waits for its parent to collect it.
bool gone(std::uint32_t pid) {
    auto stat = base::read_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) return true;
    // The line reads like "123 (name) Z 1 ...". The name may itself contain spaces and brackets,
    // so the last closing bracket is looked for; the state letter stands two characters after it.
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

TEST(BrowserSession, AStaleBrowserOnTheProfileIsEndedAndOurOwnIsKept) {
    auto program = locate_browser();
    ASSERT_TRUE(program) << program.error().display();
    test::TempDir dir;
    const fs::path stale_profile = dir.path() / "stale";
    const fs::path own_profile = dir.path() / "own";
    fs::create_directories(stale_profile);
    fs::create_directories(own_profile);

    auto stale = start_orphan_browser(*program, stale_profile);
    ASSERT_TRUE(stale);
    platform::ProcessSpec own_spec;
    own_spec.argv = {program->string(), "--headless=new", "--user-data-dir=" + own_profile.string(), "about:blank"};
    if (::geteuid() == 0) own_spec.argv.push_back("--no-sandbox");
    // This browser is a direct child of the test process, while the stale one lost its starter.
    // Program and flags are otherwise the same apart from the profile.
    auto own = platform::Child::start(own_spec, {}, {});
    ASSERT_TRUE(own);
    // The stale browser counts as started once it holds its profile: its starter shell carries the
    // same arguments for a moment, and a browser ended before its lock exists leaves nothing stale.
    auto holds_lock = [&] {
        std::error_code ec;
        // The lock's target ends in the pid of the browser that holds it. The dash in the
        // comparison keeps pid 123 from matching a lock held by 4123.
        auto lock = fs::read_symlink(stale_profile / "SingletonLock", ec).string();
        return !ec && lock.ends_with("-" + std::to_string(*stale));
    };
    // At most 400 waits of 50 ms, 20 s in all, ending early once the stale browser has its lock
    // and the own one shows up as a process.
    for (int i = 0; i < 400 && (!holds_lock() || processes_on(own_profile).empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(holds_lock());

    test::LogCapture log;
    // Nothing may be ended on the own profile, and the child must still have no exit status
    // afterwards.
    EXPECT_EQ(end_leftover_browsers(own_profile), 0U);
    EXPECT_FALSE((*own)->peek_exit());
    EXPECT_GE(end_leftover_browsers(stale_profile), 1U);
    EXPECT_NE(log.text().find("motion: ended "), std::string::npos) << log.text();
    // The process may take a moment to disappear, so it is polled for up to 5 s (100 times 50 ms).
    for (int i = 0; i < 100 && !gone(*stale); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(gone(*stale));
    (*own)->kill();
    (*own)->wait();

    // A session then starts on the stale profile as on any other.
    auto session = start_browser_session(stale_profile, 1, library_options());
    ASSERT_TRUE(session) << session.error().display();
    // The session keeps the requested folder: what a dead browser left behind does not cause the
    // move to a fallback that a live one does in the next test.
    EXPECT_EQ((*session)->profile, stale_profile);
}

TEST(BrowserSession, AProfileHeldByALiveBrowserMovesToAFallbackFolder) {
    auto program = locate_browser();
    ASSERT_TRUE(program) << program.error().display();
    test::TempDir dir;
    const fs::path profile = dir.path() / "held";
    auto first = start_browser_session(profile, 1, library_options());
    ASSERT_TRUE(first) << first.error().display();
    // Started after the first session, so the message about the locked profile can only come from
    // the second start.
    test::LogCapture log;
    auto second = start_browser_session(profile, 1, library_options());
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_NE((*second)->profile, profile);
    // The fallback is a sibling of the requested folder, named after it with a dash and a further
    // part.
    EXPECT_EQ((*second)->profile.parent_path(), dir.path());
    EXPECT_TRUE((*second)->profile.filename().string().starts_with("held-"));
    EXPECT_NE(log.text().find("is locked – starting on"), std::string::npos) << log.text();
    // The first browser has to survive: a profile in use is avoided, not taken over.
    EXPECT_TRUE(browser_alive(**first));
    EXPECT_TRUE(evaluate_script((*second)->pages.front(), "1", false));
}

TEST(BrowserSession, AProgramThatIsNoBrowserFailsTheStart) {
    test::TempDir dir;
    BrowserOptions options;
    // This program exits at once with status 1, and the exact message expected below carries that
    // code.
    options.program = "/bin/false";
    auto session = start_browser_session(dir.path() / "profile", 1, options);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(), "The browser exited during startup (exit code: 1).");
    // A program that never answers on the pipe.
    options.program = dir.path() / "silent";
    { std::ofstream(options.program) << "#!/bin/sh\nexec sleep 30\n"; }
    // A file written through a stream is not executable, so without this the start would fail for
    // a different reason than silence.
    fs::permissions(options.program, fs::perms::owner_all);
    // Far below the script's 30 s of sleep, so the limit ends the wait. The message gives the same
    // limit in seconds, 0.3.
    options.start_limit = std::chrono::milliseconds(300);
    auto silent = start_browser_session(dir.path() / "profile", 1, options);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().display(), "The browser did not start within 0.3 s.");
}

}  // namespace
}  // namespace qb::motion
