// The DevTools calls against a scripted peer on the message pipe: ids, paused requests, replies
// and their errors, the read limit and the routing of messages by session.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "motion/browser.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion {
namespace {

using nlohmann::json;

// The browser's side of the pipe: every request is recorded, and `answer` may reply at once.
struct FakePeer {
    std::shared_ptr<CdpPipe> pipe;
    std::vector<json> sent;
    // Tests change this between calls. While it is empty, requests are only recorded and the peer
    // stays silent.
    std::function<void(const json&)> answer;

    // The callback captures `this`, so a FakePeer must stay where it was built; a copy would share
    // a pipe that still calls the first object. The tests keep it as a local, declared before the
    // connections that use its pipe.
    FakePeer() {
        pipe = make_cdp_pipe([this](std::string_view bytes) -> Status {
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(bytes.back(), '\0');
            // One write must hold exactly one message: only the closing NUL is cut off, and a
            // second message in the same bytes would make the parse throw.
            json message = json::parse(bytes.substr(0, bytes.size() - 1));
            // Recorded before `answer` runs, so the list keeps the order of sending even when the
            // answer leads to further requests. The tests read it without a lock, which relies on
            // the pipe calling back on the thread that makes the call.
            sent.push_back(message);
            if (answer) answer(message);
            return {};
        });
    }
    void send(const json& message) {
        std::string text = message.dump();
        text.push_back('\0');
        cdp_pipe_feed(*pipe, text);
    }
    void reply(const json& request, json result) {
        json message = {{"id", request["id"]}, {"result", std::move(result)}};
        // The session is echoed only when the request named one, so the same helper serves
        // connections with an empty session id.
        if (request.contains("sessionId")) message["sessionId"] = request["sessionId"];
        send(message);
    }
};

// An event has no "id" of its own. The requestId inside "params" is what the continue or fail
// command must name.
json paused(const std::string& url, const std::string& id, const std::string& session) {
    return {{"method", "Fetch.requestPaused"},
            {"sessionId", session},
            {"params", {{"requestId", id}, {"request", {{"url", url}}}}}};
}

TEST(Devtools, FirstIdIsOneAndAReplyWithoutResultIsNull) {
    FakePeer peer;
    CdpConnection page(peer.pipe, "S1");
    peer.answer = [&](const json& request) { peer.send({{"id", request["id"]}, {"sessionId", "S1"}}); };
    auto result = cdp_call(page, "Page.navigate", {{"url", "about:blank"}});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->is_null());
    ASSERT_EQ(peer.sent.size(), 1U);
    EXPECT_EQ(peer.sent[0]["id"], 1);
    EXPECT_EQ(peer.sent[0]["method"], "Page.navigate");
    EXPECT_EQ(peer.sent[0]["sessionId"], "S1");
    // `next_id` holds the last id given out, not the next free one: it is 1 after the first call.
    EXPECT_EQ(page.next_id, 1U);
}

TEST(Devtools, PausedRequestsAreAnsweredInsideTheCall) {
    test::TempDir root;
    const auto allowed = root.path() / "allowed.png";
    { std::ofstream(allowed) << "png"; }
    FakePeer peer;
    CdpConnection page(peer.pipe, "S1");
    page.file_roots = {std::filesystem::canonical(root.path())};
    test::LogCapture log;
    peer.answer = [&](const json& request) {
        // The commands that answer the paused requests come through here too. Without this check
        // each of them would set off two more pauses, without end.
        if (request["method"] != "Page.navigate") return;
        // Both pauses are fed before the navigation's reply, so the call has to deal with them on
        // its way to its own result.
        peer.send(paused("file://" + allowed.string(), "r1", "S1"));
        peer.send(paused("https://example.invalid/" + std::string(200, 'x'), "r2", "S1"));
        // A reply for another call and an id that is not a whole number are skipped.
        peer.send({{"id", 77}, {"sessionId", "S1"}, {"result", {{"wrong", true}}}});
        peer.send({{"id", 1.5}, {"sessionId", "S1"}, {"result", {{"wrong", true}}}});
        peer.reply(request, {{"frameId", "F"}});
    };
    auto result = cdp_call(page, "Page.navigate", {{"url", "file:///x"}});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["frameId"], "F");
    // The navigation took id 1, and the two answers to the paused requests took 2 and 3 from the
    // same counter.
    EXPECT_EQ(page.next_id, 3U);
    ASSERT_EQ(peer.sent.size(), 3U);
    EXPECT_EQ(
        peer.sent[1],
        (json{{"id", 2}, {"method", "Fetch.continueRequest"}, {"params", {{"requestId", "r1"}}}, {"sessionId", "S1"}}));
    EXPECT_EQ(peer.sent[2]["id"], 3);
    EXPECT_EQ(peer.sent[2]["method"], "Fetch.failRequest");
    EXPECT_EQ(peer.sent[2]["params"], (json{{"requestId", "r2"}, {"errorReason", "BlockedByClient"}}));
    const std::string logged = "motion: blocked network request https://example.invalid/" + std::string(96, 'x');
    EXPECT_NE(log.text().find(logged + "\n"), std::string::npos) << log.text();
}

