// Counts a latch down exactly once on behalf of one piece of posted work: when the work calls
// Done(), or when the work is destroyed without having run (the pool drops its queued tasks at
// process exit), so that a thread waiting for the work is never left behind. Held by shared_ptr
// inside the work's closure; Done() and the destructor may run on any thread.
#pragma once

#include <atomic>
#include <memory>

#include "concurrency/CountDownLatch.h"

namespace KelvoraNative {

class LatchCountDown {
public:
    explicit LatchCountDown(std::shared_ptr<CountDownLatch> latch) : latch_(std::move(latch)) {}
    LatchCountDown(const LatchCountDown&) = delete;
    LatchCountDown& operator=(const LatchCountDown&) = delete;
    ~LatchCountDown() { Done(); }

    void Done()
    {
        if (!done_.exchange(true)) {
            latch_->CountDown();
        }
    }

private:
    std::shared_ptr<CountDownLatch> latch_;
    std::atomic<bool> done_{false};
};

}  // namespace KelvoraNative
