/*
 * Appends events to a list under a mutex and wakes waiting tests after each one. Readers get
 * copies, which later events do not change.
 */
#include "support/recording_sink.hpp"

namespace qb::test {

void RecordingSink::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    // Notified after the lock is released, so a woken waiter need not block on it again.
    changed_.notify_all();
}

std::vector<RecordedEvent> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingSink::payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e.payload_json);
    return out;
}

void RecordingSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // `done` runs with the mutex held, so it must not call this sink. It is tested before the
    // first wait, so earlier events count.
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

}  // namespace qb::test
