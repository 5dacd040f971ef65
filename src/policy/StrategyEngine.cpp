#define LOG_TAG "Kelvora_Decision"

#include "policy/StrategyEngine.h"

#include "common/Log.h"
#include "common/Singleton.h"
#include "diagnostics/Moonlight.h"
#include "scheduling/StateMachine.h"

namespace KelvoraNative {

namespace {

constexpr const char* kDefer = "defer";
constexpr const char* kSelect = "select";
constexpr const char* kFixedTail = "camera_hal_close##IDLE";

// The state of the behaviour group an item names; null for a name that is no item.
const UserBehaviorState* ItemState(const std::string& item, const UserBehaviorMsg& msg)
{
    const BehaviorGroup* group = BehaviorGroupOf(item);
    return group ? &(msg.*group->field) : nullptr;
}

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

std::tuple<std::vector<std::string>, KelvoraEvent> NoTypes(KelvoraEvent event)
{
    return std::make_tuple(std::vector<std::string>(), event);
}

template <typename T>
T Read(IStatusMgr& statusMgr, T value)
{
    statusMgr.GetStatus(value);
    return value;
}

}  // namespace

StrategyEngine::StrategyEngine(const std::shared_ptr<IStatusMgr>& statusMgr,
                               const std::shared_ptr<StrategyEngineListener>& engineListener,
                               const std::shared_ptr<StateMachineListener>& stateMachineListener,
                               const Json& strategyConfig)
    : statusMgr(statusMgr),
      stateMachine(std::make_unique<StateMachine>()),
      engineListener(engineListener),
      stateMachineListener(stateMachineListener)
{
    RegisterStateMachineResponse();
    ParseConfig(strategyConfig);
    RegisterStrategy();
}

StrategyEngine::~StrategyEngine() = default;

std::string StrategyEngine::ToStr(PolicyType type)
{
    switch (type) {
        case PolicyType::THERMAL: return "thermal";
        case PolicyType::BATTERY: return "battery";
    }
    return "invalied";
}

std::string StrategyEngine::ToStr(PolicyRes res)
{
    switch (res) {
        case PolicyRes::PASS: return "pass";
        case PolicyRes::STOP: return "stop";
        case PolicyRes::JUDGE_BY_NUMBER: return "judge_by_number";
    }
    return "invalied";
}

std::string StrategyEngine::ExtractStr(const std::string& text, bool separator)
{
    if (text.empty()) {
        KLOGE("[Decision] splite str is empty");
        return "";
    }
    size_t open = text.find('[');
    if (open == std::string::npos) {
        return "";
    }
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

void StrategyEngine::RegisterStateMachineResponse()
{
    using STATE = StateMachine::STATE;
    // Each action reads the listener's member when it runs, so members filled later are the ones
    // called.
    auto bind = [this](STATE state, KelvoraEvent event, std::function<void()> StateMachineListener::*member) {
        std::shared_ptr<StateMachineListener> listener = stateMachineListener;
        stateMachine->Attach(state, event, [listener, member]() {
            if (listener && (*listener).*member) {
                ((*listener).*member)();
            }
        });
    };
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

void StrategyEngine::AddConfigError(const std::string& message)
{
    configErrors.push_back(message);
}

void StrategyEngine::RequireTableOrAbsent(const std::string& assetType, const Json& table, const std::string& what)
{
    // An optional table may be left out, but one given as a number, a text or an array is a
    // mistake, not an empty table.
    if (!table.IsNull() && !table.IsObject()) {
        KLOGE("%s %s in json must be object", assetType.c_str(), what.c_str());
        AddConfigError(assetType + ": " + what + " in json must be object");
    }
}

void StrategyEngine::ParseConfig(const Json& strategyConfig)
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

std::vector<std::string> StrategyEngine::ParseUserBehaviorStrategyFromConfig(const std::string& assetType,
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
            return {};
        }
        std::vector<std::string> next;
        for (const std::string& word : words) {
            std::string part = item + "_" + word + "##";
            if (keys.empty()) {
                next.push_back(part);
            } else {
                for (const std::string& key : keys) {
                    next.push_back(key + part);
                }
            }
        }
        keys = std::move(next);
    }
    return keys;
}

void StrategyEngine::ParseForUserBehavior(const std::string& assetType, const Json& userBehavior,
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
    KeySet set;
    for (std::string& key : keys) {
        key += kFixedTail;
        KLOGD("strategy: %s", key.c_str());
        set.insert(key);
    }
    auto& table = (mode == kDefer) ? userBehaviorDefer : userBehaviorSelect;
    table.emplace(assetType, std::move(set));
}

void StrategyEngine::ParseForPolicy(const std::string& assetType, const Json& policy, const std::string& mode,
                                    PolicyType type)
{
    LevelTable levels;
    const Json& entries = policy[mode];
    RequireTableOrAbsent(assetType, entries, ToStr(type) + " " + mode);
    for (const std::string& level : entries.Keys()) {
        const Json& value = entries[level];
        PolicyEntry entry;
        if (value.IsObject()) {
            entry = PolicyEntry{PolicyRes::JUDGE_BY_NUMBER, value["high"].AsInt(), value["low"].AsInt()};
        } else if (value.IsBool()) {
            entry.result = value.AsBool() ? PolicyRes::PASS : PolicyRes::STOP;
        } else {
            KLOGE("%s value in json must be bool/int", ToStr(type).c_str());
            AddConfigError(assetType + ": " + ToStr(type) + " value in json must be bool/int");
            continue;
        }
        levels.emplace(level, entry);
    }
    KLOGD("[Json] %s %s %s Strategy", assetType.c_str(), ToStr(type).c_str(), mode.c_str());
    for (const auto& [level, entry] : levels) {
        KLOGD("key: %s, res: %s, high thres: %d, low thres: %d", level.c_str(), ToStr(entry.result).c_str(),
              entry.high, entry.low);
    }
    std::map<std::string, LevelTable>* tables = nullptr;
    if (type == PolicyType::THERMAL) {
        tables = (mode == kDefer) ? &thermalDefer : &thermalSelect;
    } else {
        tables = (mode == kDefer) ? &batteryDefer : &batterySelect;
    }
    tables->emplace(assetType, std::move(levels));
}

void StrategyEngine::ParseForAbort(const std::string& assetType, const Json& abort)
{
    std::map<std::string, KeySet> scenes;
    RequireTableOrAbsent(assetType, abort, "abort");
    for (const std::string& scene : abort.Keys()) {
        const Json& value = abort[scene];
        if (value.IsObject()) {
            std::vector<std::string> keys = ParseUserBehaviorStrategyFromConfig(assetType, value);
            scenes.emplace(scene, KeySet(keys.begin(), keys.end()));
        } else if (value.IsNull()) {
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

void StrategyEngine::RegisterStrategy()
{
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
    processStrategies = {dispatchStrategies[1], dispatchStrategies[2]};
}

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

std::string StrategyEngine::CreateStrategyFromConfig(const std::string& item, UserBehaviorMsg msg) const
{
    const UserBehaviorState* state = ItemState(item, msg);
    return state ? ExtractStr(ToString(*state), true) : "";
}

std::string StrategyEngine::CreateUserBehaviorStrategy(const std::string& assetType, UserBehaviorMsg msg) const
{
    std::string key;
    auto found = userBehaviorItems.find(assetType);
    if (found == userBehaviorItems.end()) {
        return key;
    }
    for (const std::string& item : found->second) {
        std::string part = CreateStrategyFromConfig(item, msg);
        if (part.empty()) {
            // Such a key has a part missing and matches no configured strategy.
            KLOGE("%s not in UserBehaviorItem", item.c_str());
        }
        key += part;
    }
    return key;
}

bool StrategyEngine::HasEveryItemPart(const std::string& assetType, const UserBehaviorMsg& msg) const
{
    auto found = userBehaviorItems.find(assetType);
    if (found == userBehaviorItems.end()) {
        return true;
    }
    for (const std::string& item : found->second) {
        if (CreateStrategyFromConfig(item, msg).empty()) {
            return false;
        }
    }
    return true;
}

std::string StrategyEngine::CreateUserBehaviorStrategy(const std::string& assetType, UserBehaviorMsg msg,
                                                       PreloState preloState) const
{
    return CreateUserBehaviorStrategy(assetType, msg) + ExtractStr(ToString(msg.cameraHal), true) +
           ExtractStr(ToString(preloState), false);
}

bool StrategyEngine::ExecUserBehavior(const std::map<std::string, KeySet>& table, const std::string& assetType,
                                      UserBehaviorMsg msg, PreloState preloState, const char* keyLine,
                                      const char* acceptLine) const
{
    std::string key = CreateUserBehaviorStrategy(assetType, msg, preloState);
    KLOGI("%s %s", keyLine, key.c_str());
    auto found = table.find(assetType);
    if (found == table.end() || !HasEveryItemPart(assetType, msg) || !found->second.count(key)) {
        return false;
    }
    KLOGD("[Strategy][UserBehavior] %s %s", assetType.c_str(), acceptLine);
    return true;
}

bool StrategyEngine::ExecUserBehaviorDefer(const std::string& assetType, UserBehaviorMsg msg,
                                           PreloState preloState) const
{
    return ExecUserBehavior(userBehaviorDefer, assetType, msg, preloState, "[Strategy][UserBehavior]",
                            "user behavior defer strategy accepted");
}

bool StrategyEngine::ExecUserBehaviorSelect(const std::string& assetType, UserBehaviorMsg msg,
                                            PreloState preloState) const
{
    return ExecUserBehavior(userBehaviorSelect, assetType, msg, preloState, "[Strategy][UserSelected]",
                            "user behavior select strategy accepted");
}

bool StrategyEngine::ExecLevel(const std::map<std::string, LevelTable>& tables, const std::string& assetType,
                               const std::string& word, QueueMsg queue, PolicyUseFor useFor, PolicyType type) const
{
    const char* tag = (type == PolicyType::THERMAL) ? "[Strategy][Thermal]" : "[Strategy][Battery]";
    const char* table = (type == PolicyType::THERMAL) ? "thermalStrategy" : "batteryStrategy";
    auto levels = tables.find(assetType);
    auto entry = (levels == tables.end()) ? LevelTable::const_iterator() : levels->second.find(word);
    if (levels == tables.end() || entry == levels->second.end()) {
        KLOGE("%s %s not in %s", tag, word.c_str(), table);
        return false;
    }
    KLOGD("%s %s PolicyRes[%s]", tag, assetType.c_str(), ToStr(entry->second.result).c_str());
    return ExecPolicyInner(entry->second, queue, useFor);
}

bool StrategyEngine::ExecThermalDefer(const std::string& assetType, ThermalLevel level, QueueMsg queue,
                                      PolicyUseFor useFor) const
{
    return ExecLevel(thermalDefer, assetType, ExtractStr(ToString(level), false), queue, useFor, PolicyType::THERMAL);
}

bool StrategyEngine::ExecThermalSelect(const std::string& assetType, ThermalLevel level, QueueMsg queue,
                                       PolicyUseFor useFor) const
{
    return ExecLevel(thermalSelect, assetType, ExtractStr(ToString(level), false), queue, useFor, PolicyType::THERMAL);
}

bool StrategyEngine::ExecBatteryDefer(const std::string& assetType, BatteryLevel level, QueueMsg queue,
                                      PolicyUseFor useFor) const
{
    return ExecLevel(batteryDefer, assetType, ExtractStr(ToString(level), false), queue, useFor, PolicyType::BATTERY);
}

bool StrategyEngine::ExecBatterySelect(const std::string& assetType, BatteryLevel level, QueueMsg queue,
                                       PolicyUseFor useFor) const
{
    return ExecLevel(batterySelect, assetType, ExtractStr(ToString(level), false), queue, useFor, PolicyType::BATTERY);
}

bool StrategyEngine::ExecPolicyInner(const PolicyEntry& entry, QueueMsg queue, PolicyUseFor useFor) const
{
    switch (entry.result) {
        case PolicyRes::PASS:
            return true;
        case PolicyRes::STOP:
            return false;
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
    KLOGE("%s not in PolicyRes", "invalied");
    return false;
}

bool StrategyEngine::RunStrategies(const std::vector<Strategy>& strategies, const std::string& assetType,
                                   bool selected, const UserBehaviorParam& param, const PolicyParam& policy) const
{
    for (const Strategy& strategy : strategies) {
        if (!strategy(assetType, selected, param, policy)) {
            return false;
        }
    }
    return true;
}

bool StrategyEngine::IsUserSelected(const std::string& assetType) const
{
    return engineListener && engineListener->isUserSelected && engineListener->isUserSelected(assetType);
}

bool StrategyEngine::DecideNotify() { return DecideNotifyIn(Read(*statusMgr, KelvoraState::IDLE)); }

bool StrategyEngine::DecideNotifyIn(KelvoraState state)
{
    KelvoraEvent event = Read(*statusMgr, KelvoraEvent::NONE);
    UserBehaviorMsg msg = Read(*statusMgr, DefaultBehavior());
    PreloState preloState = Read(*statusMgr, PreloState::INVALID);
    QueueMsg queue = Read(*statusMgr, QueueMsg());

    switch (state) {
        case KelvoraState::STOP:
        case KelvoraState::INIT:
            if (ExecUserBehaviorDefer(defaultType, msg, preloState)) {
                const KelvoraEvent next =
                    state == KelvoraState::STOP ? KelvoraEvent::ACTIVATE_DISPATCH : KelvoraEvent::START_DISPATCH;
                return stateMachine->TransitStateByEvent(next);
            } else {
                KLOGE("[Strategy][Execute] %s UserBehavior not allow to process", defaultType.c_str());
            }
            break;
        case KelvoraState::IDLE:
            // Any waiting asset starts a run: several registrations may be counted before the
            // first of their notifications is decided.
            if ((queue.taskRemain >= 1 && queue.state == QueueState::REBUILD_INVALID) ||
                queue.state == QueueState::REBUILD_DONE) {
                stateMachine->TransitStateByEvent(KelvoraEvent::INIT_RESOURCES);
            }
            break;
        default:
            stateMachine->TransitStateByEvent(event);
            break;
    }
    return true;
}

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

    if (state == KelvoraState::ABORT) {
        return NoTypes(KelvoraEvent::READY2STOP);
    }
    if (queue.taskRemain == 0) {
        switch (state) {
            case KelvoraState::INIT:
            case KelvoraState::BUSY:
            case KelvoraState::STOP:
                return NoTypes(KelvoraEvent::READY2RELEASE);
            case KelvoraState::RELEASE:
                return NoTypes(KelvoraEvent::FINISH_DISPATCH);
            default:
                return NoTypes(KelvoraEvent::NONE);
        }
    }
    if (queue.selected > 0 && IsSelectedAssetProcessed()) {
        KLOGE("[Strategy][Dispatch] the selected assets[%d] have been processed", queue.selected);
        statusMgr->SetStatus(QueueState::ADD_TASK_COUNT_WITH_SELECTED_CLEAR);
        queue = Read(*statusMgr, QueueMsg());
    }

    UserBehaviorParam param{msg, preloState};
    PolicyParam policy{thermal, battery, queue, PolicyUseFor::FOR_DISPATCH};
    std::vector<std::string> types;
    for (const std::string& type : assetTypes) {
        if (DecideDispatch(type, param, policy) == KelvoraEvent::READY2PROCESS) {
            types.push_back(type);
        }
    }
    if (types.empty()) {
        return NoTypes(KelvoraEvent::READY2STOP);
    }
    return std::make_tuple(types, KelvoraEvent::READY2PROCESS);
}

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

bool StrategyEngine::IsSelectedAssetProcessed()
{
    for (const std::string& type : assetTypes) {
        if (IsUserSelected(type)) {
            return false;
        }
    }
    return true;
}

bool StrategyEngine::Validate(const std::string& assetType, bool selected)
{
    KLOGI("[Strategy][Validate]");
    AssetMsg* current = Read(*statusMgr, static_cast<AssetMsg*>(nullptr));
    {
        MutexLock lock(putBackMutex);
        if (current && !putBackAsset.empty() && current->name == putBackAsset) {
            KLOGE("[Strategy][Validate] %s put back to wait", putBackAsset.c_str());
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

void StrategyEngine::DecideProcess(AssetMsg* msg)
{
    if (!msg) {
        KLOGE("[Strategy][Process] param is nullptr");
        return;
    }
    KLOGI("[Strategy][Process] param %s", ToString(msg).c_str());
    {
        MutexLock lock(putBackMutex);
        putBackAsset.clear();
    }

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
        if (!RunStrategies(processStrategies, type, selected, UserBehaviorParam{}, policy)) {
            if (msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
                // No unprocessed picture exists to escape with: the asset waits for a better time.
                KLOGE("[Strategy][Process] %s has no picture to escape, put back to wait", msg->name.c_str());
                MutexLock lock(putBackMutex);
                putBackAsset = msg->name;
            } else {
                KLOGE("[Strategy][Process] change assetMsg quality to low from policy strategy");
                msg->quality = AssetQuality::LOW;
                flow = ProcessFlow::ESCAPE;
            }
        } else if (msg->quality == AssetQuality::LOW) {
            flow = ProcessFlow::ESCAPE;
        } else {
            auto thres = rollbackThres.find(type);
            if (thres == rollbackThres.end()) {
                KLOGE("[Strategy][Process] %s has no rollback thres", type.c_str());
            } else if (msg->rollbackCount >= thres->second && msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
                flow = RollbackLimitWithoutEscape(*msg, type);
            } else if (msg->rollbackCount >= thres->second) {
                flow = ProcessFlow::ESCAPE;
            } else if (msg->quality == AssetQuality::HIGH || msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
                if (msg->quality == AssetQuality::HIGH_WITHOUT_ESCAPE && msg->rollbackCount + 1 >= thres->second) {
                    // Its last try below the limit is made in this process.
                    MutexLock lock(putBackMutex);
                    lastTryHere.insert(msg->name);
                }
                flow = ProcessFlow::VASK_FULL_PROCESS;
            } else {
                return;
            }
        }
    }
    statusMgr->SetStatus(flow);
}

ProcessFlow StrategyEngine::RollbackLimitWithoutEscape(const AssetMsg& msg, const std::string& type)
{
    bool retry = false;
    {
        MutexLock lock(putBackMutex);
        retry = triedAtLimit.insert(msg.name).second && lastTryHere.count(msg.name) == 0;
    }
    // A count that an earlier start left at the limit gets one more try in this process.
    if (retry) {
        KLOGI("[Strategy][Process] %s at its rollback limit from an earlier start, tried again", msg.name.c_str());
        return ProcessFlow::VASK_FULL_PROCESS;
    }
    // An escape has nothing to publish: the asset keeps its row for a later start and is skipped
    // for the rest of this process's life.
    KLOGE("[Strategy][Process] %s reached its rollback limit without a picture to escape, kept for a later start",
          msg.name.c_str());
    Singleton<Moonlight>::instance().Record(Moonlight::MODE::ROLLBACK_KEPT, type, msg.rollbackCount);
    return ProcessFlow::SKIP;
}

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

bool StrategyEngine::ExecuteAbortStrategy(const std::string& assetType, UserBehaviorState scene,
                                          UserBehaviorMsg msg) const
{
    auto scenes = abortStrategies.find(assetType);
    if (scenes == abortStrategies.end()) {
        return false;
    }
    auto keys = scenes->second.find(ExtractStr(ToString(scene), false));
    if (keys == scenes->second.end()) {
        return false;
    }
    if (keys->second.empty()) {
        return true;
    }
    std::string key = CreateUserBehaviorStrategy(assetType, msg);
    KLOGI("[Strategy][Abort]: %s", key.c_str());
    if (!HasEveryItemPart(assetType, msg) || !keys->second.count(key)) {
        return false;
    }
    KLOGI("[Strategy][Abort] %s abort strategy accepted", assetType.c_str());
    return true;
}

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

bool StrategyEngine::IsGreatestDeferLevel(const std::map<std::string, LevelTable>& tables, const std::string& word,
                                          PolicyType type) const
{
    auto levels = assetTypes.empty() ? tables.end() : tables.find(assetTypes.front());
    if (levels == tables.end() || levels->second.empty()) {
        KLOGE("[Strategy] no %s defer level configured", ToStr(type).c_str());
        return false;
    }
    return word == levels->second.rbegin()->first;
}

bool StrategyEngine::DecideIsHighTemp()
{
    ThermalLevel level = Read(*statusMgr, ThermalLevel::LEVEL_0);
    return IsGreatestDeferLevel(thermalDefer, ExtractStr(ToString(level), false), PolicyType::THERMAL);
}

bool StrategyEngine::DecideIsLowBattery()
{
    BatteryLevel level = Read(*statusMgr, BatteryLevel::INVALID);
    return IsGreatestDeferLevel(batteryDefer, ExtractStr(ToString(level), false), PolicyType::BATTERY);
}

}  // namespace KelvoraNative
