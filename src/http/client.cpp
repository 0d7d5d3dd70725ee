// The clients and their responses. Each request hop is one libcurl transfer driven through a
// multi handle by the reading thread itself: the head is waited for when the request is sent,
// the body is pulled block by block when the caller reads, and a wait for data that lasts
// longer than the client's stall limit ends the transfer. A raised cancel flag of the calling
// thread (a job's) ends the transfer at once, in whatever phase it is.
#include "http/http.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/product.hpp"
#include "base/text.hpp"
#include "http/curl_handle.hpp"
#include "http/endpoints.hpp"
#include "http/internal.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"

namespace qb::http {

namespace {

using detail::Clock;

// Body bytes held in memory before libcurl is paused until the reader catches up.
constexpr std::size_t pending_body_cap = 1u << 20;
constexpr long curl_buffer_bytes = 256 * 1024;
constexpr std::chrono::milliseconds poll_slice{200};

std::string format_duration(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The names libcurl may look a host up under: it drops a trailing dot before its lookup, so a
// pinned or routed entry is made for both spellings and no lookup of its own ever happens.
std::vector<std::string> host_spellings(const std::string& host) {
    if (!host.empty() && host.back() == '.') return {host, host.substr(0, host.size() - 1)};
    return {host};
}

// One hop of a request as a libcurl transfer. Lives on the heap: libcurl holds its address.
class Transfer {
public:
    Transfer(const ClientLimits& limits, std::string label, std::optional<Clock::time_point> deadline,
             std::optional<std::chrono::milliseconds> time_limit)
        : limits_(limits), label_(std::move(label)), deadline_(deadline), time_limit_(time_limit) {
        errors_[0] = '\0';
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { multi_.remove(); }

    Status start(const detail::Target& target, const Request& hop);
    Status wait_for_head();
    Result<std::size_t> read(char* out, std::size_t capacity);

    int status() const { return status_; }
    std::vector<std::pair<std::string, std::string>>& headers() { return headers_; }
    std::optional<std::uint64_t> content_length() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }
    std::optional<std::string> redirect_url() const {
        char* location = nullptr;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
            return std::nullopt;
        return std::string(location);
    }

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now);

    template <class Done>
    Status drive(Done done);
    AppError cancelled_error() const;
    AppError transport_error() const;
    std::size_t take(char* out, std::size_t capacity);

    ClientLimits limits_;
    std::string label_;
    // The end of the whole request, when the caller bounded it.
    std::optional<Clock::time_point> deadline_;
    std::optional<std::chrono::milliseconds> time_limit_;
    std::string url_;
    std::string request_body_;
    char errors_[CURL_ERROR_SIZE];

    // Declared before the multi handle, so that the multi handle lets go of it first.
    detail::CurlEasy easy_;
    detail::CurlMulti multi_;

    int status_ = 0;
    bool head_complete_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;

    std::string pending_;
    std::size_t pending_pos_ = 0;
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;

    // The cancel flag of the thread that sends the request; the transfer is driven on it.
    const std::atomic<bool>* cancel_flag_ = platform::thread_cancel_flag();

    bool connected_ = false;
    Clock::time_point last_activity_{};
    curl_off_t last_dl_ = 0;
    curl_off_t last_ul_ = 0;
};

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    self->last_activity_ = Clock::now();
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: an interim 1xx response may come before the final one.
        self->headers_.clear();
        self->head_complete_ = false;
        auto space = line.find(' ');
        int code = 0;
        if (space != std::string_view::npos)
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
        self->status_ = code;
    } else if (line == "\r\n" || line == "\n") {
        if (self->status_ >= 200) self->head_complete_ = true;
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !self->headers_.empty()) {
        self->headers_.back().second += " " + std::string(trim_ows(line));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        self->headers_.emplace_back(base::ascii_lower(trim_ows(line.substr(0, colon))),
                                    std::string(trim_ows(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::size_t bytes = size * count;
    self->head_complete_ = true;
    if (self->pending_.size() - self->pending_pos_ >= pending_body_cap) {
        self->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The part already read is dropped once it is at least half the buffer, so that a body read
    // in small steps is not moved byte by byte on every piece libcurl hands over.
    if (self->pending_pos_ > 0 && self->pending_pos_ >= self->pending_.size() / 2) {
        self->pending_.erase(0, self->pending_pos_);
        self->pending_pos_ = 0;
    }
    self->pending_.append(data, bytes);
    self->last_activity_ = Clock::now();
    return bytes;
}

int Transfer::on_progress(void* self_ptr, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // Non-zero makes libcurl end the transfer inside its own step (CURLE_ABORTED_BY_CALLBACK).
    if (self->cancel_flag_ && self->cancel_flag_->load()) return 1;
    if (dl_now != self->last_dl_ || ul_now != self->last_ul_) {
        self->last_dl_ = dl_now;
        self->last_ul_ = ul_now;
        self->last_activity_ = Clock::now();
    }
    return 0;
}

AppError Transfer::transport_error() const {
    if (result_ == CURLE_COULDNT_RESOLVE_HOST) note_lookup_failure();
    std::string text = errors_[0] ? std::string(errors_) : std::string(curl_easy_strerror(result_));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The error texts name hosts at most, but a request URL may carry keys in its query.
    if (!url_.empty())
        for (auto at = text.find(url_); at != std::string::npos; at = text.find(url_)) text.erase(at, url_.size());
    return detail::network_error(label_, text);
}

// The end of a transfer stopped by a cancel. Whether the service charges a request stopped
// half-way is its own affair; the job's log says that one was.
AppError Transfer::cancelled_error() const {
    if (const auto* job = jobs::current_job())
        jobs::append_job_log(*job, "warn", fmt::format("{}: the request in flight was stopped by the cancel", label_));
    return AppError::cancelled();
}

Status Transfer::start(const detail::Target& target, const Request& hop) {
    if (!easy_ || !multi_) return fail(detail::network_error(label_, "the HTTP client could not be created"));
    const auto& url = target.url;
    url_ = url.href;
    easy_.set(CURLOPT_URL, url.href.c_str());
    easy_.set(CURLOPT_USERAGENT, user_agent().c_str());
    easy_.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
    easy_.set(CURLOPT_NOSIGNAL, 1L);
    easy_.set(CURLOPT_FOLLOWLOCATION, 0L);
    easy_.set(CURLOPT_PROTOCOLS_STR, "http,https");
    easy_.set(CURLOPT_ERRORBUFFER, errors_);
    easy_.set(CURLOPT_BUFFERSIZE, curl_buffer_bytes);
    easy_.set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    easy_.set(CURLOPT_HEADERDATA, this);
    easy_.set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    easy_.set(CURLOPT_WRITEDATA, this);
    easy_.set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    easy_.set(CURLOPT_XFERINFODATA, this);
    easy_.set(CURLOPT_NOPROGRESS, 0L);

    if (target.route) {
        // The test seam: keep the name (Host header, SNI, certificate check) and connect to
        // the fake service on loopback.
        std::vector<std::string> lines;
        for (const auto& name : host_spellings(url.host))
            lines.push_back(fmt::format("{}::127.0.0.1:{}", name, target.route->loopback_port));
        easy_.set(CURLOPT_CONNECT_TO, easy_.make_list(lines));
        if (!target.route->ca_file.empty()) easy_.set(CURLOPT_CAINFO, target.route->ca_file.c_str());
        easy_.set(CURLOPT_PROXY, "");
    } else if (!target.addresses.empty()) {
        // Connect to the addresses the guard checked and to nothing else: no second lookup,
        // and no proxy that would look the name up on its own.
        if (!url.host_is_ipv4 && !url.host_is_ipv6) {
            std::string addresses;
            for (std::size_t i = 0; i < target.addresses.size(); ++i) {
                const auto& a = target.addresses[i];
                addresses += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
            }
            std::vector<std::string> lines;
            for (const auto& name : host_spellings(url.host))
                lines.push_back(fmt::format("{}:{}:{}", name, url.effective_port(), addresses));
            easy_.set(CURLOPT_RESOLVE, easy_.make_list(lines));
        }
        easy_.set(CURLOPT_PROXY, "");
    }

    std::vector<std::string> header_lines;
    for (const auto& [name, value] : hop.headers)
        header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    if (!header_lines.empty()) easy_.set(CURLOPT_HTTPHEADER, easy_.make_list(header_lines));

    const auto& method = hop.method;
    if (method == "HEAD") {
        easy_.set(CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || hop.body) {
        if (method != "POST") easy_.set(CURLOPT_CUSTOMREQUEST, method.c_str());
        if (hop.body || method == "POST") {
            request_body_ = hop.body.value_or("");
            easy_.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
            easy_.set(CURLOPT_POSTFIELDS, request_body_.data());
        }
    }

    if (multi_.add(easy_) != CURLM_OK) return fail(detail::network_error(label_, "the transfer could not be started"));
    return {};
}

template <class Done>
Status Transfer::drive(Done done) {
    auto wait_start = Clock::now();
    while (true) {
        if (done() || done_) {
            if (done_ && result_ == CURLE_ABORTED_BY_CALLBACK) return fail(cancelled_error());
            return {};
        }
        if (cancel_flag_ && cancel_flag_->load()) return fail(cancelled_error());
        // Checked before every transfer step, so that a body that keeps trickling in cannot
        // outlast it.
        if (deadline_ && Clock::now() >= *deadline_)
            return fail(detail::network_error(
                label_, fmt::format("the request took longer than {}", format_duration(*time_limit_))));
        int running = 0;
        auto code = curl_multi_perform(multi_.get(), &running);
        if (code != CURLM_OK) return fail(detail::network_error(label_, curl_multi_strerror(code)));
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = message->data.result;
            }
        }
        if (done_ && result_ == CURLE_ABORTED_BY_CALLBACK) return fail(cancelled_error());
        if (done() || done_) return {};

        auto now = Clock::now();
        if (!connected_) {
            curl_off_t pretransfer = 0;
            if (curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
                pretransfer > 0) {
                connected_ = true;
                last_activity_ = now;
            }
        }
        if (connected_) {
            auto since = now - std::max(last_activity_, wait_start);
            if (since >= limits_.stall_timeout)
                return fail(detail::network_error(
                    label_, fmt::format("the server sent nothing for {}", format_duration(limits_.stall_timeout))));
        }
        auto slice = poll_slice;
        if (connected_) {
            auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                limits_.stall_timeout - (now - std::max(last_activity_, wait_start)));
            slice = std::clamp(left_ms + std::chrono::milliseconds(1), std::chrono::milliseconds(1), poll_slice);
        }
        if (deadline_) {
            auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now);
            slice = std::clamp(left_ms + std::chrono::milliseconds(1), std::chrono::milliseconds(1), slice);
        }
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
    }
}

Status Transfer::wait_for_head() {
    TRY(drive([this] { return head_complete_; }));
    if (done_ && result_ != CURLE_OK) return fail(transport_error());
    if (!head_complete_ && status_ == 0)
        return fail(detail::network_error(label_, "the server closed the connection without an answer"));
    return {};
}

std::size_t Transfer::take(char* out, std::size_t capacity) {
    std::size_t n = std::min(capacity, pending_.size() - pending_pos_);
    std::memcpy(out, pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    if (pending_pos_ == pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
    }
    return n;
}

Result<std::size_t> Transfer::read(char* out, std::size_t capacity) {
    if (capacity == 0) return 0;
    if (pending_pos_ < pending_.size()) return take(out, capacity);
    if (paused_) {
        // The reader has caught up: let libcurl hand over what it held back.
        paused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        if (pending_pos_ < pending_.size()) return take(out, capacity);
    }
    TRY(drive([this] { return pending_pos_ < pending_.size() || paused_; }));
    if (pending_pos_ < pending_.size()) return take(out, capacity);
    if (paused_) return read(out, capacity);
    if (done_ && result_ != CURLE_OK) return fail(transport_error());
    return 0;
}

}  // namespace

struct Response::Impl {
    int status = 0;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> content_length;
    std::unique_ptr<Transfer> transfer;
    std::string canned;
    std::size_t canned_pos = 0;
};

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

Response Response::from_parts(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    auto impl = std::make_unique<Impl>();
    impl->status = status;
    for (auto& [name, value] : headers) impl->headers.emplace_back(base::ascii_lower(name), std::move(value));
    for (const auto& [name, value] : impl->headers) {
        if (name != "content-length") continue;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && end == value.data() + value.size()) impl->content_length = n;
    }
    impl->canned = std::move(body);
    return Response(std::move(impl));
}

int Response::status() const { return impl_->status; }
const std::string& Response::url() const { return impl_->url; }
const std::vector<std::pair<std::string, std::string>>& Response::headers() const { return impl_->headers; }
std::optional<std::uint64_t> Response::content_length() const { return impl_->content_length; }

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : impl_->headers)
        if (base::ascii_iequals(key, name)) return std::string_view(value);
    return std::nullopt;
}

