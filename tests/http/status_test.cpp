/*
 * Tests how HTTP responses are turned into messages and values: the one-line status text, the
 * split into success and error, the Retry-After parser, header lookup and the user agent.
 * Responses are built with Response::from_parts, so nothing is sent. http_status_message hands a
 * good response on with its body unread, and for a bad one reads the body and builds the same text
 * that http_status_text is tested for.
 */
#include "http/http.hpp"

#include <gtest/gtest.h>

namespace qb::http {
namespace {

TEST(StatusText, ReasonsSeparatorsAndSnippets) {
    struct Case {
        int status;
        std::string body;
        const char* label;
        std::string expected;
    };
    // Text is built as label, status, reason, then an excerpt of the trimmed body. A body that
    // starts with markup after its whitespace is left out, as for 502. An empty body without a
    // known reason still leaves the dash, as for 418. Trimming covers Unicode spaces too, and each
    // invalid UTF-8 byte becomes its own replacement character.
    const Case cases[] = {
        {404, "", "Download", "Download: HTTP 404 – not found"},
        {401, "key missing", "Pexels", "Pexels: HTTP 401 – access denied – key missing"},
        {403, "", "Pexels", "Pexels: HTTP 403 – access denied"},
        {429, "  slow down \n", "Commons", "Commons: HTTP 429 – the server is temporarily rate-limiting requests – slow down"},
        {500, "boom", "X", "X: HTTP 500 – server-side error – boom"},
        {503, "maintenance", "Download", "Download: HTTP 503 – server-side error – maintenance"},
        {502, "\n  <html><body>Bad gateway</body></html>", "X", "X: HTTP 502 – server-side error"},
        // No reason: the body follows the dash directly.
        {400, "  bad query parameter  ", "Pexels", "Pexels: HTTP 400 – bad query parameter"},
        {418, "", "Tea", "Tea: HTTP 418 – "},
        {400, "\xff\xfe oops", "X", "X: HTTP 400 – \xEF\xBF\xBD\xEF\xBF\xBD oops"},
        {599, "\u00a0\u3000 wide space \u2003", "X", "X: HTTP 599 – server-side error – wide space"},
    };
    for (const auto& c : cases) EXPECT_EQ(http_status_text(c.status, c.body, c.label), c.expected) << c.status;

    // The excerpt stops at 600 characters, counted as characters, not bytes.
    std::string long_body;
    // This letter takes two bytes in UTF-8, so 600 characters are 1200 bytes; a limit on bytes
    // would stop after 300 letters.
    for (int i = 0; i < 700; ++i) long_body += "\u00e9";
    auto text = http_status_text(400, long_body, "X");
    std::string expected = "X: HTTP 400 – ";
    for (int i = 0; i < 600; ++i) expected += "\u00e9";
    EXPECT_EQ(text, expected);
}

// The body must still be readable after a success, so the check may not consume it on the way.
TEST(StatusText, SuccessPassesTheResponseThroughAndFailureReadsItsBody) {
    auto ok = http_status_message(Response::from_parts(204, {{"X-Test", "1"}}, "kept"), "L");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status(), 204);
    EXPECT_EQ(ok->header("x-test"), "1");
    EXPECT_EQ(*ok->read_all(), "kept");

    auto failed = http_status_message(Response::from_parts(404, {}, "no such photo"), "Stock");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Other);
    EXPECT_EQ(failed.error().display(), "Stock: HTTP 404 – not found – no such photo");
}

TEST(StatusText, RetryAfterSeconds) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> seconds;
    };
    // Only whole seconds are read, with optional blanks around them and a single plus sign. The
    // largest 64-bit value passes and one more gives none instead of wrapping round; the date form
    // of the header gives none as well. The last literal is split in two because a hex escape
    // would otherwise swallow the digit after it.
    const Case cases[] = {
        {"5", 5},
        {" 7 ", 7},
        {"\t4\t", 4},
        {"+3", 3},
        {"0", 0},
        {"120", 120},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"++1", std::nullopt},
        {"\x80" "1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(StatusText, HeadersOfABuiltResponseIgnoreCase) {
    auto response = Response::from_parts(200, {{"Content-Length", "4"}, {"Retry-After", "9"}}, "body");
    EXPECT_EQ(response.header("RETRY-AFTER"), "9");
    EXPECT_EQ(response.content_length(), 4u);
    EXPECT_FALSE(response.header("x-missing"));
    // Names are stored in lower case, which is visible to code that walks the header list
    // directly.
    EXPECT_EQ(response.headers().front().first, "content-length");
}

TEST(StatusText, UserAgentNamesTheProductAndTheLibrary) {
    const auto& agent = user_agent();
    // Searching backwards from position 0 can only match at the very start, so this is a
    // starts-with check. What follows the slash depends on the linked libcurl and is not compared.
    EXPECT_EQ(agent.rfind("ORVANTE/" QB_VERSION " (https://orvante.app; desktop video studio) libcurl/", 0), 0u) << agent;
    EXPECT_GT(agent.size(), std::string_view("ORVANTE/0.9.1 (https://orvante.app; desktop video studio) libcurl/").size());
}

}  // namespace
}  // namespace qb::http
