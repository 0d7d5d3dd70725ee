// The stand-in program's control paths: injected errors and malformed bodies, the request log
// with headers in the order they were sent, reset, and its answers to unknown paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/standin_fixture.hpp"

namespace qb::test {
namespace {

// Checks the machinery that other tests lean on: injected replies, the request log and the reset.
// Most tests follow one path: create an account, post an injection, send the request it matches,
// then see that later requests get real answers again. Where the exact bytes matter, such as
// header order or two requests on one connection, raw_exchange writes the HTTP text by hand over a
// socket. Log checks depend on what was sent before them, so they clear the log, filter it or
// count from a known start.
class StandinControl : public StandinTest {};

// Sends raw bytes to the stand-in and reads the reply until the server closes.
std::string raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection gives an empty string, which then fails the caller's check of the status
    // line.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // send may accept only part of the data, so the loop goes on from where it stopped: if 200 of
    // 300 bytes are taken, the next round offers the last 100.
    for (size_t done = 0; done < request.size();) {
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return; otherwise
        // SIGPIPE could end the whole test process.
        auto n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        // An error stops the sending but not the function, so a reply already sent by the server
        // can still be read.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::string reply;
    char buf[4096];
    // recv returns 0 when the server closes and -1 on an error, and both end the loop. Requests
    // should therefore ask for "Connection: close", or the read waits for as long as the server
    // keeps the connection open.
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // Holds status lines, headers and bodies as they arrived; the replies to several requests run
    // together in one string.
    return reply;
}

TEST_F(StandinControl, RequestLogKeepsHeadersInTheOrderSent) {
    auto token = password_account("ros@example.com");
    // Creating the account made requests of its own, so the log is emptied before the one under
    // test.
    ASSERT_TRUE(control("DELETE", "/_standin/requests").is_null());
    std::string body = R"({"credits":1,"prompt":"x"})";
    // Written by hand because an HTTP client would choose its own headers and their order. The
    // length is taken from the body, 26 bytes here, so changing the body cannot put the two out of
    // step.
    std::string request =
        "POST /v1/ai/echo?trace=a%20b&x=1 HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n"
        "X-Client: quillbay-desktop/0.9.1\r\n"
        "Authorization: Bearer " +
        token +
        "\r\n"
        "Idempotency-Key: qb-aaaa\r\n"
        "X-Production-Id: prod-7\r\n"
        "Content-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\n"
        "Connection: close\r\n\r\n" +
        body;
    auto reply = raw_exchange(sd().port(), request);
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 202")) << reply;

    auto log = sd().requests("/v1/ai/");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 1u);
    const auto& e = (*log)[0];
    // json::array is needed: a plain braced list of string pairs would become an object, which
    // drops the order and merges repeated names.
    json want_headers = json::array({{"Host", "127.0.0.1"},
                                     {"X-Client", "quillbay-desktop/0.9.1"},
                                     {"Authorization", "Bearer " + token},
                                     {"Idempotency-Key", "qb-aaaa"},
                                     {"X-Production-Id", "prod-7"},
                                     {"Content-Type", "application/json"},
                                     {"Content-Length", std::to_string(body.size())},
                                     {"Connection", "close"}});
    EXPECT_EQ(e["headers"], want_headers);
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["path"], "/v1/ai/echo");
    // The target is kept exactly as sent, while query holds the decoded pairs: a%20b becomes "a
    // b". Path is the part before the question mark.
    EXPECT_EQ(e["target"], "/v1/ai/echo?trace=a%20b&x=1");
    EXPECT_EQ(e["query"], json::array({{"trace", "a b"}, {"x", "1"}}));
    // The body is logged as text, byte for byte, and not as parsed JSON.
    EXPECT_EQ(e["body"], body);
    EXPECT_EQ(e["status"], 202);
    EXPECT_EQ(e["injected"], false);

    // Control calls are not logged; filters by path and sequence work.
    call("GET", "/v1/health");
    auto all = *sd().requests();
    // The echo request and the health check; the DELETE on the log and the log reads leave no
    // entry.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["path"], "/v1/health");
    // The bound is exclusive: giving the first entry's seq returns only what came after it.
    auto since = control("GET", "/_standin/requests?since=" + std::to_string(all[0]["seq"].get<int>()));
    ASSERT_EQ(since["requests"].size(), 1u);
    EXPECT_EQ(since["requests"][0]["path"], "/v1/health");

