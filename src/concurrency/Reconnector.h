// The reconnection of one client to its service (an awareness client, the capture service's side)
// after a death, or when the service was not there yet: one attempt at once, then one every 500 ms
// until an attempt succeeds, with no limit on their number. Each attempt is a short task on the
// process pool handed over by a timer of the library's process-wide timer queue
// (TimerQueue::Process), so no pool worker is held between attempts and no lookup waits. Owned by
// the client; Start is called from the client's death notice (a binder thread) or its owner's
// thread, attempts run on pool workers. At most one reconnection runs per client: a Start during a
// running one is folded into it (one more round if the service died again while an attempt was
// connecting). Attempts pass the client's CallGate, so none runs once the client has closed it.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "concurrency/CallGate.h"

namespace KelvoraNative {

class Reconnector {
public:
    static constexpr uint64_t kRetryMs = 500;

    // `attempt(n)` makes attempt number n (from 0) and answers true when the client reconnected.
    Reconnector(std::shared_ptr<CallGate> gate, std::function<bool(int32_t)> attempt);
    // Cancels the next attempt; the owner has closed the gate before, so none is running.
    ~Reconnector();
    Reconnector(const Reconnector&) = delete;
    Reconnector& operator=(const Reconnector&) = delete;

    // False when a reconnection is already running (it is the one that goes on).
    bool Start();

private:
    class State;
    std::shared_ptr<State> state_;
};

}  // namespace KelvoraNative
