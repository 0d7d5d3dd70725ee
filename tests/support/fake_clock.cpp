/*
 * Replaces the HTTP layer's clock and sleep with two callbacks over one mutex-guarded state. A
 * sleep is noted and moves the virtual time on instead of waiting, and the next reading shows it;
 * the setters change the same state under the same lock.
 */
#include "support/fake_clock.hpp"

#include <mutex>
#include <thread>

#include "http/test_seam.hpp"

namespace qb::test {

struct FakeClock::State {
    std::mutex mutex;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::chrono::milliseconds step{0};
    bool concurrent_sleeps = false;
    std::vector<std::chrono::milliseconds> sleeps;
};

FakeClock::FakeClock() : state_(std::make_shared<State>()) {
    // The callbacks hold their own share of the state, so one still running while the object goes
    // away keeps valid memory.
    auto state = state_;
    http::test_seam::set_timing({
        [state] {
            std::lock_guard lock(state->mutex);
            // The step is added first, so even the first reading is one step past the start.
            state->now += state->step;
            return state->now;
        },
        [state](std::chrono::milliseconds d) {
            std::unique_lock lock(state->mutex);
            state->sleeps.push_back(d);
            if (!state->concurrent_sleeps) {
                state->now += d;
                return;
            }
            auto wake = state->now + d;
            // Let the other sleepers of this moment begin theirs from the same instant.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            // Sleeps of 100 and 300 ms begun together end at 300, not 400; a clock already past
            // the wake-up time is not turned back.
            if (state->now < wake) state->now = wake;
        },
    });
}

FakeClock::~FakeClock() { http::test_seam::set_timing({}); }

void FakeClock::set_concurrent_sleeps(bool concurrent) {
    std::lock_guard lock(state_->mutex);
    state_->concurrent_sleeps = concurrent;
}

void FakeClock::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(state_->mutex);
    state_->now += by;
}

void FakeClock::set_step_per_reading(std::chrono::milliseconds step) {
    std::lock_guard lock(state_->mutex);
    state_->step = step;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleeps;
}

void FakeClock::clear_sleeps() {
    std::lock_guard lock(state_->mutex);
    state_->sleeps.clear();
}

}  // namespace qb::test
