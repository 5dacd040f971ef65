#define LOG_TAG "Kelvora_Decision"

#include "policy/SmartDecision.h"

#include "base/Log.h"

namespace KelvoraNative {

namespace {

// A function that calls one member of the session's record, looked up when it runs.
template <typename Slot>
std::function<void()> ForwardTo(const std::shared_ptr<Slot>& slot, std::function<void()> DeferredScheduleCB::*member)
{
    std::weak_ptr<Slot> weak = slot;
    return [weak, member]() {
        if (auto held = weak.lock()) {
            std::shared_ptr<DeferredScheduleCB> cb = held->Get();
            if (cb && (*cb).*member) {
                ((*cb).*member)();
            }
        }
    };
}

}  // namespace

SmartDecision::SmartDecision(const std::shared_ptr<IStatusMgr>& statusMgr, const Json& strategyConfig)
    : statusMgr(statusMgr)
{
    auto machineListener = std::make_shared<StateMachineListener>();
    machineListener->init = ForwardTo(deferredCB, &DeferredScheduleCB::init);
    machineListener->dispatch = ForwardTo(deferredCB, &DeferredScheduleCB::dispatch);
    machineListener->process = ForwardTo(deferredCB, &DeferredScheduleCB::process);
    machineListener->stop = ForwardTo(deferredCB, &DeferredScheduleCB::stop);
    machineListener->release = ForwardTo(deferredCB, &DeferredScheduleCB::release);
    machineListener->finish = ForwardTo(deferredCB, &DeferredScheduleCB::finish);

    auto engineListener = std::make_shared<StrategyEngineListener>();
    std::weak_ptr<DeferredSlot> weakSlot = deferredCB;
    engineListener->isUserSelected = [weakSlot](const std::string& assetType) {
        auto held = weakSlot.lock();
        std::shared_ptr<DeferredScheduleCB> cb = held ? held->Get() : nullptr;
        return cb && cb->isUserSelected && cb->isUserSelected(assetType);
    };
    KLOGD("[Create] StateMachineListener create");

    engine = std::make_unique<StrategyEngine>(statusMgr, engineListener, machineListener, strategyConfig);
    KLOGD("[Create] SmartDecision create:%p", static_cast<void*>(this));
}

SmartDecision::~SmartDecision() = default;

void SmartDecision::OnStatusChange(const std::shared_ptr<StatusListener>& listener)
{
    if (!listener) {
        return;
    }
    std::weak_ptr<SmartDecision> weak = weak_from_this();
    if (weak.expired()) {
        KLOGE("[Create] SmartDecision not shared, status changes not bound");
        return;
    }
    listener->onStatusChange = [weak](StatusKey key) {
        if (auto self = weak.lock()) {
            self->NotifyToDecision(key);
        }
    };
}

void SmartDecision::SetCallBack(const std::shared_ptr<SmartDecisionCB>& cb)
{
    if (!cb) {
        KLOGE("[Create] Set SmartDecisionCB failed");
        return;
    }
    std::weak_ptr<SmartDecision> weak = weak_from_this();
    if (weak.expired()) {
        KLOGE("[Create] SmartDecision not shared, SmartDecisionCB not bound");
        return;
    }
    // Each member asks the engine while the smart decision lives, and answers "no" afterwards.
    auto call = [weak](auto fn, auto fallback) {
        return [weak, fn, fallback](auto&&... args) {
            auto self = weak.lock();
            return self ? fn(*self, std::forward<decltype(args)>(args)...) : fallback;
        };
    };
    using DispatchResult = std::tuple<std::vector<std::string>, KelvoraEvent>;
    cb->decideDispatch = call(
        [](SmartDecision& self) {
            // The dispatch decision reads every current value, so a change or a request to go on
            // made before it is decided by it; after an abort it stops at once and decides
            // nothing, so both stay set aside for the stop.
            KelvoraState state = KelvoraState::IDLE;
            self.statusMgr->GetStatus(state);
            if (state != KelvoraState::ABORT) {
                self.changeSetAside = false;
                self.operateSetAside = false;
            }
            return self.engine->DecideDispatch();
        },
        DispatchResult(std::vector<std::string>(), KelvoraEvent::NONE));
    cb->decideProcess = [weak](AssetMsg* msg) {
        if (auto self = weak.lock()) {
            self->engine->DecideProcess(msg);
        }
    };
    cb->validate = call([](SmartDecision& self, const std::string& type,
                           bool selected) { return self.engine->Validate(type, selected); },
                        false);
    cb->decideOperate = [weak]() {
        if (auto self = weak.lock()) {
            // Only a stopped or freshly initialised session goes on at once; in any other state
            // the request waits for the next dispatch decision, or for the stop that ends the pass.
            self->operateSetAside = true;
            self->engine->DecideOperate();
        }
    };
    cb->decideAbort = call([](SmartDecision& self, UserBehaviorState s) { return self.engine->DecideAbort(s); }, false);
    cb->decideWaitForPreloIdle =
        call([](SmartDecision& self, UserBehaviorState s) { return self.engine->DecideWaitForPreloIdle(s); }, false);
    cb->decideNotifyPreloIdle =
        call([](SmartDecision& self, UserBehaviorState s) { return self.engine->DecideNotifyPreloIdle(s); }, false);
    cb->decideIsHighTemp = call([](SmartDecision& self) { return self.engine->DecideIsHighTemp(); }, false);
    cb->decideIsLowBattery = call([](SmartDecision& self) { return self.engine->DecideIsLowBattery(); }, false);
    cb->decideNotify = [weak]() {
        if (auto self = weak.lock()) {
            self->DecideNotifySetAside();
        }
    };
    KLOGD("[Create] SmartDecisionCB bind");
}

void SmartDecision::RegisterDeferredCB(const std::shared_ptr<DeferredScheduleCB>& cb)
{
    if (!cb) {
        KLOGE("[Create] register DeferredScheduleCB failed");
        return;
    }
    {
        MutexLock lock(deferredCB->mutex);
        deferredCB->cb = cb;
    }
    KLOGD("[Create] register DeferredScheduleCB success");
}

void SmartDecision::ReleasePreloWaits(PreloState state)
{
    std::shared_ptr<DeferredScheduleCB> cb = deferredCB->Get();
    if (!cb) {
        return;
    }
    if (state == PreloState::IDLE && cb->notifyPreloIdle) {
        cb->notifyPreloIdle();
    } else if (state == PreloState::SERVICE_DEAD && cb->notifyVaskComm) {
        cb->notifyVaskComm();
    }
}

void SmartDecision::NotifyToDecision(StatusKey key)
{
    MutexLock lock(mutex);
    KelvoraState state = KelvoraState::IDLE;
    statusMgr->GetStatus(state);

    // A change that arrives while the session is between states is not decided now; the session
    // asks once more (decideNotify) after Stop and Finish have published their state.
    bool decide = false;
    switch (key) {
        case StatusKey::USER_BEHAVIOR_MSG:
        case StatusKey::THERMAL_LEVEL:
        case StatusKey::BATTERY_LEVEL: decide = (state == KelvoraState::INIT || state == KelvoraState::STOP); break;
        case StatusKey::KELVORA_EVENT: engine->DecideNotify(); return;
        case StatusKey::PRELO_STATE: {
            NotifyCountDownLatch();
            // In the other states the stored event is already consumed; replaying it would move
            // the machine on behind the running pass.
            decide = (state == KelvoraState::IDLE || state == KelvoraState::INIT || state == KelvoraState::STOP);
            break;
        }
        case StatusKey::QUEUE_MSG: decide = (state == KelvoraState::IDLE); break;
        default:
            KLOGE("[Notify] notify to decsion failed %s; %s", ToString(state).c_str(), ToString(key).c_str());
            return;
    }
    // A change decided against a state the session is already leaving is set aside as well: the
    // dispatch pass that leaves it may have read the values before the change was stored.
    if (!decide || !engine->DecideNotifyIn(state)) {
        changeSetAside = true;
    }
}

void SmartDecision::DecideNotifySetAside()
{
    MutexLock lock(mutex);
    if (changeSetAside.exchange(false)) {
        engine->DecideNotify();
    }
    if (operateSetAside.exchange(false)) {
        engine->DecideOperate();
    }
}

void SmartDecision::NotifyCountDownLatch()
{
    PreloState preloState = PreloState::INVALID;
    statusMgr->GetStatus(preloState);
    ReleasePreloWaits(preloState);
}

}  // namespace KelvoraNative
