// The one way the core tells the user interface that something changed. The window shell, the
// loopback server and the tests each implement it.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Receives named events, such as "job://update", with their payload as JSON text. Called from
// any thread; an implementation marshals to its own thread when it needs one.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace qb
