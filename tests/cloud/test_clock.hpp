// A virtual clock for the cloud session and cloud jobs: sleeps are recorded and move both clocks
// on at once, and a hook may act on each sleep (fail the network, jump the wall clock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/cloud.hpp"

namespace qb::cloud::test {

class TestClock {
public:
    TestClock() : state_(std::make_shared<State>()) {}

    // The clocks as the session and jobs take them.
    CloudClock clock() const {
        auto s = state_;
        return CloudClock{
            [s] {
                std::lock_guard lock(s->mutex);
                return s->monotonic;
            },
            [s] {
                std::lock_guard lock(s->mutex);
                return s->wall;
            },
            [s](std::chrono::nanoseconds d) {
                std::function<void(std::size_t)> hook;
                std::size_t index = 0;
                {
                    std::lock_guard lock(s->mutex);
                    s->sleeps.push_back(d);
                    index = s->sleeps.size() - 1;
                    s->monotonic += d;
                    s->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
                    hook = s->on_sleep;
                }
                if (hook) hook(index);
            },
        };
    }

    // Moves both clocks on.
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(state_->mutex);
        state_->monotonic += d;
        state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    // Moves only the wall clock (a computer that slept, or a clock put back).
    void advance_wall(std::chrono::nanoseconds d) {
        std::lock_guard lock(state_->mutex);
        state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    // Moves only the monotonic clock.
    void advance_monotonic(std::chrono::nanoseconds d) {
        std::lock_guard lock(state_->mutex);
        state_->monotonic += d;
    }
    // Called after each sleep with its index (0 for the first), outside the clock's lock.
    void on_sleep(std::function<void(std::size_t)> hook) {
        std::lock_guard lock(state_->mutex);
        state_->on_sleep = std::move(hook);
    }
    std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(state_->mutex);
        return state_->sleeps;
    }

private:
    struct State {
        std::mutex mutex;
        // Far from the epoch, so that going back never underflows.
        std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
        // On a whole second, so that times written with milliseconds read back exactly.
        std::chrono::system_clock::time_point wall = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        std::vector<std::chrono::nanoseconds> sleeps;
        std::function<void(std::size_t)> on_sleep;
    };
    std::shared_ptr<State> state_;
};

}  // namespace qb::cloud::test
