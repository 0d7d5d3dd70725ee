// The real window under a private X server: the page loads from the app scheme, calls commands
// through the bridge, hears events, loads assets with ranges and keeps its local storage.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "shell/asset_scope.hpp"
#include "shell/file_commands.hpp"
#include "shell/shell.hpp"
#include "support/media_maker.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace qb::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// --- The page, served from the app scheme like the real interface. ---

constexpr std::string_view probe_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.__inlineRan = true;</script>
<script src="/probe.js"></script>
<style>body{background:#0B0B0C;color:#E8E8EA;font:16px sans-serif;margin:40px}h1{letter-spacing:.1em}
li.ok{color:#7CDB8A}li.bad{color:#FF6B6B}</style>
</head><body><h1>ORVANTE bridge probe</h1><ul id="steps"></ul>
<video id="clip" muted width="320" height="180"></video></body></html>)";

// `qb` resolves to an object with `ok` and either `value` or `error`, which `main` gathers into
// one `report` for the last command. `storedBefore` is read before `setItem`, so a fresh profile
// gives null and a later run on the same profile gives 'kept'; the 'second' phase stops there. A
// thrown error is caught at the bottom and sent as `crashed`, so the run still gets a report to
// end on.
constexpr std::string_view probe_js = R"JS(
const qb = (cmd, args) => window.webkit.messageHandlers.qb.postMessage({cmd, args});
const events = [];
window.__qbEvent = (name, payload) => events.push({name, payload});
const violations = [];
document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function until(test, ms) {
  for (let t = 0; t < ms && !test(); t += 20) await sleep(20);
  return test();
}
const asset = p => 'quillbay://app/asset/' + encodeURIComponent(p);
const media = p => window.__qbAssetBase + encodeURIComponent(p);
function step(text, ok) {
  const li = document.createElement('li');
  li.textContent = text;
  li.className = ok ? 'ok' : 'bad';
  document.getElementById('steps').appendChild(li);
}
async function fetchInfo(url, headers) {
  try {
    const r = await fetch(url, {headers: headers || {}});
    return {status: r.status, range: r.headers.get('Content-Range'), type: r.headers.get('Content-Type'),
            body: r.status < 300 ? await r.text() : ''};
  } catch (e) { return {status: -1, error: String(e)}; }
}
function seekVideo(url, t) {
  return new Promise(resolve => {
    const v = document.getElementById('clip');
    const done = r => { clearTimeout(timer); resolve(r); };
    const timer = setTimeout(() => done({ok: false, why: 'timeout', state: v.readyState}), 60000);
    v.onerror = () => done({ok: false, why: 'error ' + (v.error && v.error.code), message: v.error && v.error.message});
    v.onloadedmetadata = () => { v.currentTime = t; };
    v.onseeked = () => done({ok: true, duration: v.duration, time: v.currentTime});
    v.src = url;
    v.load();
  });
}
async function main() {
  const report = {};
  const setup = await qb('paths');
  const paths = setup.value;
  report.storedBefore = localStorage.getItem('qb.probe');
  localStorage.setItem('qb.probe', 'kept');
  if (paths.phase === 'second') { await qb('report', report); return; }
  report.inlineScriptRan = window.__inlineRan === true;
  report.echo = await qb('echo', {text: 'h\u00e9llo', n: 3});
  step('echo answered', report.echo.ok);
  report.asyncEcho = await qb('async_echo', {x: 1});
  report.unknown = await qb('no_such_command', {});
  report.forgotten = await qb('forget_reply', {});
  report.twice = await qb('reply_twice', {});
  report.badMessage = await window.webkit.messageHandlers.qb.postMessage('just text');
  report.appInfo = await qb('shell.app.info');
  report.exitRefused = await qb('shell.process.exit');
  report.messageDialogRefused = await qb('shell.dialog.message', {text: 'x'});
  report.fileUrlRefused = await qb('shell.opener.open_url', {url: 'file:///etc/passwd'});
  report.mailtoRefused = await qb('shell.opener.open_url', {url: 'mailto:someone@example.org'});
  report.webUrlOpened = await qb('shell.opener.open_url', {url: 'https://example.org/help?topic=a%20b&next=$HOME;x'});
  report.windowInfo = await qb('shell.window.info');
  report.badDialogOptions = await qb('shell.dialog.open', {multiple: 'yes'});
  report.eventArrived = await until(() => events.length > 0, 10000);
  report.events = events.slice();
  step('event heard', report.eventArrived);
  report.range = await fetchInfo(asset(paths.thumb), {Range: 'bytes=2-5'});
  report.tail = await fetchInfo(asset(paths.thumb), {Range: 'bytes=-3'});
  report.beyond = await fetchInfo(asset(paths.thumb), {Range: 'bytes=100-'});
  report.whole = await fetchInfo(asset(paths.thumb));
  report.outside = await fetchInfo(asset(paths.outside));
  report.assetBase = String(window.__qbAssetBase);
  // Script may not read the media origin (connect-src); pictures and videos may show it.
  report.mediaFetch = await fetchInfo(media(paths.thumb));
  report.viaLink = await fetchInfo(asset(paths.link));
  report.traversal = await fetchInfo(asset(paths.traversal));
  report.missing = await fetchInfo(asset(paths.thumb + '.missing'));
  await qb('allow_asset', {path: paths.outside});
  report.outsideAllowed = await fetchInfo(asset(paths.outside));
  // The player decodes the studio's own formats and reports a stream it has no decoder for.
  report.video = await seekVideo(media(paths.video), 1.0);
  step('MP4 seeked', report.video.ok);
  report.webm = await seekVideo(media(paths.webm), 1.0);
  step('WebM seeked', report.webm.ok);
  report.undecodable = await seekVideo(media(paths.undecodable), 0.5);
  step('undecodable file refused', !report.undecodable.ok);
  const img = new Image();
  img.src = 'http://127.0.0.1:9/remote.png';
  document.body.appendChild(img);
  await until(() => violations.includes('img-src'), 5000);
  report.violations = violations.slice();
  location.href = 'http://127.0.0.1:9/elsewhere';
  await sleep(300);
  report.stillHere = location.href;
  step('all probes done', true);
  await sleep(100);
  await qb('report', report);
}
main().catch(e => qb('report', {crashed: String(e && e.stack || e)}));
)JS";

