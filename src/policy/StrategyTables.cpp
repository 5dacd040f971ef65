#define LOG_TAG "Kelvora_Decision"

#include "policy/StrategyTables.h"

#include "base/Log.h"

namespace KelvoraNative {

namespace {

// Each mode word is both the JSON key that is read and the selector of the member table that is
// filled.
constexpr const char* kDefer = "defer";
constexpr const char* kSelect = "select";
// Closes each defer and select key of user behaviour, so a key built for a look-up must end with
// the same text. Abort keys are stored without it.
constexpr const char* kFixedTail = "camera_hal_close##IDLE";

}  // namespace

// Configuration errors do not throw, so the object exists even for a bad section and its user has
// to ask IsValid().
StrategyTables::StrategyTables(const Json& strategyConfig) { ParseConfig(strategyConfig); }

std::string StrategyTables::ToStr(PolicyType type)
{
    switch (type) {
        case PolicyType::THERMAL: return "thermal";
        case PolicyType::BATTERY: return "battery";
    }
    // Reached only by a value outside the enum; the switch has no default case.
    return "invalied";
}

std::string StrategyTables::ToStr(PolicyRes res)
{
    switch (res) {
        case PolicyRes::PASS: return "pass";
        case PolicyRes::STOP: return "stop";
        case PolicyRes::JUDGE_BY_NUMBER: return "judge_by_number";
    }
    return "invalied";
}

// With the separator set, "x[abc]y" gives "abc##", while "x[]y" and a text without a complete pair
// of brackets give an empty string.
std::string StrategyTables::ExtractStr(const std::string& text, bool separator)
{
    if (text.empty()) {
        KLOGE("[Decision] splite str is empty");
        return "";
    }
    size_t open = text.find('[');
    if (open == std::string::npos) {
        return "";
    }
    // The search starts behind the opening bracket, so a "]" in front of it is ignored: "]a[b]"
    // gives "b".
    size_t close = text.find(']', open + 1);
    if (close == std::string::npos) {
        return "";
    }
    std::string word = text.substr(open + 1, close - open - 1);
    if (separator && !word.empty()) {
        word += "##";
    }
    return word;
}

// With high 10 and low 5, dispatching goes on up to a count of 14 and stops at 15, while
// processing already stops at 10.
bool StrategyTables::ExecPolicyInner(const PolicyEntry& entry, QueueMsg queue, PolicyUseFor useFor)
{
    switch (entry.result) {
        case PolicyRes::PASS: return true;
        case PolicyRes::STOP: return false;
        case PolicyRes::JUDGE_BY_NUMBER:
            if (useFor == PolicyUseFor::FOR_DISPATCH) {
                // Summed in 64 bits: thresholds near the ends of the 32-bit range must not overflow.
                return queue.taskCount < static_cast<int64_t>(entry.high) + entry.low;
            }
            if (useFor == PolicyUseFor::FOR_PROCESS) {
                return queue.taskCount < entry.high;
            }
            KLOGE("%s not in PolicyRes", "judge_by_number");
            return false;
    }
    // Only a result outside the enum gets here; it is treated as a stop.
    KLOGE("%s not in PolicyRes", "invalied");
    return false;
}

std::string StrategyTables::BehaviorKey(const std::string& assetType, const UserBehaviorMsg& msg,
                                        std::vector<std::string>* missing) const
{
    std::string key;
    auto found = userBehaviorItems.find(assetType);
    if (found == userBehaviorItems.end()) {
        return key;
    }
    for (const std::string& item : found->second) {
        const BehaviorGroup* group = BehaviorGroupOf(item);
        const std::string part = group ? ExtractStr(ToString(msg.*group->field), true) : std::string();
        if (part.empty() && missing != nullptr) {
            missing->push_back(item);
        }
        key += part;
    }
    return key;
}

bool StrategyTables::AcceptsBehavior(const KeyTables& table, const std::string& assetType, const UserBehaviorMsg& msg,
                                     PreloState preloState, std::string& key, std::vector<std::string>* missing) const
{
    std::vector<std::string> absent;
    key = BehaviorKey(assetType, msg, &absent) + ExtractStr(ToString(msg.cameraHal), true) +
          ExtractStr(ToString(preloState), false);
    if (missing != nullptr) {
        missing->insert(missing->end(), absent.begin(), absent.end());
    }
    auto found = table.find(assetType);
    return found != table.end() && absent.empty() && found->second.count(key) != 0;
}

const StrategyTables::PolicyEntry* StrategyTables::FindLevel(const LevelTables& levelTables,
                                                             const std::string& assetType, const std::string& word)
{
    auto levels = levelTables.find(assetType);
    if (levels == levelTables.end()) {
        return nullptr;
    }
    auto entry = levels->second.find(word);
    return entry == levels->second.end() ? nullptr : &entry->second;
}

void StrategyTables::AddConfigError(const std::string& message) { configErrors.push_back(message); }

// Only records the error: the callers carry on and still store a table for the type, which keeps
// the walk going so that later mistakes are reported too.
void StrategyTables::RequireTableOrAbsent(const std::string& assetType, const Json& table, const std::string& what)
{
    // An optional table may be left out, but one given as a number, a text or an array is a
    // mistake, not an empty table.
    if (!table.IsNull() && !table.IsObject()) {
        KLOGE("%s %s in json must be object", assetType.c_str(), what.c_str());
        AddConfigError(assetType + ": " + what + " in json must be object");
    }
}

void StrategyTables::ParseConfig(const Json& strategyConfig)
{
    for (const std::string& name : strategyConfig.Keys()) {
        const Json& value = strategyConfig[name];
        if (name == "default" && value.IsString()) {
            defaultType = value.AsString();
            KLOGD("decision default type: %s", defaultType.c_str());
        }
        if (!value.IsObject()) {
            continue;
        }
        // Values of the wrong kind are logged by Json where they are read; they make the policy
        // invalid.
        JsonKindCheck kinds;
        assetTypes.push_back(name);

        std::vector<std::string> items;
        const Json& itemList = value["userBehavior_item"];
        if (!itemList.IsNull() && !itemList.IsArray()) {
            KLOGE("userBehavior_item in json must be array");
            AddConfigError(name + ": userBehavior_item in json must be array");
        }
        for (const Json& item : itemList.arrayValue) {
            items.push_back(item.AsString());
        }
        userBehaviorItems.emplace(name, std::move(items));

        const Json& userBehavior = value["userBehavior"];
        const Json& thermal = value["thermal"];
        const Json& battery = value["battery"];
        ParseForUserBehavior(name, userBehavior, kDefer);
        ParseForUserBehavior(name, userBehavior, kSelect);
        ParseForPolicy(name, thermal, kDefer, PolicyType::THERMAL);
        ParseForPolicy(name, thermal, kSelect, PolicyType::THERMAL);
        ParseForPolicy(name, battery, kDefer, PolicyType::BATTERY);
        ParseForPolicy(name, battery, kSelect, PolicyType::BATTERY);
        ParseForAbort(name, value["abort"]);

        int32_t rollback = value["rollback"].AsInt();
        rollbackThres.emplace(name, rollback);
        KLOGD("[Json] %s rollback thres: %d", name.c_str(), rollback);
        // Below 1 every asset of the type would be published unprocessed without being tried.
        if (value["rollback"].IsInt() && rollback < 1) {
            KLOGE("strategy.%s.rollback %d refused, need 1 or more", name.c_str(), rollback);
            AddConfigError(name + ": rollback below 1");
        }
        if (kinds.Failed()) {
            AddConfigError(name + ": a value of the wrong kind");
        }
    }

    // The decisions need at least one asset type, and a default type that is one of them.
    if (assetTypes.empty()) {
        KLOGE("[Json] strategy has no asset type");
        AddConfigError("strategy has no asset type");
    } else if (!userBehaviorDefer.count(defaultType)) {
        KLOGE("[Json] strategy default type [%s] is not an asset type", defaultType.c_str());
        AddConfigError("strategy default type is missing or not an asset type");
    }
    if (!configErrors.empty()) {
        KLOGE("[Json] strategy config invalid, %zu errors", configErrors.size());
    }
}

// Builds every combination of the items' words, in item order. For items A and B, the entry A "x",
// B ["y", "z"] gives "A_x##B_y##" and "A_x##B_z##". Look-up keys need the same order and
// separators, because they are compared as whole texts.
std::vector<std::string> StrategyTables::ParseUserBehaviorStrategyFromConfig(const std::string& assetType,
                                                                             const Json& entry)
{
    std::vector<std::string> keys;
    auto found = userBehaviorItems.find(assetType);
    if (found == userBehaviorItems.end()) {
        return keys;
    }
    for (const std::string& item : found->second) {
        const Json& value = entry[item];
        std::vector<std::string> words;
        if (value.IsString()) {
            words.push_back(value.AsString());
        } else if (value.IsArray()) {
            for (const Json& word : value.arrayValue) {
                words.push_back(word.AsString());
            }
        } else {
            KLOGE("userbehavior value in json must be string/array");
            AddConfigError(assetType + ": userbehavior value in json must be string/array");
            // Drops the combinations composed so far: a key that lacks this item would stand for a
            // different condition.
            return {};
        }
        std::vector<std::string> next;
        for (const std::string& word : words) {
            std::string part = item + "_" + word + "##";
            if (keys.empty()) {
                next.push_back(part);
            } else {
                for (const std::string& key : keys) {
                    // Each word extends each earlier key, so the number of keys multiplies: two
                    // keys and three words make six.
                    next.push_back(key + part);
                }
            }
        }
        keys = std::move(next);
    }
    return keys;
}

void StrategyTables::ParseForUserBehavior(const std::string& assetType, const Json& userBehavior,
                                          const std::string& mode)
{
    std::vector<std::string> keys;
    const Json& strategies = userBehavior[mode];
    RequireTableOrAbsent(assetType, strategies, "userBehavior " + mode);
    for (const std::string& name : strategies.Keys()) {
        std::vector<std::string> composed = ParseUserBehaviorStrategyFromConfig(assetType, strategies[name]);
        keys.insert(keys.end(), composed.begin(), composed.end());
    }
    KLOGD("[Json] %s userBehavior %s Strategy", assetType.c_str(), mode.c_str());
    // Strategies that compose the same key collapse into one; their names are not kept, only the
    // keys count.
    KeySet set;
    for (std::string& key : keys) {
        key += kFixedTail;
        KLOGD("strategy: %s", key.c_str());
        set.insert(key);
    }
    auto& table = (mode == kDefer) ? userBehaviorDefer : userBehaviorSelect;
    table.emplace(assetType, std::move(set));
}

void StrategyTables::ParseForPolicy(const std::string& assetType, const Json& policy, const std::string& mode,
                                    PolicyType type)
{
    LevelTable levels;
    const Json& entries = policy[mode];
    RequireTableOrAbsent(assetType, entries, ToStr(type) + " " + mode);
    for (const std::string& level : entries.Keys()) {
        const Json& value = entries[level];
        PolicyEntry entry;
        if (value.IsObject()) {
            // A bound of the wrong kind is not reported here but by the kind check that
            // ParseConfig holds during this call.
            entry = PolicyEntry{PolicyRes::JUDGE_BY_NUMBER, value["high"].AsInt(), value["low"].AsInt()};
        } else if (value.IsBool()) {
            // The bounds stay 0, as a plain pass or stop does not read them.
            entry.result = value.AsBool() ? PolicyRes::PASS : PolicyRes::STOP;
        } else {
            KLOGE("%s value in json must be bool/int", ToStr(type).c_str());
            AddConfigError(assetType + ": " + ToStr(type) + " value in json must be bool/int");
            // Leaves out just this level; the others are still read, so their mistakes show up in
            // the same run.
            continue;
        }
        levels.emplace(level, entry);
    }
    KLOGD("[Json] %s %s %s Strategy", assetType.c_str(), ToStr(type).c_str(), mode.c_str());
    for (const auto& [level, entry] : levels) {
        KLOGD("key: %s, res: %s, high thres: %d, low thres: %d", level.c_str(), ToStr(entry.result).c_str(), entry.high,
              entry.low);
    }
    LevelTables* tables = nullptr;
    if (type == PolicyType::THERMAL) {
        tables = (mode == kDefer) ? &thermalDefer : &thermalSelect;
    } else {
        tables = (mode == kDefer) ? &batteryDefer : &batterySelect;
    }
    tables->emplace(assetType, std::move(levels));
}

// Keys come from the same composer as user behaviour but get no fixed tail, so the two kinds of
// key cannot be looked up in each other's tables.
void StrategyTables::ParseForAbort(const std::string& assetType, const Json& abort)
{
    KeyTables scenes;
    RequireTableOrAbsent(assetType, abort, "abort");
    for (const std::string& scene : abort.Keys()) {
        const Json& value = abort[scene];
        if (value.IsObject()) {
            std::vector<std::string> keys = ParseUserBehaviorStrategyFromConfig(assetType, value);
            scenes.emplace(scene, KeySet(keys.begin(), keys.end()));
        } else if (value.IsNull()) {
            // A null scene is stored with an empty set, which keeps it distinct from a scene the
            // configuration does not name.
            scenes.emplace(scene, KeySet());
        } else {
            KLOGE("abort value in json must be null/object");
            AddConfigError(assetType + ": abort value in json must be null/object");
        }
    }
    KLOGD("[Json] %s abortStrategy", assetType.c_str());
    for (const auto& [scene, keys] : scenes) {
        if (keys.empty()) {
            KLOGD("current: %s, not background", scene.c_str());
        }
        for (const std::string& key : keys) {
            KLOGD("current: %s,  strategy: %s", scene.c_str(), key.c_str());
        }
    }
    abortStrategies.emplace(assetType, std::move(scenes));
}

}  // namespace KelvoraNative
