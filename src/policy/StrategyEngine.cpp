// Turns the status manager's readings and the configured strategy tables into decisions for a
// processing session: when it moves on, which asset types go next and how one asset is treated. A
// decision reads its inputs as value snapshots, runs them through a list of strategies that must
// all accept, and answers with a state machine event, a bool or a flow stored in the status
// manager. The state machine calls back into the session through the listener bound at
// construction. DecideProcess and Validate also work as a pair, sharing a put-back mark under
// putBackMutex.
#define LOG_TAG "Kelvora_Decision"

#include "policy/StrategyEngine.h"

#include "base/Log.h"
#include "common/Singleton.h"
#include "diagnostics/Moonlight.h"
#include "scheduling/StateMachine.h"

namespace KelvoraNative {

namespace {

// The status values a decision starts from when the manager fills nothing.
UserBehaviorMsg DefaultBehavior()
{
    UserBehaviorMsg msg;
    msg.camera = UserBehaviorState::CAMERA_CLOSE;
    msg.cameraHal = UserBehaviorState::CAMERA_HAL_CLOSE;
    msg.photos = UserBehaviorState::PHOTOS_CLOSE;
    msg.screen = UserBehaviorState::LIGHT_ON;
    msg.wechat = UserBehaviorState::WECHAT_ALBUM_CLOSE;
    msg.sysLoad = UserBehaviorState::SYS_LOAD_NORMAL;
    msg.host = UserBehaviorState::HOST_START;
    return msg;
}

// Pairs an event with an empty type list, for the dispatch outcomes that give the session nothing
// to process.
std::tuple<std::vector<std::string>, KelvoraEvent> NoTypes(KelvoraEvent event)
{
    return std::make_tuple(std::vector<std::string>(), event);
}

// The type of `value` selects which status is asked for, and `value` is also the fallback: if
// GetStatus leaves it untouched, the caller gets its own default back. Each call is a separate
// query, so two reads in one decision can come from different moments.
template <typename T>
T Read(IStatusMgr& statusMgr, T value)
{
    statusMgr.GetStatus(value);
    return value;
}

}  // namespace

// `tables` is a reference into `sharedTables`, so `sharedTables` must stay declared before it in
// the class: members are initialized in declaration order. The state machine must exist before the
// body runs, because RegisterStateMachineResponse attaches actions to it.
StrategyEngine::StrategyEngine(const std::shared_ptr<IStatusMgr>& statusMgr,
                               const std::shared_ptr<StrategyEngineListener>& engineListener,
                               const std::shared_ptr<StateMachineListener>& stateMachineListener,
                               const Json& strategyConfig)
    : statusMgr(statusMgr),
      stateMachine(std::make_unique<StateMachine>()),
      engineListener(engineListener),
      stateMachineListener(stateMachineListener),
      sharedTables(std::make_shared<const StrategyTables>(strategyConfig)),
      tables(*sharedTables)
{
    RegisterStateMachineResponse();
    RegisterStrategy();
}

// Defined here and not in the header because the header only forward-declares StateMachine, and
// destroying the unique_ptr needs the complete type.
StrategyEngine::~StrategyEngine() = default;

void StrategyEngine::RegisterStateMachineResponse()
{
    using STATE = StateMachine::STATE;
    // Each action reads the listener's member when it runs, so members filled later are the ones
    // called.
    auto bind = [this](STATE state, KelvoraEvent event, std::function<void()> StateMachineListener::*member) {
        // A local copy lets the action capture the shared pointer by value, so the stored action
        // keeps the listener alive and does not depend on `this`.
        std::shared_ptr<StateMachineListener> listener = stateMachineListener;
        stateMachine->Attach(state, event, [listener, member]() {
            // A missing listener or an unfilled member makes the action do nothing; calling an
            // empty std::function would throw.
            if (listener && (*listener).*member) {
                ((*listener).*member)();
            }
        });
    };
    // Each line names the state being left, the event that leaves it and the operation to run.
    // DISPATCH is the hub: INIT, PROCESS, STOP and RELEASE lead back to it, and the event
    // DecideDispatch returns picks the way out. The same operation needs a different event from
    // each state, so a caller has to match its event to the state, as DecideNotifyIn does for INIT
    // and STOP.
    bind(STATE::IDLE, KelvoraEvent::INIT_RESOURCES, &StateMachineListener::init);
    bind(STATE::INIT, KelvoraEvent::START_DISPATCH, &StateMachineListener::dispatch);
    bind(STATE::DISPATCH, KelvoraEvent::READY2PROCESS, &StateMachineListener::process);
    bind(STATE::PROCESS, KelvoraEvent::TRIGGER_DISPATCH, &StateMachineListener::dispatch);
    bind(STATE::DISPATCH, KelvoraEvent::READY2STOP, &StateMachineListener::stop);
    bind(STATE::STOP, KelvoraEvent::ACTIVATE_DISPATCH, &StateMachineListener::dispatch);
    bind(STATE::DISPATCH, KelvoraEvent::READY2RELEASE, &StateMachineListener::release);
    bind(STATE::RELEASE, KelvoraEvent::RESUME_DISPATCH, &StateMachineListener::dispatch);
    bind(STATE::DISPATCH, KelvoraEvent::FINISH_DISPATCH, &StateMachineListener::finish);
}

void StrategyEngine::RegisterStrategy()
{
    // The order matters twice: RunStrategies stops at the first refusal, so user behavior is
    // judged before thermal and battery, and the process list below picks its entries by index.
    // The lambdas capture `this`, which holds because the engine cannot be copied.
    dispatchStrategies = {
        [this](const std::string& type, bool selected, const UserBehaviorParam& param, const PolicyParam& policy) {
            return ExecuteUserBehaviorStrategy(type, selected, param, policy);
        },
        [this](const std::string& type, bool selected, const UserBehaviorParam& param, const PolicyParam& policy) {
            return ExecuteThermalStrategy(type, selected, param, policy);
        },
        [this](const std::string& type, bool selected, const UserBehaviorParam& param, const PolicyParam& policy) {
            return ExecuteBatteryStrategy(type, selected, param, policy);
        },
    };
    // Takes thermal and battery and leaves out user behavior, so an asset already being processed
    // is not refused for behavior here; DecideAbort covers that case. Inserting or reordering
    // entries above changes what these indices select.
    processStrategies = {dispatchStrategies[1], dispatchStrategies[2]};
}

// Adapts the behavior check to the common Strategy signature: `selected` chooses the select or the
// defer table, and the policy argument is ignored.
bool StrategyEngine::ExecuteUserBehaviorStrategy(const std::string& assetType, bool selected,
                                                 const UserBehaviorParam& param, const PolicyParam&) const
{
    bool accepted = selected ? ExecUserBehaviorSelect(assetType, param.msg, param.preloState)
                             : ExecUserBehaviorDefer(assetType, param.msg, param.preloState);
    if (!accepted) {
        KLOGE("[Strategy][Execute] %s UserBehavior not allow to process", assetType.c_str());
    }
    return accepted;
}

// Ignores the behavior argument, as the battery strategy does, which is what lets DecideProcess
// pass a default-constructed one.
bool StrategyEngine::ExecuteThermalStrategy(const std::string& assetType, bool selected, const UserBehaviorParam&,
                                            const PolicyParam& policy) const
{
    bool accepted = selected ? ExecThermalSelect(assetType, policy.thermal, policy.queue, policy.useFor)
                             : ExecThermalDefer(assetType, policy.thermal, policy.queue, policy.useFor);
    if (!accepted) {
        KLOGE("[Strategy][Execute] %s Thermal not allow to process", assetType.c_str());
    }
    return accepted;
}

bool StrategyEngine::ExecuteBatteryStrategy(const std::string& assetType, bool selected, const UserBehaviorParam&,
                                            const PolicyParam& policy) const
{
    bool accepted = selected ? ExecBatterySelect(assetType, policy.battery, policy.queue, policy.useFor)
                             : ExecBatteryDefer(assetType, policy.battery, policy.queue, policy.useFor);
    if (!accepted) {
        KLOGE("[Strategy][Execute] %s Battery not allow to process", assetType.c_str());
    }
    return accepted;
}

void StrategyEngine::LogMissingItems(const std::vector<std::string>& missing)
{
    // Such a key has a part missing and matches no configured strategy.
    for (const std::string& item : missing) {
        KLOGE("%s not in UserBehaviorItem", item.c_str());
    }
}

// Shared body of the defer and select checks; they differ in the table and the log texts.
// AcceptsBehavior fills both the key and the missing items, and these are logged before the result
// is tested so that a refusal also shows which key was tried.
bool StrategyEngine::ExecUserBehavior(const StrategyTables::KeyTables& table, const std::string& assetType,
                                      UserBehaviorMsg msg, PreloState preloState, const char* keyLine,
                                      const char* acceptLine) const
{
    std::string key;
    std::vector<std::string> missing;
    const bool accepted = tables.AcceptsBehavior(table, assetType, msg, preloState, key, &missing);
    LogMissingItems(missing);
    KLOGI("%s %s", keyLine, key.c_str());
    if (!accepted) {
        return false;
    }
    KLOGD("[Strategy][UserBehavior] %s %s", assetType.c_str(), acceptLine);
    return true;
}

bool StrategyEngine::ExecUserBehaviorDefer(const std::string& assetType, UserBehaviorMsg msg,
                                           PreloState preloState) const
{
    return ExecUserBehavior(tables.UserBehaviorDefer(), assetType, msg, preloState, "[Strategy][UserBehavior]",
                            "user behavior defer strategy accepted");
}

bool StrategyEngine::ExecUserBehaviorSelect(const std::string& assetType, UserBehaviorMsg msg,
                                            PreloState preloState) const
{
    return ExecUserBehavior(tables.UserBehaviorSelect(), assetType, msg, preloState, "[Strategy][UserSelected]",
                            "user behavior select strategy accepted");
}

// Looks up the entry for the asset type and level word, then lets ExecPolicyInner weigh it against
// the queue and the purpose of the call. A type or level without an entry is refused, so a gap in
// the configuration blocks processing instead of allowing it. `type` affects the log texts alone;
// the caller has to pass the level tables that belong to it.
bool StrategyEngine::ExecLevel(const StrategyTables::LevelTables& levelTables, const std::string& assetType,
                               const std::string& word, QueueMsg queue, PolicyUseFor useFor, PolicyType type) const
{
    const char* tag = (type == PolicyType::THERMAL) ? "[Strategy][Thermal]" : "[Strategy][Battery]";
    const char* table = (type == PolicyType::THERMAL) ? "thermalStrategy" : "batteryStrategy";
    const PolicyEntry* entry = StrategyTables::FindLevel(levelTables, assetType, word);
    if (entry == nullptr) {
        KLOGE("%s %s not in %s", tag, word.c_str(), table);
        return false;
    }
    KLOGD("%s %s PolicyRes[%s]", tag, assetType.c_str(), StrategyTables::ToStr(entry->result).c_str());
    return StrategyTables::ExecPolicyInner(*entry, queue, useFor);
}

bool StrategyEngine::ExecThermalDefer(const std::string& assetType, ThermalLevel level, QueueMsg queue,
                                      PolicyUseFor useFor) const
{
    // The level word is made with the same ExtractStr call in the other level checks and in
    // IsGreatestDeferLevel. They all have to produce the spelling used as key in the tables, or
    // the lookup finds nothing.
    return ExecLevel(tables.ThermalDefer(), assetType, StrategyTables::ExtractStr(ToString(level), false), queue,
                     useFor, PolicyType::THERMAL);
}

bool StrategyEngine::ExecThermalSelect(const std::string& assetType, ThermalLevel level, QueueMsg queue,
                                       PolicyUseFor useFor) const
{
    return ExecLevel(tables.ThermalSelect(), assetType, StrategyTables::ExtractStr(ToString(level), false), queue,
                     useFor, PolicyType::THERMAL);
}

bool StrategyEngine::ExecBatteryDefer(const std::string& assetType, BatteryLevel level, QueueMsg queue,
                                      PolicyUseFor useFor) const
{
    return ExecLevel(tables.BatteryDefer(), assetType, StrategyTables::ExtractStr(ToString(level), false), queue,
                     useFor, PolicyType::BATTERY);
}

bool StrategyEngine::ExecBatterySelect(const std::string& assetType, BatteryLevel level, QueueMsg queue,
                                       PolicyUseFor useFor) const
{
    return ExecLevel(tables.BatterySelect(), assetType, StrategyTables::ExtractStr(ToString(level), false), queue,
                     useFor, PolicyType::BATTERY);
}

// Stops at the first refusal, so the log names one refusing strategy even when several would
// refuse. An empty list accepts.
bool StrategyEngine::RunStrategies(const std::vector<Strategy>& strategies, const std::string& assetType, bool selected,
                                   const UserBehaviorParam& param, const PolicyParam& policy) const
{
    for (const Strategy& strategy : strategies) {
        if (!strategy(assetType, selected, param, policy)) {
            return false;
        }
    }
    return true;
}

// Without a listener, or before its callback is filled, nothing counts as selected and the defer
// tables apply.
bool StrategyEngine::IsUserSelected(const std::string& assetType) const
{
    return engineListener && engineListener->isUserSelected && engineListener->isUserSelected(assetType);
}

bool StrategyEngine::DecideNotify() { return DecideNotifyIn(Read(*statusMgr, KelvoraState::IDLE)); }

// From STOP or INIT the session goes on if the defer behavior table accepts the default asset
// type; thermal and battery are left to DecideDispatch. From IDLE the queue decides, and in other
// states the stored event is passed to the machine as it is. Only the STOP and INIT transition can
// return false; a behavior refusal returns true, since there is no transition to repeat.
bool StrategyEngine::DecideNotifyIn(KelvoraState state)
{
    KelvoraEvent event = Read(*statusMgr, KelvoraEvent::NONE);
    UserBehaviorMsg msg = Read(*statusMgr, DefaultBehavior());
    PreloState preloState = Read(*statusMgr, PreloState::INVALID);
    QueueMsg queue = Read(*statusMgr, QueueMsg());

    switch (state) {
        case KelvoraState::STOP:
        case KelvoraState::INIT:
            if (ExecUserBehaviorDefer(tables.DefaultType(), msg, preloState)) {
                // The event must fit the state it leaves: STOP is bound to ACTIVATE_DISPATCH and
                // INIT to START_DISPATCH, though both run the dispatch operation.
                const KelvoraEvent next =
                    state == KelvoraState::STOP ? KelvoraEvent::ACTIVATE_DISPATCH : KelvoraEvent::START_DISPATCH;
                return stateMachine->TransitStateByEvent(next);
            } else {
                KLOGE("[Strategy][Execute] %s UserBehavior not allow to process", tables.DefaultType().c_str());
            }
            break;
        case KelvoraState::IDLE:
            // Any waiting asset starts a run: several registrations may be counted before the
            // first of their notifications is decided.
            if ((queue.taskRemain >= 1 && queue.state == QueueState::REBUILD_INVALID) ||
                queue.state == QueueState::REBUILD_DONE) {
                // A finished rebuild starts a run even with nothing waiting. With taskRemain 0,
                // DecideDispatch then answers READY2RELEASE from INIT, and FINISH_DISPATCH once
                // the state is RELEASE.
                stateMachine->TransitStateByEvent(KelvoraEvent::INIT_RESOURCES);
            }
            break;
        default: stateMachine->TransitStateByEvent(event); break;
    }
    return true;
}

// Moves a session waiting in INIT or STOP on to dispatch without consulting the behavior tables,
// unlike DecideNotifyIn. In other states it does nothing.
void StrategyEngine::DecideOperate()
{
    KelvoraState state = Read(*statusMgr, KelvoraState::IDLE);
    KLOGI("[Strategy][Operate] %s", ToString(state).c_str());
    if (state == KelvoraState::INIT) {
        stateMachine->TransitStateByEvent(KelvoraEvent::START_DISPATCH);
    } else if (state == KelvoraState::STOP) {
        stateMachine->TransitStateByEvent(KelvoraEvent::ACTIVATE_DISPATCH);
    }
}

// Checks run from the most pressing down: an abort, an empty queue, a selection that is used up,
// then the strategies for each asset type. The result carries types only together with
// READY2PROCESS; every other event comes with an empty list.
std::tuple<std::vector<std::string>, KelvoraEvent> StrategyEngine::DecideDispatch()
{
    KelvoraState state = Read(*statusMgr, KelvoraState::IDLE);
    UserBehaviorMsg msg = Read(*statusMgr, DefaultBehavior());
    PreloState preloState = Read(*statusMgr, PreloState::INVALID);
    QueueMsg queue = Read(*statusMgr, QueueMsg());
    ThermalLevel thermal = Read(*statusMgr, ThermalLevel::LEVEL_0);
    BatteryLevel battery = Read(*statusMgr, BatteryLevel::INVALID);
    KLOGI("[Strategy][Dispatch] current state: %s, %s, %s, queue state: remain[%d], task[%d], selected[%d]",
          ToString(state).c_str(), ToString(thermal).c_str(), ToString(battery).c_str(), queue.taskRemain,
          queue.taskCount, queue.selected);

    // Tested before the empty queue, so an aborted session stops first even with taskRemain 0. The
    // release follows from a later call made in STOP.
    if (state == KelvoraState::ABORT) {
        return NoTypes(KelvoraEvent::READY2STOP);
    }
    // With nothing left, INIT, BUSY and STOP lead to release, and a call made in RELEASE finishes
    // the session. Other states get NONE, which asks for no transition.
    if (queue.taskRemain == 0) {
        switch (state) {
            case KelvoraState::INIT:
            case KelvoraState::BUSY:
            case KelvoraState::STOP: return NoTypes(KelvoraEvent::READY2RELEASE);
            case KelvoraState::RELEASE: return NoTypes(KelvoraEvent::FINISH_DISPATCH);
            default: return NoTypes(KelvoraEvent::NONE);
        }
    }
    // The queue still counts selected assets, but the listener reports no configured type as
    // selected any more.
    if (queue.selected > 0 && IsSelectedAssetProcessed()) {
        KLOGE("[Strategy][Dispatch] the selected assets[%d] have been processed", queue.selected);
        statusMgr->SetStatus(QueueState::ADD_TASK_COUNT_WITH_SELECTED_CLEAR);
        // Read again because the policy below takes a copy of the queue, which would otherwise
        // carry the values from before the status change.
        queue = Read(*statusMgr, QueueMsg());
    }

    UserBehaviorParam param{msg, preloState};
    PolicyParam policy{thermal, battery, queue, PolicyUseFor::FOR_DISPATCH};
    std::vector<std::string> types;
    // Every type is judged on the same snapshot, and accepted types keep the order of the
    // configured list. One refused type does not hold back the others: if the second of three is
    // refused, the first and third are returned.
    for (const std::string& type : tables.AssetTypes()) {
        if (DecideDispatch(type, param, policy) == KelvoraEvent::READY2PROCESS) {
            types.push_back(type);
        }
    }
    if (types.empty()) {
        return NoTypes(KelvoraEvent::READY2STOP);
    }
    return std::make_tuple(types, KelvoraEvent::READY2PROCESS);
}

// Decides one type for the dispatch above. A user click in the queue applies to every type, so
// with userClick set all of them are judged by the select tables, even those the listener does not
// report. A refusal is recorded with the thermal and battery levels it was decided on.
KelvoraEvent StrategyEngine::DecideDispatch(const std::string& assetType, const UserBehaviorParam& param,
                                            const PolicyParam& policy)
{
    bool selected = IsUserSelected(assetType) || policy.queue.userClick;
    if (selected) {
        KLOGI("[Strategy][Dispatch] user clicks to view assets");
    }
    if (!RunStrategies(dispatchStrategies, assetType, selected, param, policy)) {
        Singleton<Moonlight>::instance().Record(Moonlight::MODE::DISPATCH_REFUSED, assetType, policy.thermal,
                                                policy.battery);
        return KelvoraEvent::READY2STOP;
    }
    return KelvoraEvent::READY2PROCESS;
}

// True when no configured type is selected by the user, which includes an empty type list.
bool StrategyEngine::IsSelectedAssetProcessed() const
{
    for (const std::string& type : tables.AssetTypes()) {
        if (IsUserSelected(type)) {
            return false;
        }
    }
    return true;
}

// Last check before an asset is processed. It first honours the put-back mark of DecideProcess,
// then repeats the full dispatch strategies on fresh readings, because the conditions may have
// changed since the dispatch decision.
bool StrategyEngine::Validate(const std::string& assetType, bool selected)
{
    KLOGI("[Strategy][Validate]");
    // The cast gives the template the type AssetMsg*; a plain nullptr would deduce std::nullptr_t.
    // A null result skips the put-back test.
    AssetMsg* current = Read(*statusMgr, static_cast<AssetMsg*>(nullptr));
    {
        MutexLock lock(putBackMutex);
        if (current && !putBackAsset.empty() && current->name == putBackAsset) {
            KLOGE("[Strategy][Validate] %s put back to wait", putBackAsset.c_str());
            // The mark works once. If DecideProcess put back asset A, the first Validate with A as
            // the current asset refuses it and clears the mark; the next one for A goes by the
            // strategies again.
            putBackAsset.clear();
            return false;
        }
    }
    UserBehaviorMsg msg = Read(*statusMgr, DefaultBehavior());
    PreloState preloState = Read(*statusMgr, PreloState::INVALID);
    QueueMsg queue = Read(*statusMgr, QueueMsg());
    ThermalLevel thermal = Read(*statusMgr, ThermalLevel::LEVEL_0);
    BatteryLevel battery = Read(*statusMgr, BatteryLevel::INVALID);

    bool sel = selected || queue.userClick;
    if (sel) {
        KLOGI("[Strategy][Validate] user clicks to view assets");
    }
    return RunStrategies(dispatchStrategies, assetType, sel, UserBehaviorParam{msg, preloState},
                         PolicyParam{thermal, battery, queue, PolicyUseFor::FOR_DISPATCH});
}

// Chooses the flow for one asset and stores it in the status manager. Empty or erroneous assets
// are skipped and cancelled ones cancelled before any policy is read; then the thermal and battery
// strategies decide, and last the rollback count. It may lower `msg->quality` in the caller's
// object.
void StrategyEngine::DecideProcess(AssetMsg* msg)
{
    if (!msg) {
        KLOGE("[Strategy][Process] param is nullptr");
        return;
    }
    KLOGI("[Strategy][Process] param %s", ToString(msg).c_str());
    {
        // Drops a mark that no Validate has used, so at most the asset decided here can be marked
        // afterwards.
        MutexLock lock(putBackMutex);
        putBackAsset.clear();
    }

    // Stays INVALID, and is published as such, when the asset is put back to wait or its type has
    // no rollback threshold.
    ProcessFlow flow = ProcessFlow::INVALID;
    if (msg->quality == AssetQuality::EMPTY || msg->quality == AssetQuality::ERROR) {
        flow = ProcessFlow::SKIP;
    } else if (msg->isCancel) {
        flow = ProcessFlow::CANCEL;
    } else {
        QueueMsg queue = Read(*statusMgr, QueueMsg());
        ThermalLevel thermal = Read(*statusMgr, ThermalLevel::LEVEL_0);
        BatteryLevel battery = Read(*statusMgr, BatteryLevel::INVALID);
        std::string type = ToString(msg->type);
        bool selected = msg->userSelected || queue.userClick;
        PolicyParam policy{thermal, battery, queue, PolicyUseFor::FOR_PROCESS};
        // The behavior argument is a placeholder: neither strategy in this list reads it.
        if (!RunStrategies(processStrategies, type, selected, UserBehaviorParam{}, policy)) {
            if (msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
                // No unprocessed picture exists to escape with: the asset waits for a better time.
                KLOGE("[Strategy][Process] %s has no picture to escape, put back to wait", msg->name.c_str());
                MutexLock lock(putBackMutex);
                putBackAsset = msg->name;
            } else {
                KLOGE("[Strategy][Process] change assetMsg quality to low from policy strategy");
                // Written into the message itself, so the asset stays low: a later decision on it
                // leads to an escape whether the strategies accept or refuse, unless it is
                // cancelled.
                msg->quality = AssetQuality::LOW;
                flow = ProcessFlow::ESCAPE;
            }
        } else if (msg->quality == AssetQuality::LOW) {
            flow = ProcessFlow::ESCAPE;
        } else {
            // The threshold is per asset type, and a count equal to it already counts as reached.
            // With a threshold of 3, counts 0 to 2 may still get the full process and 3 may not.
            auto thres = tables.RollbackThres().find(type);
            if (thres == tables.RollbackThres().end()) {
                KLOGE("[Strategy][Process] %s has no rollback thres", type.c_str());
            } else if (msg->rollbackCount >= thres->second && msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
                // This branch must come before the general limit test below, which would send an
                // asset without an unprocessed picture to an escape.
                flow = RollbackLimitWithoutEscape(*msg, type);
            } else if (msg->rollbackCount >= thres->second) {
                flow = ProcessFlow::ESCAPE;
            } else if (msg->quality == AssetQuality::HIGH || msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
                // With a threshold of 3 and a count of 2, 2 + 1 reaches 3, so this is the last
                // normal try and the name is remembered. If it rolls back and returns with 3,
                // RollbackLimitWithoutEscape finds the name and grants no extra try.
                if (msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE && msg->rollbackCount + 1 >= thres->second) {
                    // Its last try below the limit is made in this process.
                    MutexLock lock(putBackMutex);
                    lastTryHere.insert(msg->name);
                }
                flow = ProcessFlow::VASK_FULL_PROCESS;
            } else {
                // Leaves without storing a flow, so the status manager keeps the one it had.
                return;
            }
        }
    }
    statusMgr->SetStatus(flow);
}

// Both marks have to go: RollbackLimitWithoutEscape grants a try only when the name is in neither
// set. The try is used up by the next decision at the limit, which enters the name in triedAtLimit
// again.
void StrategyEngine::AllowKeptRetry(const std::string& name)
{
    MutexLock lock(putBackMutex);
    triedAtLimit.erase(name);
    lastTryHere.erase(name);
}

// Grants one full process to an asset first seen at its limit here, unless its last try below the
// limit was also made in this process; otherwise it is skipped and recorded as kept.
ProcessFlow StrategyEngine::RollbackLimitWithoutEscape(const AssetMsg& msg, const std::string& type)
{
    bool retry = false;
    {
        MutexLock lock(putBackMutex);
        // The insert both tests and marks: `second` is true the first time a name arrives and
        // false after that. An asset loaded with its count at the limit therefore gets
        // VASK_FULL_PROCESS once and SKIP on the next decision.
        retry = triedAtLimit.insert(msg.name).second && lastTryHere.count(msg.name) == 0;
    }
    // A count that an earlier start left at the limit gets one more try in this process.
    if (retry) {
        KLOGI("[Strategy][Process] %s at its rollback limit from an earlier start, tried again", msg.name.c_str());
        return ProcessFlow::VASK_FULL_PROCESS;
    }
    // An escape has nothing to publish: the asset keeps its row for a later start and is skipped
    // until the session gives it another try (AllowKeptRetry).
    KLOGE("[Strategy][Process] %s reached its rollback limit without a picture to escape, kept for a later start",
          msg.name.c_str());
    Singleton<Moonlight>::instance().Record(Moonlight::MODE::ROLLBACK_KEPT, type, msg.rollbackCount);
    return ProcessFlow::SKIP;
}

// Says whether the running asset must give way to `scene`. There is something to abort only while
// the session is BUSY, a current asset exists and that asset is in its PROCESS stage; after that
// the abort table decides. It answers and records but does not carry out the abort, which is left
// to the caller.
bool StrategyEngine::DecideAbort(UserBehaviorState scene)
{
    KelvoraState state = Read(*statusMgr, KelvoraState::IDLE);
    if (state != KelvoraState::BUSY) {
        KLOGI("[Strategy][Abort] kelvoraState not busy, not need to abort");
        return false;
    }
    AssetMsg* asset = Read(*statusMgr, static_cast<AssetMsg*>(nullptr));
    if (!asset) {
        KLOGI("[Strategy][Abort] msg is nullptr, not need to abort");
        return false;
    }
    if (asset->stage != AssetStage::PROCESS) {
        KLOGI("[Strategy][Abort] msg not in prcoess, not need to abort");
        return false;
    }
    std::string type = ToString(asset->type);
    UserBehaviorMsg msg = Read(*statusMgr, DefaultBehavior());
    // Opening the camera HAL is judged by the rules for an open camera, so the tables are searched
    // under that scene. The converted scene is also the one logged and recorded; the behavior
    // message is not changed.
    if (scene == UserBehaviorState::CAMERA_HAL_OPEN) {
        KLOGE("[Strategy][Abort] abort scene [camera_hal_open] convert to [camera_open]");
        scene = UserBehaviorState::CAMERA_OPEN;
    }
    if (!ExecuteAbortStrategy(type, scene, msg)) {
        KLOGE("[Strategy][Abort] not need to Abort for Asset %s", type.c_str());
        return false;
    }
    KLOGE("[Strategy][Abort] need Abort %s for Asset %s", ToString(scene).c_str(), type.c_str());
    Singleton<Moonlight>::instance().Record(Moonlight::MODE::ABORT, type, scene);
    return true;
}

// Searches by asset type, then by scene, then by behavior key. A type or scene that is not
// configured means no abort.
bool StrategyEngine::ExecuteAbortStrategy(const std::string& assetType, UserBehaviorState scene,
                                          UserBehaviorMsg msg) const
{
    auto scenes = tables.AbortStrategies().find(assetType);
    if (scenes == tables.AbortStrategies().end()) {
        return false;
    }
    auto keys = scenes->second.find(StrategyTables::ExtractStr(ToString(scene), false));
    if (keys == scenes->second.end()) {
        return false;
    }
    // A scene configured without keys aborts whatever the rest of the behavior is, so no key is
    // built.
    if (keys->second.empty()) {
        return true;
    }
    std::vector<std::string> missing;
    std::string key = tables.BehaviorKey(assetType, msg, &missing);
    LogMissingItems(missing);
    KLOGI("[Strategy][Abort]: %s", key.c_str());
    // A key with a missing part is refused before the lookup, even if the shortened text happens
    // to equal a configured key.
    if (!missing.empty() || !keys->second.count(key)) {
        return false;
    }
    KLOGI("[Strategy][Abort] %s abort strategy accepted", assetType.c_str());
    return true;
}

// True when the camera has just been reported closed, work is waiting and the preload state is
// still BUSY. The camera event comes from the argument, not from the status manager.
// DecideNotifyPreloIdle is the counterpart for an opened camera; the two cannot both hold for one
// event.
bool StrategyEngine::DecideWaitForPreloIdle(UserBehaviorState state)
{
    QueueMsg queue = Read(*statusMgr, QueueMsg());
    PreloState preloState = Read(*statusMgr, PreloState::INVALID);
    return preloState == PreloState::BUSY && state == UserBehaviorState::CAMERA_CLOSE && queue.taskRemain > 0;
}

bool StrategyEngine::DecideNotifyPreloIdle(UserBehaviorState state)
{
    QueueMsg queue = Read(*statusMgr, QueueMsg());
    PreloState preloState = Read(*statusMgr, PreloState::INVALID);
    return preloState == PreloState::BUSY && state == UserBehaviorState::CAMERA_OPEN && queue.taskRemain > 0;
}

// Compares with the last key in the map's order, taken from the first configured asset type, which
// stands for all types. With levels 1, 2 and 3 configured, word 3 gives true and 2 gives false; a
// word that is not in the table also gives false. Without types or levels the answer is false, so
// a gap in the configuration does not report an extreme condition.
bool StrategyEngine::IsGreatestDeferLevel(const StrategyTables::LevelTables& levelTables, const std::string& word,
                                          PolicyType type) const
{
    const std::vector<std::string>& types = tables.AssetTypes();
    auto levels = types.empty() ? levelTables.end() : levelTables.find(types.front());
    if (levels == levelTables.end() || levels->second.empty()) {
        KLOGE("[Strategy] no %s defer level configured", StrategyTables::ToStr(type).c_str());
        return false;
    }
    return word == levels->second.rbegin()->first;
}

// High means exactly the greatest thermal level in the defer table, so the configuration sets the
// limit and not a constant here. If the manager fills nothing, LEVEL_0 is compared.
bool StrategyEngine::DecideIsHighTemp()
{
    ThermalLevel level = Read(*statusMgr, ThermalLevel::LEVEL_0);
    return IsGreatestDeferLevel(tables.ThermalDefer(), StrategyTables::ExtractStr(ToString(level), false),
                                PolicyType::THERMAL);
}

// Works like DecideIsHighTemp on the battery defer table, where the last level in order is the one
// that counts as low. The fallback reading is INVALID.
bool StrategyEngine::DecideIsLowBattery()
{
    BatteryLevel level = Read(*statusMgr, BatteryLevel::INVALID);
    return IsGreatestDeferLevel(tables.BatteryDefer(), StrategyTables::ExtractStr(ToString(level), false),
                                PolicyType::BATTERY);
}

}  // namespace KelvoraNative
