// The reference status manager a host provides to the library (IStatusMgr). Stores each value,
// then calls every listener registered for its key on the setter's own thread, never while
// holding its own lock; listeners whose member is still empty are skipped. Thread-safe: sets,
// reads and registrations may come from any thread at once.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "kelvora/IStatusMgr.h"

namespace KelvoraNative {

class HostStatusMgr : public IStatusMgr {
public:
    HostStatusMgr() = default;

    void RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener) override;

    void SetStatus(UserBehaviorState state) override;
    void GetStatus(UserBehaviorMsg& msg) override;
    void SetStatus(KelvoraState state) override;
    void GetStatus(KelvoraState& state) override;
    void SetStatus(KelvoraEvent event) override;
    void GetStatus(KelvoraEvent& event) override;
    void SetStatus(PreloState state) override;
    void GetStatus(PreloState& state) override;
    void SetStatus(VaskState state) override;
    void GetStatus(VaskState& state) override;
    void SetStatus(ProcessFlow flow) override;
    void GetStatus(ProcessFlow& flow) override;
    void SetStatus(ProcessResult result) override;
    void GetStatus(ProcessResult& result) override;
    void SetReserved(int32_t value) override;
    void GetReserved(int32_t& value) override;
    void SetStatus(uint8_t stage) override;
    void SetStatus(AssetMsg* msg) override;
    void GetStatus(AssetMsg*& msg) override;
    void SetStatus(QueueState change) override;
    void GetStatus(QueueMsg& msg) override;
    void SetStatus(ThermalLevel level) override;
    void GetStatus(ThermalLevel& level) override;
    void SetStatus(BatteryLevel level) override;
    void GetStatus(BatteryLevel& level) override;

    // The host's own control of the queue snapshot: the user asked to view assets. Notifies the
    // QUEUE_MSG listeners like any other set.
    void SetUserClick(bool userClick);

private:
    // The field is named by member pointer, so that it is only reached with mutex_ held.
    template <typename T, typename V>
    void Store(StatusKey key, T HostStatusMgr::*field, V value) EXCLUDES(mutex_);
    template <typename T>
    void Load(T HostStatusMgr::*field, T& out) EXCLUDES(mutex_);
    void Notify(StatusKey key) EXCLUDES(mutex_);

    static constexpr size_t kKeyCount = static_cast<size_t>(StatusKey::BATTERY_LEVEL) + 1;

    // Guards the listeners and every stored value below; never held while a listener runs.
    Mutex mutex_;
    std::array<std::vector<std::shared_ptr<StatusListener>>, kKeyCount> listeners_ GUARDED_BY(mutex_);
    UserBehaviorMsg userBehavior_ GUARDED_BY(mutex_);
    KelvoraState kelvoraState_ GUARDED_BY(mutex_) = KelvoraState::IDLE;
    KelvoraEvent kelvoraEvent_ GUARDED_BY(mutex_) = KelvoraEvent::NONE;
    PreloState preloState_ GUARDED_BY(mutex_) = PreloState::INVALID;
    VaskState vaskState_ GUARDED_BY(mutex_) = VaskState::OFFLINE;
    ProcessFlow processFlow_ GUARDED_BY(mutex_) = ProcessFlow::INVALID;
    ProcessResult processResult_ GUARDED_BY(mutex_) = ProcessResult::INVALID;
    int32_t reserved_ GUARDED_BY(mutex_) = 0;
    uint8_t assetStage_ GUARDED_BY(mutex_) = 0;
    AssetMsg* assetMsg_ GUARDED_BY(mutex_) = nullptr;
    QueueMsg queueMsg_ GUARDED_BY(mutex_);
    ThermalLevel thermalLevel_ GUARDED_BY(mutex_) = ThermalLevel::LEVEL_0;
    BatteryLevel batteryLevel_ GUARDED_BY(mutex_) = BatteryLevel::INVALID;
};

}  // namespace KelvoraNative
