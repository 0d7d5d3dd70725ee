// A small HTTP/1.1 file server of our own: it answers GET and HEAD with single byte ranges,
// which is all a media player asks for, and nothing else.
#include "shell/asset_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "shell/asset_scope.hpp"

namespace qb::shell {

namespace {

constexpr std::string_view server_log = "quillbay_lib::shell";
constexpr std::size_t max_head_bytes = 16 * 1024;
constexpr int idle_timeout_ms = 15000;
constexpr int max_requests_per_connection = 100;

// Goes through every character even after a difference, so the time taken does not tell how much
// of the token matched. Unequal lengths return early, which gives away the length alone.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// send may take just a part, so the loop drops what was taken and goes on with the rest.
// MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
// would by default end the whole program.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One request's head.
struct Head {
    std::string method, target, version;
    std::map<std::string, std::string> headers;  // names in lower case
};

// Splits the request line at its first and last space, so both must exist and differ. The text
// comes without its closing blank line, so the last header may end at the end of the text instead
// of at a line break. A header line without a colon fails the whole head, and of two headers with
// the same name the later one wins.
std::optional<Head> parse_head(std::string_view text) {
    Head h;
    auto line_end = text.find("\r\n");
    auto first = text.substr(0, line_end);
    auto s1 = first.find(' ');
    auto s2 = first.rfind(' ');
    if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
    h.method = std::string(first.substr(0, s1));
    h.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
    h.version = std::string(first.substr(s2 + 1));
    std::size_t pos = line_end == std::string_view::npos ? text.size() : line_end + 2;
    while (pos < text.size()) {
        auto end = text.find("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        h.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
    }
    return h;
}

std::string status_text(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        default: return "Error";
    }
}

}  // namespace

// State shared by the acceptor thread, the connection threads and the destructor. The mutex guards
// connections and active; stopping is atomic because it is also read without the lock. The texts,
// the scope pointer and the descriptors are set before the acceptor starts and are only read while
// threads run. A descriptor of -1 means not open.
struct AssetServer::Impl {
    std::shared_ptr<AssetScope> scope;
    std::string page_origin, token, host, origin, base_url;
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> connections;
    int active = 0;  // connection threads still running

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (stopping || (fds[1].revents & POLLIN)) return;
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            connections.insert(fd);
            // Counted before the thread exists and under the lock, so the destructor cannot see
            // zero while a connection is just starting.
            ++active;
            // Each connection has its own thread; the destructor waits for all of them.
            std::thread([this, fd] {
                serve_connection(fd);
                std::lock_guard done(mutex);
                // Signalled with the lock still held: the destructor cannot leave its wait, and
                // destroy the condition variable, until this call is over.
                if (--active == 0) idle.notify_all();
            }).detach();
        }
    }

    // Serves requests one after another on a single socket and closes it on every way out. The
    // buffer outlives a request because one recv may bring the end of one head and the start of
    // the next. A head that is still incomplete above 16 KiB, or a wait of 15 seconds without
    // data, ends the connection without an answer.
    void serve_connection(int fd) {
        std::string buffer;
        for (int served = 0; served < max_requests_per_connection && !stopping; ++served) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > max_head_bytes) return close_connection(fd);
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, idle_timeout_ms) <= 0) return close_connection(fd);
                char chunk[4096];
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return close_connection(fd);
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            auto head = parse_head(std::string_view(buffer).substr(0, end));
            // The parsed head owns copies of its texts, so the buffer can be cut here. The 4 is
            // the blank line's "\r\n\r\n"; bytes after it belong to the next request.
            buffer.erase(0, end + 4);
            if (!head) {
                answer(fd, 400, {}, "");
                return close_connection(fd);
            }
            // Requests carry no body here; one that announces one is not ours.
            if (head->headers.count("content-length") || head->headers.count("transfer-encoding")) {
                // The body would stay in the buffer and be read as the next request head, so the
                // connection must end as well. Even "Content-Length: 0" is refused.
                answer(fd, 400, {}, "");
                return close_connection(fd);
            }
            // A missing Connection header reads as empty text, so HTTP/1.1 stays open by default,
            // while any other version closes after one answer.
            bool keep = head->version == "HTTP/1.1" && lower(head->headers["connection"]) != "close";
            if (!handle(fd, *head, keep) || !keep) return close_connection(fd);
        }
        close_connection(fd);
    }

    void close_connection(int fd) {
        // Erasing and closing happen under one lock. Otherwise the system could give the freed
        // number to a new socket while the set still listed it, and the destructor would shut down
        // the wrong one.
        std::lock_guard lock(mutex);
        if (connections.erase(fd)) ::close(fd);
    }

    bool answer(int fd, int status, const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view body, bool keep = false) {
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, status_text(status));
        for (const auto& [k, v] : headers) head += fmt::format("{}: {}\r\n", k, v);
        head += fmt::format("Content-Length: {}\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\n"
                            "Connection: {}\r\n\r\n",
                            body.size(), keep ? "keep-alive" : "close");
        return send_all(fd, head) && send_all(fd, body);
    }

    bool handle(int fd, const Head& head, bool keep) {
        if (head.method != "GET" && head.method != "HEAD") return answer(fd, 405, {{"Allow", "GET, HEAD"}}, "", keep);
        // Checked against DNS rebinding: another name for this address is another site.
        auto host_it = head.headers.find("host");
        if (host_it == head.headers.end() || host_it->second != host) return answer(fd, 403, {}, "", keep);
        // "/<token>/<percent-encoded absolute path>", decoded once.
        std::string_view target = head.target;
        // Cut before decoding, so a file name that contains ? or # has to arrive with it escaped
        // as %3F or %23.
        target = target.substr(0, target.find_first_of("?#"));
        // The size test makes both slash positions valid to read. A wrong token is answered like a
        // missing file, so the reply does not tell the two apart.
        if (target.size() < token.size() + 2 || target[0] != '/' || target[token.size() + 1] != '/' ||
            !same_secret(target.substr(1, token.size()), token))
            return answer(fd, 404, {}, "", keep);
        auto decoded = percent_decode(target.substr(token.size() + 2));
        if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos)
            return answer(fd, 400, {}, "", keep);
        std::filesystem::path requested(*decoded);
        auto real = scope->resolve(requested);
        if (!real) {
            bool missing = real.error().kind() == ErrorKind::NotFound;
            if (!missing) log::warn(server_log, "refused an asset outside the scope: {}", requested.string());
            return answer(fd, missing ? 404 : 403, {}, "", keep);
        }
        int file = ::open(real->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // The size is taken from the opened descriptor, not from the path, so it belongs to the
        // very file that is read below.
        if (file < 0 || ::fstat(file, &st) != 0) {
            if (file >= 0) ::close(file);
            return answer(fd, 404, {}, "", keep);
        }
        auto size = static_cast<std::uint64_t>(st.st_size);
        auto range_it = head.headers.find("range");
        auto range = parse_byte_range(range_it == head.headers.end() ? "" : range_it->second, size);
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Accept-Ranges", "bytes"},
            {"Access-Control-Allow-Origin", page_origin},
            {"Content-Security-Policy", "default-src 'none'; sandbox"}};
        if (range.kind == ByteRange::Kind::unsatisfiable) {
            ::close(file);
            headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            return answer(fd, 416, headers, "", keep);
        }
        std::uint64_t first = 0, length = size;
        int status = 200;
        if (range.kind == ByteRange::Kind::partial) {
            status = 206;
            first = range.first;
            // Both ends are inclusive, so 700 to 999 is 300 bytes.
            length = range.last - range.first + 1;
            headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
        }
        headers.emplace_back("Content-Type", mime_type_for(*real));
        // Built here and not through answer, which takes the length from a body in memory. This
        // length is known before the file is read, and a HEAD request gets it without any body.
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, status_text(status));
        for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
        out += fmt::format("Content-Length: {}\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\n"
                           "Connection: {}\r\n\r\n",
                           length, keep ? "keep-alive" : "close");
        bool ok = send_all(fd, out);
        if (head.method == "GET") {
            std::vector<char> buf(1 << 16);
            std::uint64_t done = 0;
            while (ok && done < length) {
                // Capped so that the last read stops at the end of the range: 150000 bytes go out
                // as 65536, 65536 and 18928.
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - done));
                ssize_t n = ::pread(file, buf.data(), want, static_cast<off_t>(first + done));
                if (n < 0 && errno == EINTR) continue;
                // A file that shrank while being sent cannot keep its promised length.
                if (n <= 0) ok = false;
                else ok = send_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n)));
                done += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            }
        }
        ::close(file);
        // False makes serve_connection close the socket. After a short body that is needed, as the
        // client would otherwise take the next answer for the missing bytes.
        return ok;
    }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(std::shared_ptr<AssetScope> scope, std::string page_origin) {
    auto s = std::unique_ptr<AssetServer>(new AssetServer());
    s->impl_ = std::make_unique<Impl>();
    Impl* impl = s->impl_.get();
    impl->scope = std::move(scope);
    impl->page_origin = std::move(page_origin);
    impl->token = base::hex_lower(base::random_bytes(24));
    impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listen_fd < 0) return fail(AppError::io_errno(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listen_fd, 64) != 0 ||
        ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close may overwrite errno. The descriptor is then reset to -1 so
        // that the destructor, which runs when s is dropped, does not close it again.
        int err = errno;
        ::close(impl->listen_fd);
        impl->listen_fd = -1;
        return fail(AppError::io_errno(err));
    }
    if (::pipe2(impl->wake, O_CLOEXEC) != 0) return fail(AppError::io_errno(errno));
    impl->host = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));
    impl->origin = "http://" + impl->host;
    impl->base_url = fmt::format("{}/{}/", impl->origin, impl->token);
    // Started last, since the thread reads the fields above without a lock. The raw pointer stays
    // valid when s is moved to the caller, because Impl lives on the heap.
    impl->acceptor = std::thread([impl] { impl->accept_loop(); });
    return s;
}

// The order matters. The byte in the pipe ends the acceptor's endless poll, and once it is joined
// no connection can be added. Shutting down the sockets then makes waiting reads and sends return,
// and the wait releases the mutex that the threads need to close and count themselves out. Only
// after that are the shared descriptors closed. It also copes with a start that failed halfway.
AssetServer::~AssetServer() {
    if (!impl_) return;
    impl_->stopping = true;
    if (impl_->wake[1] >= 0) (void)!::write(impl_->wake[1], "x", 1);
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    {
        std::unique_lock lock(impl_->mutex);
        // Wakes every connection thread from its wait; each closes its own socket.
        for (int fd : impl_->connections) ::shutdown(fd, SHUT_RDWR);
        impl_->idle.wait(lock, [&] { return impl_->active == 0; });
    }
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    for (int fd : impl_->wake)
        if (fd >= 0) ::close(fd);
}

const std::string& AssetServer::origin() const { return impl_->origin; }
// Ends in a slash, so a file's URL is this text followed by its percent-encoded absolute path,
// leading slash included.
const std::string& AssetServer::base_url() const { return impl_->base_url; }

}  // namespace qb::shell
