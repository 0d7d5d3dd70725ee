#include "autoedit/frame_source.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/tool_location.hpp"

namespace qb::autoedit {

namespace {

// ffmpeg's error output is kept only for its last lines.
constexpr std::size_t kept_error_bytes = 64 * 1024;
// How often a consumer waiting for a frame asks whether it should stop.
constexpr std::chrono::milliseconds frame_wait_poll(50);

}  // namespace

struct RawFrameSource::Impl {
    std::size_t frame_bytes = 0;
    std::size_t capacity = default_frame_queue;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> frames;
    std::string partial;
    std::string errors;
    // Set once the consumer wants no more frames: the reader drops what still arrives.
    bool closed = false;
    // Set once ffmpeg has ended and its output was read to the end.
    bool ended = false;
    platform::ProcessExit exit;

    std::unique_ptr<platform::Child> child;
    std::thread waiter;

    // Runs on the child's reader thread: whole frames go to the queue, waiting while it is full.
    void deliver(std::string_view bytes) {
        std::unique_lock lock(mutex);
        if (closed) return;
        partial.append(bytes);
        std::size_t used = 0;
        while (partial.size() - used >= frame_bytes) {
            changed.wait(lock, [&] { return closed || frames.size() < capacity; });
            if (closed) {
                partial.clear();
                return;
            }
            frames.emplace_back(partial, used, frame_bytes);
            used += frame_bytes;
            changed.notify_all();
        }
        partial.erase(0, used);
    }

    void note_errors(std::string_view bytes) {
        std::lock_guard lock(mutex);
        errors.append(bytes);
        if (errors.size() > 2 * kept_error_bytes) errors.erase(0, errors.size() - kept_error_bytes);
    }

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        frames.clear();
        changed.notify_all();
    }

    void join() {
        if (waiter.joinable()) waiter.join();
    }
};

RawFrameSource::RawFrameSource() : impl_(std::make_unique<Impl>()) {}

RawFrameSource::~RawFrameSource() { stop(); }

Result<std::unique_ptr<RawFrameSource>> RawFrameSource::start(const std::filesystem::path& ffmpeg,
                                                              const std::vector<std::string>& args, std::uint32_t width,
                                                              std::uint32_t height, std::size_t queue_frames) {
    std::unique_ptr<RawFrameSource> source(new RawFrameSource());
    auto* impl = source->impl_.get();
    impl->frame_bytes = std::max<std::size_t>(static_cast<std::size_t>(width) * height * 3, 1);
    impl->capacity = std::max<std::size_t>(queue_frames, 1);

    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto child = platform::Child::start(
        spec, [impl](std::string_view bytes) { impl->deliver(bytes); },
        [impl](std::string_view bytes) { impl->note_errors(bytes); });
    if (!child) return fail(AppError::tool(fmt::format("FFmpeg failed to start: {}", child.error().display())));
    impl->child = std::move(*child);
    impl->waiter = std::thread([impl] {
        auto exit = impl->child->wait();
        std::lock_guard lock(impl->mutex);
        impl->exit = exit;
        impl->ended = true;
        impl->changed.notify_all();
    });
    return source;
}

RawFrameSource::Wait RawFrameSource::next(std::string& frame, const std::function<bool()>& is_cancelled) {
    std::unique_lock lock(impl_->mutex);
    auto ready = [&] { return !impl_->frames.empty() || impl_->ended || impl_->closed; };
    while (!ready()) {
        if (!is_cancelled) {
            impl_->changed.wait(lock, ready);
            break;
        }
        if (impl_->changed.wait_for(lock, frame_wait_poll, ready)) break;
        lock.unlock();
        const bool cancelled = is_cancelled();
        lock.lock();
        if (cancelled) return Wait::cancelled;
    }
    if (impl_->frames.empty()) return Wait::end;
    frame = std::move(impl_->frames.front());
    impl_->frames.pop_front();
    impl_->changed.notify_all();
    return Wait::frame;
}

void RawFrameSource::stop() {
    if (!impl_ || !impl_->child) return;
    impl_->close();
    // No grace: the frames are not wanted any more, so there is nothing for ffmpeg to finish.
    impl_->child->kill(std::chrono::milliseconds(0));
    impl_->join();
}

platform::ProcessExit RawFrameSource::finish() {
    // Frames nobody takes must not hold the reader, or ffmpeg could never write its last ones.
    impl_->close();
    impl_->join();
    std::lock_guard lock(impl_->mutex);
    return impl_->exit;
}

std::string RawFrameSource::error_text() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->errors;
}

std::size_t RawFrameSource::frame_bytes() const { return impl_->frame_bytes; }

}  // namespace qb::autoedit
