/*
 * Keeps a count and a released flag under one mutex, with a condition variable for the waiters.
 * The untimed wait looks at the count, the timed one at the flag, so CountDown and Release change
 * both before they notify.
 */
#include "concurrency/CountDownLatch.h"

#include <chrono>

namespace KelvoraNative {

CountDownLatch::CountDownLatch(int32_t count) : count_(count) {}

void CountDownLatch::SetCount(int32_t count)
{
    MutexLock lock(mutex_);
    count_.store(count, std::memory_order_relaxed);
}

int32_t CountDownLatch::GetCount() const { return count_.load(std::memory_order_relaxed); }

void CountDownLatch::CountAdd()
{
    MutexLock lock(mutex_);
    released_ = false;
    count_.fetch_add(1, std::memory_order_relaxed);
}

void CountDownLatch::CountDown()
{
    MutexLock lock(mutex_);
    int32_t count = count_.load(std::memory_order_relaxed);
    // A signal beyond the count is dropped here, so the count never goes below 0 through this
    // method.
    if (count == 0) {
        return;
    }
    count_.store(--count, std::memory_order_relaxed);
    if (count == 0) {
        released_ = true;
        cond_.notify_all();
    }
}

void CountDownLatch::Release()
{
    MutexLock lock(mutex_);
    if (count_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    count_.store(0, std::memory_order_relaxed);
    released_ = true;
    cond_.notify_all();
}

void CountDownLatch::Wait()
{
    MutexLock lock(mutex_);
    cond_.wait(lock.Unique(), [this] { return count_.load(std::memory_order_relaxed) <= 0; });
}

bool CountDownLatch::Wait(int32_t seconds)
{
    MutexLock lock(mutex_);
    if (count_.load(std::memory_order_relaxed) > 0) {
        if (seconds > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            // Waiting on the flag keeps spurious wake-ups from ending the wait early.
            cond_.wait_until(lock.Unique(), deadline, [this] {
                mutex_.AssertHeld();  // the wait calls the predicate with the lock held
                return released_;
            });
        }
        // Ends the round after a time-out too: with a count of 2 and one signal, the result is
        // false and the late second signal finds 0 and changes nothing.
        count_.store(0, std::memory_order_relaxed);
    }
    return released_;
}

}  // namespace KelvoraNative
