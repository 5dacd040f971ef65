// The strategy tables: the lookup tables of the configuration's "strategy" section, built once by
// the constructor (which logs every table and every configuration error) and never changed after.
// The strategy engine holds one const value and reads it from the smart decision's and the
// session's threads at the same time; reading a built value needs no lock. Also the vocabulary the
// tables and the decisions share: policy results, level entries and their threshold rule, and the
// words by which the tables know the text forms of states and levels.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/Json.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

class StrategyTables {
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

    using KeySet = std::unordered_set<std::string>;
    // Level word to entry.
    using LevelTable = std::map<std::string, PolicyEntry>;
    // Asset type (or, within an abort table, scene word) to its strategy keys; asset type to its
    // level table; asset type to its abort scenes.
    using KeyTables = std::map<std::string, KeySet>;
    using LevelTables = std::map<std::string, LevelTable>;
    using AbortTables = std::map<std::string, KeyTables>;

    // Reads `strategyConfig`, the "strategy" section, and logs every table it builds.
    explicit StrategyTables(const Json& strategyConfig);

    // False when the section had a configuration error; each one was logged and is listed by
    // ConfigErrors(). The library must not be assembled with invalid tables.
    bool IsValid() const { return configErrors.empty(); }
    const std::vector<std::string>& ConfigErrors() const { return configErrors; }

    static std::string ToStr(PolicyType type);
    static std::string ToStr(PolicyRes res);

    // The text between the first "[" and the next "]", with "##" appended when `separator` is set
    // and the result is not empty: the word by which the tables know a state or a level.
    static std::string ExtractStr(const std::string& text, bool separator);

    // Whether `entry` lets the queue go on: JUDGE_BY_NUMBER compares the count of assets taken out
    // with high + low for dispatching and with high for processing.
    static bool ExecPolicyInner(const PolicyEntry& entry, QueueMsg queue, PolicyUseFor useFor);

    // The "default" asset type; empty when the section gives none.
    const std::string& DefaultType() const { return defaultType; }
    // The asset types with a policy object, in descending byte order of their names.
    const std::vector<std::string>& AssetTypes() const { return assetTypes; }
    // Asset type to its "userBehavior_item" names, in file order.
    const std::map<std::string, std::vector<std::string>>& UserBehaviorItems() const { return userBehaviorItems; }
    const KeyTables& UserBehaviorDefer() const { return userBehaviorDefer; }
    const KeyTables& UserBehaviorSelect() const { return userBehaviorSelect; }
    const LevelTables& ThermalDefer() const { return thermalDefer; }
    const LevelTables& ThermalSelect() const { return thermalSelect; }
    const LevelTables& BatteryDefer() const { return batteryDefer; }
    const LevelTables& BatterySelect() const { return batterySelect; }
    const AbortTables& AbortStrategies() const { return abortStrategies; }
    const std::map<std::string, int32_t>& RollbackThres() const { return rollbackThres; }

    // The rules the decisions apply to the tables, without a log line, so that the decisions and
    // the library's dump read the tables alike.
    // The behaviour part of a strategy key of `assetType`: the word of each of its
    // "userBehavior_item" names, in file order. An item without a word (an unknown name, a state
    // INVALID) adds nothing and is appended to `missing` when given; such a key matches no strategy.
    std::string BehaviorKey(const std::string& assetType, const UserBehaviorMsg& msg,
                            std::vector<std::string>* missing = nullptr) const;
    // Whether the full user-behaviour key (behaviour part, camera HAL and capture-service words),
    // stored in `key`, is in `table` for `assetType` with no item missing; `missing` as above.
    bool AcceptsBehavior(const KeyTables& table, const std::string& assetType, const UserBehaviorMsg& msg,
                         PreloState preloState, std::string& key, std::vector<std::string>* missing = nullptr) const;
    // The entry of level `word` in the table of `assetType`; null when either is not configured.
    static const PolicyEntry* FindLevel(const LevelTables& levelTables, const std::string& assetType,
                                        const std::string& word);

private:
    void ParseConfig(const Json& strategyConfig);
    void ParseForUserBehavior(const std::string& assetType, const Json& userBehavior, const std::string& mode);
    void ParseForPolicy(const std::string& assetType, const Json& policy, const std::string& mode, PolicyType type);
    void ParseForAbort(const std::string& assetType, const Json& abort);
    std::vector<std::string> ParseUserBehaviorStrategyFromConfig(const std::string& assetType, const Json& entry);
    void AddConfigError(const std::string& message);
    // Records a config error when `table`, an optional table of `assetType`, is neither absent nor
    // an object.
    void RequireTableOrAbsent(const std::string& assetType, const Json& table, const std::string& what);

    std::string defaultType;
    std::vector<std::string> assetTypes;
    std::map<std::string, std::vector<std::string>> userBehaviorItems;
    KeyTables userBehaviorDefer;
    KeyTables userBehaviorSelect;
    LevelTables thermalDefer;
    LevelTables thermalSelect;
    LevelTables batteryDefer;
    LevelTables batterySelect;
    AbortTables abortStrategies;
    std::map<std::string, int32_t> rollbackThres;
    std::vector<std::string> configErrors;
};

}  // namespace KelvoraNative
