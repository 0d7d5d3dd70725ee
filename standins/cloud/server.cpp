// The stand-in's HTTP side: the loopback server, the raw request heads (so that the request log
// keeps headers in the order the client sent them), the request pipeline and the state file.
#include "cloud_standin.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "autoedit/speech_recognizer.hpp"
#include "base/base.hpp"
#include "standin_internal.hpp"

namespace qb::standin {

std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// A socket stream that reads each request's head ahead of the HTTP parser and keeps a copy of
// it, so that the headers can be logged in the order they arrived. It buffers reads itself
// because the parser reads one byte at a time.
class CapturingStream final : public httplib::Stream {
public:
    CapturingStream(int fd, int read_timeout_ms, int write_timeout_ms)
        : fd_(fd), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

    bool is_readable() const override {
        return pending_pos_ < pending_.size() || pos_ < len_ || wait_for(POLLIN, read_timeout_ms_);
    }
    bool is_writable() const override { return wait_for(POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        if (pending_pos_ < pending_.size()) {
            size_t k = std::min(size, pending_.size() - pending_pos_);
            std::memcpy(ptr, pending_.data() + pending_pos_, k);
            pending_pos_ += k;
            return static_cast<ssize_t>(k);
        }
        return raw_read(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return fd_; }

    // True when bytes of a next request are already buffered.
    bool has_buffered() const { return pos_ < len_; }
    // Waits up to `ms` for the socket to become readable.
    bool wait_readable(int ms) const { return wait_for(POLLIN, ms); }

    // Reads the next request's head and keeps it. A POST, PUT or PATCH that gives neither a
    // length nor chunks has no body, which the HTTP library would refuse as a bad request; the
    // parser is handed "Content-Length: 0" for it (the copy stays as sent).
    void prime_head() {
        pending_.clear();
        pending_pos_ = 0;
        std::string head;
        char c;
        while (head.size() < max_head && !head.ends_with("\r\n\r\n") && raw_read(&c, 1) == 1) head += c;
        captured_ = head;
        if (head.ends_with("\r\n\r\n") && lacks_length(head)) head.insert(head.size() - 2, "Content-Length: 0\r\n");
        pending_ = std::move(head);
    }
    // The head of the current request as it arrived.
    const std::string& captured() const { return captured_; }

private:
    static constexpr size_t max_head = 64 * 1024;

    static bool lacks_length(const std::string& head) {
        auto method = std::string_view(head).substr(0, head.find(' '));
        if (method != "POST" && method != "PUT" && method != "PATCH") return false;
        std::string lower;
        for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return lower.find("\r\ncontent-length:") == std::string::npos &&
               lower.find("\r\ntransfer-encoding:") == std::string::npos;
    }

    ssize_t raw_read(char* ptr, size_t size) {
        if (pos_ == len_) {
            if (!wait_for(POLLIN, read_timeout_ms_)) return -1;
            ssize_t n;
            do {
                n = ::recv(fd_, buf_, sizeof buf_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n < 0 ? -1 : 0;
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        size_t k = std::min(size, len_ - pos_);
        std::memcpy(ptr, buf_ + pos_, k);
        pos_ += k;
        return static_cast<ssize_t>(k);
    }

    bool wait_for(short events, int ms) const {
        pollfd p{fd_, events, 0};
        int r;
        do {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }

    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        auto* sa = reinterpret_cast<sockaddr*>(&ss);
        if ((remote ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len)) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (ss.ss_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&ss);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (ss.ss_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
        }
        ip = text;
    }

    int fd_;
    int read_timeout_ms_;
    int write_timeout_ms_;
    char buf_[4096];
    size_t pos_ = 0;
    size_t len_ = 0;
    std::string pending_;
    size_t pending_pos_ = 0;
    std::string captured_;
};

// The stream of the request being handled on this thread.
thread_local CapturingStream* t_stream = nullptr;

// The headers of a raw request head, in order; nullopt when the head is incomplete.
std::optional<std::vector<std::pair<std::string, std::string>>> headers_in_order(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return std::string(s);
    };
    size_t pos = raw.find("\r\n");  // past the request line
    while (pos != std::string::npos && pos < end) {
        size_t start = pos + 2;
        size_t next = raw.find("\r\n", start);
        std::string_view line(raw.data() + start, next - start);
        if (!line.empty()) {
            if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
                out.back().second += " " + trim(line);
            } else if (auto colon = line.find(':'); colon != line.npos) {
                out.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
            }
        }
        pos = next;
    }
    return out;
}

// httplib's server with its own connection loop, so that every request passes through a
// CapturingStream. The loop follows the library's keep-alive rules.
class StandinServer final : public httplib::Server {
private:
    bool process_and_close_socket(socket_t sock) override {
        auto ms = [](time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); };
        CapturingStream strm(sock, ms(read_timeout_sec_, read_timeout_usec_),
                             ms(write_timeout_sec_, write_timeout_usec_));
        bool ret = false;
        size_t count = keep_alive_max_count_;
        while (count > 0 && svr_sock_ != INVALID_SOCKET) {
            // Waits for the next request in short steps, so that stop() never waits long.
            bool ready = strm.has_buffered();
            for (time_t waited_ms = 0; !ready && waited_ms < keep_alive_timeout_sec_ * 1000; waited_ms += 100) {
                if (svr_sock_ == INVALID_SOCKET) break;
                ready = strm.wait_readable(100);
            }
            if (!ready) break;
            bool connection_closed = false;
            strm.prime_head();
            t_stream = &strm;
            ret = process_request(strm, count == 1, connection_closed, nullptr);
            t_stream = nullptr;
            if (!ret || connection_closed) break;
            --count;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ret;
    }
};

// Percent-decoding of one query component; "+" stands for a space there.
std::string decode_component(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The query of the request target in its order. Form bodies are not read as a query.
std::vector<std::pair<std::string, std::string>> query_of(std::string_view target) {
    std::vector<std::pair<std::string, std::string>> out;
    auto q = target.find('?');
    if (q == target.npos) return out;
    auto rest = target.substr(q + 1);
    if (auto hash = rest.find('#'); hash != rest.npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            out.emplace_back(decode_component(pair.substr(0, eq)),
                             eq == pair.npos ? std::string() : decode_component(pair.substr(eq + 1)));
        }
        if (amp == rest.npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

ApiRequest to_api_request(const httplib::Request& req) {
    ApiRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.body = req.body;
    r.query = query_of(req.target);
    std::optional<std::vector<std::pair<std::string, std::string>>> ordered;
    if (t_stream) ordered = headers_in_order(t_stream->captured());
    if (ordered) {
        r.headers = std::move(*ordered);
    } else {
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    }
    return r;
}

void write_reply(const ApiReply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.raw) {
        res.set_content(*reply.raw, reply.content_type);
    } else if (reply.json) {
        res.set_content(compact(*reply.json), reply.content_type.empty() ? "application/json" : reply.content_type);
    }
}

// Splits "/a/b/c" into its segments; an empty segment (a doubled or trailing slash) makes the
// path match no route.
std::optional<std::vector<std::string_view>> segments(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string_view> out;
    path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        auto seg = path.substr(0, slash);
        if (seg.empty()) return std::nullopt;
        out.push_back(seg);
        if (slash == path.npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool match_route(std::string_view pattern, std::string_view path, std::vector<std::string>& captures) {
    auto p = segments(pattern);
    auto s = segments(path);
    if (!p || !s || p->size() != s->size()) return false;
    std::vector<std::string> caught;
    for (size_t i = 0; i < p->size(); ++i) {
        if ((*p)[i] == "{}") {
            caught.emplace_back((*s)[i]);
        } else if ((*p)[i] != (*s)[i]) {
            return false;
        }
    }
    captures = std::move(caught);
    return true;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

ApiReply injected_reply(const Injection& inj) {
    ApiReply r;
    r.status = inj.status;
    if (inj.raw_body) {
        r.raw = *inj.raw_body;
        r.content_type = inj.content_type;
        return r;
    }
    if (inj.json_body) {
        r.json = *inj.json_body;
        return r;
    }
    if (inj.status == 204) return empty_reply(204);
    Json err = {{"message", inj.message}};
    if (inj.code) err["code"] = *inj.code;
    r.json = Json{{"error", err}};
    return r;
}

// The caller of a signed-in route, or the reply that refuses it.
struct Caller {
    std::optional<ApiReply> refusal;
    std::string account_id;
    std::string session_id;
};

Caller authenticate(State& st, const ApiRequest& req) {
    auto refuse = [](int status, std::string_view code, std::string_view message) {
        return Caller{error_reply(status, code, message), {}, {}};
    };
    auto header = req.header("Authorization");
    std::string_view prefix = "Bearer ";
    if (!header || !header->starts_with(prefix) || header->size() == prefix.size()) {
        return refuse(401, "unauthorized", "Sign-in required.");
    }
    auto it = st.bearer_tokens.find(token_hash(std::string_view(*header).substr(prefix.size())));
    if (it == st.bearer_tokens.end()) return refuse(401, "unauthorized", "The sign-in is not valid.");
    if (it->second.expires_ms <= now_ms()) return refuse(401, "unauthorized", "The access token has expired.");
    auto s = st.sessions.find(it->second.session_id);
    if (s == st.sessions.end() || s->second.revoked) return refuse(401, "unauthorized", "The sign-in has ended.");
    auto* a = st.account(s->second.user_id);
    if (!a) return refuse(401, "unauthorized", "The account no longer exists.");
    if (a->blocked) return refuse(403, "account_blocked", "This account is blocked.");
    s->second.last_used_ms = now_ms();
    return Caller{std::nullopt, a->id, s->second.id};
}

void default_print(std::string_view line) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

Service::Service(std::string seed_text, std::function<void(std::string_view)> printer)
    : files(seed_text), seed(std::move(seed_text)), print(std::move(printer)) {
    state.seed = seed;
    for (auto* make : {&auth_routes, &account_routes, &job_routes, &control_routes, &llm_control_routes,
                       &image_control_routes, &transcribe_control_routes}) {
        for (auto& r : make()) routes.push_back(std::move(r));
    }
}

void Service::say(std::string_view line) const { print(line); }

void Service::send_mail(MailMessage m) {
    say(fmt::format("mail to {}: {} code {}{}", m.email, m.kind, m.code, m.link.empty() ? "" : " link " + m.link));
    state.mailbox.push_back(std::move(m));
    state.dirty = true;
}

void Service::reset_all() {
    ++generation;
    state = State{};
    state.seed = seed;
    state.dirty = true;
    controls = Controls{};
    files.clear();
}

void Service::save_if_dirty() {
    if (!state.dirty) return;
    state.dirty = false;
    if (!state_file) return;
    // The file holds password and token digests and the mailbox: it is the owner's alone.
    auto text = compact(state.to_json());
    auto tmp = base::unique_temp_beside(*state_file);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < text.size();) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), state_file->c_str()) != 0) ok = false;
    if (!ok) {
        int err = errno;
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "cloud stand-in: cannot write the state file %s: %s\n", state_file->c_str(),
                     std::strerror(err));
    }
}

ApiReply Service::handle(ApiRequest& req) {
    std::unique_lock lock(mu);
    auto seq = ++controls.request_seq;
    auto request_id = fmt::format("req_{}", seq);
    bool control = req.path.starts_with("/_standin/");

    std::optional<Injection> injection;
    if (!control) {
        for (auto it = controls.injections.begin(); it != controls.injections.end(); ++it) {
            bool method_ok = !it->method || upper(*it->method) == req.method;
            bool path_ok = it->path.ends_with("*")
                               ? req.path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1))
                               : req.path == it->path;
            if (method_ok && path_ok) {
                injection = *it;
                if (--it->remaining <= 0) controls.injections.erase(it);
                break;
            }
        }
    }

    auto route = [&]() -> ApiReply {
        bool path_known = false;
        for (const auto& r : routes) {
            std::vector<std::string> captures;
            if (!match_route(r.pattern, req.path, captures)) continue;
            path_known = true;
            if (r.method != req.method) continue;
            req.captures = std::move(captures);
            Json body;
            if (!req.body.empty()) {
                try {
                    body = Json::parse(req.body);
                } catch (const Json::exception&) {
                    return invalid("The request body is not valid JSON.");
                }
            }
            Call call{*this, req, lock, std::move(body), {}, {}};
            if (r.access == Access::signed_in) {
                auto caller = authenticate(state, req);
                if (caller.refusal) return *caller.refusal;
                call.account_id = caller.account_id;
                call.session_id = caller.session_id;
            }
            try {
                return r.handler(call);
            } catch (const std::exception& e) {
                if (!lock.owns_lock()) lock.lock();
                return error_reply(500, "internal", fmt::format("The stand-in failed: {}", e.what()));
            }
        }
        return path_known ? error_reply(405, "method_not_allowed", "This method is not allowed here.")
                          : error_reply(404, "not_found", "There is nothing at this path.");
    };

    if (injection && injection->delay_ms > 0) {
        // Other requests go on while this one waits.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(injection->delay_ms));
        lock.lock();
    }

    ApiReply reply;
    if (injection && injection->delay_only) {
        reply = route();
    } else if (injection && !injection->pass_through) {
        reply = injected_reply(*injection);
    } else {
        reply = route();
        if (injection) reply = injected_reply(*injection);
    }

    // The request id sits inside the error object and beside it, as the service's clients read either.
    if (reply.json && reply.json->is_object() && reply.json->contains("error") && (*reply.json)["error"].is_object()) {
        (*reply.json)["error"]["requestId"] = request_id;
        (*reply.json)["requestId"] = request_id;
    }
    reply.headers.emplace_back("X-Request-Id", request_id);

    if (!control) {
        Json headers = Json::array();
        for (const auto& [k, v] : req.headers) headers.push_back(Json::array({k, v}));
        Json query = Json::array();
        for (const auto& [k, v] : req.query) query.push_back(Json::array({k, v}));
        Json entry = {{"seq", seq},
                      {"requestId", request_id},
                      {"method", req.method},
                      {"path", req.path},
                      {"target", req.target},
                      {"query", std::move(query)},
                      {"headers", std::move(headers)},
                      {"body", req.body},
                      {"status", reply.status},
                      {"injected", injection.has_value()},
                      {"receivedAt", time_text(now_ms())}};
        controls.request_log.push_back(std::move(entry));
    }
    save_if_dirty();
    return reply;
}

Result<StandinOptions> parse_standin_args(const std::vector<std::string>& args) {
    StandinOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return fail(AppError::invalid(fmt::format("{} needs a value.", a)));
            return args[++i];
        };
        if (a == "--port") {
            auto v = TRY(value());
            int port = -1;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
            if (ec != std::errc() || p != v.data() + v.size() || port < 0 || port > 65535) {
                return fail(AppError::invalid(fmt::format("Invalid port: {}", v)));
            }
            o.port = port;
        } else if (a == "--state") {
            o.state_file = std::filesystem::path(TRY(value()));
        } else if (a == "--speech-model") {
            o.speech_model = std::filesystem::path(TRY(value()));
        } else if (a == "--files-host") {
            auto host = TRY(value());
            bool name = !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
            });
            if (!name) return fail(AppError::invalid(fmt::format("Not a host name: {}", host)));
            o.files_host = std::move(host);
        } else if (a == "--seed") {
            o.seed = TRY(value());
            if (o.seed.empty()) return fail(AppError::invalid("The seed must not be empty."));
        } else {
            return fail(AppError::invalid(fmt::format("Unknown option: {}", a)));
        }
    }
    return o;
}

