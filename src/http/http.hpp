// Module http/ (services): the HTTP clients, URL rules, the address guard, downloads, the endpoint
// table (endpoints.hpp) and video-platform links (youtube_link.hpp).
//
// The HTTP layer every outside service goes through: two shared clients, the public-address
// guard, readable errors for failed statuses, per-host cooldowns, the paced Wikimedia-family
// runner and the one routine that stores a URL's body in a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace qb::http {

// ---------------------------------------------------------------- addresses

// A URL split into its parts after the browser's parsing rules: scheme and host lower-cased,
// numeric IPv4 spellings normalised to dotted form, IPv6 hosts without their brackets.
struct Url {
    std::string scheme;         // "http", "https", ...
    std::string host;           // may be empty for schemes without a host
    std::optional<std::uint16_t> port;  // absent when the scheme's default port applies
    std::string target;         // path and query, "/" at least for http(s)
    std::string href;           // the whole normalised URL without its fragment
    bool host_is_ipv4 = false;
    bool host_is_ipv6 = false;

    // The port a connection goes to: the explicit one, else the scheme's default.
    std::uint16_t effective_port() const;
};

// Parses a URL the way a browser does; Invalid "Invalid address: <text>" when it does not parse.
Result<Url> parse_url(std::string_view text);

// The local path a "file:" URL names: the fragment and query cut off, the host empty or
// "localhost" (any other host would be a network path, which is refused), a path that starts
// with "/" and holds no NUL once percent-decoded. Nothing for every other text.
std::optional<std::filesystem::path> file_url_to_path(std::string_view text);

// Admits only http(s) addresses outside the local network, from the text alone: a literal
// address (in any numeric spelling) must be globally reachable and a name must not be a local
// one. Names are not looked up; every request resolves them again and checks each address
// before it connects.
Result<Url> check_public_url(std::string_view text);

// True when a literal address (dotted IPv4 or IPv6 without brackets) is globally reachable.
bool is_global_address(std::string_view address);

// The pairs as an application/x-www-form-urlencoded query, in the given order: letters,
// digits and "*-._" kept, blanks as "+", every other byte as %XX ("a b|c" gives "a+b%7Cc").
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// ---------------------------------------------------------------- requests and responses

// Whether a request may reach addresses inside the local network. Requests to public
// services stay on `public_only`; only endpoints the program itself configures may use `any`.
enum class Reach { public_only, any };

// One request; the client follows redirects itself and checks every hop again.
struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // Names the service in error texts: "<label>: network error – ...". Header names and values
    // must not hold line breaks.
    std::string label = "HTTP";
    Reach reach = Reach::public_only;
    // When set, the whole request (every redirect hop and the reading of the body) must end
    // within this time; past it the transfer fails with "<label>: network error – the request
    // took longer than <limit>".
    std::optional<std::chrono::milliseconds> time_limit;
};

// A response whose head has arrived; the body is read on demand, so large bodies stream.
class Response {
public:
    struct Impl;

    // A response built from parts, for replies that do not come from the network.
    static Response from_parts(int status, std::vector<std::pair<std::string, std::string>> headers,
                               std::string body);

    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    // The HTTP status of the final response.
    int status() const;
    // The URL of the final hop, after redirects.
    const std::string& url() const;
    // Every header of the final response, names lower-cased, in arrival order.
    const std::vector<std::pair<std::string, std::string>>& headers() const;
    // The first value of a header; the name is compared ignoring ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The exact body length the server declared, when it declared one.
    std::optional<std::uint64_t> content_length() const;

    // Reads up to `capacity` bytes of the body into `buffer`; 0 at the end of the body.
    Result<std::size_t> read_some(char* buffer, std::size_t capacity);
    // Reads the rest of the body; Invalid "The response is too large." past `max_bytes`.
    Result<std::string> read_all(std::uint64_t max_bytes = 64ull << 20);