    // A POST without a body may leave out its length; it is logged as it was sent.
    auto bare = raw_exchange(sd().port(),
                             "POST /v1/me/sign-out-everywhere HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Bearer " +
                                 token + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(bare.starts_with("HTTP/1.1 200")) << bare;
    auto bare_log = *sd().requests("/v1/me/sign-out-everywhere");
    ASSERT_EQ(bare_log.size(), 1u);
    // Host, Authorization and Connection: the log must not add a Content-Length that the client
    // never sent.
    EXPECT_EQ(bare_log[0]["headers"].size(), 3u) << bare_log[0]["headers"];
}

TEST_F(StandinControl, RequestsSharingAConnectionAreLoggedApart) {
    // Two requests sent at once on one kept-alive connection: the second is read from what the
    // first left buffered.
    std::string body = R"({"deviceName":"d","email":"ab@example.com"})";
    // Only the second request asks to close. The first leaves the connection open for its
    // successor, and the close after the second reply ends the read in raw_exchange.
    std::string both =
        "GET /v1/health HTTP/1.1\r\nHost: a\r\nX-First: 1\r\n\r\n"
        "POST /v1/auth/email/start HTTP/1.1\r\nHost: a\r\nX-Second: 2\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    auto reply = raw_exchange(sd().port(), both);
    EXPECT_EQ(reply.find("HTTP/1.1 200"), 0u) << reply;
    // The first status line starts at position 0, so searching from 10 can only find the second
    // one.
    EXPECT_NE(reply.find("HTTP/1.1 200", 10), std::string::npos) << reply;
    auto log = *sd().requests();
    ASSERT_EQ(log.size(), 2u);
    // Whole-list equality shows that nothing from the second request slipped into the first entry.
    EXPECT_EQ(log[0]["headers"], json::array({{"Host", "a"}, {"X-First", "1"}}));
    EXPECT_EQ(log[1]["headers"][1], json::array({"X-Second", "2"}));
    EXPECT_EQ(log[1]["status"], 200);
    // A code exists for the address only if the second body was read whole and parsed.
    EXPECT_TRUE(sd().latest_code("ab@example.com"));
}

TEST_F(StandinControl, InjectedErrorsAndMalformedBodies) {
    auto token = password_account("sam@example.com");

    // Without a count an injection serves one request and is then used up, as the repeated call
    // below shows.
    control("POST", "/_standin/inject",
            json{{"path", "/v1/me"}, {"status", 503}, {"code", "provider_unavailable"}, {"message", "busy"}});
    auto first = call("GET", "/v1/me", std::nullopt, token);
    EXPECT_EQ(first.status, 503);
    auto err = first.json();
    EXPECT_EQ(err["error"]["code"], "provider_unavailable");
    EXPECT_EQ(err["error"]["message"], "busy");
    EXPECT_TRUE(err["error"]["requestId"].is_string());
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).status, 200) << "one injection, one request";

    // Every code the client knows can be injected, as can an error without a code.
    for (const char* code : {"forbidden", "unauthorized", "rate_limited", "limit_reached", "account_blocked",
                             "email_not_verified", "insufficient_credits", "idempotency_conflict",
                             "quality_unavailable", "validation", "conflict", "internal"}) {
        // The lower-case method matches a GET, and the path matches although the request carries a
        // query string. Each round uses up its own injection, so the codes cannot mix.
        control("POST", "/_standin/inject",
                json{{"method", "get"}, {"path", "/v1/usage"}, {"status", 418}, {"code", code}});
        auto r = call("GET", "/v1/usage?limit=5", std::nullopt, token);
        EXPECT_EQ(r.status, 418) << code;
        EXPECT_EQ(r.json()["error"]["code"], code);
    }
    control("POST", "/_standin/inject", json{{"path", "/v1/usage"}, {"status", 500}});
    // The error object is still there, only without its code key; a client has to cope with that.
    EXPECT_FALSE(call("GET", "/v1/usage", std::nullopt, token).json()["error"].contains("code"));

    // A body that is not JSON at all, a 204, and any JSON reply.
    control("POST", "/_standin/inject",
            json{{"path", "/v1/wallet"}, {"status", 502}, {"body", "<html>Bad gateway</html>"}, {"count", 2}});
    for (int i = 0; i < 2; ++i) {
        auto r = call("GET", "/v1/wallet", std::nullopt, token);
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.body, "<html>Bad gateway</html>");
        EXPECT_TRUE(r.header("Content-Type").starts_with("text/html"));
    }
    EXPECT_EQ(call("GET", "/v1/wallet", std::nullopt, token).status, 200);
    control("POST", "/_standin/inject", json{{"path", "/v1/me/export"}, {"status", 204}});
    auto empty = call("GET", "/v1/me/export", std::nullopt, token);
    EXPECT_EQ(empty.status, 204);
    EXPECT_TRUE(empty.body.empty());
    // "json" replaces the entire reply, so even an answer the service would not give, such as an
    // empty jobId, can be produced.
    control("POST", "/_standin/inject",
            json{{"path", "/v1/ai/echo"}, {"status", 202}, {"json", {{"jobId", ""}, {"status", "queued"}}}});
    EXPECT_EQ(call("POST", "/v1/ai/echo", json{{"credits", 1}}, token).json(),
              (json{{"jobId", ""}, {"status", "queued"}}));

    // A prefix reaches the job polls; injections are listed and can be cleared.
    control("POST", "/_standin/inject", json{{"path", "/v1/jobs/*"}, {"status", 503}, {"count", 5}});
    EXPECT_EQ(call("GET", "/v1/jobs/job_1", std::nullopt, token).status, 503);
    // One of the five was spent by the poll just above, so four are left.
    EXPECT_EQ(control("GET", "/_standin/inject")["injections"][0]["count"], 4);
    control("DELETE", "/_standin/inject");
    // With the injection cleared the real answer returns: there is no such job.
    EXPECT_EQ(call("GET", "/v1/jobs/job_1", std::nullopt, token).status, 404);

    auto log = *sd().requests("/v1/me/export");
    EXPECT_EQ(log.back()["injected"], true);
    // Control paths cannot be the target of an injection, so they stay usable whatever has been
    // injected.
    EXPECT_EQ(call("POST", "/_standin/inject", json{{"path", "/_standin/reset"}}).status, 400);
}

