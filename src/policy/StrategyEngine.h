// The strategy engine: decides when deferred processing may run, which asset types go next, how
// one asset is treated and when the camera's needs win. It owns the session state machine and
// binds the session's operations (through the StateMachineListener) to its transitions.
// Created and owned by SmartDecision. Its tables (StrategyTables) are built once from the
// "strategy" section and held const; every other input is read fresh from the status manager. DecideNotify runs
// under the smart decision's mutex; the other decisions run on the session's threads, possibly at
// the same time, and take no lock except the small one that guards the put-back mark.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "config/Json.h"
#include "kelvora/CallbackRecords.h"
#include "kelvora/IStatusMgr.h"
#include "policy/StrategyTables.h"

namespace KelvoraNative {

class StateMachine;

class StrategyEngine {
public:
    // The vocabulary of the strategy model, defined with the tables and named here as well.
    using PolicyType = StrategyTables::PolicyType;
    using PolicyRes = StrategyTables::PolicyRes;
    using PolicyUseFor = StrategyTables::PolicyUseFor;
    using PolicyEntry = StrategyTables::PolicyEntry;

    struct UserBehaviorParam {
        UserBehaviorMsg msg;
        PreloState preloState = PreloState::INVALID;
    };

    struct PolicyParam {
        ThermalLevel thermal = ThermalLevel::LEVEL_0;
        BatteryLevel battery = BatteryLevel::INVALID;
        QueueMsg queue;
        PolicyUseFor useFor = PolicyUseFor::FOR_DISPATCH;
    };

    // True when the strategy lets an asset of the type be processed now; `selected` picks the
    // "select" tables instead of the "defer" ones.
    using Strategy =
        std::function<bool(const std::string& assetType, bool selected, const UserBehaviorParam&, const PolicyParam&)>;

    // The status manager and both listeners must stay valid for the engine's life; the listeners'
    // members may be filled later, they are looked up when called. `strategyConfig` is read here
    // only.
    StrategyEngine(const std::shared_ptr<IStatusMgr>& statusMgr,
                   const std::shared_ptr<StrategyEngineListener>& engineListener,
                   const std::shared_ptr<StateMachineListener>& stateMachineListener, const Json& strategyConfig);
    ~StrategyEngine();
    StrategyEngine(const StrategyEngine&) = delete;
    StrategyEngine& operator=(const StrategyEngine&) = delete;

    // False when the "strategy" section had a configuration error (see StrategyTables). The
    // library must not be assembled with an invalid engine.
    bool IsValid() const { return tables.IsValid(); }
    // The tables, never changed after construction; the holder may read them on any thread.
    std::shared_ptr<const StrategyTables> Tables() const { return sharedTables; }

    // Decisions.
    // False when the behaviour lets the session go on from INIT or STOP but the machine has already
    // left that state: the state in the status manager lags the machine until the operation that
    // left it publishes its own, so the change has to be decided again after that.
    bool DecideNotify();
    // DecideNotify for a session state the caller has read: a change decided against the state the
    // session is leaving must not see the next state, whose stored event is stale.
    bool DecideNotifyIn(KelvoraState state);
    void DecideOperate();
    std::tuple<std::vector<std::string>, KelvoraEvent> DecideDispatch();
    bool Validate(const std::string& assetType, bool selected);
    void DecideProcess(AssetMsg* msg);
    // The kept asset `name` (at its rollback limit without a picture to escape with) gets one more
    // try at its next decision. Any thread.
    void AllowKeptRetry(const std::string& name);
    bool DecideAbort(UserBehaviorState scene);
    bool DecideWaitForPreloIdle(UserBehaviorState state);
    bool DecideNotifyPreloIdle(UserBehaviorState state);
    bool DecideIsHighTemp();
    bool DecideIsLowBattery();

private:
    void RegisterStateMachineResponse();
    void RegisterStrategy();

    // Names each "userBehavior_item" that has no part in the current key (an unknown item name or
    // a state INVALID): such a key matches no strategy, even one whose words left that item out.
    static void LogMissingItems(const std::vector<std::string>& missing);

    // Strategy execution.
    bool ExecUserBehaviorDefer(const std::string& assetType, UserBehaviorMsg msg, PreloState preloState) const;
    bool ExecUserBehaviorSelect(const std::string& assetType, UserBehaviorMsg msg, PreloState preloState) const;
    bool ExecThermalDefer(const std::string& assetType, ThermalLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecThermalSelect(const std::string& assetType, ThermalLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecBatteryDefer(const std::string& assetType, BatteryLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecBatterySelect(const std::string& assetType, BatteryLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecuteUserBehaviorStrategy(const std::string& assetType, bool selected, const UserBehaviorParam& param,
                                     const PolicyParam& policy) const;
    bool ExecuteThermalStrategy(const std::string& assetType, bool selected, const UserBehaviorParam& param,
                                const PolicyParam& policy) const;
    bool ExecuteBatteryStrategy(const std::string& assetType, bool selected, const UserBehaviorParam& param,
                                const PolicyParam& policy) const;
    bool ExecuteAbortStrategy(const std::string& assetType, UserBehaviorState scene, UserBehaviorMsg msg) const;
    bool ExecUserBehavior(const StrategyTables::KeyTables& table, const std::string& assetType, UserBehaviorMsg msg,
                          PreloState preloState, const char* keyLine, const char* acceptLine) const;
    bool ExecLevel(const StrategyTables::LevelTables& levelTables, const std::string& assetType,
                   const std::string& word, QueueMsg queue, PolicyUseFor useFor, PolicyType type) const;
    bool RunStrategies(const std::vector<Strategy>& strategies, const std::string& assetType, bool selected,
                       const UserBehaviorParam& param, const PolicyParam& policy) const;

    // Parts of the decisions.
    KelvoraEvent DecideDispatch(const std::string& assetType, const UserBehaviorParam& param,
                                const PolicyParam& policy);
    bool IsSelectedAssetProcessed() const;
    bool IsUserSelected(const std::string& assetType) const;
    bool IsGreatestDeferLevel(const StrategyTables::LevelTables& levelTables, const std::string& word,
                              PolicyType type) const;
    // The flow of an asset without an unprocessed picture whose rollback count reached the limit.
    ProcessFlow RollbackLimitWithoutEscape(const AssetMsg& msg, const std::string& type);

    std::shared_ptr<IStatusMgr> statusMgr;
    std::unique_ptr<StateMachine> stateMachine;
    std::shared_ptr<StrategyEngineListener> engineListener;
    std::shared_ptr<StateMachineListener> stateMachineListener;
    std::vector<Strategy> dispatchStrategies;
    std::vector<Strategy> processStrategies;
    // Built in the constructor and only read afterwards, from any decision thread without a lock;
    // shared with the library's dump (Tables), which reads them on its own thread.
    const std::shared_ptr<const StrategyTables> sharedTables;
    const StrategyTables& tables;

    // An asset that has no unprocessed picture and was refused at processing time is put back to
    // wait rather than escaped: DecideProcess names it and Validate refuses it (the session then
    // holds it back while the assets behind it go on). State below is protected by putBackMutex.
    Mutex putBackMutex;
    std::string putBackAsset GUARDED_BY(putBackMutex);
    // Assets without an unprocessed picture near their rollback limit: those whose last try below
    // the limit was made in this process, and those seen at the limit in this process.
    std::unordered_set<std::string> lastTryHere GUARDED_BY(putBackMutex);
    std::unordered_set<std::string> triedAtLimit GUARDED_BY(putBackMutex);
};

}  // namespace KelvoraNative
