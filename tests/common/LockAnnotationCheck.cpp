// Compiled, not run: the clang build checks that the lock annotations reject what they must. Each
// case below is built on its own (-DKV_CASE_...) with our targets' warning flags; CMakeLists.txt
// beside this file says which cases must compile and which must fail with the analysis' own error,
// so that a lost annotation on Mutex or MutexLock, or a clang build without -Wthread-safety, shows
// up as a failed test instead of as silence.
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace {

class Counter {
public:
    void Bump()
    {
        KelvoraNative::MutexLock lock(mutex_);
#if defined(KV_CASE_AFTER_UNLOCK)
        lock.Unlock();
        ++value_;
#elif defined(KV_CASE_RELOCKED)
        lock.Unlock();
        lock.Lock();
        ++value_;
#else
        ++value_;
#endif
    }

    int Peek()
    {
#if defined(KV_CASE_UNLOCKED)
        return value_;
#elif defined(KV_CASE_LOCKED_HELPER)
        KelvoraNative::MutexLock lock(mutex_);
        return PeekLocked();
#elif defined(KV_CASE_UNLOCKED_HELPER)
        return PeekLocked();
#else
        KelvoraNative::MutexLock lock(mutex_);
        return value_;
#endif
    }

private:
    int PeekLocked() REQUIRES(mutex_) { return value_; }

    KelvoraNative::Mutex mutex_;  // guards value_
    int value_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

int LockAnnotationCheck()
{
    Counter counter;
    counter.Bump();
    return counter.Peek();
}