    // Made by the client around a transfer whose head has arrived.
    explicit Response(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// The time limits of a client. `stall_timeout` bounds the wait for the response head and
// every single wait for more body data, never a whole transfer that keeps moving.
struct ClientLimits {
    std::chrono::milliseconds connect_timeout{20'000};
    std::chrono::milliseconds stall_timeout{600'000};
    // Redirect hops followed before the request fails.
    int max_redirects = 10;
};

// A client with fixed limits and the application's user agent; safe to share between threads,
// each request blocks only its own thread.
class Client {
public:
    explicit Client(ClientLimits limits);

    // Sends the request and returns once the final response head has arrived.
    Result<Response> send(const Request& request) const;
    // A GET of `url` with the given error label.
    Result<Response> get(std::string_view url, std::string_view label = "HTTP") const;

    // The limits this client was made with.
    const ClientLimits& limits() const { return limits_; }

private:
    ClientLimits limits_;
};

// The shared client: 20 s to connect, 600 s per wait for data.
const Client& http_client();
// The client of polite downloads: 10 s to connect, 150 s per wait for data.
const Client& polite_download_client();
// "ORVANTE/<version> (<web site>; desktop video studio) libcurl/<version>".
const std::string& user_agent();

// ---------------------------------------------------------------- status texts

// The response itself for a 2xx status, else Other "<label>: HTTP <status> – <reason>..." with
// an excerpt of a body that is not an HTML page.
Result<Response> http_status_message(Response response, std::string_view label);
// The same text for a status and a body already read.
std::string http_status_text(int status, std::string_view body, std::string_view label);
// A Retry-After value in whole seconds; nothing for dates and malformed values.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// ---------------------------------------------------------------- cooldowns and pacing

// The monotonic clock and the sleep of the whole layer, which the test seam may replace. Code
// outside the layer that paces requests (the footage sources) waits on them too, so that one
// fake clock drives every wait of a test.
std::chrono::steady_clock::time_point clock_now();
void clock_sleep(std::chrono::milliseconds duration);

// True while `key` is blocked after a rate limit; an expired entry is removed.
bool host_in_cooldown(std::string_view key);
// Blocks `key` for 300 s ("wikidata", "wikimedia") or 180 s (any other key) from now,
// replacing any earlier end, also a later one.
void start_host_cooldown(std::string_view key);
// The cooldown length of a key.
std::chrono::seconds host_cooldown_length(std::string_view key);

// A class of Wikimedia-family host; requests to one class are paced process-wide.
enum class WikiHost { Wikimedia, Upload, Wikidata };

// The class of a URL's host, or nothing for any other host or an unparsable text.
std::optional<WikiHost> classify_wiki_host(std::string_view url);
// The cooldown key of a URL: "wikimedia" for the Wikimedia and Wikipedia domains, else the
// lower-cased host; empty when the text does not parse or has no host.
std::string url_host_key(std::string_view url);
// The minimum gap between two requests to hosts of one class.
std::chrono::milliseconds wiki_min_gap(WikiHost host);

// Sends one request to a Wikimedia-family service: paced per class, retried on rate limits
// and database lag, and the class cooled down when it keeps refusing. `send` builds and sends
// the request afresh on each call; its errors pass up unchanged.
Result<Response> wiki_api_get(WikiHost host, std::string_view label,
                              const std::function<Result<Response>()>& send);

// ---------------------------------------------------------------- a job without a network

// A name lookup that fails inside a job (jobs::current_job) marks that job's network absent:
// a machine that cannot resolve one public name resolves none, and each further lookup would
// only wait out the resolver again. Outside a job nothing is kept.
void note_lookup_failure();
// Whether the current job has met a failed name lookup.
bool job_network_absent();
// The text a job logs, once, when it skips its outside searches for want of a network.
inline constexpr std::string_view no_network_searches_skipped = "No network \u2013 music and footage searches skipped";
// True when the current job has no network and an outside search should be skipped; `log`
// receives no_network_searches_skipped the first time within the job.
bool skip_search_without_network(const std::function<void(std::string_view)>& log);

// ---------------------------------------------------------------- downloads

// Called after every block written with the bytes so far and the declared length, if exact.
using DownloadProgress = std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)>;

// The limits of download_file; tests narrow them.
struct DownloadLimits {
    std::uint64_t max_bytes = 629'145'600;
    // Polite downloads end when, after this long since the response arrived, the average
    // speed is below `slow_min_bytes_per_sec`.
    std::chrono::milliseconds slow_after{25'000};
    double slow_min_bytes_per_sec = 120'000;
};

// How one download runs.
struct DownloadOptions {
    // Set only for candidate footage and pictures from public sources.
    bool polite = false;
    DownloadProgress on_progress;
    DownloadLimits limits;
    // Replaces the shared client that `polite` chooses (shorter limits in tests).
    const Client* client = nullptr;
    // Public addresses only, unless the program itself chose where the file lies.
    Reach reach = Reach::public_only;
};

// Stores the body of `url` in `destination` through a temporary file unique to this download
// beside it, renamed at the end; gives the number of bytes written.
Result<std::uint64_t> download_file(std::string_view url, const std::filesystem::path& destination,
                                    const DownloadProgress& on_progress, bool polite);
// The same with every option.
Result<std::uint64_t> download_file(std::string_view url, const std::filesystem::path& destination,
                                    const DownloadOptions& options);

// True when a polite download has been too slow: more than `limits.slow_after` has passed and
// the average over that time is below the minimum speed.
bool download_too_slow(std::uint64_t bytes, std::chrono::milliseconds elapsed, const DownloadLimits& limits);

}  // namespace qb::http
