// The strategy engine: decides when deferred processing may run, which asset types go next, how
// one asset is treated and when the camera's needs win. It owns the session state machine and
// binds the session's operations (through the StateMachineListener) to its transitions.
// Created and owned by SmartDecision. Its tables are built once from the "strategy" section and
// only read afterwards; every other input is read fresh from the status manager. DecideNotify runs
// under the smart decision's mutex; the other decisions run on the session's threads, possibly at
// the same time, and take no lock except the small one that guards the put-back mark.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "common/Mutex.h"
#include "common/ThreadAnnotations.h"
#include "config/Json.h"
#include "kelvora/CallbackRecords.h"
#include "kelvora/IStatusMgr.h"

namespace KelvoraNative {

class StateMachine;

class StrategyEngine {
public:
    enum class PolicyType : uint8_t {
        THERMAL = 0,
        BATTERY = 1,
    };

    enum class PolicyRes : uint8_t {
        PASS = 0,
        STOP = 1,
        JUDGE_BY_NUMBER = 2,
    };

    enum class PolicyUseFor : uint8_t {
        FOR_DISPATCH = 0,
        FOR_PROCESS = 1,
    };

    // One level entry of a thermal or battery table; high and low are 0 for PASS and STOP.
    struct PolicyEntry {
        PolicyRes result = PolicyRes::STOP;
        int32_t high = 0;
        int32_t low = 0;
    };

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
    using KeySet = std::unordered_set<std::string>;
    using LevelTable = std::map<std::string, PolicyEntry>;

    // The status manager and both listeners must stay valid for the engine's life; the listeners'
    // members may be filled later, they are looked up when called.
    StrategyEngine(const std::shared_ptr<IStatusMgr>& statusMgr,
                   const std::shared_ptr<StrategyEngineListener>& engineListener,
                   const std::shared_ptr<StateMachineListener>& stateMachineListener, const Json& strategyConfig);
    ~StrategyEngine();
    StrategyEngine(const StrategyEngine&) = delete;
    StrategyEngine& operator=(const StrategyEngine&) = delete;

    // False when the "strategy" section had a configuration error; each one was logged and is
    // listed by ConfigErrors(). The library must not be assembled with an invalid engine.
    bool IsValid() const { return configErrors.empty(); }
    const std::vector<std::string>& ConfigErrors() const { return configErrors; }

    static std::string ToStr(PolicyType type);
    static std::string ToStr(PolicyRes res);

    // The text between the first "[" and the next "]", with "##" appended when `separator` is set
    // and the result is not empty.
    static std::string ExtractStr(const std::string& text, bool separator);

    // Strategy keys of the current behaviour.
    std::string CreateStrategyFromConfig(const std::string& item, UserBehaviorMsg msg) const;
    std::string CreateUserBehaviorStrategy(const std::string& assetType, UserBehaviorMsg msg,
                                           PreloState preloState) const;
    std::string CreateUserBehaviorStrategy(const std::string& assetType, UserBehaviorMsg msg) const;

