// The state one dispatch pass shares with its dequeue task: the types the decision chose, the
// event the pass ends with, and whether the task published its outcome, the pass stopped waiting,
// and the task has run. The task may still run after the pass gave up waiting, so both hold it by
// shared_ptr and it lives as long as either does. Made by DeferredSession::Dispatch on the serial
// executor, which also waits for a late task of the previous pass; the task runs on a pool worker.
// Thread-safe through its mutex.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "concurrency/CountDownLatch.h"
#include "kelvora/Enums.h"

namespace KelvoraNative {

struct DispatchPass {
    // Set before the task is posted, read-only after.
    std::vector<std::string> types;
    // Counted down when the task has run; the pass waits on it.
    CountDownLatch latch{0};
    Mutex mutex;
    KelvoraEvent event GUARDED_BY(mutex) = KelvoraEvent::NONE;
    bool finished GUARDED_BY(mutex) = false;   // the task published its outcome
    bool abandoned GUARDED_BY(mutex) = false;  // the pass stopped waiting; a late asset goes back to its queue
    bool ended GUARDED_BY(mutex) = false;      // the task has run (or was dropped)
    std::condition_variable endedCv;

    // The task has run, or was destroyed unrun.
    void End() EXCLUDES(mutex)
    {
        {
            MutexLock lock(mutex);
            ended = true;
        }
        endedCv.notify_all();
    }
    // True once the task has ended, false when `seconds` passed first.
    bool WaitEnded(int32_t seconds) EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        return endedCv.wait_for(lock.Unique(), std::chrono::seconds(std::max(0, seconds)), [this] {
            mutex.AssertHeld();  // the wait calls the predicate with the lock held
            return ended;
        });
    }
};

}  // namespace KelvoraNative
