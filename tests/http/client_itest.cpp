/*
 * Sends requests through the client to a FakeService on this machine and checks both the answer
 * and what the service saw. Public host names are routed to the service through the test seam, so
 * the guard lets them pass while its loopback address stays refused. Failures show up in two
 * places: get or send fails when no usable head arrives, and read_all fails when the body breaks
 * off later. Tests of a refusal also check that the service's request count did not move, since an
 * error alone would not prove that nothing was sent.
 */
#include "http/http.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/test_seam.hpp"
#include "jobs/jobs.hpp"
#include "support/fake_service.hpp"

namespace qb::http {
namespace {

using std::chrono::milliseconds;
using test::FakeReply;
using test::FakeService;

// The same text is expected whether the local address was written in the URL, came from a lookup
// or was the target of a redirect.
constexpr std::string_view refused_text = "The address points to the local network – not allowed.";

// Short limits so that stalls show within seconds, with room for a loaded machine.
const Client& quick_client() {
    // The 2000 ms is the stall limit that the errors below report as "2 s". The client is static,
    // so the tests using it share one instance and the returned reference stays valid.
    static const Client client(ClientLimits{milliseconds(5000), milliseconds(2000), 10});
    return client;
}

// Letters depend on their position, and the i / 251 term shifts the 26-letter cycle, so a lost,
// repeated or swapped block changes the text. Index 0 gives 'a', index 1 gives 'h', and index 251
// gives 'q' where the plain cycle would give 'p'.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

TEST(HttpClient, ReachesRoutedHostsOverHttpAndHttps) {
    test::CleanHttpSeam seam;
    for (bool tls : {false, true}) {
        FakeService service({.tls = tls, .hosts = {"api.pexels.com"}});
        service.on("GET", "/v1/search", FakeReply::json(R"({"photos":[]})"));
        auto url = service.url("/v1/search?query=red%20fox");
        // The URL names no port although the service listens on one of its own; the route supplies
        // it. Callers can therefore use addresses exactly as they look in production.
        EXPECT_EQ(url, std::string(tls ? "https" : "http") + "://api.pexels.com/v1/search?query=red%20fox");

        auto response = http_client().get(url, "Pexels");
        ASSERT_TRUE(response) << response.error().debug();
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(response->header("content-type"), "application/json");
        EXPECT_EQ(*response->read_all(), R"({"photos":[]})");

        auto seen = service.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/v1/search");
        EXPECT_EQ(seen[0].query, "query=red%20fox");
        EXPECT_EQ(seen[0].header("user-agent"), user_agent());
        // The service must see the public name in the Host header, not the loopback address the
        // connection really went to.
        EXPECT_EQ(seen[0].header("host"), "api.pexels.com");

        // The same host written with its trailing dot still reaches the service it was routed
        // to and nothing else.
        auto dotted = http_client().get(std::string(tls ? "https" : "http") + "://api.pexels.com./v1/search");
        ASSERT_TRUE(dotted) << dotted.error().debug();
        EXPECT_EQ(dotted->status(), 200);
        EXPECT_EQ(service.count("/v1/search"), 2u);
    }
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
    test::CleanHttpSeam seam;
    FakeService service({.tls = true, .hosts = {"api.example-media.com"}});
    // The body is placed unquoted into the reply, so {"a":1} comes back as {"echo":{"a":1}} and
    // proves that it arrived unchanged.
    service.handle("POST", "/v1/jobs", [](const test::SeenRequest& r) {
        return FakeReply::json(R"({"echo":)" + r.body + "}", 201);
    });
    Request request;
    request.method = "POST";
    request.url = service.url("/v1/jobs");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0ken"}};
    request.body = R"({"a":1})";
    auto response = http_client().send(request);
    ASSERT_TRUE(response) << response.error().debug();
    EXPECT_EQ(response->status(), 201);
    EXPECT_EQ(*response->read_all(), R"({"echo":{"a":1}})");
    auto seen = service.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("authorization"), "Bearer t0ken");
    EXPECT_EQ(seen.header("content-type"), "application/json");

    // A value from outside that would smuggle a header of its own is refused before sending.
    request.headers = {{"X-Title", "fox\r\nX-Admin: 1"}};
    auto smuggled = http_client().send(request);
    ASSERT_FALSE(smuggled);
    EXPECT_EQ(smuggled.error().kind(), ErrorKind::Invalid);
    // Still one request, the first: the second was refused before it reached the service.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(HttpClient, GuardRefusesLoopbackUnlessTheCallerMayReachIt) {
    test::CleanHttpSeam seam;
    FakeService service;
    service.on("GET", "/secret", FakeReply::text("inside"));
    // This address is a loopback literal, so no route applies and the default reach refuses it.
    auto refused = http_client().get(service.local_url("/secret"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), refused_text);
    EXPECT_EQ(service.count("/secret"), 0u);

