// The loopback range relay: a listener on 127.0.0.1, one thread per connection (a seeking child
// opens its next connection before it closes the last), each answering one request with
// "Connection: close".
#include "http/range_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::http {

namespace {

// Tested before each read in handle(), so a head can grow past it by up to one 4096-byte buffer.
constexpr std::size_t max_head_bytes = 16'384;
constexpr std::size_t block_bytes = 65'536;
// A child that connects but stays silent this long makes recv() fail, and handle() then ends the
// connection without a reply.
constexpr int receive_timeout_sec = 30;

// Sends all bytes; false once the reader has gone.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send() may take just a part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return; otherwise SIGPIPE would by default end the whole process.
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A Range value worth passing on: "bytes=" and digits, dashes, commas and blanks only.
bool plain_range(std::string_view value) {
    // The prefix is matched in lower case. "bytes=0-99, 200-" passes and "bytes=0-9x" does not; as
    // a line break is not among the allowed characters, the value cannot add a header line to the
    // outgoing request.
    if (!value.starts_with("bytes=")) return false;
    for (char c : value.substr(6))
        if (!(c >= '0' && c <= '9') && c != '-' && c != ',' && c != ' ') return false;
    return true;
}

struct RequestHead {
    std::string method;
    std::string target;
    std::optional<std::string> range;
};

// Splits the request line at its first two spaces: "GET /abc HTTP/1.1" has them at 3 and 8, which
// gives the method "GET" and the target "/abc". A line with fewer than two spaces yields nothing,
// and handle() answers 400.
std::optional<RequestHead> parse_head(std::string_view head) {
    RequestHead out;
    auto line_end = head.find("\r\n");
    auto line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return std::nullopt;
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return std::nullopt;
    out.method = std::string(line.substr(0, sp1));
    out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    auto rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto header = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        auto colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        if (base::ascii_iequals(base::trim(header.substr(0, colon)), "range")) {
            auto value = base::trim(header.substr(colon + 1));
            // A value that fails the test is dropped, not refused: the request then goes out as if
            // the child had asked for the whole file. Of several acceptable Range lines the last
            // one counts.
            if (plain_range(value)) out.range = std::string(value);
        }
    }
    return out;
}

}  // namespace

std::string_view relay_reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Shared by the acceptor, the connection threads and the owner. The address, token, options and
// listening socket are set before the acceptor starts, so the threads read them without a lock;
// what stands below the mutex is touched under it.
struct RangeRelay::Impl {
    std::string url;
    RangeRelayOptions options;
    Client client{ClientLimits{}};
    std::string token;
    std::string address;
    int listen_fd = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;
    // A finished thread stays here until stop() joins it.
    std::vector<std::thread> connections;
    // The sockets stop() has to shut down in order to wake threads blocked on them.
    std::set<int> open_fds;
    std::set<int> statuses;
    std::size_t forwarded = 0;

    Impl(std::string u, RangeRelayOptions o) : url(std::move(u)), options(o), client(o.limits) {}

