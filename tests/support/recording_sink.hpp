// An event sink that keeps every event, for tests that check what the user interface hears.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/events.hpp"

namespace qb::test {

struct RecordedEvent {
    std::string name;
    std::string payload_json;
};

// Safe to emit to from any thread; tests wait on it instead of sleeping.
class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override;

    // Every event so far, in the order they arrived.
    std::vector<RecordedEvent> events() const;
    // The payloads of the events named `name`.
    std::vector<std::string> payloads(std::string_view name) const;
    void clear();
    // Waits until `done` holds for the events so far; false when `limit` passed first.
    bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace qb::test
