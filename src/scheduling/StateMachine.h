// Sequences the deferred session: six states, a fixed table of nine transitions, and one bound
// operation per transition. The strategy engine owns the machine, binds the session operations
// with Attach while it is constructed and requests transitions from status-notification threads
// and the session's own threads. A transition changes the state at once on the caller's thread
// and queues the bound operation on the process-wide serial executor, so operations run one at a
// time, in transition order, and the caller never waits for them. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "kelvora/Enums.h"

namespace KelvoraNative {

class StateMachine {
public:
    enum class STATE : int32_t {
        IDLE = 0,
        INIT = 1,
        DISPATCH = 2,
        PROCESS = 3,
        STOP = 4,
        RELEASE = 5,
    };

    StateMachine();
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    // Binds `fn` to the transition that leaves `state` by `event`; the first binding of a pair
    // stays, later ones are ignored.
    void Attach(STATE state, KelvoraEvent event, const std::function<void()>& fn);

    // Moves the machine if (current state, event) has a transition and queues the operation
    // bound to it. Events without a transition from the current state are dropped silently.
    // True when the machine moved.
    bool TransitStateByEvent(KelvoraEvent event);

    static std::string ToStr(STATE state);

    STATE GetStateForTesting() const;

private:
    using Key = std::pair<STATE, KelvoraEvent>;

    mutable Mutex mutex_;
    // State below is protected by mutex_. It is held from the look-up to the enqueue, so that
    // overlapping requests take effect, and queue their operations, one after the other.
    STATE current_ GUARDED_BY(mutex_) = STATE::IDLE;
    std::map<Key, STATE> transitions_ GUARDED_BY(mutex_);
    std::map<Key, std::function<void()>> actions_ GUARDED_BY(mutex_);
};

}  // namespace KelvoraNative
