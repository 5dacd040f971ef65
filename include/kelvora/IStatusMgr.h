// The host's status store and the library's event bus: a keyed store of the current status values
// that notifies the listeners of a key after every set of it (also with an unchanged value).
// Supplied by the host and shared by all components; sets and reads come from any thread at once,
// so implementations must be thread-safe. Reads fill their out-parameter with the last value set.
#pragma once

#include <cstdint>
#include <memory>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Enums.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

class IStatusMgr {
public:
    virtual ~IStatusMgr() = default;

    // Every later set of `key` calls listener->onStatusChange(key) after the value is stored, on a
    // thread of the manager's choosing (the setter's own thread is allowed).
    virtual void RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener) = 0;

    // USER_BEHAVIOR_MSG: a set stores the state in its group's field of the snapshot.
    virtual void SetStatus(UserBehaviorState state) = 0;
    virtual void GetStatus(UserBehaviorMsg& msg) = 0;
    // KELVORA_STATE
    virtual void SetStatus(KelvoraState state) = 0;
    virtual void GetStatus(KelvoraState& state) = 0;
    // KELVORA_EVENT
    virtual void SetStatus(KelvoraEvent event) = 0;
    virtual void GetStatus(KelvoraEvent& event) = 0;
    // PRELO_STATE
    virtual void SetStatus(PreloState state) = 0;
    virtual void GetStatus(PreloState& state) = 0;
    // VASK_STATE
    virtual void SetStatus(VaskState state) = 0;
    virtual void GetStatus(VaskState& state) = 0;
    // PROCESS_FLOW
    virtual void SetStatus(ProcessFlow flow) = 0;
    virtual void GetStatus(ProcessFlow& flow) = 0;
    // PROCESS_RESULT
    virtual void SetStatus(ProcessResult result) = 0;
    virtual void GetStatus(ProcessResult& result) = 0;
    // Reserved for the host; the library never calls these two.
    virtual void SetReserved(int32_t value) = 0;
    virtual void GetReserved(int32_t& value) = 0;
    // ASSET_MSG: the 8-bit set has no effect the library reads; the pointer read is the last set.
    virtual void SetStatus(uint8_t stage) = 0;
    virtual void SetStatus(AssetMsg* msg) = 0;
    virtual void GetStatus(AssetMsg*& msg) = 0;
    // QUEUE_MSG: a set applies one change to the counters of the snapshot.
    virtual void SetStatus(QueueState change) = 0;
    virtual void GetStatus(QueueMsg& msg) = 0;
    // THERMAL_LEVEL
    virtual void SetStatus(ThermalLevel level) = 0;
    virtual void GetStatus(ThermalLevel& level) = 0;
    // BATTERY_LEVEL
    virtual void SetStatus(BatteryLevel level) = 0;
    virtual void GetStatus(BatteryLevel& level) = 0;
};

}  // namespace KelvoraNative
