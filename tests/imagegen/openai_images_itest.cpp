// The OpenAI Images client against a fake API behind its own host name: the request body, the
// sorting of refusals in its order, the one retry after 8 s on the fake clock, the reading of
// the reply, and a key that reaches only the "Authorization" header.
#include "imagegen/openai_images.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "http/test_seam.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"

namespace qb::imagegen {
namespace {

using nlohmann::json;
using qb::test::FakeReply;
using qb::test::FakeService;
using std::chrono::milliseconds;

// One key for all the tests: it is expected whole in the request header and searched for in error
// messages, where it must not turn up.
constexpr std::string_view openai_key = "sk-test-0123456789abcdef";
// The byte 0x89 makes this invalid as UTF-8, so the picture survives a JSON reply only if it is
// Base64 on the way and is decoded back byte for byte.
const std::string openai_picture = std::string("\x89PNG\r\n\x1a\n", 8) + "the picture";

// All three fields are present in each body, as empty text where a case does not use them. The
// sorting therefore also has to cope with a code or type that is there but blank.
std::string openai_error_body(std::string_view code, std::string_view type, std::string_view message) {
    return json{{"error", {{"code", code}, {"type", type}, {"message", message}}}}.dump();
}

std::string openai_reply(std::string_view bytes) {
    // The nested braces matter: they make "data" an array holding one object, which is the shape
    // the client reads. With one pair fewer it would become an object.
    return json{{"data", {{{"b64_json", base::base64_encode(bytes)}}}}}.dump();
}

// The fake clock lets the 8 second pause pass without real waiting and records it, so the tests
// can check both that a retry waited and that the other calls did not.
class OpenAiImages : public ::testing::Test {
protected:
    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock clock;
};

TEST_F(OpenAiImages, BodiesOfTransparentAndOpaquePictures) {
    // The JSON library sorts object keys, so the dumped text is stable and can be compared whole.
    // A transparent picture asks for PNG with a "background" key and no compression; an opaque one
    // asks for JPEG at compression 92 and leaves "background" out.
    EXPECT_EQ(openai_image_body("gpt-image-1", "a fox", 1024, 1536, "high", true).dump(),
              R"({"background":"transparent","model":"gpt-image-1","moderation":"auto","n":1,"output_format":"png",)"
              R"("prompt":"a fox","quality":"high","size":"1024x1536"})");
    EXPECT_EQ(openai_image_body("gpt-image-2", "a fox", 1536, 1024, "low", false).dump(),
              R"({"model":"gpt-image-2","moderation":"auto","n":1,"output_compression":92,"output_format":"jpeg",)"
              R"("prompt":"a fox","quality":"low","size":"1536x1024"})");
}

TEST_F(OpenAiImages, OnePictureThroughTheGenerationsEndpoint) {
    FakeService api{{.tls = true, .hosts = {"api.openai.com"}}};
    api.on("POST", "/v1/images/generations", FakeReply::json(openai_reply(openai_picture)));
    auto bytes = openai_image_request(openai_key, "gpt-image-1", "a fox", 1024, 1024, "medium", true);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, openai_picture);
    auto seen = api.requests();
    // Exactly one request must have arrived; this also guards the indexing below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer " + std::string(openai_key));
    // The expected body comes from the same builder the test above pins down as text, so this
    // checks only that the client sends it unaltered.
    EXPECT_EQ(json::parse(seen[0].body), openai_image_body("gpt-image-1", "a fox", 1024, 1024, "medium", true));
}

TEST_F(OpenAiImages, RefusalsAreSortedInOrder) {
    // `sends` and `waits` describe the traffic and `error` the final result. When `arrives` is
    // set, the error is not looked at.
    struct Case {
        const char* name;
        std::vector<FakeReply> replies;
        std::size_t sends;
        std::vector<milliseconds> waits;
        GenError error;
        bool arrives = false;  // the picture arrives in the end
    };
    const std::string long_message(300, 'm');
    // The rows fix which sign wins when several could apply. An invalid_api_key code makes a 400
    // an Access error, and a 429 that speaks of quota is a Balance error with no retry, while a
    // plain 429 or a 500 is sent once more after 8 s. The 429 row scripts one reply for two sends,
    // so the last scripted reply repeats. An error message that is not text falls back to the raw
    // body, and an empty expected message means that only a prefix is checked.
    const std::vector<Case> cases = {
        {"401",
         {FakeReply::json(openai_error_body("", "invalid_request_error", "Incorrect API key"), 401)},
         1,
         {},
         {GenErrorKind::Access, "OpenAI HTTP 401"}},
        {"invalid_api_key on a 400",
         {FakeReply::json(openai_error_body("invalid_api_key", "", "bad key"), 400)},
         1,
         {},
         {GenErrorKind::Access, "OpenAI HTTP 400"}},
        {"403 organization",
         {FakeReply::json(openai_error_body("", "", "Your organization must be verified"), 403)},
         1,
         {},
         {GenErrorKind::Access,
          "OpenAI: the organization must be verified to generate images – Your organization must be verified"}},
        {"429 quota at once",
         {FakeReply::json(openai_error_body("", "", "You exceeded your current quota"), 429)},
         1,
         {},
         {GenErrorKind::Balance, "OpenAI: You exceeded your current quota"}},
        {"402", {FakeReply::text("payment required", 402)}, 1, {}, {GenErrorKind::Balance, "OpenAI: payment required"}},
        {"billing code",
         {FakeReply::json(openai_error_body("billing_hard_limit_reached", "", "limit"), 400)},
         1,
         {},
         {GenErrorKind::Balance, "OpenAI: limit"}},
        {"safety",
         {FakeReply::json(openai_error_body("moderation_blocked", "", "Rejected by the safety system"), 400)},
         1,
         {},
         {GenErrorKind::Policy, "Rejected by the safety system"}},
        {"background unsupported",
         {FakeReply::json(openai_error_body("", "", "Transparent background is not supported for this model."), 400)},
         1,
         {},
         {GenErrorKind::Invalid, "Transparent background is not supported for this model."}},
        {"429 twice, 8 s apart",
         {FakeReply::json(openai_error_body("", "", "Rate limit reached"), 429)},
         2,
         {milliseconds(8000)},
         {GenErrorKind::Other, "OpenAI HTTP 429: Rate limit reached"}},
        {"500 then a picture",
         {FakeReply::text("oops", 500), FakeReply::json(openai_reply(openai_picture))},
         2,
         {milliseconds(8000)},
         {},
         true},
        {"404 at once",
         {FakeReply::text("nothing here", 404)},
         1,
         {},
         {GenErrorKind::Other, "OpenAI HTTP 404: nothing here"}},
        {"not JSON, cut to 220",
         {FakeReply::text(long_message, 418)},
         1,
         {},
         {GenErrorKind::Other, "OpenAI HTTP 418: " + long_message.substr(0, 220)}},
        {"message not text",
         {FakeReply::json(R"({"error":{"message":5}})", 409)},
         1,
         {},
         {GenErrorKind::Other, R"(OpenAI HTTP 409: {"error":{"message":5}})"}},
        {"empty data",
         {FakeReply::json(R"({"data":[]})")},
         1,
         {},
         {GenErrorKind::Other, "OpenAI: response contains no image"}},
        {"b64 not text",
         {FakeReply::json(R"({"data":[{"b64_json":7}]})")},
         1,
         {},
         {GenErrorKind::Other, "OpenAI: response contains no image"}},
        {"bad Base64",
         {FakeReply::json(R"({"data":[{"b64_json":"@@@@"}]})")},
         1,
         {},
         {GenErrorKind::Other, "invalid image data: Invalid Base64 text."}},
        {"2xx not JSON", {FakeReply::text("<html>")}, 1, {}, {GenErrorKind::Other, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock lives as long as the whole test, so the pauses of an earlier row would
        // otherwise count against this one.
        clock.clear_sleeps();
        // A new service for each row starts its request count at zero and holds only that row's
        // replies.
        FakeService api{{.tls = true, .hosts = {"api.openai.com"}}};
        api.script("POST", "/v1/images/generations", c.replies);
        auto result = openai_image_request(openai_key, "gpt-image-1", "a fox", 1024, 1024, "low", false);
        EXPECT_EQ(api.count("/v1/images/generations"), c.sends);
        // The whole list is compared, so a missing pause, an extra one and one of the wrong length
        // all fail.
        EXPECT_EQ(clock.sleeps(), c.waits);
        if (c.arrives) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, openai_picture);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.error.kind);
        // The rest of this message is the JSON parser's own wording, so only the part before it is
        // fixed.
        if (c.error.message.empty())
            EXPECT_TRUE(result.error().message.starts_with("OpenAI: invalid response – ")) << result.error().message;
        else
            EXPECT_EQ(result.error().message, c.error.message);
    }
}

TEST_F(OpenAiImages, TheKeyStaysInTheHeader) {
    FakeService api{{.tls = true, .hosts = {"api.openai.com"}}};
    // The service repeats the key in its own error text, which would normally be passed on in the
    // message. The client has to remove it before the error reaches a caller or a log.
    api.on("POST", "/v1/images/generations",
           FakeReply::json(openai_error_body("", "", "Incorrect API key provided: " + std::string(openai_key)), 400));
    auto result = openai_image_request(openai_key, "gpt-image-1", "a fox", 1024, 1024, "low", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.find(openai_key), std::string::npos) << result.error().message;
    // This sends the host name to a dead port although the fake is still running, so the second
    // call fails while connecting. That error is built on another path than a refusal and must not
    // carry the key either.
    http::test_seam::route_host("api.openai.com", 9);  // nothing listens on the discard port
    auto offline = openai_image_request(openai_key, "gpt-image-1", "a fox", 1024, 1024, "low", false);
    ASSERT_FALSE(offline);
    EXPECT_TRUE(offline.error().message.starts_with("OpenAI: network error – ")) << offline.error().message;
    EXPECT_EQ(offline.error().message.find(openai_key), std::string::npos);
}

}  // namespace
}  // namespace qb::imagegen
