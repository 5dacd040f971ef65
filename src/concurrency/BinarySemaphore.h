// A semaphore that holds at most one permit: releasing an available semaphore changes nothing.
// Thread-safe; the pool's workers wait on it for work and any posting thread releases it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <type_traits>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace qv::details {

class BinarySemaphore {
public:
    explicit BinarySemaphore(int64_t initial);
    BinarySemaphore(const BinarySemaphore&) = delete;
    BinarySemaphore& operator=(const BinarySemaphore&) = delete;

    // Makes the permit available and wakes one waiter; the count is ignored.
    void Release(int64_t n = 1);
    void Acquire();
    bool TryAcquire();

    // Waits for the permit until `deadline` of any clock; false when it passed first.
    template <typename Clock, typename Duration>
    bool TryAcquireUntil(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        if constexpr (std::is_same_v<Clock, std::chrono::system_clock>) {
            return TryAcquireUntilImpl(std::chrono::time_point_cast<std::chrono::microseconds>(deadline));
        } else {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            return TryAcquireUntilImpl(
                std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) + left);
        }
    }

private:
    bool TryAcquireUntilImpl(
        const std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& deadline);

    KelvoraNative::Mutex mutex_;  // guards available_
    std::condition_variable condition_;
    bool available_ GUARDED_BY(mutex_);
};

}  // namespace qv::details
