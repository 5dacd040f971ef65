#include "HostStatusMgr.h"

namespace KelvoraNative {

namespace {

void ApplyQueueChange(QueueMsg& msg, QueueState change)
{
    switch (change) {
        case QueueState::ADD_QUEUE_TASK:
            msg.taskRemain++;
            break;
        case QueueState::SUB_QUEUE_TASK:
            msg.taskRemain--;
            break;
        case QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE:
            msg.taskRemain--;
            msg.taskCount++;
            break;
        case QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE:
            msg.taskRemain--;
            msg.selected++;
            break;
        case QueueState::ADD_TASK_COUNT_WITH_SELECTED_CLEAR:
            msg.taskCount += msg.selected;
            msg.selected = 0;
            break;
        case QueueState::CLEAR_TASK_COUNT:
            msg.taskCount = 0;
            break;
        case QueueState::REBUILD_INVALID:
        case QueueState::REBUILD_DOING:
        case QueueState::REBUILD_DONE:
            msg.state = change;
            break;
    }
}

}  // namespace

void HostStatusMgr::RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener)
{
    auto index = static_cast<size_t>(key);
    if (index >= kKeyCount || !listener) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_[index].push_back(listener);
}

void HostStatusMgr::Notify(StatusKey key)
{
    std::vector<std::shared_ptr<StatusListener>> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners = listeners_[static_cast<size_t>(key)];
    }
    for (const auto& listener : listeners) {
        if (listener->onStatusChange) {
            listener->onStatusChange(key);
        }
    }
}

template <typename T, typename V>
void HostStatusMgr::Store(StatusKey key, T& field, V value)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        field = value;
    }
    Notify(key);
}

template <typename T>
void HostStatusMgr::Load(const T& field, T& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    out = field;
}

void HostStatusMgr::SetStatus(UserBehaviorState state)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const BehaviorGroup* group = BehaviorGroupOf(state)) {
            userBehavior_.*group->field = state;
        }
    }
    Notify(StatusKey::USER_BEHAVIOR_MSG);
}

void HostStatusMgr::GetStatus(UserBehaviorMsg& msg) { Load(userBehavior_, msg); }
void HostStatusMgr::SetStatus(KelvoraState state) { Store(StatusKey::KELVORA_STATE, kelvoraState_, state); }
void HostStatusMgr::GetStatus(KelvoraState& state) { Load(kelvoraState_, state); }
void HostStatusMgr::SetStatus(KelvoraEvent event) { Store(StatusKey::KELVORA_EVENT, kelvoraEvent_, event); }
void HostStatusMgr::GetStatus(KelvoraEvent& event) { Load(kelvoraEvent_, event); }
void HostStatusMgr::SetStatus(PreloState state) { Store(StatusKey::PRELO_STATE, preloState_, state); }
void HostStatusMgr::GetStatus(PreloState& state) { Load(preloState_, state); }
void HostStatusMgr::SetStatus(VaskState state) { Store(StatusKey::VASK_STATE, vaskState_, state); }
void HostStatusMgr::GetStatus(VaskState& state) { Load(vaskState_, state); }
void HostStatusMgr::SetStatus(ProcessFlow flow) { Store(StatusKey::PROCESS_FLOW, processFlow_, flow); }
void HostStatusMgr::GetStatus(ProcessFlow& flow) { Load(processFlow_, flow); }
void HostStatusMgr::SetStatus(ProcessResult result) { Store(StatusKey::PROCESS_RESULT, processResult_, result); }
void HostStatusMgr::GetStatus(ProcessResult& result) { Load(processResult_, result); }

void HostStatusMgr::SetReserved(int32_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_ = value;
}

void HostStatusMgr::GetReserved(int32_t& value) { Load(reserved_, value); }
void HostStatusMgr::SetStatus(uint8_t stage) { Store(StatusKey::ASSET_MSG, assetStage_, stage); }
void HostStatusMgr::SetStatus(AssetMsg* msg) { Store(StatusKey::ASSET_MSG, assetMsg_, msg); }
void HostStatusMgr::GetStatus(AssetMsg*& msg) { Load(assetMsg_, msg); }

void HostStatusMgr::SetStatus(QueueState change)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ApplyQueueChange(queueMsg_, change);
    }
    Notify(StatusKey::QUEUE_MSG);
}

void HostStatusMgr::GetStatus(QueueMsg& msg) { Load(queueMsg_, msg); }

void HostStatusMgr::SetUserClick(bool userClick)
{
    Store(StatusKey::QUEUE_MSG, queueMsg_.userClick, userClick);
}

void HostStatusMgr::SetStatus(ThermalLevel level) { Store(StatusKey::THERMAL_LEVEL, thermalLevel_, level); }
void HostStatusMgr::GetStatus(ThermalLevel& level) { Load(thermalLevel_, level); }
void HostStatusMgr::SetStatus(BatteryLevel level) { Store(StatusKey::BATTERY_LEVEL, batteryLevel_, level); }
void HostStatusMgr::GetStatus(BatteryLevel& level) { Load(batteryLevel_, level); }

}  // namespace KelvoraNative
