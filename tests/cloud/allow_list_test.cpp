// The page's pass-through admits exactly the account paths of its table, and nothing that a
// server could read as another path.
#include "cloud/cloud.hpp"

#include <cctype>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qb::cloud {
namespace {

// One request and the answer it must get, consumed by check. The views refer to string literals,
// which live as long as the program, so the tables copy no text. A view made from a plain literal
// ends at its first NUL, so a case containing one must give its length.
struct Case {
    std::string_view method;
    std::string_view path;
    // Empty: allowed, sent as the upper-cased method with the path unchanged.
    std::string_view refusal = {};
};

// Makes control bytes visible in failure messages, so that a carriage return prints as \x0d
// instead of disturbing the output. It is used for messages alone; the comparisons in check work
// on the raw bytes.
std::string show(std::string_view text) {
    std::string out;
    // The loop variable must be unsigned: where char is signed, a byte such as 0xc3 would be
    // negative, pass the test for less than 0x20 and be escaped. As written, bytes from 0x80
    // upwards go through unchanged.
    for (unsigned char c : text) out += c < 0x20 || c == 0x7f ? fmt::format("\\x{:02x}", c) : std::string(1, static_cast<char>(c));
    return out;
}

// Runs one case through check_cloud_request. The ASSERT macros return from this function alone, so
// a failing case ends here and the caller's loop still tries the remaining ones. They also keep
// the later lines from reading a value or an error that the result does not hold.
void check(const Case& c) {
    auto result = check_cloud_request(c.method, c.path);
    if (c.refusal.empty()) {
        ASSERT_TRUE(result) << c.method << " " << show(c.path) << ": " << result.error().display();
        std::string upper(c.method);
        // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char before the call.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(result->method, upper);
        // The path must come back exactly as given, query and percent escapes included: /v1/%6De
        // matches the entry /v1/me, because %6D is m, yet it is still sent as /v1/%6De.
        EXPECT_EQ(result->path, c.path);
    } else {
        ASSERT_FALSE(result) << c.method << " " << show(c.path);
        EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
        // The whole text is compared. It carries the upper-cased method and the path without its
        // query, so post /v1/me reads POST /v1/me, and /v1/usage?x=.. is reported as /v1/usage.
        EXPECT_EQ(result.error().display(), c.refusal) << show(c.path);
    }
}

TEST(AllowList, EveryEntryAndItsNeighbours) {
    // The first block lists the admitted method and path pairs; an entry holds for its method
    // alone, so GET /v1/me passes while POST /v1/me does not. The refused neighbours differ by one
    // thing each, such as a trailing slash, one segment too many or too few, or other letter case.
    // The method with \xc3\x89 must keep these bytes, since upper-casing covers ASCII letters
    // alone, and an empty path leaves the message ending in a space.
    const Case cases[] = {
        {"GET", "/v1/me"},
        {"PATCH", "/v1/me"},
        {"DELETE", "/v1/me"},
        {"GET", "/v1/me/sessions"},
        {"DELETE", "/v1/me/sessions/s1"},
        {"GET", "/v1/me/export"},
        {"POST", "/v1/auth/verify-email"},
        {"POST", "/v1/auth/resend-verification"},
        {"POST", "/v1/auth/request-reset"},
        {"POST", "/v1/auth/reset"},
        {"GET", "/v1/wallet"},
        {"GET", "/v1/wallet/ledger"},
        {"GET", "/v1/usage"},
        {"GET", "/v1/usage/productions"},
        {"GET", "/v1/pricing/public"},
        {"POST", "/v1/estimate"},
        {"GET", "/v1/ai/voices"},
        {"GET", "/v1/health"},
        {"POST", "/v1/me/delete-code"},
        {"POST", "/v1/me/sign-out-everywhere"},
        // Methods are upper-cased (ASCII letters only) before the test, and sent so.
        {"get", "/v1/me"},
        {"Patch", "/v1/me"},
        {"GET", "/v1/wallet/ledger?cursor=abc&limit=50"},
        {"GET", "/v1/usage?productionId=p-1&limit=20"},
        {"GET", "/v1/me?"},
        // Ids with ordinary characters, also percent-encoded ones that stay inside the segment.
        {"DELETE", "/v1/me/sessions/0b9c-41f2_x.y~z"},
        {"DELETE", "/v1/me/sessions/s%401"},
        {"GET", "/v1/%6De"},
        // The Part's refusals.
        {"DELETE", "/v1/me/sessions/s1/x", "Request not allowed: DELETE /v1/me/sessions/s1/x"},
        {"DELETE", "/v1/me/sessions", "Request not allowed: DELETE /v1/me/sessions"},
        {"GET", "/v1/me/", "Request not allowed: GET /v1/me/"},
        {"GET", "/v1/usage?x=..", "Request not allowed: GET /v1/usage"},
        {"POST", "/v1/me", "Request not allowed: POST /v1/me"},
        {"post", "/v1/me", "Request not allowed: POST /v1/me"},
        {"GET", "/v1/jobs/j1", "Request not allowed: GET /v1/jobs/j1"},
        {"POST", "/v1/ai/llm", "Request not allowed: POST /v1/ai/llm"},
        {"POST", "/v1/auth/login", "Request not allowed: POST /v1/auth/login"},
        {"POST", "/v1/auth/refresh", "Request not allowed: POST /v1/auth/refresh"},
        {"GET", "/v1/ME", "Request not allowed: GET /v1/ME"},
        {"GET", "/v1/me/sessions/s1", "Request not allowed: GET /v1/me/sessions/s1"},
        {"G\xc3\x89T", "/v1/me", "Request not allowed: G\xc3\x89T /v1/me"},
        {"GET", "v1/me", "Request not allowed: GET v1/me"},
        {"GET", "", "Request not allowed: GET "},
        {"GET", "https://evil.example/v1/me", "Request not allowed: GET https://evil.example/v1/me"},
        {"GET", "//evil.example/v1/me", "Request not allowed: GET //evil.example/v1/me"},
    };
    for (const auto& c : cases) check(c);
}

TEST(AllowList, EncodedAndDisguisedPathsAreRefused) {
    // Each path here resembles an admitted one but could be read differently after decoding or
    // normalising. %252e decodes to %2e and, decoded again, to a dot, so a remaining percent sign
    // is refused as well. The case with the NUL gives explicit lengths: 9 is 6 for /v1/me, 1 for
    // the NUL and 2 for /x, and 34 is the 25 characters of "Request not allowed: GET " plus those
    // 9. Where the bad character sits in the query, the message shows the path alone.
    const Case cases[] = {
        // Dot segments, plain and encoded in every case.
        {"GET", "/v1/me/../jobs/j1", "Request not allowed: GET /v1/me/../jobs/j1"},
        {"DELETE", "/v1/me/sessions/..", "Request not allowed: DELETE /v1/me/sessions/.."},
        {"DELETE", "/v1/me/sessions/%2e%2e", "Request not allowed: DELETE /v1/me/sessions/%2e%2e"},
        {"DELETE", "/v1/me/sessions/%2E%2E", "Request not allowed: DELETE /v1/me/sessions/%2E%2E"},
        {"DELETE", "/v1/me/sessions/.%2e", "Request not allowed: DELETE /v1/me/sessions/.%2e"},
        {"DELETE", "/v1/me/sessions/%2e", "Request not allowed: DELETE /v1/me/sessions/%2e"},
        {"DELETE", "/v1/me/sessions/.", "Request not allowed: DELETE /v1/me/sessions/."},
        {"GET", "/v1/./me", "Request not allowed: GET /v1/./me"},
        {"GET", "/v1/me/%2e%2e/%2e%2e/v1/jobs/x", "Request not allowed: GET /v1/me/%2e%2e/%2e%2e/v1/jobs/x"},
        // Encoded slashes and backslashes would make one segment two.
        {"DELETE", "/v1/me/sessions/s1%2fx", "Request not allowed: DELETE /v1/me/sessions/s1%2fx"},
        {"DELETE", "/v1/me/sessions/%2F..%2Fjobs", "Request not allowed: DELETE /v1/me/sessions/%2F..%2Fjobs"},
        {"DELETE", "/v1/me/sessions/a%5cb", "Request not allowed: DELETE /v1/me/sessions/a%5cb"},
        {"DELETE", "/v1/me/sessions/a\\b", "Request not allowed: DELETE /v1/me/sessions/a\\b"},
        {"GET", "/v1\\me", "Request not allowed: GET /v1\\me"},
        // A second round of decoding, broken escapes, a question mark hidden in the path.
        {"DELETE", "/v1/me/sessions/%252e%252e", "Request not allowed: DELETE /v1/me/sessions/%252e%252e"},
        {"DELETE", "/v1/me/sessions/%zz", "Request not allowed: DELETE /v1/me/sessions/%zz"},
        {"DELETE", "/v1/me/sessions/%4", "Request not allowed: DELETE /v1/me/sessions/%4"},
        {"DELETE", "/v1/me/sessions/%", "Request not allowed: DELETE /v1/me/sessions/%"},
        {"DELETE", "/v1/me/sessions/a%3fb", "Request not allowed: DELETE /v1/me/sessions/a%3fb"},
        // Empty segments.
        {"GET", "/v1//me", "Request not allowed: GET /v1//me"},
        {"DELETE", "/v1/me/sessions//", "Request not allowed: DELETE /v1/me/sessions//"},
        // Control characters and white space, raw or encoded, anywhere in the request line.
        {"GET", "/v1/me\r\nX-Injected: 1", "Request not allowed: GET /v1/me\r\nX-Injected: 1"},
        {"GET", "/v1/me?x=1\r\nHost: evil", "Request not allowed: GET /v1/me"},
        {"GET", "/v1/me HTTP/1.1", "Request not allowed: GET /v1/me HTTP/1.1"},
        {"GET", "/v1/me?cursor=a b", "Request not allowed: GET /v1/me"},
        {"GET", "/v1/me\t", "Request not allowed: GET /v1/me\t"},
        {"DELETE", "/v1/me/sessions/s1%00", "Request not allowed: DELETE /v1/me/sessions/s1%00"},
        {"DELETE", "/v1/me/sessions/s1%0d%0a", "Request not allowed: DELETE /v1/me/sessions/s1%0d%0a"},
        {"DELETE", "/v1/me/sessions/s%201", "Request not allowed: DELETE /v1/me/sessions/s%201"},
        {"DELETE", "/v1/me/sessions/s%7f", "Request not allowed: DELETE /v1/me/sessions/s%7f"},
        {"GET", std::string_view("/v1/me\0/x", 9), std::string_view("Request not allowed: GET /v1/me\0/x", 34)},
        // A fragment would be cut off unseen by the HTTP layer.
        {"DELETE", "/v1/me/sessions/#/x", "Request not allowed: DELETE /v1/me/sessions/#/x"},
        {"GET", "/v1/me#", "Request not allowed: GET /v1/me#"},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace qb::cloud
