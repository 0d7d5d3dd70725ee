#include "support/fake_service.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/base.hpp"
#include "http/test_seam.hpp"

// Debian's cpp-httplib is built without the thread sanitizer, so the sanitizer cannot see the
// guards of its function-local statics and reports their first use from two server threads as
// a race. The fake services are test code; their library is left out of the reports.
extern "C" const char* __tsan_default_suppressions() {
    // The sanitizer's runtime looks this function up by its fixed name, hence the C linkage.
    return "called_from_lib:libcpp-httplib.so.0.11\n"
           "race:libcpp-httplib.so.0.11\n";
}

namespace qb::test {

namespace {

// ------------------------------------------------------------------ certificates

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void openssl_failed(const char* what) { throw std::runtime_error(fmt::format("OpenSSL: {} failed", what)); }

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) openssl_failed("key generation");
    return key;
}

// Adds one extension written in OpenSSL's configuration syntax. The certificate must already hold
// its public key, because the value "hash" is computed from it, and "keyid" is read from the
// issuer's certificate.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) openssl_failed("certificate extension");
    // The certificate takes a copy, so the extension made here is still ours to free; -1 appends
    // it after those already there.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns a certificate without issuer or signature. The caller sets the issuer, adds the
// extensions and signs last, since the signature covers all of these.
Cert new_cert(EVP_PKEY* key, const std::string& common_name) {
    Cert cert(X509_new());
    if (!cert) openssl_failed("certificate");
    // Versions are counted from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    // Server certificates of one run share their issuer, so a random serial number keeps them
    // apart.
    auto serial = base::random_bytes(8);
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 8, nullptr);
    BN_set_negative(bn, 0);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago, so that a small difference between clocks does not make it "not yet
    // valid".
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

// The authority of this run: made once, its certificate written to a file the seam trusts.
struct Authority {
    Key key;
    Cert cert;
    std::filesystem::path file;

    Authority() {
        key = new_key();
        cert = new_cert(key.get(), "Quillbay test authority");
        // Issuer and subject are the same name: the authority signs itself.
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
        add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        // Needed before any server certificate is made, as their authority key identifier is taken
        // from this one.
        add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
        if (!X509_sign(cert.get(), key.get(), EVP_sha256())) openssl_failed("signing the authority");
        // The process id and random bytes keep test programs that run at the same time from
        // sharing a file.
        file = std::filesystem::temp_directory_path() / fmt::format("qb-test-ca-{}-{}.pem", ::getpid(),
                                                                    base::hex_lower(base::random_bytes(4)));
        FILE* out = std::fopen(file.c_str(), "w");
        if (!out || !PEM_write_X509(out, cert.get())) openssl_failed("writing the authority");
        std::fclose(out);
    }
    ~Authority() {
        // With an error code the removal cannot throw out of a destructor that runs at the end of
        // the process.
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
};

// Made at the first call and kept until the process ends, so services started later are signed by
// the same authority and the trusted file stays in place. The static's initialisation is
// thread-safe.
Authority& authority() {
    static Authority instance;
    return instance;
}

// A server certificate for 127.0.0.1, localhost and the given names, signed by the authority.
std::pair<Key, Cert> server_identity(const std::vector<std::string>& hosts) {
    auto& ca = authority();
    auto key = new_key();
    // The common name is only a label here; the names a client checks are in the alternative names
    // below.
    auto cert = new_cert(key.get(), hosts.empty() ? "localhost" : hosts.front());
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get()));
    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const auto& host : hosts) names += ",DNS:" + host;
    add_extension(cert.get(), ca.cert.get(), NID_subject_alt_name, names);
    add_extension(cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid");
    if (!X509_sign(cert.get(), ca.key.get(), EVP_sha256())) openssl_failed("signing the server certificate");
    return {std::move(key), std::move(cert)};
}

// The comparison is case-sensitive: "a.jpg" gives image/jpeg, while "a.JPG" falls through to
// application/octet-stream.
std::string content_type_for(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    if (ext == ".json") return "application/json";
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".mp4") return "video/mp4";
    if (ext == ".webm") return "video/webm";
    if (ext == ".mp3") return "audio/mpeg";
    if (ext == ".wav") return "audio/wav";
    if (ext == ".xml") return "application/xml";
    return "application/octet-stream";
}

// Answered before the service is handed to the test, so that the server's worker threads are
// up before any timing a test measures starts; never logged.
constexpr const char* ready_path = "/.well-known/fake-service-ready";

// What one method and path answer with. A handler takes precedence over the replies; `next` counts
// the scripted requests served and may run past the end of the list.
struct Route {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
    std::function<FakeReply(const SeenRequest&)> handler;
};

}  // namespace

// serve() stores the names in lower case, so a lower-case name finds its header however the client
// wrote it. A missing header and an empty one both give an empty string.
std::string SeenRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeReply FakeReply::text(std::string body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = "text/plain; charset=utf-8";
    return reply;
}

FakeReply FakeReply::json(std::string body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = "application/json";
    return reply;
}

