/*
 * Counts the calls inside under one mutex; an empty pass was never counted, so its destructor
 * skips Leave.
 */
#include "concurrency/CallGate.h"

namespace KelvoraNative {

CallGate::Pass::~Pass()
{
    if (gate_ != nullptr) {
        gate_->Leave();
    }
}

CallGate::Pass CallGate::Enter()
{
    MutexLock lock(mutex_);
    if (!open_) {
        return Pass(nullptr);
    }
    inside_++;
    return Pass(this);
}

void CallGate::Leave()
{
    MutexLock lock(mutex_);
    if (--inside_ == 0) {
        left_.notify_all();
    }
}

void CallGate::Close()
{
    MutexLock lock(mutex_);
    // Closed before the wait, so that inside_ can only fall from here and the wait cannot be
    // prolonged by new calls.
    open_ = false;
    left_.wait(lock.Unique(), [this] {
        mutex_.AssertHeld();
        return inside_ == 0;
    });
}

}  // namespace KelvoraNative
