// A virtual clock for the HTTP layer's retries, pacing, cooldowns and speed rule: sleeps are
// recorded and move the clock on at once, so tests of minute-long waits take no time.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace qb::test {

class FakeClock {
public:
    // Installs itself in the HTTP test seam; the destructor puts the real clock back.
    FakeClock();
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Moves the clock on (or back, for a negative duration).
    void advance(std::chrono::milliseconds by);
    // Every reading of the clock also moves it on by `step` (0 turns that off).
    void set_step_per_reading(std::chrono::milliseconds step);
    // Sleeps of several threads at once: by default every sleep moves the clock on by its own
    // length, as if the sleeps ran one after the other. With this set, a sleep instead moves the
    // clock to the sleeper's own wake-up instant (when it began plus the length) unless the clock
    // is already past it, so that threads that sleep together wake together as on a real clock.
    void set_concurrent_sleeps(bool concurrent);
    // The sleeps asked for so far, in order.
    std::vector<std::chrono::milliseconds> sleeps() const;
    void clear_sleeps();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qb::test