TEST(Devtools, PageRequestRule) {
    test::TempDir root;
    const auto inside = root.path() / "a b.png";
    { std::ofstream(inside) << "png"; }
    std::filesystem::create_directory(root.path() / "folder");
    const std::vector<std::filesystem::path> roots = {std::filesystem::canonical(root.path())};
    const std::string base = "file://" + root.path().string();
    struct Case {
        std::string url;
        bool allowed;
    };
    // The accepted file addresses name an existing plain file under the root once the query is
    // dropped, %20 is decoded and ".." is resolved; "localhost" counts like no host. A folder, a
    // missing file, another host and an encoded NUL are refused. Schemes match in lower case only,
    // so "DATA:" fails where "data:" passes.
    const Case cases[] = {
        {"data:image/png;base64,AAAA", true},
        {"blob:null/1234", true},
        {base + "/a%20b.png", true},
        {base + "/a%20b.png?v=1", true},
        {"file://localhost" + root.path().string() + "/a%20b.png", true},
        {base + "/../" + root.path().filename().string() + "/a%20b.png", true},
        {base + "/folder", false},
        {base + "/missing.png", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"DATA:text/plain,x", false},
        {"https://example.invalid/", false},
        {"file://otherhost/etc/passwd", false},
        {base + "/a%00b.png", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(page_request_allowed(c.url, roots), c.allowed) << c.url;
}

TEST(Devtools, ErrorRepliesAndExceptions) {
    FakePeer peer;
    CdpConnection page(peer.pipe, "");
    json next;
    peer.answer = [&](const json& request) {
        // `next` is read when the request arrives, so each step below sets it just before its
        // call. The id is filled in here because it grows with every call on this page.
        json message = next;
        message["id"] = request["id"];
        peer.send(message);
    };
    next = {{"error", {{"code", -32000}}}};
    auto no_message = cdp_call(page, "Page.navigate", json::object());
    ASSERT_FALSE(no_message);
    EXPECT_EQ(no_message.error().display(), "CDP Page.navigate: error");

    next = {{"error", {{"message", "Cannot navigate"}}}};
    EXPECT_EQ(cdp_call(page, "Page.navigate", json::object()).error().display(), "CDP Page.navigate: Cannot navigate");

    // The text of an exception is looked for in three steps: its description, cut here from 1000
    // to 600 characters, then "text", then the plain word "exception". The last step also shows
    // that the key alone marks a failure, even when its value is null.
    next = {{"result", {{"exceptionDetails", {{"exception", {{"description", std::string(1000, 'd')}}}}}}}};
    EXPECT_EQ(evaluate_script(page, "x", false).error().display(), "Motion runtime: " + std::string(600, 'd'));
    next = {{"result", {{"exceptionDetails", {{"text", "Uncaught"}}}}}};
    EXPECT_EQ(evaluate_script(page, "x", false).error().display(), "Motion runtime: Uncaught");
    next = {{"result", {{"exceptionDetails", nullptr}}}};
    EXPECT_EQ(evaluate_script(page, "x", false).error().display(), "Motion runtime: exception");

    next = {{"result", {{"result", {{"type", "number"}, {"value", 2}}}}}};
    auto value = evaluate_script_with_timeout(page, "1+1", true, 8000);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 2);
    EXPECT_EQ(peer.sent.back()["params"],
              (json{{"expression", "1+1"}, {"awaitPromise", true}, {"returnByValue", true}, {"timeout", 8000}}));
    // A script that yields undefined has a result without "value". That counts as success with
    // null, not as an error.
    next = {{"result", {{"result", {{"type", "undefined"}}}}}};
    EXPECT_TRUE(evaluate_script(page, "undefined", false)->is_null());

    // Empty data is a valid empty image, while a reply with no "data" at all, further down, is an
    // error.
    next = {{"result", {{"data", ""}}}};
    auto empty = capture_screenshot(page, 1080, 1920, 0.25, false, 95);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(peer.sent.back()["params"]["format"], "png");
    // Quality is sent for JPEG only; the 95 passed in has no effect on a PNG.
    EXPECT_FALSE(peer.sent.back()["params"].contains("quality"));
    next = {{"result", {{"data", "aGVsbG8="}}}};
    EXPECT_EQ(*capture_screenshot(page, 10, 10, 1.0, true, 95), "hello");
    EXPECT_EQ(peer.sent.back()["params"]["quality"], 95);
    EXPECT_EQ(peer.sent.back()["params"]["clip"],
              (json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"scale", 1.0}}));
    next = {{"result", json::object()}};
    EXPECT_EQ(capture_screenshot(page, 10, 10, 1.0, false, 95).error().display(), "CDP: empty screenshot");
    next = {{"result", {{"data", "@@not base64@@"}}}};
    // Only the prefix is compared, since the rest of the sentence depends on where the decoding
    // fails.
    EXPECT_TRUE(capture_screenshot(page, 10, 10, 1.0, false, 95).error().display().starts_with("screenshot base64: "));
}