    // Strategy execution.
    bool ExecUserBehaviorDefer(const std::string& assetType, UserBehaviorMsg msg, PreloState preloState) const;
    bool ExecUserBehaviorSelect(const std::string& assetType, UserBehaviorMsg msg, PreloState preloState) const;
    bool ExecThermalDefer(const std::string& assetType, ThermalLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecThermalSelect(const std::string& assetType, ThermalLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecBatteryDefer(const std::string& assetType, BatteryLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecBatterySelect(const std::string& assetType, BatteryLevel level, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecPolicyInner(const PolicyEntry& entry, QueueMsg queue, PolicyUseFor useFor) const;
    bool ExecuteUserBehaviorStrategy(const std::string& assetType, bool selected, const UserBehaviorParam& param,
                                     const PolicyParam& policy) const;
    bool ExecuteThermalStrategy(const std::string& assetType, bool selected, const UserBehaviorParam& param,
                                const PolicyParam& policy) const;
    bool ExecuteBatteryStrategy(const std::string& assetType, bool selected, const UserBehaviorParam& param,
                                const PolicyParam& policy) const;
    bool ExecuteAbortStrategy(const std::string& assetType, UserBehaviorState scene, UserBehaviorMsg msg) const;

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
    KelvoraEvent DecideDispatch(const std::string& assetType, const UserBehaviorParam& param,
                                const PolicyParam& policy);
    bool IsSelectedAssetProcessed();
    bool Validate(const std::string& assetType, bool selected);
    void DecideProcess(AssetMsg* msg);
    bool DecideAbort(UserBehaviorState scene);
    bool DecideWaitForPreloIdle(UserBehaviorState state);
    bool DecideNotifyPreloIdle(UserBehaviorState state);
    bool DecideIsHighTemp();
    bool DecideIsLowBattery();

    const std::string& DefaultType() const { return defaultType; }
    const std::vector<std::string>& AssetTypes() const { return assetTypes; }

private:
    void RegisterStateMachineResponse();
    void ParseConfig(const Json& strategyConfig);
    void ParseForUserBehavior(const std::string& assetType, const Json& userBehavior, const std::string& mode);
    void ParseForPolicy(const std::string& assetType, const Json& policy, const std::string& mode, PolicyType type);
    void ParseForAbort(const std::string& assetType, const Json& abort);
    std::vector<std::string> ParseUserBehaviorStrategyFromConfig(const std::string& assetType, const Json& entry);
    void RegisterStrategy();
    void AddConfigError(const std::string& message);
    // Records a config error when `table`, an optional table of `assetType`, is neither absent nor
    // an object.
    void RequireTableOrAbsent(const std::string& assetType, const Json& table, const std::string& what);

    bool ExecUserBehavior(const std::map<std::string, KeySet>& table, const std::string& assetType,
                          UserBehaviorMsg msg, PreloState preloState, const char* keyLine,
                          const char* acceptLine) const;
    bool ExecLevel(const std::map<std::string, LevelTable>& tables, const std::string& assetType,
                   const std::string& word, QueueMsg queue, PolicyUseFor useFor, PolicyType type) const;
    bool RunStrategies(const std::vector<Strategy>& strategies, const std::string& assetType, bool selected,
                       const UserBehaviorParam& param, const PolicyParam& policy) const;
    bool IsGreatestDeferLevel(const std::map<std::string, LevelTable>& tables, const std::string& word,
                              PolicyType type) const;
    bool IsUserSelected(const std::string& assetType) const;
    // False when an item of the type has no part in the current key (an unknown item name or a
    // state INVALID): such a key matches no strategy, even one whose words left that item out.
    bool HasEveryItemPart(const std::string& assetType, const UserBehaviorMsg& msg) const;
    // The flow of an asset without an unprocessed picture whose rollback count reached the limit.
    ProcessFlow RollbackLimitWithoutEscape(const AssetMsg& msg, const std::string& type);

    std::shared_ptr<IStatusMgr> statusMgr;
    std::unique_ptr<StateMachine> stateMachine;
    std::shared_ptr<StrategyEngineListener> engineListener;
    std::shared_ptr<StateMachineListener> stateMachineListener;
    std::vector<Strategy> dispatchStrategies;
    std::vector<Strategy> processStrategies;
    std::string defaultType;
    std::vector<std::string> assetTypes;
    std::map<std::string, std::vector<std::string>> userBehaviorItems;
    std::map<std::string, KeySet> userBehaviorDefer;
    std::map<std::string, KeySet> userBehaviorSelect;
    std::map<std::string, LevelTable> thermalDefer;
    std::map<std::string, LevelTable> thermalSelect;
    std::map<std::string, LevelTable> batteryDefer;
    std::map<std::string, LevelTable> batterySelect;
    std::map<std::string, std::map<std::string, KeySet>> abortStrategies;
    std::map<std::string, int32_t> rollbackThres;
    std::vector<std::string> configErrors;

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
