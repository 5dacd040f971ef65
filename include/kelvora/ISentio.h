// What the host and the generators tell the deferred session: user behaviour, temperature,
// battery, opened and deleted assets. Called from host, binder and pool threads; the session is
// thread-safe for these calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvora/Enums.h"

namespace KelvoraNative {

class ISentio {
public:
    virtual ~ISentio() = default;
    virtual void AwareStatus(UserBehaviorState state) = 0;
    virtual void AwareStatus(ThermalLevel level) = 0;
    virtual void AwareBattery(int32_t percentage) = 0;
    // Assets the user opened; a non-zero flag means a high-quality picture is expected.
    virtual void AssetDeferred(std::vector<std::string> names, int32_t highQuality) = 0;
    virtual uint32_t GetAssetProcessingTimeout() const = 0;
    // Assets the user deleted; one result flag per name, in order.
    virtual std::vector<int32_t> CancelAssetProcess(std::vector<std::string> names) = 0;
};

}  // namespace KelvoraNative
