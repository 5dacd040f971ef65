// What the host and the generators tell the deferred session: user behaviour, temperature,
// battery, opened and deleted assets. Called from host, binder and pool threads; the session is
// thread-safe for these calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvora/Enums.h"
#include "kelvora/Export.h"

namespace KelvoraNative {

class KELVORA_EXPORT ISentio {
public:
    virtual ~ISentio() = default;
    // Stores the state under USER_BEHAVIOR_MSG, then may abort the process or start or end the wait for
    // the capture side. WECHAT_ALBUM_OPEN is not stored: in STOP it brings each type's next asset forward.
    virtual void AwareStatus(UserBehaviorState state) = 0;
    // Clears the task count and stores the level under THERMAL_LEVEL.
    virtual void AwareStatus(ThermalLevel level) = 0;
    // Stores the configured battery level the percentage falls in (lower bound exclusive) under
    // BATTERY_LEVEL when it changed; a percentage in no range changes nothing.
    virtual void AwareBattery(int32_t percentage) = 0;
    // Assets the user opened; a non-zero flag means a high-quality picture is expected. Brings them
    // forward; blocks the caller while the capture side is BUSY, does nothing while it is dead.
    virtual void AssetDeferred(std::vector<std::string> names, int32_t highQuality) = 0;
    // delay.process in seconds in the low 16 bits, bit 16 set at a high temperature, bit 17 at a low
    // battery; 0 through the generators' view once the session is gone.
    virtual uint32_t GetAssetProcessingTimeout() const = 0;
    // Assets the user deleted; one result flag per name, in order: 0 when it is too late to cancel
    // (or the session is gone), 1 otherwise, unknown names too. An asset in processing is aborted.
    virtual std::vector<int32_t> CancelAssetProcess(std::vector<std::string> names) = 0;
};

}  // namespace KelvoraNative