TEST(Devtools, ReadLimitClosedPipeAndBadJson) {
    FakePeer peer;
    CdpConnection page(peer.pipe, "");
    page.read_limit = std::chrono::milliseconds(50);
    auto silent = cdp_call(page, "Runtime.evaluate", json::object());
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().display().starts_with("CDP read (Runtime.evaluate): ")) << silent.error().display();

    // The length is given because a view made from the bare literal would stop before the NUL: 9
    // characters of text and the NUL make 10. Without the NUL the message would never be complete,
    // and the call would end by its read limit instead.
    peer.answer = [&](const json&) { cdp_pipe_feed(*peer.pipe, std::string_view("{not json\0", 10)); };
    EXPECT_TRUE(cdp_call(page, "Page.navigate", json::object()).error().display().starts_with("CDP JSON: "));

    // Feeding no bytes stands for the end of the stream, which is why FakePeer::send always has at
    // least the NUL to pass on.
    peer.answer = [&](const json&) { cdp_pipe_feed(*peer.pipe, {}); };
    EXPECT_EQ(cdp_call(page, "Page.navigate", json::object()).error().display(),
              "CDP: the browser closed the connection.");
}

TEST(Devtools, MessagesAreRoutedBySessionAndMayArriveInPieces) {
    FakePeer peer;
    CdpConnection first(peer.pipe, "A");
    CdpConnection second(peer.pipe, "B");
    peer.answer = [&](const json& request) {
        // Each connection counts its ids from 1, so this reply already fits the first call B will
        // make. Both replies carry id 1, and only the session tells them apart.
        const std::string other = json{{"id", 1}, {"sessionId", "B"}, {"result", "for B"}}.dump();
        const std::string mine = json{{"id", request["id"]}, {"sessionId", "A"}, {"result", "for A"}}.dump();
        std::string bytes = other + '\0' + mine + '\0';
        // The cut falls 7 bytes before the end, inside A's message. The first piece holds all of
        // B's message and most of A's, which has to be kept until the second piece brings its NUL.
        const auto half = bytes.size() - 7;
        cdp_pipe_feed(*peer.pipe, std::string_view(bytes).substr(0, half));
        cdp_pipe_feed(*peer.pipe, std::string_view(bytes).substr(half));
    };
    auto result = cdp_call(first, "Runtime.evaluate", json::object());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, "for A");
    // B's reply waited in B's own inbox.
    peer.answer = {};
    // Nobody answers B's request now, so only the queued reply can satisfy it. The short limit
    // keeps a failure from hanging the test.
    second.read_limit = std::chrono::milliseconds(200);
    auto queued = cdp_call(second, "Runtime.evaluate", json::object());
    ASSERT_TRUE(queued) << queued.error().display();
    EXPECT_EQ(*queued, "for B");
}

