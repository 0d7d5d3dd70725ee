// The DevTools client of motion pages: the shared message pipe with its per-session inboxes,
// one blocking call that also answers the page's paused requests, and the page operations and
// thread bodies built on it.
#include "motion/browser.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "projects/projects.hpp"

namespace qb::motion {

namespace fs = std::filesystem;
using nlohmann::json;

// One message as the reader thread hands it to an inbox: parsed, or the parser's complaint.
struct PipeItem {
    // Stays null when bad_json is set, so readers must test bad_json first.
    json value;
    std::optional<std::string> bad_json;
};

// One pipe carries the messages of the browser and all its pages. feed sorts incoming messages
// into inboxes by session, and each caller waits in pop for its own. Writing has its own mutex, so
// a slow write doesn't hold up reading.
class CdpPipe {
public:
    explicit CdpPipe(std::function<Status(std::string_view)> write) : write_(std::move(write)) {}

    // Each message ends with a zero byte. The JSON text can't contain one itself, since dump
    // escapes control characters. The lock keeps messages from different threads from mixing.
    Status send(const json& message) {
        std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
        text.push_back('\0');
        std::lock_guard lock(write_mutex_);
        return write_(text);
    }

    // Must run before the first reply is due, because route drops messages for sessions without an
    // inbox. Opening a session again keeps what is already waiting.
    void open_session(const std::string& session) {
        std::lock_guard lock(mutex_);
        inboxes_.try_emplace(session);
    }

    void close_session(const std::string& session) {
        std::lock_guard lock(mutex_);
        inboxes_.erase(session);
    }

    // Takes bytes in whatever pieces they arrive; an empty piece means the stream has ended. If a
    // piece holds one whole message and the start of a second, the first is routed and the rest
    // stays in buffer_ until its zero byte comes.
    void feed(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        if (bytes.empty()) {
            closed_ = true;
            changed_.notify_all();
            return;
        }
        buffer_.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = buffer_.find('\0', start)) != std::string::npos; start = end + 1)
            route(std::string_view(buffer_).substr(start, end - start));
        // Erased once, after the loop, because route reads views into buffer_ while the loop runs.
        buffer_.erase(0, start);
        changed_.notify_all();
    }

    enum class Wait { item, timeout, closed, crashed, detached };

    // The next message of `session`, waiting at most `limit`. Once the pipe has ended, or the
    // session's page crashed or was detached, no reply can come: what is left is handed out, then
    // the end is answered at once.
    Wait pop(const std::string& session, std::chrono::milliseconds limit, PipeItem& out) {
        std::unique_lock lock(mutex_);
        // Creates the inbox if it is missing. The reference survives the wait although other
        // sessions may be added, as map nodes don't move; the session itself must not be closed
        // while a pop on it is waiting.
        auto& inbox = inboxes_[session];
        auto ended = [&]() -> std::optional<Wait> {
            if (closed_) return Wait::closed;
            if (auto found = gone_.find(session); found != gone_.end()) return found->second;
            return std::nullopt;
        };
        // All sessions share one condition variable, so each wake-up makes every waiter test its
        // own inbox and end state.
        changed_.wait_for(lock, limit, [&] { return !inbox.empty() || ended(); });
        // Tested before the end state, so a reply that arrived just before a crash or close is
        // still delivered.
        if (!inbox.empty()) {
            out = std::move(inbox.front());
            inbox.pop_front();
            return Wait::item;
        }
        return ended().value_or(Wait::timeout);
    }