Result<std::size_t> Response::read_some(char* buffer, std::size_t capacity) {
    if (impl_->transfer) return impl_->transfer->read(buffer, capacity);
    std::size_t n = std::min(capacity, impl_->canned.size() - impl_->canned_pos);
    std::memcpy(buffer, impl_->canned.data() + impl_->canned_pos, n);
    impl_->canned_pos += n;
    return n;
}

Result<std::string> Response::read_all(std::uint64_t max_bytes) {
    std::string body;
    std::string block(64 * 1024, '\0');
    while (true) {
        auto n = TRY(read_some(block.data(), block.size()));
        if (n == 0) return body;
        if (body.size() + n > max_bytes) return fail(AppError::invalid("The response is too large."));
        body.append(block.data(), n);
    }
}

Client::Client(ClientLimits limits) : limits_(limits) { detail::ensure_curl_initialised(); }

Result<Response> Client::get(std::string_view url, std::string_view label) const {
    Request request;
    request.url = std::string(url);
    request.label = std::string(label);
    return send(request);
}

Result<Response> Client::send(const Request& request) const {
    // A line break inside a header would start a header (or a request) of its own.
    for (const auto& [name, value] : request.headers) {
        auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
        if (name.empty() || std::any_of(name.begin(), name.end(), bad) ||
            std::any_of(value.begin(), value.end(), bad) || name.find(':') != std::string::npos)
            return fail(AppError::invalid(fmt::format("{}: invalid request header", request.label)));
    }
    Request hop = request;
    auto url = TRY(parse_url(request.url));
    std::optional<detail::Clock::time_point> deadline;
    if (request.time_limit) deadline = detail::Clock::now() + *request.time_limit;
    for (int hops = 0;; ++hops) {
        auto target = TRY(detail::guard_hop(url, request.reach, request.label));
        auto transfer = std::make_unique<Transfer>(limits_, request.label, deadline, request.time_limit);
        TRY(transfer->start(target, hop));
        TRY(transfer->wait_for_head());
        int status = transfer->status();
        auto location = is_redirect_status(status) ? transfer->redirect_url() : std::nullopt;
        if (location) {
            if (hops >= limits_.max_redirects)
                return fail(detail::network_error(
                    request.label, fmt::format("too many redirects (more than {})", limits_.max_redirects)));
            auto next = TRY(parse_url(*location));
            // A 303 asks for the result with GET, and so do 301 and 302 after a POST, as
            // browsers do; 307 and 308 repeat the request as it was.
            if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
                hop.method = "GET";
                hop.body.reset();
            }
            // Credentials meant for one server never travel to another.
            if (next.host != url.host || next.effective_port() != url.effective_port() || next.scheme != url.scheme) {
                std::erase_if(hop.headers, [](const auto& h) {
                    return base::ascii_iequals(h.first, "authorization") || base::ascii_iequals(h.first, "cookie") ||
                           base::ascii_iequals(h.first, "proxy-authorization");
                });
            }
            url = std::move(next);
            continue;
        }
        auto impl = std::make_unique<Response::Impl>();
        impl->status = status;
        impl->url = url.href;
        impl->headers = std::move(transfer->headers());
        impl->content_length = transfer->content_length();
        impl->transfer = std::move(transfer);
        return Response(std::move(impl));
    }
}

const std::string& user_agent() {
    static const std::string text = [] {
        detail::ensure_curl_initialised();
        const auto* info = curl_version_info(CURLVERSION_NOW);
        return fmt::format("{}/{} ({}; desktop video studio) libcurl/{}", product_name, app_version, hosts::maker_site,
                           info && info->version ? info->version : "unknown");
    }();
    return text;
}

const Client& http_client() {
    static const Client client(ClientLimits{std::chrono::seconds(20), std::chrono::seconds(600), 10});
    return client;
}

const Client& polite_download_client() {
    static const Client client(ClientLimits{std::chrono::seconds(10), std::chrono::seconds(150), 10});
    return client;
}

}  // namespace qb::http
