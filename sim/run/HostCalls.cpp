/*
 * Runs each call on a fresh thread and settles, under that call's own mutex, whether it returned
 * within the grace or counts as held. The shared Call entry carries this between the two threads:
 * the caller sets `held`, the call's thread sets `returned`. A call that is in time is joined at
 * once; a held one leaves its entry and thread behind for FailHeld, WaitAllReturned and Join.
 */
#include "run/HostCalls.h"

#include <cstdio>

namespace KelvoraSim {

using KelvoraNative::MutexLock;

namespace {

std::string Took(Seconds seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    return text;
}

}  // namespace

HostCalls::HostCalls(RunRecord& record, PlayerClock& clock, std::chrono::milliseconds grace)
    : record_(record), clock_(clock), grace_(grace)
{
}

HostCalls::~HostCalls() { Join(); }

void HostCalls::Join()
{
    for (std::thread& thread : threads_) {
        thread.join();
    }
    // Emptying the list lets the destructor call Join again after an explicit one; joining the
    // same thread twice would throw.
    threads_.clear();
}

void HostCalls::Run(std::string what, std::function<void()> call)
{
    auto entry = std::make_shared<Call>();
    entry->what = std::move(what);
    entry->began = clock_.Now();
    std::thread thread([this, entry, call = std::move(call)] {
        call();
        MutexLock lock(entry->mutex);
        entry->returned = true;
        // `held` is set and CallHeld recorded under this same mutex, so a return is recorded only
        // for a held call and after its CallHeld.
        if (entry->held) {
            Seconds now = clock_.Now();
            record_.CallReturned(now, entry->what, now - entry->began);
        }
        entry->done.notify_all();
    });
    {
        MutexLock lock(entry->mutex);
        if (!entry->done.wait_for(lock.Unique(), grace_, [&] {
                entry->mutex.AssertHeld();
                return entry->returned;
            })) {
            entry->held = true;
            record_.CallHeld(clock_.Now(), entry->what, entry->began);
            held_.push_back(entry);
            threads_.push_back(std::move(thread));
            return;
        }
    }
    thread.join();
}

int HostCalls::FailHeld(Seconds now)
{
    int held = 0;
    for (const auto& call : held_) {
        MutexLock lock(call->mutex);
        if (!call->returned) {
            held++;
            record_.RunFailed(now, "'" + call->what + "' was still held in the library when the run ended (for " +
                                       Took(now - call->began) + ")");
        }
    }
    return held;
}

bool HostCalls::WaitAllReturned(std::chrono::milliseconds bound)
{
    // One deadline serves all the calls together: with a bound of 2 s, a first call that takes 1.5
    // s leaves 0.5 s for the rest.
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (const auto& call : held_) {
        MutexLock lock(call->mutex);
        if (!call->done.wait_until(lock.Unique(), deadline, [&] {
                call->mutex.AssertHeld();
                return call->returned;
            })) {
            return false;
        }
    }
    return true;
}

}  // namespace KelvoraSim
