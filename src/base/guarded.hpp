// A value that can only be reached while its own mutex is held.
#pragma once

#include <mutex>
#include <utility>

namespace qb {

// Wraps a value behind a mutex. `lock()` hands out a guard that reaches the value and releases
// the mutex when it goes away; keep it for one statement group, never across slow work.
template <class T>
class Guarded {
public:
    // The value while the mutex is held.
    class Lock {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class Guarded;
        Lock(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the mutex and returns the guard.
    Lock lock() { return Lock(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace qb
