// Keeps one permit as a flag under a mutex, with a condition variable for the threads that wait
// for it. Releases that come before an acquire merge into one permit, and whoever sees the flag
// set clears it under the same lock, so two threads cannot take the same permit.
#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/BinarySemaphore.h"

namespace qv::details {

BinarySemaphore::BinarySemaphore(int64_t initial) : available_(initial != 0) {}

void BinarySemaphore::Release(int64_t /*n*/)
{
    bool wasAvailable;
    {
        KelvoraNative::MutexLock lock(mutex_);
        wasAvailable = available_;
        available_ = true;
    }
    // If the permit was already there, the release that set it has done the waking.
    if (!wasAvailable) {
        condition_.notify_one();
    }
}

void BinarySemaphore::Acquire()
{
    KelvoraNative::MutexLock lock(mutex_);
    condition_.wait(lock.Unique(), [this] {
        mutex_.AssertHeld();  // the wait calls the predicate with the lock held
        return available_;
    });
    available_ = false;
}

bool BinarySemaphore::TryAcquire()
{
    KelvoraNative::MutexLock lock(mutex_);
    if (!available_) {
        return false;
    }
    available_ = false;
    return true;
}

bool BinarySemaphore::TryAcquireUntilImpl(
    const std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& deadline)
{
    KelvoraNative::MutexLock lock(mutex_);
    // A wake-up may be spurious or another thread may have taken the permit, so both conditions
    // are tested again.
    while (!available_ && std::chrono::system_clock::now() < deadline) {
        condition_.wait_until(lock.Unique(), deadline);
    }
    // The flag decides, not the clock: a permit that arrives right at the deadline is still taken.
    if (!available_) {
        return false;
    }
    available_ = false;
    return true;
}

}  // namespace qv::details
