// The fal client against a fake service behind the service's own host name: the exact bodies,
// the sorting of failed replies, the one delayed retry on the fake clock, inline and downloaded
// pictures, and a key that reaches only the "Authorization" header.
#include "imagegen/fal_client.hpp"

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

constexpr std::string_view fal_key = "fal-key-0123456789";
// Only the leading bytes are real JPEG and PNG signatures; the rest is text. That suffices because
// the client hands picture bytes on without decoding them.
const std::string fal_jpeg = std::string("\xff\xd8\xff\xe0", 4) + "a small jpeg";
const std::string fal_png = std::string("\x89PNG\r\n\x1a\n", 8) + "a small png";

// Builds both the fake's inline replies and the expected request bodies, so the type given here
// must match what the client writes.
std::string fal_data_url(std::string_view type, std::string_view bytes) {
    return "data:" + std::string(type) + ";base64," + base::base64_encode(bytes);
}

class FalClient : public ::testing::Test {
protected:
    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock clock;
    FakeService fal{{.tls = true, .hosts = {"fal.run"}}};
    FakeService files{{.tls = true, .hosts = {"v3.fal.media"}}};
};

TEST_F(FalClient, TextToImageSendsTheTabledBodyWithTheKeyHeader) {
    // The reply carries the picture inline as a data URL, in line with the sync_mode of the
    // request, so no download follows.
    fal.on("POST", "/fal-ai/flux/schnell",
           FakeReply::json(json{{"images", {{{"url", fal_data_url("image/jpeg", fal_jpeg)}}}}}.dump()));
    auto picture = fal_generate_image(fal_key, "A Lighthouse at dusk", 752, 1328);
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(*picture, fal_jpeg);
    auto seen = fal.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Key " + std::string(fal_key));
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // Comparing parsed JSON ignores the order of the fields but fails on a missing, extra or
    // changed one.
    EXPECT_EQ(json::parse(seen[0].body), (json{{"prompt", "A Lighthouse at dusk"},
                                               {"image_size", {{"width", 752}, {"height", 1328}}},
                                               {"num_inference_steps", 4},
                                               {"num_images", 1},
                                               {"enable_safety_checker", true},
                                               {"output_format", "jpeg"},
                                               {"sync_mode", true}}));
}

