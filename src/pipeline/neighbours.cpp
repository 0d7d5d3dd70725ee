// The slots of the operations other subsystems lend the stage bodies. Each slot is copied out
// under the lock and called without it, so a slow neighbour never holds up another job.
#include "pipeline/internal.hpp"

#include <mutex>

#include <fmt/format.h>

namespace qb::pipeline {

namespace {

struct Slots {
    std::mutex mutex;
    Neighbours neighbours;
};

Slots& slots() {
    // Never destroyed: worker threads may still copy a slot while the process exits.
    static auto* s = new Slots();
    return *s;
}

}  // namespace

Neighbours neighbours() {
    std::lock_guard lock(slots().mutex);
    return slots().neighbours;
}

void update_neighbours(const std::function<void(Neighbours&)>& edit) {
    std::lock_guard lock(slots().mutex);
    edit(slots().neighbours);
}

AppError not_available(std::string_view operation) {
    return AppError::other(fmt::format("{} is not available in this build yet.", operation));
}

}  // namespace qb::pipeline