struct CloudStandin::Impl {
    Impl(std::string seed, std::function<void(std::string_view)> print) : svc(std::move(seed), std::move(print)) {}
    Service svc;
    StandinServer server;
    std::thread thread;
    int port = 0;
    bool stopped = false;
};

Result<std::unique_ptr<CloudStandin>> CloudStandin::start(StandinOptions options) {
    if (options.speech_model) autoedit::set_speech_model_dir(options.speech_model);
    auto printer = options.print ? options.print : std::function<void(std::string_view)>(default_print);
    std::unique_ptr<CloudStandin> s(new CloudStandin());
    s->impl_ = std::make_unique<Impl>(options.seed, std::move(printer));
    auto& impl = *s->impl_;
    auto& svc = impl.svc;

    svc.state_file = options.state_file;
    if (options.state_file && std::filesystem::exists(*options.state_file)) {
        auto text = TRY(base::read_file(*options.state_file));
        Json j;
        try {
            j = Json::parse(text);
        } catch (const Json::exception& e) {
            return fail(AppError::json(fmt::format("The stand-in's state file is not JSON: {}", e.what())));
        }
        svc.state = TRY(State::from_json(j));
        svc.state.seed = options.seed;
    }

    auto handler = [&svc](const httplib::Request& req, httplib::Response& res) {
        auto api = to_api_request(req);
        write_reply(svc.handle(api), res);
    };
    auto& srv = impl.server;
    srv.Get(".*", handler);
    srv.Post(".*", handler);
    srv.Put(".*", handler);
    srv.Patch(".*", handler);
    srv.Delete(".*", handler);
    // Address reuse only: a second stand-in must not share a port that one already serves.
    srv.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    srv.set_payload_max_length(std::size_t(64) << 20);
    srv.set_keep_alive_max_count(100);
    // An answer goes out as two small writes (head, then body); without this the second waits
    // for the client's delayed acknowledgement, about 40 ms a request.
    srv.set_tcp_nodelay(true);

    if (options.port == 0) {
        impl.port = srv.bind_to_any_port("127.0.0.1");
    } else {
        impl.port = srv.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
    }
    if (impl.port <= 0) {
        return fail(AppError::io(fmt::format("Cannot listen on 127.0.0.1:{}", options.port)));
    }
    svc.base_url = fmt::format("http://127.0.0.1:{}", impl.port);
    svc.media_url = options.files_host ? fmt::format("http://{}:{}", *options.files_host, impl.port) : svc.base_url;
    impl.thread = std::thread([&srv] { srv.listen_after_bind(); });
    // stop() only ends a server that is already running, so the start waits for that.
    for (int i = 0; i < 5000 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s;
}

CloudStandin::~CloudStandin() { stop(); }

int CloudStandin::port() const { return impl_->port; }

std::string CloudStandin::base_url() const { return impl_->svc.base_url; }

void CloudStandin::stop() {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    std::lock_guard lock(impl_->svc.mu);
    impl_->svc.save_if_dirty();
}

}  // namespace qb::standin
