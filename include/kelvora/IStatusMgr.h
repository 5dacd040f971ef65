// The host's status store and the library's event bus: a keyed store of the current status values
// that notifies the listeners of a key after every set of it (also with an unchanged value).
// Supplied by the host and shared by all components; sets and reads come from any thread at once,
// so implementations must be thread-safe. Reads fill their out-parameter with the last value set.
#pragma once

#include <cstdint>
#include <memory>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Enums.h"
#include "kelvora/Export.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

class KELVORA_EXPORT IStatusMgr {
public:
    virtual ~IStatusMgr() = default;

    // Every later set of `key` calls listener->onStatusChange(key) after the value is stored, on a
    // thread of the manager's choosing (the setter's own thread is allowed).
    virtual void RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener) = 0;

    // USER_BEHAVIOR_MSG: a set stores the state in its group's field of the snapshot (a state of no
    // group is the implementation's affair); the read copies the whole snapshot.
    virtual void SetStatus(UserBehaviorState state) = 0;
    virtual void GetStatus(UserBehaviorMsg& msg) = 0;
    // KELVORA_STATE: the session's state, set only by its state operations (serial executor).
    virtual void SetStatus(KelvoraState state) = 0;
    virtual void GetStatus(KelvoraState& state) = 0;
    // KELVORA_EVENT: the state machine's next event; every set, also of an unchanged value, moves it
    // through the library's listener.
    virtual void SetStatus(KelvoraEvent event) = 0;
    virtual void GetStatus(KelvoraEvent& event) = 0;
    // PRELO_STATE: the capture side's state, set from its notices (binder threads), by its reconnection
    // and by the session's idle time-out (pool workers).
    virtual void SetStatus(PreloState state) = 0;
    virtual void GetStatus(PreloState& state) = 0;
    // VASK_STATE: the post-processing service's state, kept by the image generator alone.
    virtual void SetStatus(VaskState state) = 0;
    virtual void GetStatus(VaskState& state) = 0;
    // PROCESS_FLOW: how the asset of the running pass is handled, set by the strategy engine.
    virtual void SetStatus(ProcessFlow flow) = 0;
    virtual void GetStatus(ProcessFlow& flow) = 0;
    // PROCESS_RESULT: the outcome of the running pass, set by the image generator before each wake-up
    // of the session and reset to INVALID by the session at the start of each pass.
    virtual void SetStatus(ProcessResult result) = 0;
    virtual void GetStatus(ProcessResult& result) = 0;
    // Reserved for the host; the library never calls these two.
    virtual void SetReserved(int32_t value) = 0;
    virtual void GetReserved(int32_t& value) = 0;
    // ASSET_MSG: the 8-bit set has no effect the library reads; the pointer read is the last set.
    virtual void SetStatus(uint8_t stage) = 0;
    // The record of the running pass, owned by its deferred queue: the manager stores the pointer only
    // and never reads through it. Set by the dispatch, withdrawn (null) by the session when the pass ends.
    virtual void SetStatus(AssetMsg* msg) = 0;
    // The record a reader gets is valid only while that pass runs (see IAssetMgr); null between passes.
    virtual void GetStatus(AssetMsg*& msg) = 0;
    // QUEUE_MSG: a set applies one change to the counters of the snapshot; the read copies it.
    virtual void SetStatus(QueueState change) = 0;
    virtual void GetStatus(QueueMsg& msg) = 0;
    // THERMAL_LEVEL: set by the session from the host's reports.
    virtual void SetStatus(ThermalLevel level) = 0;
    virtual void GetStatus(ThermalLevel& level) = 0;
    // BATTERY_LEVEL: set by the session when a reported percentage changes the configured level.
    virtual void SetStatus(BatteryLevel level) = 0;
    virtual void GetStatus(BatteryLevel& level) = 0;
};

}  // namespace KelvoraNative