    // Endpoints the program configures itself (the cloud stand-in) may be local.
    Request request;
    request.url = service.local_url("/secret");
    request.reach = Reach::any;
    auto allowed = http_client().send(request);
    ASSERT_TRUE(allowed) << allowed.error().debug();
    EXPECT_EQ(*allowed->read_all(), "inside");
}

TEST(HttpClient, ANameThatResolvesToLoopbackIsRefusedBeforeAnyConnection) {
    test::CleanHttpSeam seam;
    FakeService service;
    service.on("GET", "/", FakeReply::text("inside"));
    // The name has no route, so the guard has to ask the resolver. The URL carries the service's
    // real port, which means a request let through would have been counted below.
    test_seam::set_resolver([](std::string_view host) -> Result<std::vector<std::string>> {
        if (host == "media.example.com") return std::vector<std::string>{"127.0.0.1"};
        return fail(AppError::not_found("unknown"));
    });
    auto response = http_client().get(fmt::format("http://media.example.com:{}/", service.port()));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().display(), refused_text);
    EXPECT_EQ(service.count("/"), 0u);
}

TEST(HttpClient, TheSystemResolverIsCheckedToo) {
    test::CleanHttpSeam seam;
    // This machine's own name usually resolves through the hosts file to a local address.
    char name[256] = {};
    // One byte is held back because gethostname need not write a terminating zero when it
    // truncates; the last byte of the zeroed buffer then still ends the string.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    addrinfo hints{};
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) GTEST_SKIP() << name << " does not resolve here";
    bool any_global = false;
    for (auto* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // inet_ntop wants the bare address, which sits in a different field for IPv4 and IPv6.
        const void* raw = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                                  : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        ::inet_ntop(a->ai_family, raw, text, sizeof text);
        // A single public address is enough to skip the test, because the refusal is only certain
        // when the name leads to local addresses alone.
        any_global |= is_global_address(text);
    }
    ::freeaddrinfo(found);
    if (any_global) GTEST_SKIP() << name << " resolves to a public address here";
    // The request resolves the name and refuses it before any connection.
    auto result = http_client().get(fmt::format("http://{}/", name));
    ASSERT_FALSE(result) << name << " passed the guard";
    EXPECT_EQ(result.error().display(), refused_text);
}

TEST(HttpClient, EveryRedirectHopIsCheckedAgain) {
    test::CleanHttpSeam seam;
    FakeService service({.hosts = {"images.example.com", "cdn.example.net"}});
    service.on("GET", "/secret", FakeReply::text("inside"));
    // The first hop goes to a routed name and passes the guard, so the refusals below come from
    // the redirect's target. The service would answer /secret if the second hop were made, and the
    // count at the end shows that it was not.
    service.on("GET", "/to-loopback", FakeReply::redirect(service.local_url("/secret")));
    service.on("GET", "/to-private", FakeReply::redirect("http://10.0.0.7/admin", 307));
    service.on("GET", "/to-metadata", FakeReply::redirect("http://169.254.169.254/latest/meta-data/", 301));
    service.on("GET", "/to-file", FakeReply::redirect("file:///etc/passwd"));
    for (const char* path : {"/to-loopback", "/to-private", "/to-metadata"}) {
        auto response = http_client().get(service.url(path));
        ASSERT_FALSE(response) << path;
        EXPECT_EQ(response.error().display(), refused_text) << path;
    }
    auto file = http_client().get(service.url("/to-file"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().display(), "Only http(s) addresses are allowed.");
    EXPECT_EQ(service.count("/secret"), 0u);

    // A redirect to another public host is followed; credentials stay with the first host.
    service.on("GET", "/photo", FakeReply::redirect(service.url_on("cdn.example.net", "/final.jpg")));
    service.on("GET", "/final.jpg", FakeReply::bytes("JPEG"));
    Request request;
    request.url = service.url("/photo");
    request.headers = {{"Authorization", "Client-ID abc"}, {"Accept", "image/*"}};
    auto followed = http_client().send(request);
    ASSERT_TRUE(followed) << followed.error().debug();
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(followed->url(), "http://cdn.example.net/final.jpg");
    EXPECT_EQ(*followed->read_all(), "JPEG");
    auto seen = service.requests();
    ASSERT_GE(seen.size(), 2u);
    // The last two entries are the two hops of this request, which is why they are counted from
    // the end. Authorization is dropped when the host changes, while Accept travels on.
    EXPECT_EQ(seen[seen.size() - 2].header("authorization"), "Client-ID abc");
    EXPECT_EQ(seen.back().header("authorization"), "");
    EXPECT_EQ(seen.back().header("accept"), "image/*");
    EXPECT_EQ(seen.back().header("host"), "cdn.example.net");
}

TEST(HttpClient, RedirectsAreBoundedAndPostBecomesGetAfter303) {
    test::CleanHttpSeam seam;
    FakeService service({.hosts = {"api.example.com"}});
    service.on("GET", "/loop", FakeReply::redirect("/loop"));
    auto looped = http_client().get(service.url("/loop"), "Stock");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().display(), "Stock: network error – too many redirects (more than 10)");
    // The first request plus ten followed redirects make eleven; the eleventh answer asks for one
    // more and ends the chain.
    EXPECT_EQ(service.count("/loop"), 11u);

    service.on("POST", "/submit", FakeReply::redirect("/result", 303));
    service.on("GET", "/result", FakeReply::text("done"));
    Request request;
    request.method = "POST";
    request.url = service.url("/submit");
    request.body = "x=1";
    auto response = http_client().send(request);
    ASSERT_TRUE(response) << response.error().debug();
    EXPECT_EQ(*response->read_all(), "done");
    // After a 303 the second request is a GET without the body "x=1".
    EXPECT_EQ(service.requests().back().method, "GET");
    EXPECT_EQ(service.requests().back().body, "");
}

