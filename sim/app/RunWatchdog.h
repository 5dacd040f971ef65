// The wall-clock limit of one run: if the run has not ended when the limit passes, the watchdog
// writes one line saying so and ends the process with exit code 1 at once (the library may be
// stuck, so nothing is taken down). The driver makes one around each run, on its own thread;
// the watchdog waits on a thread of its own. Destroying it (or Stop) disarms it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ostream>
#include <thread>

#include "base/Mutex.h"

namespace KelvoraSim {

class RunWatchdog {
public:
    // `err` must outlive the watchdog; the line goes there.
    RunWatchdog(std::chrono::duration<double> limit, std::ostream& err);
    ~RunWatchdog();
    RunWatchdog(const RunWatchdog&) = delete;
    RunWatchdog& operator=(const RunWatchdog&) = delete;

    // The run is over: the limit no longer applies.
    void Stop();

private:
    void Watch(std::chrono::duration<double> limit);

    std::ostream& err_;
    KelvoraNative::Mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace KelvoraSim
