// The queued image-to-video client against a fake queue behind the service's own host name and
// a fake file host: polling to COMPLETED, the time limit with its cancel PUT, refused queue and
// clip addresses, and the size limits of the clip, all on a virtual clock.
#include "imagegen/fal_queue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/test_clock.hpp"
#include "imagegen/video_models.hpp"
#include "support/fake_service.hpp"

namespace qb::imagegen {
namespace {

using nlohmann::json;
using qb::test::FakeReply;
using qb::test::FakeService;
using std::chrono::milliseconds;

constexpr std::string_view queue_key = "fal-queue-key-42";
// The eight bytes of the PNG signature followed by plain text, so it looks like a PNG by its first
// bytes but cannot be decoded as one.
const std::string queue_still = std::string("\x89PNG\r\n\x1a\n", 8) + "tiny still";
// Exactly 1000 bytes, a length the client accepts; ClipSizeLimits shows that 999 bytes are refused
// as an empty clip.
const std::string queue_clip = std::string(1000, 'v');

// The queue and the clip's storage are separate fakes with separate host names, so a test can tell
// from each request log which host was contacted. The seam is declared before the fakes and
// therefore outlives them.
class FalQueueClient : public ::testing::Test {
protected:
    qb::test::CleanHttpSeam seam;
    cloud::test::TestClock clock;
    FakeService queue{{.tls = true, .hosts = {"queue.fal.run"}}};
    FakeService files{{.tls = true, .hosts = {"v3.fal.media"}}};