TEST(HttpClient, AStallMidBodyEndsTheTransfer) {
    test::CleanHttpSeam seam;
    FakeService service({.hosts = {"archive.example.org"}});
    FakeReply stalling = FakeReply::bytes(pattern(200'000));
    // The head declares 200,000 bytes but the service goes quiet after 50,000. The get therefore
    // succeeds, and the stall only appears in read_all.
    stalling.stall_after = 50'000;
    service.on("GET", "/movie.mp4", stalling);
    auto response = quick_client().get(service.url("/movie.mp4"), "Archive");
    ASSERT_TRUE(response) << response.error().debug();
    EXPECT_EQ(response->content_length(), 200'000u);
    auto body = response->read_all();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().display(), "Archive: network error – the server sent nothing for 2 s");

    // A head that never comes is a stall too.
    FakeReply late = FakeReply::text("late");
    // Here nothing arrives before the 2 s limit, so the get itself fails and there is no response
    // to read.
    late.delay = milliseconds(30'000);
    service.on("GET", "/late", late);
    auto no_head = quick_client().get(service.url("/late"), "Archive");
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error().display(), "Archive: network error – the server sent nothing for 2 s");
}

TEST(HttpClient, ASlowBodyThatKeepsMovingIsNotCut) {
    test::CleanHttpSeam seam;
    FakeService service({.hosts = {"archive.example.org"}});
    // Eight pieces 400 ms apart: the whole transfer outlasts the 2 s stall limit, no single
    // wait does.
    FakeReply drip = FakeReply::bytes(pattern(8'000));
    drip.chunk_bytes = 1'000;
    drip.chunk_delay = milliseconds(400);
    service.on("GET", "/drip", drip);
    auto response = quick_client().get(service.url("/drip"));
    ASSERT_TRUE(response) << response.error().debug();
    // The transfer takes about 3.2 s in all. It completes because the limit applies to a silence
    // between pieces and not to the total time.
    auto body = response->read_all();
    ASSERT_TRUE(body) << body.error().debug();
    EXPECT_EQ(*body, pattern(8'000));
}

TEST(HttpClient, TransportErrorsCarryTheLabel) {
    test::CleanHttpSeam seam;
    // A port nobody listens on: bind one, learn its number, close it.
    std::uint16_t closed_port;
    {
        // The inner scope ends the service before the request is made, so its port number is known
        // but no longer answered.
        FakeService gone;
        closed_port = gone.port();
    }
    // The route gets the name past the guard without a lookup, leaving the connection as the step
    // that fails.
    test_seam::route_host("down.example.com", closed_port);
    auto response = quick_client().get("http://down.example.com/x", "Stock");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), ErrorKind::Other);
    // Searching backwards from position 0 can only match at the start, so this asserts a prefix.
    // The next line makes sure the address itself stays out of the message.
    EXPECT_EQ(response.error().message().rfind("Stock: network error – ", 0), 0u) << response.error().message();
    EXPECT_EQ(response.error().message().find("http://down.example.com/x"), std::string::npos);
}

TEST(HttpClient, HttpsNeedsTheTestAuthority) {
    test::CleanHttpSeam seam;
    FakeService service({.tls = true, .hosts = {"api.pexels.com"}});
    service.on("GET", "/", FakeReply::text("hello"));
    // The TLS tests above work without setting up trust themselves, so it has to be withdrawn
    // after the service exists. The handshake then fails and no request reaches the service.
    test_seam::trust_ca_file({});
    auto response = http_client().get(service.url("/"), "Pexels");
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message().find("Pexels: network error – "), std::string::npos);
    EXPECT_EQ(service.count("/"), 0u);
}

// A failed name lookup inside a job marks that job's network absent, for its helper threads too,
// and its searches are then skipped with one line; a routed host, a lookup outside a job and
// another job are left as they were.
TEST(HttpClient, AFailedNameLookupTellsItsJobAndOnlyItsJobThatThereIsNoNetwork) {
    test::CleanHttpSeam seam;
    FakeService service({.hosts = {"api.openverse.org"}});
    service.on("GET", "/v1/audio/", FakeReply::json(R"({"results":[]})"));
    // This resolver fails for whatever name it is asked, so only the routed host can still be
    // reached.
    test_seam::set_resolver([](std::string_view host) -> Result<std::vector<std::string>> {
        return fail(AppError::not_found(fmt::format("no network for {}", host)));
    });
    std::vector<std::string> lines;
    const auto log = [&](std::string_view line) { lines.emplace_back(line); };
    EXPECT_FALSE(http_client().get("https://ccmixter.org/api/query"));
    // The lookup above failed outside a job, so there was nothing to mark. Searches are not
    // skipped and no line is logged.
    EXPECT_FALSE(skip_search_without_network(log));

    jobs::JobContext first{"job-1", nullptr, nullptr, nullptr};
    jobs::JobContext second{"job-2", nullptr, nullptr, nullptr};
    {
        jobs::CurrentJobScope scope(&first);
        // A request to a routed host succeeds without a lookup and must leave the job unmarked.
        EXPECT_TRUE(http_client().get(service.url("/v1/audio/")));
        EXPECT_FALSE(skip_search_without_network(log));
        auto failed = http_client().get("https://ccmixter.org/api/query");
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().display().find("Could not resolve host: ccmixter.org"), std::string::npos)
            << failed.error().display();
        EXPECT_TRUE(job_network_absent());
        EXPECT_TRUE(skip_search_without_network(log));
        // A new thread belongs to no job until it opens a scope on the same context. It then sees
        // the mark, and since the line was already logged once for this job, it adds none. The
        // join comes before lines is read again.
        std::thread([&] {
            jobs::CurrentJobScope helper(&first);
            EXPECT_TRUE(skip_search_without_network(log));
        }).join();
    }
    // The scope has ended, so this thread is outside a job again and the mark is out of sight,
    // though it stays with the first job.
    EXPECT_FALSE(job_network_absent());
    EXPECT_EQ(lines, std::vector<std::string>{std::string(no_network_searches_skipped)});
    jobs::CurrentJobScope scope(&second);
    EXPECT_FALSE(job_network_absent());
    EXPECT_FALSE(skip_search_without_network(log));
}

TEST(FakeServiceHelper, ServesRangesScriptsAndUnknownPaths) {
    test::CleanHttpSeam seam;
    FakeService service({.tls = true, .hosts = {"upload.example.org"}});
    service.on("GET", "/clip.mp4", FakeReply::bytes(pattern(1000)));
    Request request;
    request.url = service.url("/clip.mp4");
    // Both ends of a byte range are included, so 100-199 is 100 bytes starting at offset 100.
    request.headers = {{"Range", "bytes=100-199"}};
    auto part = http_client().send(request);
    ASSERT_TRUE(part) << part.error().debug();
    EXPECT_EQ(part->status(), 206);
    EXPECT_EQ(part->header("content-range"), "bytes 100-199/1000");
    EXPECT_EQ(*part->read_all(), pattern(1000).substr(100, 100));

    // Scripted replies are used in order and the last one repeats, so the third request gets "ok"
    // again. The client hands the 429 straight back instead of retrying, which is why three calls
    // make exactly three requests.
    service.script("GET", "/busy", {FakeReply::text("wait", 429).with_header("Retry-After", "1"), FakeReply::text("ok")});
    EXPECT_EQ(http_client().get(service.url("/busy"))->status(), 429);
    EXPECT_EQ(http_client().get(service.url("/busy"))->status(), 200);
    EXPECT_EQ(http_client().get(service.url("/busy"))->status(), 200);
    EXPECT_EQ(http_client().get(service.url("/nothing-here"))->status(), 404);
    EXPECT_EQ(service.count("/busy"), 3u);
}

}  // namespace
}  // namespace qb::http
