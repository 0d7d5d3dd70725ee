// Events the core pushes to the page: a name such as "job://update" and the changed record as JSON.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Where events go. The window shell and the loopback transport each implement it; emit may be
// called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends one event with its payload, a JSON text.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace qb
