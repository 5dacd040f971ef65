// An annotated mutex and its scoped lock, so clang's -Wthread-safety can check GUARDED_BY members
// (the standard mutex carries no annotations). Mutex is a std::mutex; MutexLock holds it for a scope
// and hands condition variables the std::unique_lock they wait with. Header-only; thread-safe as the
// standard types are.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/ThreadAnnotations.h"

namespace KelvoraNative {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis that the caller holds the lock (for a callback run under it).
    void AssertHeld() ASSERT_CAPABILITY(this) {}

    std::mutex& Native() { return mutex_; }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.Native()) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets go of the lock and takes it again within the scope; the analysis follows both.
    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }

    // For std::condition_variable waits; the lock is held again when a wait returns.
    std::unique_lock<std::mutex>& Unique() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace KelvoraNative