private:
    // Puts one message into the inbox of its session; messages of sessions nobody opened are
    // dropped, and a text that is not JSON goes to every inbox, since its session is unknown.
    void route(std::string_view text) {
        PipeItem item;
        try {
            item.value = json::parse(text);
        } catch (const json::exception& e) {
            item.bad_json = e.what();
        }
        if (item.bad_json) {
            for (auto& [name, inbox] : inboxes_) inbox.push_back(item);
            return;
        }
        // Stays empty for messages without a sessionId, which belong to the browser itself; a
        // connection with an empty session_id reads those.
        std::string session;
        if (item.value.is_object()) {
            auto found = item.value.find("sessionId");
            if (found != item.value.end() && found->is_string()) session = found->get<std::string>();
            note_end_of_page(session, item.value);
        }
        auto inbox = inboxes_.find(session);
        if (inbox != inboxes_.end()) inbox->second.push_back(std::move(item));
    }

    // A page's renderer that crashed says so on the page's own session; a page that went away
    // is announced on the browser's. Either way its calls will get no reply.
    void note_end_of_page(const std::string& session, const json& message) {
        auto method = message.find("method");
        if (method == message.end() || !method->is_string()) return;
        if (*method == "Inspector.targetCrashed" && !session.empty()) {
            // The first reason is kept: a page that crashes and is then detached is still reported
            // as crashed.
            gone_.try_emplace(session, Wait::crashed);
        } else if (*method == "Target.detachedFromTarget" && session.empty()) {
            auto params = message.find("params");
            if (params == message.end() || !params->is_object()) return;
            auto detached = params->find("sessionId");
            if (detached != params->end() && detached->is_string())
                gone_.try_emplace(detached->get<std::string>(), Wait::detached);
        }
    }

    std::function<Status(std::string_view)> write_;
    std::mutex write_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The start of a message whose zero byte hasn't arrived yet.
    std::string buffer_;
    std::map<std::string, std::deque<PipeItem>> inboxes_;
    // Why a session ended. Entries are not removed by close_session.
    std::map<std::string, Wait> gone_;
    // Set by the empty feed and never reset; it ends the wait for every session.
    bool closed_ = false;
};

std::shared_ptr<CdpPipe> make_cdp_pipe(std::function<Status(std::string_view)> write) {
    return std::make_shared<CdpPipe>(std::move(write));
}

void cdp_pipe_feed(CdpPipe& pipe, std::string_view bytes) { pipe.feed(bytes); }

// Opens the inbox at once, so it exists before the first call is sent and no reply is lost.
CdpConnection::CdpConnection(std::shared_ptr<CdpPipe> p, std::string session)
    : pipe(std::move(p)), session_id(std::move(session)) {
    if (pipe) pipe->open_session(session_id);
}

// A moved-from connection has no pipe, so it doesn't close the session that now belongs to another
// object.
CdpConnection::~CdpConnection() {
    if (pipe) pipe->close_session(session_id);
}

// Closes only the session this object had; the inbox taken over stays open with its messages.
// next_id moves along too, so new calls can't reuse an id whose late reply is still on its way.
CdpConnection& CdpConnection::operator=(CdpConnection&& other) noexcept {
    if (this == &other) return *this;
    if (pipe) pipe->close_session(session_id);
    pipe = std::move(other.pipe);
    session_id = std::move(other.session_id);
    next_id = other.next_id;
    read_limit = other.read_limit;
    give_up = std::move(other.give_up);
    file_roots = std::move(other.file_roots);
    other.pipe.reset();
    return *this;
}

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A missing member and one of another type both give an empty string.
std::string string_member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Answers one Fetch.requestPaused event: every paused request uses up one id, allowed or not.
Status answer_paused_request(CdpConnection& connection, const json& params) {
    std::string url;
    if (params.is_object()) {
        auto request = params.find("request");
        if (request != params.end()) url = string_member(*request, "url");
    }
    const std::string request_id = string_member(params, "requestId");
    // Drawn from the same counter as the calls, so the browser's reply to this answer can't be
    // mistaken for the reply cdp_call is waiting for; it is dropped there.
    const std::uint64_t id = ++connection.next_id;
    json answer = {{"id", id}};
    // A request without a readable URL arrives here as an empty string, matches no permitted
    // scheme, and is refused.
    if (page_request_allowed(url, connection.file_roots)) {
        answer["method"] = "Fetch.continueRequest";
        answer["params"] = {{"requestId", request_id}};
    } else {
        log::warn(cdp_log_target, "motion: blocked network request {}", base::first_scalars(url, 120));
        answer["method"] = "Fetch.failRequest";
        answer["params"] = {{"requestId", request_id}, {"errorReason", "BlockedByClient"}};
    }
    if (!connection.session_id.empty()) answer["sessionId"] = connection.session_id;
    auto sent = connection.pipe->send(answer);
    if (!sent) return fail(AppError::tool("CDP send: " + sent.error().message()));
    return {};
}

// The parser stores non-negative numbers as unsigned. The signed branch rules out negatives before
// the cast, which would turn -1 into the largest 64-bit id.
bool is_reply_to(const json& message, std::uint64_t id) {
    auto found = message.find("id");
    if (found == message.end()) return false;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>() == id;
    if (found->is_number_integer()) {
        auto v = found->get<std::int64_t>();
        return v >= 0 && static_cast<std::uint64_t>(v) == id;
    }
    return false;
}

}  // namespace