// Paths are matched whole, and nullopt means there is no such page. The script has a path of its
// own because the page's policy refuses inline script: the inline line in the HTML is there only
// to show that it does not run.
std::optional<PageFile> probe_pages(std::string_view path) {
    if (path == "/index.html") return PageFile{"text/html; charset=utf-8", std::string(probe_html)};
    if (path == "/probe.js") return PageFile{"text/javascript; charset=utf-8", std::string(probe_js)};
    return std::nullopt;
}

// An unset variable and an empty one look the same to the caller. The null check is needed because
// building a std::string from a null pointer is undefined.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The window run itself, in a process of its own: the outer tests below start it with
// --gtest_also_run_disabled_tests, and GTK can then start afresh for every run.
TEST(DISABLED_WindowScenario, Run) {
    // The outer test passes its wishes through QB_ variables. Run by hand without them, the
    // scenario stops at the next line, before any window is made.
    auto out_dir = std::filesystem::path(env_or_empty("QB_SCENARIO_OUT"));
    ASSERT_FALSE(out_dir.empty());
    std::string phase = env_or_empty("QB_SCENARIO_PHASE");
    auto data_dir = platform::app_data_dir();
    ASSERT_TRUE(data_dir);

    ShellOptions options;
    options.context = build_app_context();
    options.pages = probe_pages;
    // The scope is shared between the shell's options and the command handler below, so a file
    // added by `allow_asset` counts for the page's next request: the same outside file is first
    // refused with 403 and then served with 200.
    auto assets = std::make_shared<AssetScope>();
    ASSERT_TRUE(allow_patterns(*assets, options.context.asset_scope_patterns, *data_dir));
    options.assets = assets;
    // Shared as well, because the thread that emits the echo event is detached and holds its own
    // pointer.
    auto events = std::make_shared<PageEvents>();
    options.events = events;
    options.save_grants = std::make_shared<SaveDialogGrants>();
    options.profile_dir = *data_dir / "webview";
    // Set by the setup callback and copied into the report as `setupRan`, which lets the outer
    // process see that the setup ran before the page reported.
    bool setup_ran = false;
    options.setup = [&] {
        setup_ran = true;
        return Status{};
    };

    // Null until `Shell::create` has returned. The handler captures the variable by reference
    // because it is built first and must see the pointer assigned later; commands arrive once the
    // shell runs.
    Shell* shell = nullptr;
    bool reported = false;
    // Both directions carry JSON text, so answers are written as "null", "1" or a dumped value. A
    // handler may answer at once, later from another thread, or not at all, and the branches below
    // try each of these.
    options.commands = [&](std::string name, std::string args_json, ReplyFn reply) {
        auto args = json::parse(args_json);
        if (name == "paths") {
            json paths = {{"phase", phase},
                          {"thumb", env_or_empty("QB_THUMB")},
                          {"outside", env_or_empty("QB_OUTSIDE")},
                          {"link", env_or_empty("QB_LINK")},
                          {"traversal", env_or_empty("QB_TRAVERSAL")},
                          {"video", env_or_empty("QB_VIDEO")},
                          {"webm", env_or_empty("QB_WEBM")},
                          {"undecodable", env_or_empty("QB_UNDECODABLE")}};
            // `phase` decides how far the page goes: 'second' makes it report right after the
            // storage check, without using the other paths.
            return reply(true, paths.dump());
        }
        // The event and the answer race each other, so the page does not expect the event right
        // after the echo; it polls for up to 10 seconds later on.
        if (name == "echo") {
            // The event comes from another thread, as events from jobs do.
            std::thread([events, args_json] { events->emit("test://echo", args_json); }).detach();
            return reply(true, args_json);
        }
        if (name == "async_echo") {
            // `reply` and the arguments are captured by copy, since the handler has returned and
            // its parameters are gone before the 50 ms are over.
            std::thread([reply, args_json] {
                std::this_thread::sleep_for(50ms);
                reply(true, args_json);
            }).detach();
            // The thread still holds a copy of `reply`, so the command stays open.
            return;
        }
        // Here the last copy of `reply` goes away unused, and the page is expected to get an error
        // instead of waiting without end.
        if (name == "forget_reply") return;
        // The page must see 1: the first answer settles the call and the second has no effect.
        if (name == "reply_twice") {
            reply(true, "1");
            return reply(true, "2");
        }
        if (name == "allow_asset") {
            assets->allow_file(args["path"].get<std::string>());
            return reply(true, "null");
        }
        if (name == "report") {
            // `args` is the page's own report object, so the flag is added to it before it is
            // written.
            args["setupRan"] = setup_ran;
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the shell is told to quit. The phase in the name keeps the two
            // reports apart in one folder.
            std::ofstream(out_dir / ("report-" + phase + ".json")) << args.dump(2);
            reported = true;
            reply(true, "null");
            // Only the first run takes a picture; the second has nothing more to show and ends
            // here.
            if (phase != "first") return shell->quit(0);
            // Quitting waits inside the callback because the window must still be there while the
            // picture is taken. A failed picture still ends with code 0; the outer test notices
            // the missing window.png and prints the text written here.
            return shell->save_screenshot(out_dir / "window.png", [&, out_dir](Status shot) {
                if (!shot) std::ofstream(out_dir / "screenshot-error.txt") << shot.error().display();
                shell->quit(0);
            });
        }
        // The error is dumped through `json` so that it is a quoted and escaped JSON string, not
        // bare text.
        reply(false, json("Unknown command: " + name).dump());
    };

    // The options are moved away here and must not be read afterwards. `created` owns the shell
    // until the test ends; `shell` is only a plain pointer to it.
    auto created = Shell::create(std::move(options));
    ASSERT_TRUE(created) << created.error().display();
    shell = created->get();
    // A page that never reports must not hold the run forever.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    // `run` blocks this thread, so the time limit needs a thread of its own. Code 3 then fails the
    // check for 0 below. The 150 seconds lie under the 240 seconds of `run_scenario`, so a stuck
    // page ends from the inside, with its output kept.
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, 150s, [&] { return finished; })) shell->quit(3);
    });
    auto code = shell->run();
    {
        // The flag changes under the lock, so the watchdog cannot test it, miss the notification
        // and then sleep on. If the run ends before the watchdog first waits, the predicate is
        // already true and it returns at once.
        std::lock_guard lock(m);
        finished = true;
    }
    cv.notify_all();
    // This must come before the next assertion: ASSERT_TRUE returns on failure, and destroying a
    // thread that is still joinable terminates the process.
    watchdog.join();
    ASSERT_TRUE(code) << code.error().display();
    EXPECT_EQ(*code, 0);
    // Catches a run that ended with code 0 without the page having sent its report.
    EXPECT_TRUE(reported);
}

