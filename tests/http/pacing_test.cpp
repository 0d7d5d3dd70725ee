/*
 * Tests the pacing of outgoing requests: host cooldowns, the retry and gap rules of wiki_api_get,
 * and the check for slow downloads. The wiki tests pass a lambda in place of the real request,
 * which counts its calls and returns a made-up response, so no network is touched. Waits land in
 * the fake clock, where clock.sleeps() lists them in order and clock.advance() moves time between
 * calls. A wiki call that gives up leaves a cooldown behind, which host_in_cooldown reports under
 * the class name, such as "wikimedia".
 */
#include "http/http.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "http/test_seam.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"

namespace qb::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Members are built in the order they are declared and destroyed in reverse, so the seam is in
// place before the clock and outlasts it.
class Pacing : public ::testing::Test {
protected:
    test::CleanHttpSeam seam;
    test::FakeClock clock;
};

// Lets the expected waits be written as plain millisecond counts and compared with clock.sleeps()
// in one go, order included.
std::vector<milliseconds> ms(std::initializer_list<long> values) {
    std::vector<milliseconds> out;
    for (auto v : values) out.emplace_back(v);
    return out;
}

TEST_F(Pacing, CooldownsLastTheirLengthAndTheLastStartWins) {
    EXPECT_FALSE(host_in_cooldown("images.example.com"));
    start_host_cooldown("images.example.com");
    start_host_cooldown("wikidata");
    start_host_cooldown("wikimedia");
    // The checks fall at 179, 181 and 301 seconds after the start, one second either side of the
    // 180 second cooldown and one second past the 300 seconds of the two wiki classes.
    clock.advance(seconds(179));
    EXPECT_TRUE(host_in_cooldown("images.example.com"));
    clock.advance(seconds(2));
    EXPECT_FALSE(host_in_cooldown("images.example.com"));
    EXPECT_TRUE(host_in_cooldown("wikidata"));
    EXPECT_TRUE(host_in_cooldown("wikimedia"));
    clock.advance(seconds(120));
    EXPECT_FALSE(host_in_cooldown("wikidata"));
    EXPECT_FALSE(host_in_cooldown("wikimedia"));

    // A second start replaces the end, also with an earlier one.
    clock.advance(seconds(1000));
    // With T as the time of the first start, that cooldown would end at T+180. The second start at
    // T-500 moves the end to T-320, so the check at T-300 finds it over; keeping the later end
    // would still report a cooldown.
    start_host_cooldown("src");
    clock.advance(seconds(-500));
    start_host_cooldown("src");
    clock.advance(seconds(200));
    EXPECT_FALSE(host_in_cooldown("src"));
    EXPECT_EQ(host_cooldown_length("wikidata"), seconds(300));
    // The class name is matched with its case, so the capital W falls back to the general 180
    // seconds.
    EXPECT_EQ(host_cooldown_length("Wikidata"), seconds(180));
}