// Data and blob URLs carry or refer to content the page already has. Otherwise only an existing
// regular file inside one of the roots passes, so with no roots every file is refused, as is every
// network address.
bool page_request_allowed(std::string_view url, std::span<const fs::path> roots) {
    if (starts_with(url, "data:") || starts_with(url, "blob:")) return true;
    if (!starts_with(url, "file:")) return false;
    auto path = http::file_url_to_path(url);
    if (!path) return false;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return false;
    for (const auto& root : roots)
        if (projects::lies_inside(*path, root)) return true;
    return false;
}

// Sends one request and reads the session's inbox until the reply with its id comes, answering
// paused requests on the way. Only one thread at a time may use a connection, because this loop
// takes and drops messages that another call might be waiting for.
Result<json> cdp_call(CdpConnection& connection, std::string_view method, const json& params) {
    if (!connection.pipe) return fail(AppError::tool("CDP: the browser closed the connection."));
    const auto given_up = [&] { return connection.give_up && connection.give_up(); };
    // Asked before sending, so a job that is already cancelled starts nothing new in the page.
    if (given_up()) return fail(AppError::cancelled());
    const std::uint64_t id = ++connection.next_id;
    json request = {{"id", id}, {"method", method}, {"params", params}};
    if (!connection.session_id.empty()) request["sessionId"] = connection.session_id;
    auto sent = connection.pipe->send(request);
    if (!sent) return fail(AppError::tool("CDP send: " + sent.error().message()));
    // The read limit runs from the last message; a connection that may give up waits in short
    // slices and asks between them.
    constexpr std::chrono::milliseconds give_up_interval{50};
    auto deadline = std::chrono::steady_clock::now() + connection.read_limit;
    for (;;) {
        PipeItem item;
        // Rounded up, so that a remaining 0.4 ms becomes a 1 ms wait and not an early timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail(AppError::tool(fmt::format("CDP read ({}): no message from the browser within {} ms", method,
                                                   connection.read_limit.count())));
        // With 120 ms left and a give-up test set, the waits are 50, 50 and 20 ms.
        const auto slice = connection.give_up ? std::min(left, give_up_interval) : left;
        switch (connection.pipe->pop(connection.session_id, slice, item)) {
            case CdpPipe::Wait::timeout:
                if (given_up()) return fail(AppError::cancelled());
                // The end of a slice is not the end of the call: the deadline is unchanged, and
                // the top of the loop decides whether it has passed.
                continue;
            case CdpPipe::Wait::closed: return fail(AppError::tool("CDP: the browser closed the connection."));
            case CdpPipe::Wait::crashed: return fail(AppError::tool(std::string(cdp_page_crashed)));
            case CdpPipe::Wait::detached: return fail(AppError::tool(std::string(cdp_page_detached)));
            case CdpPipe::Wait::item: break;
        }
        // Each message, even an unrelated one, renews the limit, so a call may last longer than
        // read_limit while the browser keeps talking.
        deadline = std::chrono::steady_clock::now() + connection.read_limit;
        // The unreadable text may have been the awaited reply, so the call fails now and doesn't
        // run into the limit.
        if (item.bad_json) return fail(AppError::tool("CDP JSON: " + *item.bad_json));
        const json& message = item.value;
        if (!message.is_object()) continue;
        if (is_reply_to(message, id)) {
            auto error = message.find("error");
            if (error != message.end()) {
                std::string text = string_member(*error, "message");
                auto has_text = error->is_object() && error->contains("message") && (*error)["message"].is_string();
                return fail(AppError::tool(fmt::format("CDP {}: {}", method, has_text ? text : "error")));
            }
            auto result = message.find("result");
            // A reply without a result counts as success with a null value.
            return result != message.end() ? *result : json();
        }
        // A paused request holds up the page until it is answered, and the awaited reply may
        // depend on it, so it is answered inside the wait. One that pauses between calls stays in
        // the inbox until the next call.
        if (string_member(message, "method") == "Fetch.requestPaused") {
            auto found = message.find("params");
            TRY(answer_paused_request(connection, found != message.end() ? *found : json()));
        }
        // Other events and stray replies are dropped; a page that keeps sending them does not
        // hold off a give-up.
        if (given_up()) return fail(AppError::cancelled());
    }
}

