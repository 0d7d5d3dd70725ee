// A fake web service for tests: HTTP or HTTPS on 127.0.0.1 (port 0), routes with canned or
// scripted answers, delays, slow or stalling bodies, byte ranges and a log of what it saw.
// Given host names, it routes them to itself through the HTTP test seam, so code under test
// can use a real service's address (say https://api.pexels.com/v1/search) unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::test {

// One request as the service received it.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string query;  // the raw text after "?", empty when there was none
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    // A header's value, empty when it was not sent.
    std::string header(const std::string& name) const;
};

// One answer. Plain answers serve byte ranges by themselves (206 with Content-Range).
struct FakeReply {
    int status = 200;
    std::string body;
    // Empty: a plain answer carries an empty Content-Type header.
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    // Waits before the head is sent.
    std::chrono::milliseconds delay{0};
    // Sends this many body bytes and then nothing more until the service stops.
    std::optional<std::size_t> stall_after;
    // Sends the body in pieces of `chunk_bytes` with `chunk_delay` before each.
    std::size_t chunk_bytes = 0;
    std::chrono::milliseconds chunk_delay{0};
    // False: chunked transfer coding, so the client learns no length in advance.
    bool declare_length = true;

    static FakeReply text(std::string body, int status = 200);
    static FakeReply json(std::string body, int status = 200);
    static FakeReply bytes(std::string body);
    // A file's bytes, with a content type from its extension.
    static FakeReply file(const std::filesystem::path& path);
    static FakeReply redirect(std::string location, int status = 302);
    FakeReply& with_header(std::string name, std::string value);
};

// How a fake service starts.
struct FakeServiceOptions {
    bool tls = false;
    // Public-looking names routed to this service while it runs (and named in its certificate).
    std::vector<std::string> hosts;
};

class FakeService {
public:
    explicit FakeService(FakeServiceOptions options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const;
    // "http(s)://127.0.0.1:<port><path>": the direct loopback address, which the public-address
    // guard refuses; for clients that may reach local services.
    std::string local_url(std::string_view path) const;
    // "http(s)://<first host><path>", the address code under test uses.
    std::string url(std::string_view path) const;
    // The same for another of the routed hosts.
    std::string url_on(std::string_view host, std::string_view path) const;

    // Always answers `method path` (the path without its query) with `reply`.
    void on(std::string method, std::string path, FakeReply reply);
    // Answers successive requests with successive replies; the last one repeats.
    void script(std::string method, std::string path, std::vector<FakeReply> replies);
    // Answers with whatever `handler` makes of the request.
    void handle(std::string method, std::string path, std::function<FakeReply(const SeenRequest&)> handler);

    // Every request so far, in arrival order.
    std::vector<SeenRequest> requests() const;
    // How many requests reached `path`.
    std::size_t count(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Starts and ends a test with a clean HTTP seam: no routes, no cooldowns, the real clock.
// Declare it before any FakeService or FakeClock of the test.
class CleanHttpSeam {
public:
    CleanHttpSeam();
    ~CleanHttpSeam();
    CleanHttpSeam(const CleanHttpSeam&) = delete;
    CleanHttpSeam& operator=(const CleanHttpSeam&) = delete;
};

// The certificate authority of this test run as a PEM file; made on first use.
const std::filesystem::path& test_ca_file();

}  // namespace qb::test
