// A virtual clock for the cloud session and cloud jobs: sleeps are recorded and move both clocks
// on at once, and a hook may act on each sleep (fail the network, jump the wall clock). Against a
// stand-in that does real work (hears audio, draws video), a share of each sleep can also pass
// for real, so that a job's hour-long deadline is not used up before a busy machine has answered.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
                std::chrono::nanoseconds real{0};
                {
                    std::lock_guard lock(s->mutex);
                    s->sleeps.push_back(d);
                    index = s->sleeps.size() - 1;
                    s->monotonic += d;
                    s->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
                    hook = s->on_sleep;
                    if (s->real_share > 0)
                        real = std::chrono::duration_cast<std::chrono::nanoseconds>(d * s->real_share);
                }
                if (real > std::chrono::nanoseconds(0)) std::this_thread::sleep_for(real);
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
    // Each later sleep also waits `share` of its length for real (0 turns that off): 0.01 gives a
    // cloud job's hour of five-second polls about 36 s of real time.
    void set_real_share(double share) {
        std::lock_guard lock(state_->mutex);
        state_->real_share = share;
    }
    std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(state_->mutex);
        return state_->sleeps;
    }

private:
    struct State {
        std::mutex mutex;
        // Far from the epoch, so that going back never underflows.
        std::chrono::steady_clock::time_point monotonic =
            std::chrono::steady_clock::time_point(std::chrono::hours(1000));
        // On a whole second, so that times written with milliseconds read back exactly.
        std::chrono::system_clock::time_point wall =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        std::vector<std::chrono::nanoseconds> sleeps;
        std::function<void(std::size_t)> on_sleep;
        double real_share = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace qb::cloud::test