TEST_F(FalClient, BackgroundRemovalNamesThePicturesType) {
    fal.handle("POST", "/fal-ai/birefnet/v2", [](const qb::test::SeenRequest&) {
        return FakeReply::json(json{{"image", {{"url", fal_data_url("image/png", fal_png)}}}}.dump());
    });
    // The type is chosen from the bytes: the full eight-byte PNG signature gives image/png, and
    // everything else here, a WebP header or a PNG signature cut to two bytes, gives image/jpeg.
    // The WebP text has an explicit length of 16 because its zero bytes would otherwise end the
    // string after five characters.
    const std::pair<std::string, std::string> inputs[] = {
        {fal_png, "image/png"}, {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/jpeg"}, {"\x89P", "image/jpeg"}};
    for (const auto& [bytes, type] : inputs) {
        auto cut = fal_remove_background(fal_key, bytes, "General Use (Light)");
        ASSERT_TRUE(cut) << cut.error().message;
        EXPECT_EQ(*cut, fal_png);
        // The fake keeps its requests across the loop, so back() is the one just sent.
        EXPECT_EQ(json::parse(fal.requests().back().body), (json{{"image_url", fal_data_url(type, bytes)},
                                                                 {"model", "General Use (Light)"},
                                                                 {"operating_resolution", "1024x1024"},
                                                                 {"output_format", "png"},
                                                                 {"refine_foreground", true},
                                                                 {"sync_mode", true}}));
    }
}

TEST_F(FalClient, FailedRepliesAreSortedInOrder) {
    // One scripted exchange: replies are served in turn, sends is the number of requests expected,
    // and waits holds the sleeps between them. An empty error message means that only the prefix
    // is compared.
    struct Case {
        const char* name;
        std::vector<FakeReply> replies;
        std::size_t sends;
        std::vector<milliseconds> waits;
        GenError error;
    };
    const std::string long_body(300, 'z');
    // The order of the checks shows in the overlaps. A balance text wins over the status, so a 403
    // becomes Balance rather than Access and a 500 with it is not retried. Otherwise 429 and 500
    // get one more try after 6000 ms, and the second reply decides: 500 then 503 reports 503. A
    // 404 or 418 fails at once.
    const std::vector<Case> cases = {
        {"402", {FakeReply::text("pay up", 402)}, 1, {}, {GenErrorKind::Balance, "fal: pay up"}},
        {"403 with a balance text",
         {FakeReply::text("User is locked. Reason: Exhausted balance.", 403)},
         1,
         {},
         {GenErrorKind::Balance, "fal: User is locked. Reason: Exhausted balance."}},
        {"401", {FakeReply::text("no such key", 401)}, 1, {}, {GenErrorKind::Access, "fal HTTP 401"}},
        {"403", {FakeReply::text("forbidden", 403)}, 1, {}, {GenErrorKind::Access, "fal HTTP 403"}},
        {"422 content policy, case kept",
         {FakeReply::text("Blocked by Content Policy", 422)},
         1,
         {},
         {GenErrorKind::Policy, "Blocked by Content Policy"}},
        {"flagged is no policy here",
         {FakeReply::text("image was flagged", 422)},
         1,
         {},
         {GenErrorKind::Other, "fal HTTP 422: image was flagged"}},
        {"404 at once",
         {FakeReply::text("no such endpoint", 404)},
         1,
         {},
         {GenErrorKind::Other, "fal HTTP 404: no such endpoint"}},
        {"500 twice, 6 s apart",
         {FakeReply::text("down", 500), FakeReply::text("still down", 503)},
         2,
         {milliseconds(6000)},
         {GenErrorKind::Other, "fal HTTP 503: still down"}},
        {"429 then fine",
         {FakeReply::text("slow down", 429), FakeReply::json(R"({"images":[]})")},
         2,
         {milliseconds(6000)},
         {GenErrorKind::Other, "fal: response contains no images"}},
        {"a balance 500 is not retried",
         {FakeReply::text("insufficient funds", 500)},
         1,
         {},
         {GenErrorKind::Balance, "fal: insufficient funds"}},
        {"long body cut to 200",
         {FakeReply::text(long_body, 418)},
         1,
         {},
         {GenErrorKind::Other, "fal HTTP 418: " + long_body.substr(0, 200)}},
        {"invalid JSON", {FakeReply::text("not json")}, 1, {}, {GenErrorKind::Other, ""}},
        {"nsfw first",
         {FakeReply::json(json{{"has_nsfw_concepts", {true}}, {"images", {{{"url", "x"}}}}}.dump())},
         1,
         {},
         {GenErrorKind::Policy, "fal safety filter"}},
        {"no images",
         {FakeReply::json(R"({"images":[]})")},
         1,
         {},
         {GenErrorKind::Other, "fal: response contains no images"}},
        {"url not text",
         {FakeReply::json(R"({"images":[{"url":5}]})")},
         1,
         {},
         {GenErrorKind::Other, "fal: response contains no images"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is shared by the cases, so sleeps left by an earlier one would spoil the
        // comparison of waits.
        clock.clear_sleeps();
        // A fresh fake for each case takes over the fal.run name and starts its count at zero,
        // with no leftover scripted replies.
        FakeService service{{.tls = true, .hosts = {"fal.run"}}};
        service.script("POST", "/fal-ai/flux/schnell", c.replies);
        auto result = fal_generate_image(fal_key, "x", 992, 992);
        ASSERT_FALSE(result);
        EXPECT_EQ(service.count("/fal-ai/flux/schnell"), c.sends);
        EXPECT_EQ(clock.sleeps(), c.waits);
        EXPECT_EQ(result.error().kind, c.error.kind);
        // The parser's own wording follows the dash, so the test does not pin it.
        if (c.error.message.empty())
            EXPECT_TRUE(result.error().message.starts_with("fal: invalid response – ")) << result.error().message;
        else
            EXPECT_EQ(result.error().message, c.error.message);
    }
}

// The first flag is decisive: with {false, true} the picture is still returned, whereas the table
// above has {true} refused. One image is requested, so the first flag is the one that belongs to
// it.
TEST_F(FalClient, FalseThenTrueIsNoSafetyRefusal) {
    fal.on("POST", "/fal-ai/flux/schnell",
           FakeReply::json(
               json{{"has_nsfw_concepts", {false, true}}, {"images", {{{"url", fal_data_url("image/jpeg", fal_jpeg)}}}}}
                   .dump()));
    auto picture = fal_generate_image(fal_key, "x", 992, 992);
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(*picture, fal_jpeg);
}

// fal_error_text sorts more broadly than the direct call: a 422 with "flagged" is Policy here but
// Other in the table above. It also keeps 240 characters of the body where the direct call keeps
// 200.
TEST_F(FalClient, QueueErrorsReadSensitiveAndFlaggedAsPolicy) {
    EXPECT_EQ(fal_error_text(422, "image was flagged"), (GenError{GenErrorKind::Policy, "image was flagged"}));
    EXPECT_EQ(fal_error_text(400, "Sensitive content"), (GenError{GenErrorKind::Policy, "Sensitive content"}));
    EXPECT_EQ(fal_error_text(403, "balance is low"), (GenError{GenErrorKind::Balance, "fal: balance is low"}));
    EXPECT_EQ(fal_error_text(401, ""), (GenError{GenErrorKind::Access, "fal HTTP 401"}));
    const std::string long_body(300, 'q');
    EXPECT_EQ(fal_error_text(500, long_body),
              (GenError{GenErrorKind::Other, "fal HTTP 500: " + long_body.substr(0, 240)}));
}

// Service text is copied into the error message, so a reply that repeats the key would carry it
// along. The client puts [key] in its place and leaves the rest of the text as it was.
TEST_F(FalClient, AnEchoedKeyNeverReachesTheMessage) {
    fal.on("POST", "/fal-ai/flux/schnell", FakeReply::text("balance: key " + std::string(fal_key) + " is empty", 402));
    auto result = fal_generate_image(fal_key, "x", 992, 992);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.find(fal_key), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().message, "fal: balance: key [key] is empty");
}

TEST_F(FalClient, ARefusedConnectionIsOneNetworkError) {
    http::test_seam::route_host("fal.run", 9);  // nothing listens on the discard port
    auto result = fal_generate_image(fal_key, "x", 992, 992);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GenErrorKind::Other);
    EXPECT_TRUE(result.error().message.starts_with("fal: network error – ")) << result.error().message;
    EXPECT_EQ(result.error().message.find(fal_key), std::string::npos);
    // A connection failure gets no delayed retry, unlike a 500 or 429 reply.
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FalClient, PictureAddresses) {
    // Blanks and the line break around the base64 text are dropped before decoding.
    EXPECT_EQ(*decode_data_url_image("data:image/png;base64,  " + base::base64_encode(fal_png) + " \n"), fal_png);
    EXPECT_EQ(decode_data_url_image("data:image/png," + base::base64_encode(fal_png)).error(),
              (GenError{GenErrorKind::Other, "fal: invalid image data"}));
    auto bad = decode_data_url_image("data:image/png;base64,@@@@");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("invalid image data: ")) << bad.error().message;
    // The data: prefix is matched with its case, so Data: is treated as an address and fails the
    // http(s) rule.
    EXPECT_EQ(decode_data_url_image("Data:image/png;base64," + base::base64_encode(fal_png)).error(),
              (GenError{GenErrorKind::Other, "Only http(s) addresses are allowed."}));
    EXPECT_EQ(decode_data_url_image("https://127.0.0.1/x.png").error(),
              (GenError{GenErrorKind::Other, "The address points to the local network – not allowed."}));

    files.on("GET", "/files/cut.png", FakeReply::bytes(fal_png));
    EXPECT_EQ(*decode_data_url_image(files.url("/files/cut.png")), fal_png);
    // The file host is not sent the key: the header reads as empty.
    EXPECT_EQ(files.requests().back().header("authorization"), "");
    files.on("GET", "/files/gone.png", FakeReply::text("gone", 404));
    EXPECT_EQ(decode_data_url_image(files.url("/files/gone.png")).error(),
              (GenError{GenErrorKind::Other, "fal: HTTP 404 – not found – gone"}));
}

TEST_F(FalClient, PicturesAbove150MibAreRefused) {
    // Plain http, which the guard admits for public names, keeps the body cheap to send; one
    // MiB above the limit is enough, sent in pieces so that data flows from the first moment
    // and the fake never holds a second copy of the whole body in one write.
    qb::test::FakeService big{{.hosts = {"big.fal.media"}}};
    // Once with its length announced (refused before the body is read), once streamed without.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced);
        FakeReply huge = FakeReply::bytes(std::string(fal_max_picture_bytes + (1u << 20), 'p'));
        // Without an announced length the limit can only be noticed by counting received bytes,
        // and both ways must end in the same error.
        huge.declare_length = announced;
        huge.chunk_bytes = 1u << 20;
        big.on("GET", "/files/huge.png", std::move(huge));
        auto result = decode_data_url_image(big.url("/files/huge.png"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (GenError{GenErrorKind::Other, "fal: the picture is too large"}))
            << result.error().message;
    }
}

}  // namespace
}  // namespace qb::imagegen
