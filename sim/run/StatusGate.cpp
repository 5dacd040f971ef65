/*
 * Forwards every call to the wrapped status manager, but lets the setters through only while the
 * gate is open. The typed setters share the Set template, which picks the inner overload from the
 * argument's type. Closing is one way, as nothing here opens the gate again.
 */
#include "run/StatusGate.h"

namespace KelvoraSim {

using namespace KelvoraNative;

void StatusGate::SetUserClick(bool userClick)
{
    if (open_) {
        inner_.SetUserClick(userClick);
    }
}

void StatusGate::RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener)
{
    // Not gated: a listener added after Close is accepted, but no set made through the gate can
    // reach it.
    inner_.RegisterListener(key, listener);
}

void StatusGate::SetStatus(UserBehaviorState state) { Set(state); }
void StatusGate::GetStatus(UserBehaviorMsg& msg) { inner_.GetStatus(msg); }
void StatusGate::SetStatus(KelvoraState state) { Set(state); }
// Reads pass even when closed, so a caller still gets the last state the process set.
void StatusGate::GetStatus(KelvoraState& state) { inner_.GetStatus(state); }
void StatusGate::SetStatus(KelvoraEvent event) { Set(event); }
void StatusGate::GetStatus(KelvoraEvent& event) { inner_.GetStatus(event); }
void StatusGate::SetStatus(PreloState state) { Set(state); }
void StatusGate::GetStatus(PreloState& state) { inner_.GetStatus(state); }
void StatusGate::SetStatus(VaskState state) { Set(state); }
void StatusGate::GetStatus(VaskState& state) { inner_.GetStatus(state); }
void StatusGate::SetStatus(ProcessFlow flow) { Set(flow); }
void StatusGate::GetStatus(ProcessFlow& flow) { inner_.GetStatus(flow); }
void StatusGate::SetStatus(ProcessResult result) { Set(result); }
void StatusGate::GetStatus(ProcessResult& result) { inner_.GetStatus(result); }
void StatusGate::SetReserved(int32_t value)
{
    // Checks the gate itself because Set forwards only to SetStatus.
    if (open_) {
        inner_.SetReserved(value);
    }
}
void StatusGate::GetReserved(int32_t& value) { inner_.GetReserved(value); }
void StatusGate::SetStatus(uint8_t stage) { Set(stage); }
void StatusGate::SetStatus(AssetMsg* msg) { Set(msg); }
void StatusGate::GetStatus(AssetMsg*& msg) { inner_.GetStatus(msg); }
void StatusGate::SetStatus(QueueState change) { Set(change); }
void StatusGate::GetStatus(QueueMsg& msg) { inner_.GetStatus(msg); }
void StatusGate::SetStatus(ThermalLevel level) { Set(level); }
void StatusGate::GetStatus(ThermalLevel& level) { inner_.GetStatus(level); }
void StatusGate::SetStatus(BatteryLevel level) { Set(level); }
void StatusGate::GetStatus(BatteryLevel& level) { inner_.GetStatus(level); }

}  // namespace KelvoraSim