// With a device scale factor of 1, one CSS pixel is one image pixel; larger or smaller output
// comes from the scale of capture_screenshot.
Status set_page_viewport(CdpConnection& connection, std::uint32_t width, std::uint32_t height) {
    TRY(cdp_call(connection, "Emulation.setDeviceMetricsOverride",
                 {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}));
    return {};
}

// Polls the ready expression until it is exactly true; a truthy number or string doesn't count.
// The limit is checked after each test, so at least one test runs, and a slow test can carry the
// wait past the limit.
Status navigate_and_wait(CdpConnection& connection, std::string_view url, std::string_view ready_expression,
                         std::chrono::milliseconds limit) {
    TRY(cdp_call(connection, "Page.navigate", {{"url", url}}));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto ready = evaluate_script(connection, ready_expression, false);
        if (ready && ready->is_boolean() && ready->get<bool>()) return {};
        // Other failures of the test are part of waiting; a connection that gave up stops it.
        if (!ready && ready.error().kind() == ErrorKind::Cancelled) return fail(ready.error());
        if (std::chrono::steady_clock::now() - start > limit)
            return fail(AppError::tool("Motion runtime did not load within 30 s."));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

namespace {

// Asks for the result by value, so it comes back as plain JSON and not as a handle to an object in
// the page. A script result of undefined has no value and is returned as null.
Result<json> evaluate(CdpConnection& connection, std::string_view expression, bool await_promise,
                      std::optional<std::uint64_t> timeout_ms) {
    json params = {{"expression", expression}, {"awaitPromise", await_promise}, {"returnByValue", true}};
    if (timeout_ms) params["timeout"] = *timeout_ms;
    json result = TRY(cdp_call(connection, "Runtime.evaluate", params));
    // A script that throws still gets a successful protocol reply, so the exception must be looked
    // for here. Its description is preferred over the shorter text.
    if (result.is_object() && result.contains("exceptionDetails")) {
        const json& details = result["exceptionDetails"];
        std::string message = "exception";
        if (details.is_object()) {
            auto exception = details.find("exception");
            if (exception != details.end() && exception->is_object() && exception->contains("description") &&
                (*exception)["description"].is_string())
                message = (*exception)["description"].get<std::string>();
            else if (details.contains("text") && details["text"].is_string())
                message = details["text"].get<std::string>();
        }
        return fail(AppError::tool("Motion runtime: " + std::string(base::first_scalars(message, 600))));
    }
    if (result.is_object()) {
        auto inner = result.find("result");
        if (inner != result.end() && inner->is_object()) {
            auto value = inner->find("value");
            if (value != inner->end()) return *value;
        }
    }
    return json();
}

}  // namespace

Result<json> evaluate_script(CdpConnection& connection, std::string_view expression, bool await_promise) {
    return evaluate(connection, expression, await_promise, std::nullopt);
}

// The browser enforces this timeout on the script; the connection's read limit applies besides.
Result<json> evaluate_script_with_timeout(CdpConnection& connection, std::string_view expression, bool await_promise,
                                          std::uint64_t timeout_ms) {
    return evaluate(connection, expression, await_promise, timeout_ms);
}

// Returns the decoded bytes of the image file. The clip is given in page pixels and then scaled:
// width 1920 with scale 0.5 yields an image 960 wide.
Result<std::string> capture_screenshot(CdpConnection& connection, std::uint32_t width, std::uint32_t height,
                                       double scale, bool jpeg, std::uint8_t quality) {
    json clip = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}};
    // JSON has no form for NaN or infinity, so null is sent in their place.
    clip["scale"] = std::isfinite(scale) ? json(scale) : json();
    json params = {{"format", jpeg ? "jpeg" : "png"},
                   {"fromSurface", true},
                   {"captureBeyondViewport", false},
                   {"optimizeForSpeed", true},
                   {"clip", clip}};
    if (jpeg) params["quality"] = quality;
    json result = TRY(cdp_call(connection, "Page.captureScreenshot", params));
    if (!result.is_object() || !result.contains("data") || !result["data"].is_string())
        return fail(AppError::tool("CDP: empty screenshot"));
    auto bytes = base::base64_decode(result["data"].get<std::string>());
    if (!bytes) return fail(AppError::tool("screenshot base64: " + bytes.error().message()));
    return std::move(*bytes);
}

