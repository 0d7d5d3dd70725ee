/*
 * Serves the page, asset files, commands and an event stream over HTTP on 127.0.0.1. `bind` takes
 * the port and makes the token, then `serve` installs the routes and blocks its thread until
 * `stop` is called from elsewhere. Each request first passes the host, origin and token checks.
 * Events travel from `emit` through one queue per listener to the worker thread that holds that
 * listener's stream open.
 */
#include "shell/loopback_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "shell/asset_scope.hpp"
#include "shell/config.hpp"
#include "shell/embedded_ui.hpp"

namespace qb::shell {

namespace {

constexpr std::string_view log_target = "quillbay_lib::shell";
constexpr std::string_view token_cookie = "qb_token";
constexpr std::string_view asset_prefix = "/asset/";
// Streams wake at least this often, to notice a closed connection and keep the line alive.
constexpr auto keepalive_interval = std::chrono::seconds(10);
// Events a listener may lag behind before it is dropped; the page then reconnects.
constexpr std::size_t max_queued_events = 10'000;
constexpr std::size_t file_chunk_bytes = 256 * 1024;

// Combines the differences of all bytes before deciding, so the time taken does not show where the
// first mismatch lies. A missing token arrives as an empty string and fails on its length.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// One open /events stream.
struct Listener {
    // Guards `frames` and `dropped`: `emit` fills the queue from its caller's thread while the
    // stream's worker thread drains it.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> frames;
    bool dropped = false;
};

// Walks the pairs between semicolons. In "a=1; qb_token=ab" the first pair is skipped, the space
// before the second is removed and "ab" is returned. Without such a cookie the result is empty.
std::string cookie_token(const httplib::Request& req) {
    auto cookies = req.get_header_value("Cookie");
    std::string_view rest = cookies;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto part = rest.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == token_cookie) return std::string(part.substr(eq + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

std::string bearer_token(const httplib::Request& req) {
    auto header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() > prefix.size() && std::string_view(header).substr(0, prefix.size()) == prefix)
        return header.substr(prefix.size());
    return {};
}

void answer_error(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    // The text may come from a command and hold invalid UTF-8, on which a plain dump would throw.
    nlohmann::json body = {{"error", std::string(text)}};
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// Shared by the copies of an asset's content provider, so the file is closed when the last copy
// goes, whether the transfer finished or broke off.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

struct LoopbackServer::Impl {
    httplib::Server server;
    int port = 0;
    std::string token;
    std::shared_ptr<AssetScope> assets;
    std::string policy;
    // Guards the list itself, not the queues in it. Where both locks are needed, this one is taken
    // before a listener's own mutex, as in `emit` and `stop`; the opposite order could deadlock.
    std::mutex listeners_mutex;
    std::list<std::shared_ptr<Listener>> listeners;
    // Atomic because the streams read it without holding `listeners_mutex`.
    std::atomic<bool> stopping{false};

    bool host_allowed(const httplib::Request& req) const {
        auto host = req.get_header_value("Host");
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }
    // Browsers leave the Origin header out of plain navigations, so its absence is accepted; the
    // token is still checked.
    bool origin_allowed(const httplib::Request& req) const {
        if (!req.has_header("Origin")) return true;
        auto origin = req.get_header_value("Origin");
        return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
    }

    void serve_page(const httplib::Request& req, httplib::Response& res) const {
        const EmbeddedFile* file = find_embedded_file(req.path);
        if (!file) {
            answer_error(res, 404, "Not found");
            return;
        }
        std::string mime(file->mime);
        // The table holds MIME types without parameters, so "text/html" goes out as "text/html;
        // charset=utf-8".
        if (mime.starts_with("text/") || mime == "application/json") mime += "; charset=utf-8";
        res.set_header("Content-Security-Policy", policy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(file->bytes), mime);
    }

    void serve_asset(const httplib::Request& req, httplib::Response& res) const {
        // The path arrives percent-decoded once by the server: what follows the prefix is the
        // absolute file path, matched against the scope on its canonical real path.
        std::filesystem::path requested(req.path.substr(asset_prefix.size()));
        if (!requested.is_absolute()) {
            answer_error(res, 400, "An asset path must be absolute.");
            return;
        }
        // Without a scope no file is served: the substitute error is not of the NotFound kind, so
        // it ends in a 403.
        auto resolved = assets ? assets->resolve(requested) : Result<std::filesystem::path>(fail(AppError::invalid("")));
        if (!resolved) {
            bool missing = resolved.error().kind() == ErrorKind::NotFound;
            answer_error(res, missing ? 404 : 403, missing ? "Not found" : "This file is not in the asset scope.");
            return;
        }
        auto handle = std::make_shared<FileHandle>();
        handle->fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // The size is taken from the opened descriptor, not the path, so it belongs to the very
        // file that is read below even if the path is replaced meanwhile.
        if (handle->fd < 0 || ::fstat(handle->fd, &st) != 0) {
            answer_error(res, 404, "Not found");
            return;
        }
        auto size = static_cast<std::uint64_t>(st.st_size);
        auto range = parse_byte_range(req.get_header_value("Range"), size);
        // The range is answered here, exactly; the server's own range handling must not run again.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("Cache-Control", "no-cache");
        if (range.kind == ByteRange::Kind::unsatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", fmt::format("bytes */{}", size));
            return;
        }
        // The last byte of a range is inclusive, hence the added one: bytes 200 to 499 of a
        // 1000-byte file give a length of 300 and the header "bytes 200-499/1000".
        std::uint64_t first = 0, length = size;
        if (range.kind == ByteRange::Kind::partial) {
            res.status = 206;
            first = range.first;
            length = range.last - range.first + 1;
            res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
        }
        res.set_content_provider(
            static_cast<std::size_t>(length), mime_type_for(*resolved),
            [handle, first](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                // `offset` counts from the start of the answer, so the start of the range is
                // added: with `first` 200 and `offset` 100 the read begins at byte 300. Each call
                // sends at most one chunk, and the server calls again until the announced length
                // is reached.
                std::string buffer(std::min(want, file_chunk_bytes), '\0');
                ssize_t n = ::pread(handle->fd, buffer.data(), buffer.size(), static_cast<off_t>(first + offset));
                // Zero means the file has become shorter since its size was taken; the promised
                // length can no longer be met, so the transfer is broken off.
                if (n <= 0) return false;
                return sink.write(buffer.data(), static_cast<std::size_t>(n));
            });
    }

    // Registers the listener and then keeps the worker thread busy for as long as the stream is
    // open. Each call of the provider sends what is queued, or waits for something to send.
    void serve_events(httplib::Response& res) {
        auto listener = std::make_shared<Listener>();
        {
            std::lock_guard lock(listeners_mutex);
            listeners.push_back(listener);
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, listener](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(listener->mutex);
                // The condition is tested again after each wake-up. If the interval passes with
                // nothing queued, the empty output below becomes a keep-alive.
                if (listener->frames.empty())
                    listener->ready.wait_for(lock, keepalive_interval,
                                             [&] { return !listener->frames.empty() || listener->dropped || stopping; });
                // Tested before the queue is drained, so a listener that fell too far behind gets
                // no more events, not even those still queued.
                if (listener->dropped || stopping) return false;
                std::string out;
                while (!listener->frames.empty()) {
                    out += listener->frames.front();
                    listener->frames.pop_front();
                }
                // Released before the write, since a slow client would otherwise block `emit`,
                // which waits for this mutex while holding the list's.
                lock.unlock();
                // A line that begins with a colon is a comment in an event stream, so the page
                // sees no event.
                if (out.empty()) out = ": keep-alive\n\n";
                return sink.write(out.data(), out.size()) && sink.is_writable();
            },
            [this, listener](bool) {
                // Runs when the stream has ended for whatever reason; from then on `emit` no
                // longer queues events for it.
                std::lock_guard lock(listeners_mutex);
                listeners.remove(listener);
            });
    }
};

LoopbackServer::~LoopbackServer() {
    if (impl_) stop();
}

Result<std::shared_ptr<LoopbackServer>> LoopbackServer::bind(int port, std::shared_ptr<AssetScope> assets) {
    auto server = std::shared_ptr<LoopbackServer>(new LoopbackServer());
    server->impl_ = std::make_unique<Impl>();
    auto& impl = *server->impl_;
    impl.assets = std::move(assets);
    impl.token = base::hex_lower(base::random_bytes(24));
    // Page, assets and commands share one origin here, so both are named as 'self'.
    impl.policy = content_security_policy("'self'", "'self'");
    // Every /events stream holds a thread for its life; leave room for commands beside them.
    impl.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // An answer goes out as two small writes (head, then body); without this the second waits
    // for the page's delayed acknowledgement, about 40 ms a command.
    impl.server.set_tcp_nodelay(true);
    // Port 0 lets the system choose a free port. Binding to a given port only reports success or
    // failure, so the result is brought to the same form: the port, or a negative number.
    int bound = port == 0 ? impl.server.bind_to_any_port("127.0.0.1") : (impl.server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) return fail(AppError::io(fmt::format("Unable to listen on 127.0.0.1:{}", port)));
    impl.port = bound;
    return server;
}

int LoopbackServer::port() const { return impl_->port; }
const std::string& LoopbackServer::token() const { return impl_->token; }
// The token in the address serves the first load; the answer to it sets the cookie that later
// requests carry.
std::string LoopbackServer::page_url() const { return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token); }

// Builds one event-stream frame, ended by its blank line, and queues a copy for each listener
// without waiting for any client. The payload must be free of raw line breaks, since one would end
// the data line early.
void LoopbackServer::emit(std::string_view event, std::string payload_json) {
    auto frame = fmt::format("event: {}\ndata: {}\n\n", event, payload_json);
    std::lock_guard lock(impl_->listeners_mutex);
    for (auto& listener : impl_->listeners) {
        std::lock_guard inner(listener->mutex);
        // A full queue takes no further event; the mark makes the stream's thread close the
        // connection when it next looks.
        if (listener->frames.size() >= max_queued_events) {
            listener->dropped = true;
        } else {
            listener->frames.push_back(frame);
        }
        listener->ready.notify_all();
    }
}

void LoopbackServer::serve(LoopbackCommandHandler commands) {
    auto* impl = impl_.get();
    // Runs ahead of the routes. Handled ends the request with the answer set here, while Unhandled
    // passes it on to them.
    impl->server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        // Answers go out uncompressed: over loopback compression saves no time, and the server's
        // brotli at its highest quality spent some 3 s of CPU on each load of the page's script
        // and a share of every command's answer the page polls.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        if (!impl->host_allowed(req) || !impl->origin_allowed(req)) {
            answer_error(res, 403, "This address serves only its own page.");
            return httplib::Server::HandlerResponse::Handled;
        }
        auto query = req.has_param("token") ? req.get_param_value("token") : std::string();
        bool by_query = !query.empty() && same_token(query, impl->token);
        // One valid token is enough, whether from the query, the Authorization header or the
        // cookie.
        if (!by_query && !same_token(bearer_token(req), impl->token) && !same_token(cookie_token(req), impl->token)) {
            answer_error(res, 401, "A valid token is required.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The first load carries the token in its address; from then on the page's own requests
        // (scripts, styles, assets, /events) carry it as a cookie no other site can send.
        if (by_query)
            res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; SameSite=Strict; HttpOnly", token_cookie, impl->token));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Turns a command that may answer later, and from another thread, into a plain request and
    // answer: the worker waits on a future that the command's callback fulfils. The command's name
    // is the last part of the path and its arguments are the request body.
    impl->server.Post(R"(/ipc/([^/]+))", [impl, commands](const httplib::Request& req, httplib::Response& res) {
        auto name = req.matches[1].str();
        std::promise<std::pair<bool, std::string>> answered;
        auto future = answered.get_future();
        // Setting a promise twice throws, so only the first answer gets through and later ones are
        // ignored.
        auto once = std::make_shared<std::atomic<bool>>(false);
        // The promise is moved behind a shared pointer so that the callback can be copied. The
        // future was taken before the move and stays connected to it.
        commands(name, req.body, [once, promise = std::make_shared<decltype(answered)>(std::move(answered))](bool ok, std::string text) {
            if (!once->exchange(true)) promise->set_value({ok, std::move(text)});
        });
        auto [ok, text] = future.get();
        if (ok) {
            res.status = 200;
            res.set_content(text, "application/json");
            return;
        }
        // The error arrives as the JSON string of its display text.
        std::string message = text;
        // Unwraps the JSON string so that answer_error does not quote it twice. Text that is not a
        // JSON string makes this throw and is sent as it stands.
        try {
            message = nlohmann::json::parse(text).get<std::string>();
        } catch (const std::exception&) {
        }
        answer_error(res, 400, message);
        (void)impl;
    });
    // Routes are tried in the order they are added, so the catch-all for the page's files must
    // stay last.
    impl->server.Get("/events", [impl](const httplib::Request&, httplib::Response& res) { impl->serve_events(res); });
    impl->server.Get(R"(/asset/.+)", [impl](const httplib::Request& req, httplib::Response& res) { impl->serve_asset(req, res); });
    impl->server.Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) { impl->serve_page(req, res); });
    impl->server.listen_after_bind();
}

void LoopbackServer::stop() {
    // Set before the notifications, so that a woken stream finds it and ends instead of going back
    // to waiting.
    impl_->stopping = true;
    {
        std::lock_guard lock(impl_->listeners_mutex);
        for (auto& l : impl_->listeners) {
            // Taking the listener's mutex prevents a lost wake-up: a stream cannot be between
            // testing its condition and falling asleep while it is notified.
            std::lock_guard inner(l->mutex);
            l->ready.notify_all();
        }
    }
    // Comes after the streams are woken, because the serving loop waits for its worker threads,
    // and a sleeping stream could hold one for up to the keep-alive interval.
    impl_->server.stop();
}

}  // namespace qb::shell
