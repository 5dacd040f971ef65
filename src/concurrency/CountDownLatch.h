// Lets one thread wait, with or without a time-out, until others have signalled a number of
// times. Besides the count it remembers whether a CountDown released it (took the count from 1 to
// 0) since the last CountAdd, so a timed wait can tell a signal from a time-out. Thread-safe;
// neither copyable nor movable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace KelvoraNative {

class CountDownLatch {
public:
    explicit CountDownLatch(int32_t count);
    CountDownLatch(const CountDownLatch&) = delete;
    CountDownLatch& operator=(const CountDownLatch&) = delete;

    void SetCount(int32_t count);  // `released` is left as it is
    int32_t GetCount() const;      // unsynchronised snapshot, meant for logging
    void CountAdd();               // clears `released`, adds one
    void CountDown();              // no effect on a count of 0
    // Takes the count to 0 at once and wakes every waiter as the last CountDown would: a timed
    // Wait returns true. For an owner that goes away and must not leave anybody waiting on it.
    void Release();
    void Wait();  // until the count is 0, no time-out
    // Waits up to `seconds` (none when <= 0) for a release, then leaves the count at 0.
    // Returns whether a CountDown released the latch since the last CountAdd.
    bool Wait(int32_t seconds);

private:
    Mutex mutex_;                 // guards released_ and every write of count_
    std::atomic<int32_t> count_;  // written under mutex_; GetCount reads it without
    bool released_ GUARDED_BY(mutex_) = false;
    std::condition_variable cond_;
};

}  // namespace KelvoraNative