    // An omitted base becomes the queue's address with two trailing slashes, so each run here also
    // exercises their removal. Sleeps go through the clock member, which records them for the
    // tests to read.
    FalQueueConfig config(milliseconds limit = milliseconds(240'000), std::string base = {}) {
        FalQueueConfig c;
        c.base_url = base.empty() ? queue.url("//") : std::move(base);
        c.poll_interval = milliseconds(3'000);
        c.time_limit = limit;
        c.clock = std::make_shared<cloud::CloudClock>(clock.clock());
        return c;
    }

    // The submission reply naming the job's three addresses on the queue.
    void accept(std::string_view endpoint, std::optional<std::string> status_url = {},
                std::optional<std::string> cancel_url = {}) {
        // Only the status and cancel addresses can be replaced by a caller, to point them at a
        // foreign host; the result address stays on the queue.
        json reply{{"status_url", status_url.value_or(queue.url("/req/1/status"))},
                   {"response_url", queue.url("/req/1")},
                   {"cancel_url", cancel_url.value_or(queue.url("/req/1/cancel"))}};
        queue.on("POST", "/" + std::string(endpoint), FakeReply::json(reply.dump()));
    }

    // Makes the first poll end the wait, so that the clip's address is what the test varies. The
    // submission route is not set here: accept must have been called as well.
    void result_with_clip(std::string clip_url) {
        queue.on("GET", "/req/1/status", FakeReply::json(R"({"status":"COMPLETED"})"));
        queue.on("GET", "/req/1", FakeReply::json(json{{"video", {{"url", std::move(clip_url)}}}}.dump()));
    }

    // Duration 5 and seed 123 are fixed here and are looked for again in the body of the
    // submission. An empty cancelled function stands for a user who never cancels.
    GenResult<std::string> run(const FalQueueConfig& c, VideoModelKind kind = VideoModelKind::minimax,
                               std::function<bool()> cancelled = {}) {
        return fal_queue_image_to_video(c, queue_key, queue_still, "slow push-in", 5, video_model_record(kind, 1), 123,
                                        cancelled);
    }

    std::size_t cancels() const { return queue.count("/req/1/cancel"); }
};

TEST_F(FalQueueClient, PollsUntilCompletedAndDownloadsWithoutTheKey) {
    const auto endpoint = video_model_endpoint(VideoModelKind::seedance);
    accept(endpoint);
    // One reply per poll, in this order. A 404 and a body that is not JSON do not end the job: the
    // client waits another interval and asks again, even though the 404 carries a readable status.
    queue.script("GET", "/req/1/status",
                 {FakeReply::json(R"({"status":"IN_QUEUE"})", 404), FakeReply::text("not json"),
                  FakeReply::json(R"({"status":"IN_PROGRESS"})"), FakeReply::json(R"({"status":"COMPLETED"})")});
    queue.on("GET", "/req/1", FakeReply::json(json{{"video", {{"url", files.url("/out/clip.mp4")}}}}.dump()));
    files.on("GET", "/out/clip.mp4", FakeReply::bytes(queue_clip));

    auto clip = run(config(), VideoModelKind::seedance);
    ASSERT_TRUE(clip) << clip.error().message;
    EXPECT_EQ(*clip, queue_clip);

    auto seen = queue.requests();
    // One POST, four status polls and one fetch of the result. The clip itself is fetched from the
    // other host and is not in this log.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/" + std::string(endpoint));  // the base's trailing slashes dropped
    auto body = json::parse(seen[0].body);
    EXPECT_EQ(body["image_url"], still_data_url(queue_still));
    // The duration goes in as the integer 5 and must leave as a string for this model, while the
    // seed stays a number.
    EXPECT_EQ(body["duration"], "5");
    EXPECT_EQ(body["seed"], 123);
    for (const auto& request : seen) EXPECT_EQ(request.header("authorization"), "Key " + std::string(queue_key));
    // The clip lies on a host other than the queue's, so the key must not travel with the
    // download.
    EXPECT_EQ(files.requests().at(0).header("authorization"), "");
    EXPECT_EQ(cancels(), 0u);
    // The first poll comes one interval after the submission, then one per interval.
    EXPECT_EQ(clock.sleeps().size(), 4u);
    EXPECT_EQ(clock.sleeps().front(), milliseconds(3'000));
}

TEST_F(FalQueueClient, NeverCompletingEndsWithTheCancelPut) {
    accept(video_model_endpoint(VideoModelKind::minimax));
    queue.on("GET", "/req/1/status", FakeReply::json(R"({"status":"IN_QUEUE"})"));
    queue.on("PUT", "/req/1/cancel", FakeReply::json("{}"));
    auto clip = run(config(milliseconds(3'000)));
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error(),
              (GenError{GenErrorKind::Other, "fal: clip not ready within 3 s (still queued or running)"}));
    EXPECT_EQ(cancels(), 1u);
    // The limit is checked after the sleep and before the poll: at 3 s the limit is reached, so
    // the status is never asked for.
    EXPECT_EQ(queue.count("/req/1/status"), 0u);  // the one interval used the whole limit

    // 60 s at 3 s: one poll per interval but the last, then the same ending.
    auto slow = run(config(milliseconds(60'000)));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message, "fal: clip not ready within 60 s (still queued or running)");
    // Polls fall at 3, 6 and so on up to 57 s, which makes 19; the sleep that ends at 60 s meets
    // the limit instead. The count runs over the whole test, and the first run added nothing to
    // it.
    EXPECT_EQ(queue.count("/req/1/status"), 19u);
    EXPECT_EQ(cancels(), 2u);
}

TEST_F(FalQueueClient, UserCancelSendsThePutOnlyToTheQueuesOrigin) {
    queue.on("GET", "/req/1/status", FakeReply::json(R"({"status":"IN_QUEUE"})"));
    queue.on("PUT", "/req/1/cancel", FakeReply::json("{}"));
    auto endpoint = video_model_endpoint(VideoModelKind::minimax);
    accept(endpoint);
    // The flag is set from the start, yet the job is still submitted: the cancel address is known
    // only from the submission's reply.
    auto clip = run(config(), VideoModelKind::minimax, [] { return true; });
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error(), (GenError{GenErrorKind::Other, "cancelled"}));
    EXPECT_EQ(cancels(), 1u);

    // Registering the route again replaces its reply. The job's cancel address now lies on the
    // file host, so the run must end without sending any PUT, and the count below stays at the 1
    // of the first run.
    accept(endpoint, std::nullopt, files.url("/req/1/cancel"));
    EXPECT_FALSE(run(config(), VideoModelKind::minimax, [] { return true; }));
    EXPECT_EQ(cancels(), 1u);
    EXPECT_EQ(files.requests().size(), 0u);
}

TEST_F(FalQueueClient, RefusedQueueAddresses) {
    auto endpoint = "/" + std::string(video_model_endpoint(VideoModelKind::minimax));
    // A foreign host, the right host with another port, a missing result address, and a reply that
    // is not an object. The second case shows that a matching host name is not enough: the port
    // counts too.
    const std::pair<json, std::string> cases[] = {
        {json{{"status_url", files.url("/req/1/status")}, {"response_url", queue.url("/req/1")}},
         "fal: unexpected queue URL"},
        {json{{"status_url", "https://queue.fal.run:8443/req/1/status"}, {"response_url", queue.url("/req/1")}},
         "fal: unexpected queue URL"},
        {json{{"status_url", queue.url("/req/1/status")}}, "fal: the queue returned no status URL"},
        {json::array(), "fal: the queue returned no status URL"},
    };
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(reply.dump());
        queue.on("POST", endpoint, FakeReply::json(reply.dump()));
        auto clip = run(config());
        ASSERT_FALSE(clip);
        EXPECT_EQ(clip.error(), (GenError{GenErrorKind::Other, message}));
    }
    // Checked over all cases together: the addresses are judged before the first poll, so a
    // refused one never receives a request.
    EXPECT_EQ(queue.count("/req/1/status"), 0u);
    EXPECT_EQ(files.requests().size(), 0u);
}

TEST_F(FalQueueClient, StatusAndResultFailures) {
    accept(video_model_endpoint(VideoModelKind::minimax));
    queue.on("GET", "/req/1/status", FakeReply::json(R"({"status":"FAILED"})"));
    // A status word the client does not know ends the job at once, unlike an unreadable reply,
    // which is polled again.
    EXPECT_EQ(run(config()).error(), (GenError{GenErrorKind::Other, "fal: unknown status FAILED"}));

    queue.on("GET", "/req/1/status", FakeReply::json("{}", 401));
    EXPECT_EQ(run(config()).error().kind, GenErrorKind::Access);
    // Neither the unknown status nor the 401 leads to a cancel PUT.
    EXPECT_EQ(cancels(), 0u);

    queue.on("GET", "/req/1/status", FakeReply::json(R"({"status":"COMPLETED"})"));
    queue.on("GET", "/req/1", FakeReply::json(R"({"detail":"blocked by the content policy"})"));
    EXPECT_EQ(run(config()).error().kind, GenErrorKind::Policy);
    queue.on("GET", "/req/1", FakeReply::json(R"({"nothing":1})"));
    // The 422 is part of the client's own message; the fake sets no such status. The text ends
    // with a space, which the comparison includes.
    EXPECT_EQ(run(config()).error(), (GenError{GenErrorKind::Other, "fal HTTP 422: result without video "}));
}

TEST_F(FalQueueClient, ClipAddressesGoThroughTheAddressGuard) {
    accept(video_model_endpoint(VideoModelKind::minimax));
    // A loopback address is refused even though the fake behind it would answer.
    files.on("GET", "/out/clip.mp4", FakeReply::bytes(queue_clip));
    result_with_clip(files.local_url("/out/clip.mp4"));
    auto clip = run(config());
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().kind, GenErrorKind::Other);
    // An empty log tells a refusal from a failed download: the address was rejected before any
    // request went out.
    EXPECT_EQ(files.requests().size(), 0u);
}

TEST_F(FalQueueClient, ClipSizeLimits) {
    accept(video_model_endpoint(VideoModelKind::minimax));
    result_with_clip(files.url("/out/clip.mp4"));
    files.on("GET", "/out/clip.mp4", FakeReply::bytes(std::string(999, 'v')));
    EXPECT_EQ(run(config()).error(), (GenError{GenErrorKind::Other, "fal: empty clip"}));

    // The body is also far below 1000 bytes, so this message shows that the HTTP status is judged
    // before the size.
    files.on("GET", "/out/clip.mp4", FakeReply::text("gone", 404));
    EXPECT_EQ(run(config()).error(), (GenError{GenErrorKind::Other, "fal: clip download HTTP 404"}));

    // A declared length of 151 MiB is refused before the body is read: the fake announces it and
    // then sends nothing, so the refusal cannot come from reading.
    FakeService big{{.hosts = {"big.fal.media"}}};
    // 151 shifted by 20 bits is 158,334,976 bytes. The test shows that this length is over the
    // limit, not where the limit lies.
    FakeReply huge = FakeReply::bytes(std::string(151u << 20, 'v'));
    huge.stall_after = 0;
    big.on("GET", "/huge.mp4", std::move(huge));
    result_with_clip(big.url("/huge.mp4"));
    EXPECT_EQ(run(config()).error(), (GenError{GenErrorKind::Other, "fal: clip is too large"}));
}

}  // namespace
}  // namespace qb::imagegen