FakeReply FakeReply::bytes(std::string body) {
    FakeReply reply;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::file(const std::filesystem::path& path) {
    auto data = base::read_file(path);
    // A missing fixture stops the test with its path instead of turning into an empty reply.
    if (!data) throw std::runtime_error("fixture not readable: " + path.string());
    FakeReply reply;
    reply.body = std::move(*data);
    reply.content_type = content_type_for(path);
    return reply;
}

FakeReply FakeReply::redirect(std::string location, int status) {
    FakeReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    reply.content_type = "text/plain";
    return reply;
}

FakeReply& FakeReply::with_header(std::string name, std::string value) {
    // Appends without replacing, so a name given twice is kept twice; returning the reply itself
    // lets calls be chained.
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// The server's worker threads and the test's thread meet here. The mutex guards `stopping`,
// `routes` and `log`; the other members are set up by the constructor before the service is handed
// out.
struct FakeService::Impl {
    FakeServiceOptions options;
    std::unique_ptr<httplib::Server> server;
    Key key;
    Cert cert;
    int port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::map<std::string, Route> routes;  // "METHOD path"
    std::vector<SeenRequest> log;

    // Sleeps for `d` unless the service stops first; false when it is stopping.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so a full wait without a stop gives false, which
        // is turned into true. If the service is already stopping it returns at once.
        return !stopping_cv.wait_for(lock, d, [this] { return stopping; });
    }

    // Runs on a worker thread for each request, possibly several at a time. The order is: record
    // the request, choose the reply under the lock, then wait and write without it.
    void serve(const httplib::Request& req, httplib::Response& res) {
        if (req.path == ready_path) {
            res.set_content("ready", "text/plain");
            return;
        }
        SeenRequest seen;
        seen.method = req.method;
        seen.path = req.path;
        // The target "/a?x=1" gives the query "x=1". Routes are looked up by the path alone, so a
        // query never changes which route answers.
        if (auto q = req.target.find('?'); q != std::string::npos) seen.query = req.target.substr(q + 1);
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // When a header is repeated, the value seen last stays.
            seen.headers[lower] = value;
        }
        seen.body = req.body;

        FakeReply reply;
        bool found = false;
        std::function<FakeReply(const SeenRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            // Logged before the answer is chosen, so a test can already see a request that is
            // still delayed, stalled or without a route.
            log.push_back(seen);
            auto it = routes.find(req.method + " " + req.path);
            if (it != routes.end()) {
                found = true;
                auto& route = it->second;
                if (route.handler) {
                    // Copied here and called after the lock is released: the handler may then use
                    // the service itself, for example requests(), without a deadlock, and a slow
                    // one does not hold up other requests.
                    handler = route.handler;
                } else {
                    // The last reply repeats. With two replies `next` runs 0, 1, 2 and the index
                    // 0, 1, 1. The list must not be empty, or size() - 1 would wrap round;
                    // script() refuses such a list.
                    reply = route.replies[std::min(route.next, route.replies.size() - 1)];
                    ++route.next;
                }
            }
        }
        if (handler) reply = handler(seen);
        if (!found) reply = FakeReply::text("no route for " + req.method + " " + req.path, 404);

        // A wait cut short means the service is going away, so the reply is dropped.
        if (reply.delay.count() > 0 && !pause(reply.delay)) return;
        // A plain 200 is left for the library to turn into 206 when the request names a range.
        if (reply.status != 200 || req.ranges.empty()) res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);

        // Only a complete body of known length can be handed over in one go; stalling, pieces or
        // an undeclared length need a provider that writes step by step.
        bool plain = !reply.stall_after && reply.chunk_bytes == 0 && reply.declare_length;
        if (plain) {
            // The library adds "text/plain" to a body without a type, so an empty type is sent
            // as an empty header: to a client, a type that says nothing.
            if (reply.content_type.empty()) {
                res.set_header("Content-Type", "");
                res.body = std::move(reply.body);
            } else {
                res.set_content(reply.body, reply.content_type);
            }
            return;
        }
        // The body is shared by the provider's copies instead of copied with each of them.
        auto body = std::make_shared<const std::string>(std::move(reply.body));
        auto stall_after = reply.stall_after;
        auto chunk_delay = reply.chunk_delay;
        // Writes `length` bytes of the body from `offset` and returns false to break off the
        // transfer. Apart from `this`, it captures by value, because the library calls it after
        // serve() has returned.
        auto write_range = [this, body, stall_after, chunk_bytes = reply.chunk_bytes, chunk_delay](
                               std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t end = offset + length;
            // Without a chunk size the whole range goes out as one piece.
            std::size_t step = chunk_bytes ? chunk_bytes : length;
            while (offset < end) {
                if (stall_after && offset >= *stall_after) {
                    // Hang with the connection open until the test is over.
                    pause(std::chrono::minutes(5));
                    return false;
                }
                std::size_t n = std::min(step, end - offset);
                // Cuts the piece at the stall point. With a chunk size of 4 and a stall after 6,
                // the pieces are 4 and 2 bytes, and the next round hangs at offset 6.
                if (stall_after) n = std::min(n, *stall_after - offset);
                // The delay comes before every piece, the first included.
                if (chunk_delay.count() > 0 && !pause(chunk_delay)) return false;
                if (!sink.write(body->data() + offset, n)) return false;
                offset += n;
            }
            return true;
        };
        if (reply.declare_length) {
            // The length is declared, so a client can tell a transfer that broke off from a
            // complete one, and the library can ask for just the range requested.
            res.set_content_provider(body->size(), reply.content_type, write_range);
        } else {
            res.set_chunked_content_provider(reply.content_type, [body, write_range](std::size_t offset, httplib::DataSink& sink) {
                // On a failure done() is not called, so the chunked body lacks its end mark and
                // the client sees it as cut short.
                if (!write_range(offset, body->size() - offset, sink)) return false;
                sink.done();
                return true;
            });
        }
    }
};

