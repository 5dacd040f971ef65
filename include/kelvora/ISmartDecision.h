// Turns status changes into strategy decisions and state-machine events. Wired by the facade on
// the host's thread; its status listener is called on the status manager's notifying threads.
#pragma once

#include <memory>

#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class ISmartDecision {
public:
    virtual ~ISmartDecision() = default;
    virtual void OnStatusChange(const std::shared_ptr<StatusListener>& listener) = 0;
    virtual void SetCallBack(const std::shared_ptr<SmartDecisionCB>& cb) = 0;
    virtual void RegisterDeferredCB(const std::shared_ptr<DeferredScheduleCB>& cb) = 0;
};

}  // namespace KelvoraNative
