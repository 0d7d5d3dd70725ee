// How a render's encodes share the machine and land in their caches: the turns that keep the
// encodes under way within the render's slots, and the one way an encode reaches its cached file
// (a part file of its own, renamed into place once it is whole).
#include <system_error>

#include "base/base.hpp"
#include "render/render.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// The stop flag is also raised without a notice, so a wait looks at it this often.
constexpr auto encode_turn_poll = std::chrono::milliseconds(50);

}  // namespace

bool EncodeTurns::take(std::size_t limit, const std::atomic<bool>& stop, Priority priority) {
    std::unique_lock lock(mutex_);
    const bool first = priority == Priority::first;
    if (first) ++first_waiting_;
    bool taken = false;
    while (!stop.load()) {
        if (held_ < limit && (first || first_waiting_ == 0)) {
            ++held_;
            taken = true;
            break;
        }
        freed_.wait_for(lock, encode_turn_poll);
    }
    if (first) --first_waiting_;
    // A spare taker held back by this one may go now that it no longer waits.
    if (first && !taken) freed_.notify_all();
    return taken;
}

bool EncodeTurns::try_take(std::size_t limit, const std::atomic<bool>& stop) {
    std::lock_guard lock(mutex_);
    if (stop.load() || held_ >= limit) return false;
    ++held_;
    return true;
}

void EncodeTurns::give() {
    {
        std::lock_guard lock(mutex_);
        --held_;
    }
    // Every waiter looks: the next turn goes to a first taker before a spare one.
    freed_.notify_all();
}

Status place_encoded(const fs::path& part, const fs::path& target) {
    std::error_code ec;
    fs::rename(part, target, ec);
    if (!ec) return {};
    auto error = AppError::io(ec);
    fs::remove(part, ec);
    return fail(std::move(error));
}

Status encode_into_place(ffmpeg::FfmpegRun run, const fs::path& target, const ffmpeg::ProgressCallback& progress,
                         const CancelCheck& cancelled) {
    // Absolute: the run's working folder is the render's work folder, not the cache's.
    const fs::path part = fs::absolute(base::unique_temp_beside(target, "part.mp4"));
    run.remove_on_failure.push_back(part);
    run.args.push_back(part.string());
    const CancelCheck never = [] { return false; };
    TRY(ffmpeg::run_ffmpeg_with_progress(
        std::move(run), progress ? progress : [](double) {}, cancelled ? cancelled : never));
    return place_encoded(part, target);
}

}  // namespace qb::render
