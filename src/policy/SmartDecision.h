// The smart decision: turns status changes into strategy decisions. Owns the strategy engine
// (which owns the session state machine) and fills the callback records through which the session
// and the engine reach each other. Must be owned by a shared_ptr: the records it fills hold it
// weakly, so a record called after the smart decision is gone does nothing.
// NotifyToDecision runs on the status manager's notifying threads, serialised by `mutex`; the
// SmartDecisionCB members run on the session's threads and, except decideNotify, take no lock.
#pragma once

#include <atomic>
#include <memory>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "config/Json.h"
#include "kelvora/ISmartDecision.h"
#include "kelvora/IStatusMgr.h"
#include "policy/StrategyEngine.h"

namespace KelvoraNative {

class SmartDecision : public ISmartDecision, public std::enable_shared_from_this<SmartDecision> {
public:
    // `strategyConfig` is the "strategy" section of the configuration; it is read here only.
    SmartDecision(const std::shared_ptr<IStatusMgr>& statusMgr, const Json& strategyConfig);
    ~SmartDecision() override;
    SmartDecision(const SmartDecision&) = delete;
    SmartDecision& operator=(const SmartDecision&) = delete;

    void OnStatusChange(const std::shared_ptr<StatusListener>& listener) override;
    void SetCallBack(const std::shared_ptr<SmartDecisionCB>& cb) override;
    void RegisterDeferredCB(const std::shared_ptr<DeferredScheduleCB>& cb) override;

    void NotifyToDecision(StatusKey key) EXCLUDES(mutex);
    void NotifyCountDownLatch();

    // False when the "strategy" section had configuration errors (see StrategyEngine::ConfigErrors).
    bool IsValid() const { return engine->IsValid(); }
    // The strategy tables, shared and never changed; for the library's dump.
    std::shared_ptr<const StrategyTables> Tables() const { return engine->Tables(); }

private:
    // The session's record, shared with the listeners handed to the engine, which look it up when
    // they run. State below is protected by slot->mutex.
    struct DeferredSlot {
        Mutex mutex;
        std::shared_ptr<DeferredScheduleCB> cb GUARDED_BY(mutex);
        std::shared_ptr<DeferredScheduleCB> Get() EXCLUDES(mutex)
        {
            MutexLock lock(mutex);
            return cb;
        }
    };

    void ReleasePreloWaits(PreloState state);
    void DecideNotifySetAside() EXCLUDES(mutex);

    std::shared_ptr<IStatusMgr> statusMgr;
    std::unique_ptr<StrategyEngine> engine;
    std::shared_ptr<DeferredSlot> deferredCB = std::make_shared<DeferredSlot>();
    // Serialises NotifyToDecision and decideNotify: their decisions run one at a time.
    Mutex mutex;
    // A status change that NotifyToDecision did not decide because the session was between states;
    // set under `mutex`, cleared when a dispatch decision reads the current values or when
    // decideNotify decides it.
    std::atomic<bool> changeSetAside{false};
    // A request to go on (decideOperate: the user opened assets, a stopped round resumes) made
    // since the last dispatch decision; taken again by decideNotify, after Stop has published STOP.
    std::atomic<bool> operateSetAside{false};
};

}  // namespace KelvoraNative
