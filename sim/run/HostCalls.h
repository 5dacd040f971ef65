// Plays the host's calls into the library and the simulated services, each on a thread of its
// own, so that a call the library holds (it may wait, as it is meant to, for the capture service
// to report idle) cannot stop the scenario's clock. The player's thread hands a call over and
// waits for it up to a short grace: calls that return within it keep the scenario's order; a call
// still running then is recorded as held and left to finish on its thread while the scenario goes
// on, and its return is recorded with how long it took. Owns the calls' threads. Called from the
// player's thread; the calls' threads only record. The record and the clock must outlive it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "record/RunRecord.h"
#include "scenario/PlayerClock.h"

namespace KelvoraSim {

class HostCalls {
public:
    HostCalls(RunRecord& record, PlayerClock& clock, std::chrono::milliseconds grace);
    // Joins every call's thread (Join).
    ~HostCalls();
    HostCalls(const HostCalls&) = delete;
    HostCalls& operator=(const HostCalls&) = delete;

    // Runs `call` (`what`: the scenario's words for it) on its own thread; returns when it has
    // returned or the grace has passed, whichever is first.
    void Run(std::string what, std::function<void()> call);
    // Records every call still held as a failure of the run; their number.
    int FailHeld(Seconds now);
    // Waits until every call has returned; false when `bound` passed first.
    bool WaitAllReturned(std::chrono::milliseconds bound);
    // Joins the threads of the held calls: blocks until each has returned.
    void Join();

private:
    struct Call {
        std::string what;
        Seconds began = 0;
        bool returned GUARDED_BY(mutex) = false;
        bool held GUARDED_BY(mutex) = false;
        KelvoraNative::Mutex mutex;
        std::condition_variable done;
    };

    RunRecord& record_;
    PlayerClock& clock_;
    const std::chrono::milliseconds grace_;
    // The calls held past the grace and their threads; the player's thread only.
    std::vector<std::shared_ptr<Call>> held_;
    std::vector<std::thread> threads_;
};

}  // namespace KelvoraSim
