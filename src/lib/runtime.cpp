/*
 * Runs queued tasks on detached threads, started on demand and ended after sitting idle. Callers
 * and workers share the queue and counters under one mutex, released while a task runs.
 */
#include "lib/runtime.hpp"

#include <exception>
#include <thread>

#include "base/log.hpp"

namespace qb {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Detached threads cannot be joined, so the count reaching zero stands in for a join.
    all_done_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // A notified worker counts as idle until it regains the lock, so the whole queue is compared:
    // with one idle worker and two queued tasks, 1 >= 2 fails and a thread is added below the
    // limit.
    if (idle_ >= tasks_.size() || threads_ >= max_threads_) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { worker_loop(); }).detach();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            ++idle_;
            bool woke = wake_.wait_for(lock, idle_limit_, [&] { return !tasks_.empty() || stopping_; });
            --idle_;
            // Stopping ends a worker only once the queue is empty, so queued tasks still run.
            if (!woke || (tasks_.empty() && stopping_)) break;
            continue;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            // A task must answer its caller itself; an escape here is a programming error.
            log::error("quillbay_lib", "blocking task ended abnormally: {}", e.what());
        } catch (...) {
            log::error("quillbay_lib", "blocking task ended abnormally");
        }
        lock.lock();
    }
    --threads_;
    all_done_.notify_all();
}

BlockingPool& blocking_pool() {
    static BlockingPool* pool = new BlockingPool();  // lives with the process, like its tasks
    return *pool;
}

}  // namespace qb
