// Turns status changes into strategy decisions and state-machine events. Wired by the facade on
// the host's thread; its status listener is called on the status manager's notifying threads.
#pragma once

#include <memory>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Export.h"

namespace KelvoraNative {

class KELVORA_EXPORT ISmartDecision {
public:
    virtual ~ISmartDecision() = default;
    // Fills the listener's onStatusChange with a forwarder that holds the decision weakly (its calls do
    // nothing once it is gone); a null listener, or a decision not owned by a shared_ptr, is left alone.
    virtual void OnStatusChange(const std::shared_ptr<StatusListener>& listener) = 0;
    // Fills every member of the session's decision record, each answering "no" (or doing nothing) once
    // the decision is gone; a null record is refused.
    virtual void SetCallBack(const std::shared_ptr<SmartDecisionCB>& cb) = 0;
    // Keeps the session's record (shared); the state machine's actions and the engine look it up when
    // they run. A null record is refused and the previous one kept.
    virtual void RegisterDeferredCB(const std::shared_ptr<DeferredScheduleCB>& cb) = 0;
};

}  // namespace KelvoraNative