TEST_F(StandinControl, PassThroughLosesTheReplyButNotTheCharge) {
    auto token = password_account("tom@example.com");
    // With passThrough the service does the work first and only then is its reply swapped for the
    // 500, as when a connection breaks after the server has acted.
    control("POST", "/_standin/inject",
            json{{"path", "/v1/ai/echo"}, {"status", 500}, {"code", "internal"}, {"passThrough", true}});
    // Both sends carry this same key, which is how the service recognises the second as a repeat.
    std::vector<std::pair<std::string, std::string>> key = {{"Idempotency-Key", "qb-lost"}};
    json body = {{"credits", 4}};
    EXPECT_EQ(call("POST", "/v1/ai/echo", body, token, key).status, 500);
    EXPECT_EQ(wallet(token)["available"], 996) << "the job was made although its reply was lost";
    // Sending the same request again finds that job instead of charging twice.
    auto again = call("POST", "/v1/ai/echo", body, token, key);
    // A repeat answers 200, where a new job answers 202. The balance stays at 1000 - 4 = 996
    // instead of falling to 992.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["jobId"], "job_1");
    EXPECT_EQ(wallet(token)["available"], 996);
}

TEST_F(StandinControl, ADelayOnlyInjectionHoldsOneRequestAndKeepsItsRealAnswer) {
    auto token = password_account("vic@example.com");
    // delayOnly holds the request for 1500 ms but leaves the answer alone. The hold must be longer
    // than the quick call takes, or the order checked below would not be certain.
    control("POST", "/_standin/inject",
            json{{"path", "/v1/me"}, {"method", "GET"}, {"delayMs", 1500}, {"delayOnly", true}});
    // Guards order, which both threads append to.
    std::mutex mu;
    std::vector<std::string> order;
    std::thread slow([&] {
        auto r = call("GET", "/v1/me", std::nullopt, token);
        std::lock_guard g(mu);
        order.push_back(r.status == 200 && r.json()["user"]["email"] == "vic@example.com" ? "held, real answer"
                                                                                          : "held, wrong answer");
    });
    // The held request does not hold the service: a request sent after it is answered first.
    // The injection is used up once the held request has arrived.
    while (!control("GET", "/_standin/inject")["injections"].empty()) std::this_thread::yield();
    auto quick = call("GET", "/v1/wallet", std::nullopt, token);
    {
        // The inner block frees the lock before the join. If it were still held, the slow thread
        // would wait for it while this thread waited for the slow one.
        std::lock_guard g(mu);
        order.push_back(quick.status == 200 ? "other" : "other failed");
    }
    // After the join no other thread touches order, so it can be read without the lock.
    slow.join();
    EXPECT_EQ(order, (std::vector<std::string>{"other", "held, real answer"}));
    EXPECT_EQ(call("POST", "/_standin/inject", json{{"path", "/v1/me"}, {"delayMs", 60001}}).status, 400);
}

TEST_F(StandinControl, ResetForgetsEverythingAndUnknownPathsAnswerJson) {
    auto token = password_account("uma@example.com");
    // Gives the reset a scripted outcome to forget, besides the account, its token and the log.
    control("POST", "/_standin/jobs/script", json{{"outcomes", {"failed"}}});
    control("POST", "/_standin/reset");
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).status, 401);
    EXPECT_TRUE(control("GET", "/_standin/accounts")["accounts"].empty());
    EXPECT_TRUE(control("GET", "/_standin/jobs")["scripted"].empty());
    auto log = *sd().requests();
    // The requests that created the account are gone, and neither the reset nor the control reads
    // are logged.
    ASSERT_EQ(log.size(), 1u) << "only the call made after the reset";
    EXPECT_EQ(log[0]["path"], "/v1/me");

    auto missing = call("GET", "/v1/nothing/here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"]["code"], "not_found");
    // A known path with the wrong method gives 405, an unknown path 404. A doubled slash is not
    // folded into one, so /v1//me counts as unknown.
    EXPECT_EQ(call("PUT", "/v1/me", json::object()).status, 405);
    EXPECT_EQ(call("GET", "/v1//me").status, 404);
    auto broken = call("POST", "/v1/auth/login", std::nullopt, "", {});
    EXPECT_EQ(broken.status, 400);
    // Goes round call, which takes a json value and so could not send text that is not JSON.
    auto r = sd().request("POST", "/v1/auth/login", std::string("{not json"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->json()["error"]["message"], "The request body is not valid JSON.");
}

}  // namespace
}  // namespace qb::test