// A page whose renderer crashed, or that was detached, answers no call again: the waiting call
// and every later one on it fail at once with their own sentence, long before the read limit,
// while the other pages' calls go on.
TEST(Devtools, ACrashedOrDetachedPageFailsItsCallsAtOnce) {
    FakePeer peer;
    CdpConnection crashed(peer.pipe, "A");
    CdpConnection detached(peer.pipe, "B");
    CdpConnection other(peer.pipe, "C");
    // The limit is far above the 5 seconds allowed below, so a call that merely waited it out
    // would fail the time check.
    for (auto* page : {&crashed, &detached, &other}) page->read_limit = std::chrono::seconds(60);
    const auto started = std::chrono::steady_clock::now();
    peer.answer = [&](const json&) { peer.send({{"method", "Inspector.targetCrashed"}, {"sessionId", "A"}}); };
    auto waiting = cdp_call(crashed, "Runtime.evaluate", json::object());
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().message(), cdp_page_crashed);
    // With the peer silent, the next failure can only come from the crash remembered for this
    // page, not from a new event.
    peer.answer = {};
    auto later = cdp_call(crashed, "Runtime.evaluate", json::object());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), cdp_page_crashed);

    peer.answer = [&](const json&) {
        // Unlike the crash event, this one has no session at the top level. The page it concerns
        // is named inside "params", so routing by the outer "sessionId" alone would miss it.
        peer.send({{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "B"}, {"targetId", "T"}}}});
    };
    auto gone = cdp_call(detached, "Runtime.evaluate", json::object());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), cdp_page_detached);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // Page C shares the pipe with the two lost pages and must still get its reply.
    peer.answer = [&](const json& request) { peer.reply(request, "still here"); };
    auto answered = cdp_call(other, "Runtime.evaluate", json::object());
    ASSERT_TRUE(answered) << answered.error().display();
    EXPECT_EQ(*answered, "still here");
}

// Sets the flag after a short while, from another thread, as a job's cancel does.
struct LaterCancel {
    // Declared before the thread, because members are built in this order and the thread writes
    // the flag through `this`.
    std::atomic<bool> flag{false};
    std::thread thread;
    LaterCancel()
        : thread([this] {
              std::this_thread::sleep_for(std::chrono::milliseconds(150));
              flag = true;
          }) {}
    // Joining here keeps the flag alive until the thread has written it, so leaving a scope early
    // may still take up to the full 150 milliseconds.
    ~LaterCancel() { thread.join(); }
};

// A connection given up on stops waiting for a browser that never answers, long before its read
// limit, and sends nothing more afterwards; a readiness wait stops the same way.
TEST(Devtools, AConnectionThatGivesUpStopsWaitingAtOnce) {
    FakePeer peer;
    CdpConnection page(peer.pipe, "S1");
    page.read_limit = std::chrono::seconds(60);
    {
        LaterCancel cancel;
        page.give_up = [&] { return cancel.flag.load(); };
        auto silent = cdp_call(page, "Runtime.evaluate", json::object());
        ASSERT_FALSE(silent);
        EXPECT_EQ(silent.error().kind(), ErrorKind::Cancelled) << silent.error().display();
        EXPECT_EQ(peer.sent.size(), 1U);
        // The flag is already set, so this call must end before it writes anything; the count of
        // sent requests stays at 1.
        EXPECT_EQ(cdp_call(page, "Page.navigate", json::object()).error().kind(), ErrorKind::Cancelled);
        EXPECT_EQ(peer.sent.size(), 1U);
    }

    // The page answers every readiness test with false; the wait ends with the cancel, not with
    // its own limit.
    peer.answer = [&](const json& request) {
        peer.reply(request,
                   request["method"] == "Page.navigate" ? json::object() : json{{"result", {{"value", false}}}});
    };
    LaterCancel cancel;
    // The previous test referred to the `cancel` of the closed block, so it has to be replaced
    // before the page is used again.
    page.give_up = [&] { return cancel.flag.load(); };
    auto waited = navigate_and_wait(page, "file:///runtime.html", "false", std::chrono::seconds(60));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().kind(), ErrorKind::Cancelled) << waited.error().display();
    // One request came from the silent call and one is the navigation; a count above 2 shows that
    // the wait was really asking the page when the cancel came.
    EXPECT_GT(peer.sent.size(), 2U);

    // Without a give-up test the read limit alone ends a silent call.
    peer.answer = {};
    page.give_up = {};
    page.read_limit = std::chrono::milliseconds(50);
    EXPECT_TRUE(cdp_call(page, "Runtime.evaluate", json::object()).error().display().starts_with("CDP read ("));
}

