/*
 * Keeps the latest value of each status and tells listeners which key was set, not what it was set
 * to. Most setters go through Store, which writes a field and then calls Notify; a listener reads
 * the value back with a getter, which copies it out through Load. User behaviour and the queue
 * instead update part of a stored record in place before notifying. As the lock is released
 * between the write and the callbacks, a listener may already read a newer value than the one that
 * triggered it.
 */
#include "HostStatusMgr.h"

namespace KelvoraNative {

namespace {

using Self = HostStatusMgr;

// Call with the manager's mutex held, since msg is the shared snapshot. A change outside the
// enumeration leaves it untouched.
void ApplyQueueChange(QueueMsg& msg, QueueState change)
{
    switch (change) {
        case QueueState::ADD_QUEUE_TASK: msg.taskRemain++; break;
        case QueueState::SUB_QUEUE_TASK: msg.taskRemain--; break;
        case QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE:
            msg.taskRemain--;
            msg.taskCount++;
            break;
        case QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE:
            msg.taskRemain--;
            msg.selected++;
            break;
        // Folds the selected tasks into the total: taskCount 2 and selected 3 become 5 and 0.
        case QueueState::ADD_TASK_COUNT_WITH_SELECTED_CLEAR:
            msg.taskCount += msg.selected;
            msg.selected = 0;
            break;
        case QueueState::CLEAR_TASK_COUNT: msg.taskCount = 0; break;
        case QueueState::REBUILD_INVALID:
        case QueueState::REBUILD_DOING:
        case QueueState::REBUILD_DONE: msg.state = change; break;
    }
}

}  // namespace

void HostStatusMgr::RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener)
{
    auto index = static_cast<size_t>(key);
    // Valid indexes are 0 to 10, as kKeyCount is BATTERY_LEVEL + 1; a key added after that one
    // would be refused here until kKeyCount follows.
    if (index >= kKeyCount || !listener) {
        return;
    }
    MutexLock lock(mutex_);
    listeners_[index].push_back(listener);
}

void HostStatusMgr::Notify(StatusKey key)
{
    std::vector<std::shared_ptr<StatusListener>> listeners;
    {
        MutexLock lock(mutex_);
        // The copy lets a callback set, read or register without deadlocking, and keeps each
        // listener alive through the pass. One registered meanwhile first hears the next
        // notification.
        listeners = listeners_[static_cast<size_t>(key)];
    }
    for (const auto& listener : listeners) {
        if (listener->onStatusChange) {
            listener->onStatusChange(key);
        }
    }
}

template <typename T, typename V>
void HostStatusMgr::Store(StatusKey key, T HostStatusMgr::*field, V value)
{
    {
        MutexLock lock(mutex_);
        this->*field = value;
    }
    // Runs even when the value equals the stored one.
    Notify(key);
}

template <typename T>
void HostStatusMgr::Load(T HostStatusMgr::*field, T& out)
{
    MutexLock lock(mutex_);
    out = this->*field;
}

void HostStatusMgr::SetStatus(UserBehaviorState state)
{
    {
        MutexLock lock(mutex_);
        // A state that belongs to no group stores nothing, yet the listeners are still notified.
        if (const BehaviorGroup* group = BehaviorGroupOf(state)) {
            userBehavior_.*group->field = state;
        }
    }
    Notify(StatusKey::USER_BEHAVIOR_MSG);
}

void HostStatusMgr::GetStatus(UserBehaviorMsg& msg) { Load(&Self::userBehavior_, msg); }
void HostStatusMgr::SetStatus(KelvoraState state) { Store(StatusKey::KELVORA_STATE, &Self::kelvoraState_, state); }
void HostStatusMgr::GetStatus(KelvoraState& state) { Load(&Self::kelvoraState_, state); }
void HostStatusMgr::SetStatus(KelvoraEvent event) { Store(StatusKey::KELVORA_EVENT, &Self::kelvoraEvent_, event); }
void HostStatusMgr::GetStatus(KelvoraEvent& event) { Load(&Self::kelvoraEvent_, event); }
void HostStatusMgr::SetStatus(PreloState state) { Store(StatusKey::PRELO_STATE, &Self::preloState_, state); }
void HostStatusMgr::GetStatus(PreloState& state) { Load(&Self::preloState_, state); }
void HostStatusMgr::SetStatus(VaskState state) { Store(StatusKey::VASK_STATE, &Self::vaskState_, state); }
void HostStatusMgr::GetStatus(VaskState& state) { Load(&Self::vaskState_, state); }
void HostStatusMgr::SetStatus(ProcessFlow flow) { Store(StatusKey::PROCESS_FLOW, &Self::processFlow_, flow); }
void HostStatusMgr::GetStatus(ProcessFlow& flow) { Load(&Self::processFlow_, flow); }
void HostStatusMgr::SetStatus(ProcessResult result) { Store(StatusKey::PROCESS_RESULT, &Self::processResult_, result); }
void HostStatusMgr::GetStatus(ProcessResult& result) { Load(&Self::processResult_, result); }

// Has no status key, so nobody is notified.
void HostStatusMgr::SetReserved(int32_t value)
{
    MutexLock lock(mutex_);
    reserved_ = value;
}

void HostStatusMgr::GetReserved(int32_t& value) { Load(&Self::reserved_, value); }
void HostStatusMgr::SetStatus(uint8_t stage) { Store(StatusKey::ASSET_MSG, &Self::assetStage_, stage); }
// Stores the pointer only, so the caller must keep the message alive while readers may use it.
// Shares its key with the stage setter above.
void HostStatusMgr::SetStatus(AssetMsg* msg) { Store(StatusKey::ASSET_MSG, &Self::assetMsg_, msg); }
void HostStatusMgr::GetStatus(AssetMsg*& msg) { Load(&Self::assetMsg_, msg); }

void HostStatusMgr::SetStatus(QueueState change)
{
    {
        MutexLock lock(mutex_);
        ApplyQueueChange(queueMsg_, change);
    }
    Notify(StatusKey::QUEUE_MSG);
}

void HostStatusMgr::GetStatus(QueueMsg& msg) { Load(&Self::queueMsg_, msg); }

// The flag stays as set until the next call here; no queue change resets it.
void HostStatusMgr::SetUserClick(bool userClick)
{
    {
        MutexLock lock(mutex_);
        queueMsg_.userClick = userClick;
    }
    Notify(StatusKey::QUEUE_MSG);
}

void HostStatusMgr::SetStatus(ThermalLevel level) { Store(StatusKey::THERMAL_LEVEL, &Self::thermalLevel_, level); }
void HostStatusMgr::GetStatus(ThermalLevel& level) { Load(&Self::thermalLevel_, level); }
void HostStatusMgr::SetStatus(BatteryLevel level) { Store(StatusKey::BATTERY_LEVEL, &Self::batteryLevel_, level); }
void HostStatusMgr::GetStatus(BatteryLevel& level) { Load(&Self::batteryLevel_, level); }

}  // namespace KelvoraNative