// The order matters: the size is set first so the page lays itself out for it from the start, and
// the load expression runs only once the page reports ready. Its promise is awaited, so loading is
// complete on return.
Status wait_page_ready_thread(CdpConnection& connection, std::string_view page_url, std::string_view load_expression,
                              std::uint32_t width, std::uint32_t height) {
    TRY(set_page_viewport(connection, width, height));
    TRY(navigate_and_wait(connection, page_url, overlay_ready_expression));
    TRY(evaluate_script(connection, load_expression, true));
    return {};
}

// Writes the shortest decimal that reads back as the same double, without an exponent and
// independent of the locale: 0.1 gives "0.1". The buffer has room for the longest such text, a
// little over 300 characters.
std::string seek_time_text(double t) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, t, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// The second animation callback runs only after a frame has followed the seek, so the screenshot
// shows the new time. The result is true only if the page defines __opaque and it returns exactly
// true.
std::string overlay_seek_expression(double t) {
    return "(async () => { await window.__seek(" + seek_time_text(t) +
           "); await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return typeof "
           "window.__opaque === 'function' && window.__opaque() === true; })()";
}

// A capacity of 0 would leave every send waiting for room that never comes, so it is raised to 1.
FrameChannel::FrameChannel(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

// Waits while the queue is full, which keeps capture from running far ahead of the receiver. False
// means the receiver is gone and the frame was discarded.
bool FrameChannel::send(CapturedFrame frame) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiver_gone_ || frames_.size() < capacity_; });
    if (receiver_gone_) return false;
    frames_.push_back(std::move(frame));
    changed_.notify_all();
    return true;
}

// An empty answer means either that the time ran out or that no sender is left; the caller can't
// tell which from the result. Frames still queued are handed out even after the last sender is
// done.
std::optional<CapturedFrame> FrameChannel::receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !frames_.empty() || senders_ == 0; });
    if (frames_.empty()) return std::nullopt;
    CapturedFrame frame = std::move(frames_.front());
    frames_.pop_front();
    changed_.notify_all();
    return frame;
}

// Wakes senders blocked on a full queue, which then return false, and frees the frames nobody will
// read.
void FrameChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    frames_.clear();
    changed_.notify_all();
}

// While the count is zero, receive doesn't wait, so a sender must be added before the receiver
// starts reading.
void FrameChannel::add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
}

void FrameChannel::sender_done() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
    // The receiver may be waiting for a frame; when the last sender leaves, this wakes it at once.
    changed_.notify_all();
}

// Body of one capture thread. Threads with a connection each can share one CaptureWork and take
// frames from it until the list ends, something fails, or the receiver leaves. Frames may reach
// the channel out of order, so each carries its number.
void seek_and_capture_thread(CdpConnection& connection, CaptureWork& work) {
    // Stops the other threads too, each at its next check, and keeps only the first error, since
    // later ones are often just its consequences.
    auto fail_with = [&](AppError error) {
        work.stop.store(true);
        std::lock_guard lock(work.first_error_mutex);
        if (!work.first_error) work.first_error = std::move(error);
    };
    for (;;) {
        if (work.stop.load()) return;
        // The atomic step gives each index to one thread only. The counter runs past the end of
        // the list, which the next test handles.
        const std::size_t index = work.next.fetch_add(1);
        if (index >= work.frames.size()) return;
        const std::uint64_t frame = work.frames[index];
        // Frame 45 at 30 fps is sought at 1.5 s.
        const double t = static_cast<double>(frame) / static_cast<double>(work.fps);
        auto opaque = evaluate_script(connection, overlay_seek_expression(t), true);
        if (!opaque) return fail_with(std::move(opaque.error()));
        // JPEG has no transparency, so it is used only when the page has just reported this very
        // frame as opaque.
        const bool jpeg = opaque->is_boolean() && opaque->get<bool>() && work.jpeg_enabled;
        auto image = capture_screenshot(connection, work.width, work.height, work.scale, jpeg, 95);
        if (!image) return fail_with(std::move(image.error()));
        // A refused send is a normal end, not an error: the receiver has closed and wants no more
        // frames.
        if (work.channel && !work.channel->send({std::move(*image), frame, jpeg, 95})) return;
        if (work.stop.load()) return;
    }
}

}  // namespace qb::motion