TEST(Devtools, SeekTimesAndScripts) {
    // Whole seconds have no ".0", fractions keep the digits needed to read back the same double,
    // and small values are written out in full rather than as 1e-7.
    EXPECT_EQ(seek_time_text(48.0 / 24.0), "2");
    EXPECT_EQ(seek_time_text(12.0 / 24.0), "0.5");
    EXPECT_EQ(seek_time_text(2.5), "2.5");
    EXPECT_EQ(seek_time_text(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(seek_time_text(1e-7), "0.0000001");
    // The two nested animation frames let the browser draw the new state before the picture is
    // taken. The script's value then tells whether the page calls itself opaque; a page without
    // __opaque gives false.
    EXPECT_EQ(overlay_seek_expression(0.5),
              "(async () => { await window.__seek(0.5); await new Promise(r => requestAnimationFrame(() => "
              "requestAnimationFrame(r))); return typeof window.__opaque === 'function' && window.__opaque() === "
              "true; })()");
}

TEST(Devtools, FirstCaptureErrorStopsTheOtherWorkers) {
    FakePeer peer;
    CdpConnection a(peer.pipe, "A");
    CdpConnection b(peer.pipe, "B");
    // Page A captures fine; page B's seek throws on its first frame.
    peer.answer = [&](const json& request) {
        const std::string session = request["sessionId"];
        if (request["method"] == "Runtime.evaluate") {
            if (session == "B")
                peer.send({{"id", request["id"]},
                           {"sessionId", "B"},
                           {"result", {{"exceptionDetails", {{"text", "seek failed"}}}}}});
            else
                peer.reply(request, {{"result", {{"value", true}}}});
        } else {
            peer.reply(request, {{"data", "aGVsbG8="}});
        }
    };
    // Nobody receives here, so the channel must have room for all 6 frames of the first run. With
    // fewer places, send would block this only thread for good.
    FrameChannel channel(8);
    CaptureWork work;
    work.frames = {0, 1, 2, 3, 4, 5};
    work.channel = &channel;
    work.fps = 24;
    work.jpeg_enabled = true;
    seek_and_capture_thread(a, work);  // takes every frame while nobody has failed
    EXPECT_FALSE(work.stop.load());
    // The first run has used up the frame list. It is rewound so that B finds a frame to fail on.
    work.next = 0;
    seek_and_capture_thread(b, work);
    EXPECT_TRUE(work.stop.load());
    ASSERT_TRUE(work.first_error);
    EXPECT_EQ(work.first_error->display(), "Motion runtime: seek failed");
    seek_and_capture_thread(a, work);  // a stopped set ends a worker at once
    channel.close_receiver();
    // B took frame 0 and failed, and the stopped A took none, so the counter moved by one only.
    EXPECT_EQ(work.next.load(), 1U);
}

TEST(Devtools, FrameChannelWaitsWhileFullAndGivesUpWithoutAReceiver) {
    FrameChannel channel(1);
    // Counted in before the thread starts; sender_done() at the thread's end is its counterpart.
    channel.add_sender();
    // This fills the only place, so the thread's first send has to wait until something is
    // received.
    ASSERT_TRUE(channel.send({"one", 1, false, 95}));
    std::atomic<bool> second_sent{false};
    std::thread sender([&] {
        EXPECT_TRUE(channel.send({"two", 2, true, 95}));  // waits until "one" is taken
        second_sent = true;
        EXPECT_FALSE(channel.send({"three", 3, false, 95}));  // waits, then the receiver leaves
        channel.sender_done();
    });
    auto first = channel.receive(std::chrono::seconds(5));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image, "one");
    while (!second_sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // "two" now holds the only place, so "three" cannot get in. The receiver must leave before the
    // join, or the sender would wait for a free place forever and the join with it.
    channel.close_receiver();
    sender.join();
    // "two" was accepted but never taken; once the receiver has left, it is not handed out any
    // more.
    EXPECT_FALSE(channel.receive(std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace qb::motion
