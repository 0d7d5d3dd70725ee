// The asynchronous runtime of commands: a pool of threads for blocking work that grows while
// every thread is busy, so one slow network call never holds up another command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace qb {

class BlockingPool {
public:
    // `max_threads` bounds the pool; idle threads end after `idle_limit`.
    explicit BlockingPool(std::size_t max_threads = 64,
                          std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
    // Waits for queued tasks and running threads to end.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues a task; it runs on a pool thread as soon as one is free.
    void spawn(std::function<void()> task);
    // Threads now alive, for tests.
    std::size_t thread_count() const;

private:
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> tasks_;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_limit_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process-wide pool used by asynchronous commands.
BlockingPool& blocking_pool();

}  // namespace qb