// --- The outer tests. ---

class WindowTest : public ::testing::Test {
protected:
    // Each test gets its own display and folder tree. The programs are pointed at `data_` through
    // XDG_DATA_HOME, and the tests look for their files in `app_` below it, so the two paths have
    // to stay in step.
    void SetUp() override {
        auto x = test::Xvfb::start();
        ASSERT_TRUE(x) << x.error().display();
        xvfb_ = std::move(*x);
        home_ = dir_.path() / "home";
        data_ = home_ / "data";
        app_ = data_ / "app.orvante";
        std::filesystem::create_directories(app_ / "thumbs");
        std::filesystem::create_directories(app_ / "productions" / "p1");
        std::filesystem::create_directories(dir_.path() / "outside");
        std::filesystem::create_directories(dir_.path() / "bin");
        // Lies in the build folder and not in the temporary one, so that it outlives the test.
        artifacts_ = std::filesystem::path(test::binary_dir) / "artifacts";
        std::filesystem::create_directories(artifacts_);
        // A stand-in for the desktop's opener that only notes what it was asked to open.
        fake_opened_ = dir_.path() / "opened.txt";
        // The script writes each argument on a line of its own, so an address that a shell had
        // split or expanded would show up as different text. The notes file does not exist until
        // the first call, and the test uses that as its signal.
        std::ofstream(dir_.path() / "bin" / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << fake_opened_.string() << "'\n";
        // Without the execute bit the search through PATH would pass over this file.
        std::filesystem::permissions(dir_.path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    }

    // The environment of a window run: a private display and folders, nothing of the caller's.
    std::vector<std::pair<std::string, std::optional<std::string>>> window_env() const {
        // The fake opener's folder stands first in PATH so that it is found before the real
        // xdg-open, while the rest of PATH keeps the other tools reachable. The bus address names
        // a socket that nothing here creates, which keeps the run off the user's session bus.
        return {{"DISPLAY", xvfb_->display()},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"HOME", home_.string()},
                {"XDG_DATA_HOME", data_.string()},
                {"XDG_CACHE_HOME", (home_ / "cache").string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"XDG_RUNTIME_DIR", std::nullopt},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()},
                {"NO_AT_BRIDGE", "1"},
                {"GTK_A11Y", "none"},
                {"PATH", (dir_.path() / "bin").string() + ":" + env_or_empty("PATH")},
                // The media framework's plug-in scan is kept between runs instead of redone in
                // every fresh cache folder.
                {"GST_REGISTRY_1_0", (std::filesystem::path(test::binary_dir) / "gst-registry.bin").string()}};
    }