    void accept_loop() {
        while (!stopping) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;  // the listener was shut down
            }
            std::lock_guard lock(mutex);
            // stop() sets the flag and walks open_fds under this same lock. A connection accepted
            // meanwhile is therefore either in the set, and gets shut down, or is closed here;
            // otherwise stop() could wait on a thread that nobody wakes.
            if (stopping) {
                ::close(fd);
                return;
            }
            // Entered before the thread exists, so that the erase at the end of serve() cannot
            // come first.
            open_fds.insert(fd);
            try {
                // Creating the thread can fail for want of resources; that costs this one
                // connection, and the loop goes on accepting.
                connections.emplace_back([this, fd] { serve(fd); });
            } catch (const std::system_error&) {
                open_fds.erase(fd);
                ::close(fd);
            }
        }
    }

    void reply_plain(int fd, int status) {
        send_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                                 relay_reason_phrase(status)));
    }

    void serve(int fd) {
        timeval tv{receive_timeout_sec, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        handle(fd);
        std::lock_guard lock(mutex);
        // Erasing and closing happen under one lock. Were the socket closed first, its number
        // could be reused elsewhere and stop() would shut down a stranger's descriptor.
        open_fds.erase(fd);
        ::close(fd);
    }

    // Reads one request head, checks it, forwards it and copies the answer back. Each early return
    // leaves the closing of the socket to serve().
    void handle(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() > max_head_bytes) return reply_plain(fd, 400);
            auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the child closed its side; a negative value is an error, the receive
            // timeout or none other than EINTR. No reply is sent.
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        auto request = parse_head(head);
        if (!request) return reply_plain(fd, 400);
        // The token is compared before the method, so a wrong path gets 404 whatever the method.
        if (request->target != "/" + token) return reply_plain(fd, 404);
        if (request->method != "GET" && request->method != "HEAD") return reply_plain(fd, 405);

        Request upstream;
        upstream.method = request->method;
        upstream.url = url;
        upstream.label = "Download";
        upstream.reach = options.reach;
        if (request->range) upstream.headers.emplace_back("Range", *request->range);
        auto response = client.send(upstream);
        // A failed exchange is answered with 502 but neither counted nor recorded, so
        // saw_status(502) speaks of a status the remote server itself sent.
        if (!response) return reply_plain(fd, 502);
        int status = response->status();
        {
            std::lock_guard lock(mutex);
            statuses.insert(status);
            ++forwarded;
        }
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, relay_reason_phrase(status));
        // Other upstream headers are left out, and the relay adds its own Connection line.
        for (std::string_view name : {"content-type", "content-length", "content-range", "accept-ranges"})
            if (auto value = response->header(name)) out += fmt::format("{}: {}\r\n", name, *value);
        out += "Connection: close\r\n\r\n";
        if (!send_all(fd, out) || request->method == "HEAD") return;
        std::string block(block_bytes, '\0');
        while (!stopping) {
            auto n = response->read_some(block.data(), block.size());
            // The status line has already gone out, so a read error in mid-body can be shown to
            // the child just by ending the connection early.
            if (!n || *n == 0) return;
            if (!send_all(fd, std::string_view(block.data(), *n))) return;
        }
    }

    // The order matters: wake the threads, join the acceptor, then take and join the connections.
    // A second call finds nothing left to do.
    void stop() {
        std::vector<std::thread> joined;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            // Wakes the acceptor out of accept4(). The descriptor is closed only after the joins,
            // so its number cannot be reused while that thread still uses it.
            if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
            for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
        }
        if (acceptor.joinable()) acceptor.join();
        {
            std::lock_guard lock(mutex);
            // With the acceptor gone the list no longer grows. It is joined outside the lock
            // because serve() needs the mutex to finish.
            joined.swap(connections);
        }
        // A thread inside client.send() or read_some() is waited for until that call returns.
        for (auto& t : joined) t.join();
        if (listen_fd >= 0) ::close(listen_fd);
        listen_fd = -1;
    }
};

Result<std::unique_ptr<RangeRelay>> RangeRelay::start(std::string url, RangeRelayOptions options) {
    auto parsed = TRY(parse_url(url));
    if (parsed.scheme != "http" && parsed.scheme != "https")
        return fail(AppError::invalid("Only http(s) addresses are allowed."));
    auto impl = std::make_unique<Impl>(parsed.href, options);
    // 16 random bytes make a path of 32 hex digits.
    impl->token = base::hex_lower(base::random_bytes(16));

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(AppError::io_errno(errno));
    impl->listen_fd = fd;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname() reads it back for the address.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, since close() may overwrite errno.
        int err = errno;
        ::close(fd);
        impl->listen_fd = -1;
        return fail(AppError::io_errno(err));
    }
    impl->address = fmt::format("http://127.0.0.1:{}/{}", ntohs(addr.sin_port), impl->token);
    // The Impl stays at the same heap address when its unique_ptr is moved into the relay, so the
    // thread's pointer remains valid.
    auto* raw = impl.get();
    try {
        impl->acceptor = std::thread([raw] { raw->accept_loop(); });
    } catch (const std::system_error& e) {
        ::close(fd);
        impl->listen_fd = -1;
        return fail(AppError::io(fmt::format("The relay could not start: {}", e.what())));
    }
    return std::unique_ptr<RangeRelay>(new RangeRelay(std::move(impl)));
}

RangeRelay::RangeRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RangeRelay::~RangeRelay() {
    // Must run before the members are destroyed: destroying a std::thread that is still joinable
    // ends the program.
    if (impl_) impl_->stop();
}

const std::string& RangeRelay::address() const { return impl_->address; }

bool RangeRelay::saw_status(int status) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->statuses.count(status) > 0;
}

std::size_t RangeRelay::forwarded() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->forwarded;
}

}  // namespace qb::http
