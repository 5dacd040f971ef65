/*
 * Waits on a thread of its own until either Stop wakes it or the limit passes, and in the second
 * case ends the whole process.
 */
#include "app/RunWatchdog.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/SimDriver.h"

namespace KelvoraSim {

RunWatchdog::RunWatchdog(std::chrono::duration<double> limit, std::ostream& err)
    : err_(err), thread_([this, limit] { Watch(limit); })
{
}

RunWatchdog::~RunWatchdog() { Stop(); }

void RunWatchdog::Stop()
{
    {
        KelvoraNative::MutexLock lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    // Lets the destructor call Stop again after an explicit Stop.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RunWatchdog::Watch(std::chrono::duration<double> limit)
{
    KelvoraNative::MutexLock lock(mutex_);
    // The predicate covers false wake-ups and a Stop that came before the wait began.
    if (stopped_.wait_for(lock.Unique(), limit, [this] {
            mutex_.AssertHeld();
            return stop_;
        })) {
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", limit.count());
    std::cout.flush();
    err_ << "kelvora-sim: the run did not end within its wall-clock limit of " << seconds
         << " s (--time-limit); stopped" << std::endl;
    std::_Exit(kExitFailed);
}

}  // namespace KelvoraSim