// A server that keeps answering 429 gets one first request and four retries, with waits doubling
// from 2 to 16 seconds. Only after the last failure does the cooldown start, and for this class
// alone.
TEST_F(Pacing, WikiRetriesBackOffThenCoolTheClassDown) {
    int sends = 0;
    auto result = wiki_api_get(WikiHost::Wikimedia, "Commons", [&]() -> Result<Response> {
        ++sends;
        return Response::from_parts(429, {}, "");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Commons: rate limit exceeded – source temporarily skipped");
    EXPECT_EQ(sends, 5);
    // Each retry wait is followed by the class's gap, as the slot was stamped after the wait.
    EXPECT_EQ(clock.sleeps(), ms({2000, 500, 4000, 500, 8000, 500, 16000, 500}));
    EXPECT_TRUE(host_in_cooldown("wikimedia"));
    EXPECT_FALSE(host_in_cooldown("wikidata"));

    // Upload shares the cooldown of Wikimedia: the call is refused before the lambda runs,
    // although it would have answered 200.
    sends = 0;
    auto skipped = wiki_api_get(WikiHost::Upload, "Commons", [&]() -> Result<Response> {
        ++sends;
        return Response::from_parts(200, {}, "");
    });
    EXPECT_EQ(skipped.error().display(), "Commons: temporarily skipped (rate limit exceeded)");
    EXPECT_EQ(sends, 0);
}

// Two waits of 30 seconds are taken as the server asked. A third would bring the total to 90
// seconds, so the call gives up after the third send and starts the cooldown instead.
TEST_F(Pacing, WikiRetryAfterIsClampedAndTheTotalWaitBounded) {
    int sends = 0;
    auto result = wiki_api_get(WikiHost::Wikidata, "Wikidata", [&]() -> Result<Response> {
        ++sends;
        return Response::from_parts(503, {{"Retry-After", "30"}}, "");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(clock.sleeps(), ms({30000, 500, 30000, 500}));
    EXPECT_TRUE(host_in_cooldown("wikidata"));
}

TEST_F(Pacing, WikiDatabaseLagIsRetriedWhateverTheStatus) {
    int sends = 0;
    auto result = wiki_api_get(WikiHost::Wikidata, "Wikidata", [&]() -> Result<Response> {
        ++sends;
        // The lag header alone forces the retry, as the status is 200. The second answer has no
        // such header, so its Retry-After of 999 is ignored and the body is returned.
        if (sends == 1) return Response::from_parts(200, {{"X-Database-Lag", "7"}, {"Retry-After", "0"}}, "lagged");
        if (sends == 2) return Response::from_parts(200, {{"Retry-After", "999"}}, "fresh");
        return Response::from_parts(500, {}, "");
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(*result->read_all(), "fresh");
    // Retry-After 0 counts as one second; the gap follows it.
    EXPECT_EQ(clock.sleeps(), ms({1000, 500}));
}

// The second Upload call waits the full 250 ms. After 100 ms more the third waits only the
// remaining 150, and after five idle seconds no wait is left.
TEST_F(Pacing, WikiRequestsOfOneClassKeepTheirGapAcrossCalls) {
    auto ok = [] { return Result<Response>(Response::from_parts(200, {}, "")); };
    ASSERT_TRUE(wiki_api_get(WikiHost::Upload, "U", ok));
    ASSERT_TRUE(wiki_api_get(WikiHost::Upload, "U", ok));
    clock.advance(milliseconds(100));
    ASSERT_TRUE(wiki_api_get(WikiHost::Upload, "U", ok));
    // Another class has a slot of its own.
    ASSERT_TRUE(wiki_api_get(WikiHost::Wikimedia, "W", ok));
    clock.advance(seconds(5));
    ASSERT_TRUE(wiki_api_get(WikiHost::Upload, "U", ok));
    EXPECT_EQ(clock.sleeps(), ms({250, 150}));
}

// The message already carries its label, so it must not get a second one, and a broken connection
// is no reason for a cooldown.
TEST_F(Pacing, WikiTransportErrorsPassUpUnchanged) {
    auto result = wiki_api_get(WikiHost::Wikimedia, "Commons", []() -> Result<Response> {
        return fail(AppError::other("Commons: network error – Connection refused"));
    });
    EXPECT_EQ(result.error().display(), "Commons: network error – Connection refused");
    EXPECT_FALSE(host_in_cooldown("wikimedia"));
}

TEST_F(Pacing, WikiRequestsOfOneClassNeverOverlap) {
    std::atomic<int> in_flight{0}, most{0}, sends{0};
    auto send = [&]() -> Result<Response> {
        int now = ++in_flight;
        most = std::max(most.load(), now);
        // A real pause, not one of the fake clock: it holds the request open long enough for
        // another thread to overlap if the class were not locked.
        std::this_thread::sleep_for(milliseconds(3));
        --in_flight;
        ++sends;
        return Response::from_parts(200, {}, "");
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(wiki_api_get(WikiHost::Wikimedia, "W", send));
        });
    for (auto& t : threads) t.join();
    // Four threads with five calls each; the peak of one shows that they took turns.
    EXPECT_EQ(sends.load(), 20);
    EXPECT_EQ(most.load(), 1);
}

// 2,000,000 bytes in 26 seconds is about 77 kB/s and too slow, while 3,200,000 is about 123 kB/s
// and passes. The grace period includes its last second: at exactly 25 seconds even zero bytes are
// accepted.
TEST(SlowServer, AverageSpeedAfterTheGracePeriod) {
    DownloadLimits limits;
    EXPECT_TRUE(download_too_slow(2'000'000, seconds(26), limits));
    EXPECT_FALSE(download_too_slow(2'000'000, seconds(24), limits));
    EXPECT_FALSE(download_too_slow(0, seconds(25), limits));
    EXPECT_FALSE(download_too_slow(3'200'000, seconds(26), limits));
}

}  // namespace
}  // namespace qb::http
