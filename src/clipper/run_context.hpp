// What one clip search hands from stage to stage besides the project: the settings read when
// the job began, the state, the job's log, progress and cancel flag, and where saves send
// "clipper://update".
#pragma once

#include <functional>
#include <string_view>

#include "settings/settings.hpp"

namespace qb {
struct AppState;
class EventSink;
}  // namespace qb

namespace qb::clipper {

struct ClipperRunContext {
    // Read at the start of the job, pinned to the built-in cloud address.
    settings::AppSettings settings;
    AppState& state;
    // Adds an "info" line to the job's log.
    std::function<void(std::string_view text)> log;
    // Sets the job's progress (0 to 1) and message.
    std::function<void(double fraction, std::string_view message)> progress;
    // True once the user asked the job to stop.
    std::function<bool()> cancelled;
    // Where every save sends "clipper://update"; may be null.
    EventSink* window = nullptr;
};

}  // namespace qb::clipper