FakeService::FakeService(FakeServiceOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        auto [key, cert] = server_identity(impl_->options.hosts);
        impl_->key = std::move(key);
        impl_->cert = std::move(cert);
        impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert.get(), impl_->key.get());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& server = *impl_->server;
    // An answer goes out as two small writes (head, then body); without this the second waits
    // for the client's delayed acknowledgement, about 40 ms a request.
    server.set_tcp_nodelay(true);
    // Holds a bare pointer to the Impl. This works because the destructor joins the server thread
    // before the Impl is destroyed.
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // An idle kept-alive connection gives its worker thread back after one second.
    server.set_keep_alive_timeout(1);
    // The system picks a free port. Binding comes before the thread starts, so the number is known
    // for the probe and the host routes.
    impl_->port = server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
    impl_->thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ready = false;
    // Up to 100 attempts with 20 ms between them, thus about two seconds of pauses before giving
    // up.
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        httplib::Client probe(fmt::format("{}://127.0.0.1:{}", impl_->options.tls ? "https" : "http", impl_->port));
        // This client has not been told of the test authority and would reject its certificate;
        // the probe only asks whether the server answers.
        if (impl_->options.tls) probe.enable_server_certificate_verification(false);
        auto answer = probe.Get(ready_path);
        ready = answer && answer->status == 200;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ready) throw std::runtime_error("fake service: no answer on 127.0.0.1");

    if (impl_->options.tls) http::test_seam::trust_ca_file(test_ca_file());
    // Done last, so that a host name leads here only once the service has answered.
    for (const auto& host : impl_->options.hosts) http::test_seam::route_host(host, static_cast<std::uint16_t>(impl_->port));
}

FakeService::~FakeService() {
    // The routes go first, so that new requests to these names are no longer sent to a server that
    // is shutting down.
    for (const auto& host : impl_->options.hosts) http::test_seam::unroute_host(host);
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the lock so that a thread about to wait in pause() cannot miss the wake-up.
        // Without it, the join below could last as long as a stalled reply's five minutes.
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeService::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string FakeService::local_url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", impl_->options.tls ? "https" : "http", impl_->port, path);
}

std::string FakeService::url(std::string_view path) const {
    if (impl_->options.hosts.empty()) return local_url(path);
    // This address has no port: the constructor's route_host() ties the name to the port. A client
    // that does not go through the seam needs local_url().
    return url_on(impl_->options.hosts.front(), path);
}

std::string FakeService::url_on(std::string_view host, std::string_view path) const {
    return fmt::format("{}://{}{}", impl_->options.tls ? "https" : "http", host, path);
}

// A script of one reply, which therefore answers every request to this route.
void FakeService::on(std::string method, std::string path, FakeReply reply) { script(std::move(method), std::move(path), {std::move(reply)}); }

void FakeService::script(std::string method, std::string path, std::vector<FakeReply> replies) {
    if (replies.empty()) throw std::invalid_argument("a script needs at least one reply");
    std::lock_guard lock(impl_->mutex);
    // Replaces an earlier route or handler for the same method and path and starts from the first
    // reply again; the log is kept.
    impl_->routes[method + " " + path] = Route{std::move(replies), 0, nullptr};
}

void FakeService::handle(std::string method, std::string path, std::function<FakeReply(const SeenRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[method + " " + path] = Route{{}, 0, std::move(handler)};
}

std::vector<SeenRequest> FakeService::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy, so the caller can read it while further requests arrive.
    return impl_->log;
}

std::size_t FakeService::count(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    // Counts exact paths over all methods and ignores the query: "/a?x=1" counts for "/a", "/a/b"
    // does not.
    return static_cast<std::size_t>(
        std::count_if(impl_->log.begin(), impl_->log.end(), [&](const SeenRequest& r) { return r.path == path; }));
}

// The first call creates the authority if no HTTPS service has done so yet.
const std::filesystem::path& test_ca_file() { return authority().file; }

// Resets on entry as well as on exit, so a test starts without seam settings left by an earlier
// one and leaves none behind.
CleanHttpSeam::CleanHttpSeam() { http::test_seam::reset(); }
CleanHttpSeam::~CleanHttpSeam() { http::test_seam::reset(); }

}  // namespace qb::test
