// The pacing of requests per source, on the HTTP layer's clock.
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "http/http.hpp"
#include "http/test_seam.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"

namespace qb::assets {
namespace {

using std::chrono::milliseconds;

// Each test paces source names of its own: the pacing map lives as long as the process.

TEST(SourcePacing, ASecondRequestWaitsTheRestOfTheIntervalAndOtherSourcesDoNot) {
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    auto first = pace_source_requests("loc", pacing::loc);
    EXPECT_TRUE(clock.sleeps().empty());

    clock.advance(milliseconds(200));
    auto asked = http::clock_now();
    auto nasa = pace_source_requests("nasa", pacing::nasa);
    EXPECT_EQ(nasa, asked);
    EXPECT_TRUE(clock.sleeps().empty());

    auto second = pace_source_requests("loc", pacing::loc);
    EXPECT_EQ(second - first, milliseconds(1500));
    EXPECT_EQ(second - asked, milliseconds(1300));
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(1300)});

    // Once the interval has passed a request goes at once.
    clock.clear_sleeps();
    clock.advance(milliseconds(1500));
    auto third_asked = http::clock_now();
    EXPECT_EQ(pace_source_requests("loc", pacing::loc), third_asked);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(SourcePacing, EightThreadsOnOneSourceAreNeverCloserThanItsInterval) {
    test::CleanHttpSeam seam;
    test::FakeClock clock;
    clock.set_concurrent_sleeps(true);
    constexpr int threads = 8;
    constexpr int requests_each = 6;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> let_through;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int k = 0; k < requests_each; ++k) {
                auto at = pace_source_requests("eight-threads", pacing::openverse);
                std::lock_guard lock(mutex);
                let_through.push_back(at);
            }
        });
    for (auto& worker : workers) worker.join();

    ASSERT_EQ(let_through.size(), std::size_t{threads * requests_each});
    std::sort(let_through.begin(), let_through.end());
    for (std::size_t k = 1; k < let_through.size(); ++k)
        EXPECT_GE(let_through[k] - let_through[k - 1], pacing::openverse) << "requests " << k - 1 << " and " << k;
}

// A clock whose sleeps block until the test lets them go, so that the test can act while a
// request of one source is waiting.
class GatedClock {
public:
    GatedClock() {
        http::test_seam::set_timing({
            [this] {
                std::lock_guard lock(mutex_);
                return now_;
            },
            [this](milliseconds d) {
                std::unique_lock lock(mutex_);
                ++sleeping_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
                --sleeping_;
                now_ += d;
            },
        });
    }
    ~GatedClock() { http::test_seam::set_timing({}); }

    void advance(milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    bool wait_for_sleeper() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeping_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    int sleeping_ = 0;
    bool open_ = false;
};

TEST(SourcePacing, NoSourceWaitsWhileAnotherSourceSleeps) {
    test::CleanHttpSeam seam;
    GatedClock clock;
    pace_source_requests("gated-slow", pacing::loc);
    clock.advance(milliseconds(200));
    auto slow = std::async(std::launch::async, [] { return pace_source_requests("gated-slow", pacing::loc); });
    ASSERT_TRUE(clock.wait_for_sleeper());

    // The first source is asleep; the map's lock must be free for the second.
    auto quick = std::async(std::launch::async, [] { return pace_source_requests("gated-quick", pacing::nasa); });
    auto status = quick.wait_for(std::chrono::seconds(10));
    clock.open();
    EXPECT_EQ(status, std::future_status::ready);
    slow.get();
    quick.get();
}

}  // namespace
}  // namespace qb::assets