    platform::ProcessOutput run_scenario(const std::string& phase, const std::filesystem::path& out) {
        std::filesystem::create_directories(out);
        // /proc/self/exe starts this same test binary again. The flag is needed because gtest
        // skips names that begin with DISABLED_, and the filter keeps the child to that one
        // scenario, so it does not start the outer tests again.
        platform::ProcessSpec spec{.argv = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                            "--gtest_filter=DISABLED_WindowScenario.Run"},
                                   .env = window_env()};
        spec.env.push_back({"QB_SCENARIO_OUT", out.string()});
        spec.env.push_back({"QB_SCENARIO_PHASE", phase});
        spec.env.push_back({"QB_THUMB", (app_ / "thumbs" / "probe.bin").string()});
        spec.env.push_back({"QB_OUTSIDE", (dir_.path() / "outside" / "secret.txt").string()});
        spec.env.push_back({"QB_LINK", (app_ / "thumbs" / "link.txt").string()});
        // The four steps up lead from thumbs through app.orvante, data and home to the temporary
        // folder, so the path starts inside the scope and ends at outside/secret.txt. Joining
        // paths does not normalise them, so the dots reach the asset handler as written.
        spec.env.push_back({"QB_TRAVERSAL", (app_ / "thumbs" / ".." / ".." / ".." / ".." / "outside" / "secret.txt").string()});
        spec.env.push_back({"QB_VIDEO", (media_dir() / "clip.mp4").string()});
        spec.env.push_back({"QB_WEBM", (media_dir() / "clip.webm").string()});
        spec.env.push_back({"QB_UNDECODABLE", (media_dir() / "odd.mov").string()});
        auto result = platform::run_process(spec, 240s);
        EXPECT_TRUE(result) << (result ? "" : result.error().display());
        // On failure the caller gets an empty output, and the expectation above has already
        // recorded the reason.
        return result ? *result : platform::ProcessOutput{};
    }

    std::filesystem::path media_dir() const { return app_ / "productions" / "p1"; }

    // Declared first and so destroyed last: the display server is gone before its folder is
    // removed.
    test::TempDir dir_;
    std::unique_ptr<test::Xvfb> xvfb_;
    std::filesystem::path home_, data_, app_, artifacts_, fake_opened_;
};

// A missing file gives null and broken JSON gives a discarded value instead of an exception.
// Neither is an object, so callers can check for both with `is_object`.
json read_json(const std::filesystem::path& p) {
    auto text = base::read_file(p);
    if (!text) return json();
    return json::parse(*text, nullptr, false);
}

TEST_F(WindowTest, PageBridgeEventsAssetsAndProfile) {
    // Exactly ten bytes, each equal to its offset, so the range answers below can be read off
    // directly.
    std::ofstream(app_ / "thumbs" / "probe.bin") << "0123456789";
    std::ofstream(dir_.path() / "outside" / "secret.txt") << "secret";
    // The link lies in a folder the page may read but leads out of it, which tells a check of the
    // real path from a check of the name.
    std::filesystem::create_symlink(dir_.path() / "outside" / "secret.txt", app_ / "thumbs" / "link.txt");
    // What the studio imports and renders most: H.264 with AAC in MP4, VP9 with Opus in WebM; and
    // a valid QuickTime file whose only stream carries a codec tag that no decoder knows.
    for (auto [name, spec] : {std::pair<const char*, test::VideoSpec>{"clip.mp4", {}},
                              {"clip.webm", {.codecs = test::Codecs::vp9_opus}},
                              {"odd.mov", {.with_audio = false, .video_tag = "QBXX"}}}) {
        auto made = test::make_video(media_dir(), name, spec);
        ASSERT_TRUE(made) << made.error().display();
    }

    auto out = dir_.path() / "out";
    auto first = run_scenario("first", out);
    ASSERT_TRUE(first.exit.success()) << first.stdout_text << first.stderr_text;
    auto r = read_json(out / "report-first.json");
    ASSERT_TRUE(r.is_object()) << first.stdout_text << first.stderr_text;
    // Checked before the single fields, because a script that threw sends only `crashed` and the
    // lookups below would then fail with misleading messages.
    ASSERT_FALSE(r.contains("crashed")) << r["crashed"];
    EXPECT_TRUE(r["setupRan"].get<bool>());

    // Commands: one answer each, also from another thread, and errors as display texts.
    EXPECT_EQ(r["echo"], json({{"ok", true}, {"value", {{"text", "h\u00e9llo"}, {"n", 3}}}}));
    EXPECT_EQ(r["asyncEcho"], json({{"ok", true}, {"value", {{"x", 1}}}}));
    EXPECT_EQ(r["unknown"], json({{"ok", false}, {"error", "Unknown command: no_such_command"}}));
    EXPECT_EQ(r["forgotten"], json({{"ok", false}, {"error", "The command ended without an answer."}}));
    EXPECT_EQ(r["twice"], json({{"ok", true}, {"value", 1}}));
    // A plain string carries no `cmd`; the bridge must still answer it, or the page would wait
    // here forever.
    EXPECT_EQ(r["badMessage"]["ok"], false);
    // The event sent from a worker thread reached the page.
    ASSERT_TRUE(r["eventArrived"].get<bool>());
    EXPECT_EQ(r["events"][0], json({{"name", "test://echo"}, {"payload", {{"text", "h\u00e9llo"}, {"n", 3}}}}));

    // Shell operations: granted ones work, the others are refused.
    EXPECT_EQ(r["appInfo"]["value"], json({{"name", "ORVANTE"}, {"version", "0.9.1"}, {"identifier", "app.orvante"}}));
    EXPECT_EQ(r["exitRefused"], json({{"ok", false}, {"error", "The page may not call process.exit."}}));
    EXPECT_EQ(r["messageDialogRefused"]["ok"], false);
    EXPECT_EQ(r["fileUrlRefused"], json({{"ok", false}, {"error", "The page may not call opener.open_url."}}));
    EXPECT_EQ(r["mailtoRefused"]["ok"], false);
    EXPECT_EQ(r["webUrlOpened"], json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(r["windowInfo"]["value"]["width"], 1440);
    EXPECT_EQ(r["windowInfo"]["value"]["height"], 900);
    EXPECT_EQ(r["badDialogOptions"], json({{"ok", false}, {"error", "Invalid dialog option: multiple"}}));
    // Only the web address reached the desktop's opener, as one argument.
    for (int i = 0; i < 100 && !std::filesystem::exists(fake_opened_); ++i) std::this_thread::sleep_for(50ms);
    // The loop above waits up to 5 seconds (100 times 50 ms), since the opener runs as a separate
    // process. Comparing the whole file also shows that the refused file: and mailto: addresses
    // did not get this far and that $HOME was not expanded.
    EXPECT_EQ(base::read_file(fake_opened_).value_or(""), "https://example.org/help?topic=a%20b&next=$HOME;x\n");

    // Assets: byte ranges, the scope on real paths, and files allowed at run time.
    EXPECT_EQ(r["range"], json({{"status", 206}, {"range", "bytes 2-5/10"}, {"type", "application/octet-stream"}, {"body", "2345"}}));
    // "bytes=-3" asks for the last three of the ten bytes, offsets 7 to 9.
    EXPECT_EQ(r["tail"]["body"], "789");
    // Offset 100 lies past the end of a ten-byte file, so no part of the range can be served.
    EXPECT_EQ(r["beyond"]["status"], 416);
    EXPECT_EQ(r["whole"]["status"], 200);
    EXPECT_EQ(r["whole"]["body"], "0123456789");
    EXPECT_EQ(r["outside"]["status"], 403);
    EXPECT_EQ(r["viaLink"]["status"], 403);
    EXPECT_EQ(r["traversal"]["status"], 403);
    // The path is inside the scope, so the answer is 404 for a missing file and not 403.
    EXPECT_EQ(r["missing"]["status"], 404);
    EXPECT_EQ(r["outsideAllowed"]["status"], 200);
    // The media origin, for the video element.
    EXPECT_EQ(r["assetBase"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << r["assetBase"];
    // -1 is the value `fetchInfo` sets when `fetch` itself throws: the policy stopped the request,
    // so there is no HTTP status.
    EXPECT_EQ(r["mediaFetch"]["status"], -1);
    EXPECT_EQ(r["outsideAllowed"]["body"], "secret");
    // On failure the window's log names the formats its media player lacks.
    ASSERT_TRUE(r["video"]["ok"].get<bool>()) << r["video"] << "\n" << first.stdout_text;
    EXPECT_NEAR(r["video"]["time"].get<double>(), 1.0, 0.05);
    ASSERT_TRUE(r["webm"]["ok"].get<bool>()) << r["webm"] << "\n" << first.stdout_text;
    EXPECT_NEAR(r["webm"]["time"].get<double>(), 1.0, 0.05);
    // The media element reports the source as not decodable, which the player turns into its
    // "cannot play this format" message.
    auto refused = r["undecodable"].value("why", "");
    // Media error 3 is a decoding failure and 4 an unsupported source; either is a proper refusal.
    // A timeout, or a seek that worked and so left `why` empty, fails here.
    EXPECT_TRUE(refused == "error 4" || refused == "error 3") << r["undecodable"];

    // The policy: no inline script, no remote picture; and the page cannot be navigated away.
    EXPECT_FALSE(r["inlineScriptRan"].get<bool>());
    auto violations = r["violations"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(violations.begin(), violations.end(), "img-src"), violations.end());
    // The page tried to go elsewhere and read its address 300 ms later. That the script lived to
    // report it shows the navigation did not happen.
    EXPECT_EQ(r["stillHere"], "quillbay://app/index.html");
    EXPECT_TRUE(r["storedBefore"].is_null());

    // The screenshot is kept as an artefact.
    auto shot = out / "window.png";
    ASSERT_TRUE(std::filesystem::exists(shot)) << base::read_file(out / "screenshot-error.txt").value_or("");
    auto png = base::read_file(shot);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Overwriting must be allowed because the artefact folder stays between runs, and `copy_file`
    // would otherwise throw on the second one.
    std::filesystem::copy_file(shot, artifacts_ / "shell-window.png", std::filesystem::copy_options::overwrite_existing);

    // A second start of the window finds the page's local storage of the first.
    auto second = run_scenario("second", out);
    ASSERT_TRUE(second.exit.success()) << second.stdout_text << second.stderr_text;
    // Both runs share the home folder and so the profile. The value can only come from the first
    // process, because the page reads it before writing its own.
    EXPECT_EQ(read_json(out / "report-second.json")["storedBefore"], "kept");
}

TEST_F(WindowTest, ProgramOpensItsWindowWithThePlaceholderPage) {
    platform::ProcessSpec spec{.argv = {(std::filesystem::path(test::binary_dir) / "quillbay").string()},
                               .env = window_env()};
    std::string output;
    std::mutex m;
    // Handed over for both output callbacks, which may run while the test thread is busy, so the
    // text is guarded by the lock.
    auto collect = [&](std::string_view b) {
        std::lock_guard lock(m);
        output.append(b);
    };
    auto child = platform::Child::start(spec, collect, collect);
    ASSERT_TRUE(child) << child.error().display();
    auto log_file = app_ / "logs" / "quillbay.log";
    bool loaded = false;
    // Polls for up to about a minute. The log is read before the check for an ended program, so a
    // page load logged just before the end still counts.
    for (int i = 0; i < 600 && !loaded; ++i) {
        std::this_thread::sleep_for(100ms);
        loaded = base::read_file(log_file).value_or("").find("page loaded: quillbay://app/index.html") !=
                 std::string::npos;
        if ((*child)->wait_for(0ms)) break;
    }
    (*child)->kill();
    (*child)->wait();
    // Taken only after the child has ended: `collect` needs the same lock to deliver the remaining
    // output.
    std::lock_guard lock(m);
    EXPECT_TRUE(loaded) << output;
    // The setup made the folders, and the web view keeps its profile in the data folder.
    EXPECT_TRUE(std::filesystem::is_directory(app_ / "bin"));
    EXPECT_TRUE(std::filesystem::is_directory(app_ / "webview" / "data"));
}

// Starts the window program and waits until its dialog titled "ORVANTE did not start" is on the
// display; then ends the program. True when the dialog came.
bool start_shows_failure_dialog(const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                                std::string& output) {
    platform::ProcessSpec spec{.argv = {(std::filesystem::path(test::binary_dir) / "quillbay").string()},
                               .env = env};
    std::mutex m;
    auto collect = [&](std::string_view b) {
        std::lock_guard lock(m);
        output.append(b);
    };
    auto child = platform::Child::start(spec, collect, collect);
    EXPECT_TRUE(child) << child.error().display();
    // An ASSERT macro returns without a value and cannot be used in a function that returns bool,
    // so the failure is recorded above and the function left by hand.
    if (!child) return false;
    // xwininfo is given the private display as an argument because it is started without the
    // window's environment.
    std::string display;
    for (const auto& [k, v] : env)
        if (k == "DISPLAY" && v) display = *v;
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        std::this_thread::sleep_for(100ms);
        auto tree = platform::run_process({.argv = {"xwininfo", "-root", "-tree", "-display", display}}, 30s);
        // xwininfo prints titles in quotes, so searching with the quotes matches the whole title
        // and not a part of a longer one. A failed xwininfo run counts as not shown yet and is
        // tried again.
        shown = tree && tree->stdout_text.find("\"ORVANTE did not start\"") != std::string::npos;
        // A program that ends first showed nothing: the dialog waits for the user.
        if ((*child)->wait_for(0ms)) break;
    }
    (*child)->kill();
    (*child)->wait();
    return shown;
}

// A start from the desktop has no terminal: the reason it did not start is shown in the window
// and stays until the user closes it, the same sentence the log keeps.
TEST_F(WindowTest, ARefusedStartShowsItsSentenceInADialogOfTheWindow) {
    // A library that a `--serve` run holds.
    auto serve = test::ServeProcess::start(data_);
    // `serve` lives until the end of the test and was started on the same data folder that
    // `window_env` passes on, so the library is still held when the window program starts.
    ASSERT_TRUE(serve) << serve.error().display();
    std::string output;
    EXPECT_TRUE(start_shows_failure_dialog(window_env(), output)) << output;
    auto log = base::read_file(app_ / "logs" / "quillbay.log").value_or("");
    // The searched text stops before the process number, which differs from run to run.
    EXPECT_NE(log.find("the studio did not start, shown in the window: ORVANTE is already running on this library "
                       "in process "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Only one studio at a time can work on a library, so this one did not start; switch to the "
                       "one that is running."),
              std::string::npos)
        << log;
}

TEST_F(WindowTest, ProgramShowsTheSetupErrorWhenItsFoldersCannotBeMade) {
    // The data folder would lie below a regular file.
    auto blocker = dir_.path() / "not-a-folder";
    // Folders cannot be made below a regular file whoever runs the test, whereas a folder without
    // write permission would not stop root.
    std::ofstream(blocker) << "x";
    auto env = window_env();
    for (auto& [k, v] : env)
        if (k == "XDG_DATA_HOME") v = blocker.string();
    std::string output;
    EXPECT_TRUE(start_shows_failure_dialog(env, output)) << output;
}

}  // namespace
}  // namespace qb::shell
