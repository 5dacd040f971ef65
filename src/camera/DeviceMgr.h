// Picks the flavour of each camera service that the device declares and hands out the client
// registered for it in the DeviceFactory. Keeps no state; created and used by the facade on the
// host's thread. The probes may block while the AIDL service manager waits for a declared service
// (on Linux the stand-in bounds that wait; a device waits as long as its service manager does).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kelvora/IPreloClient.h"
#include "kelvora/IVaskClient.h"

namespace KelvoraNative {

class DeviceMgr {
public:
    enum TYPE : int32_t {
        ERROR = 0,
        HIDL = 1,
        AIDL = 2,
    };

    DeviceMgr();
    ~DeviceMgr();
    DeviceMgr(const DeviceMgr&) = delete;
    DeviceMgr& operator=(const DeviceMgr&) = delete;

    // The registered client of the flavour found; null when the device declares neither or both.
    std::shared_ptr<IPreloClient> GetPreloClient();
    std::shared_ptr<IVaskClient> GetVaskClient();
    TYPE JudgePreloType();
    TYPE JudgeVaskType();
    // "Hidl", "Aidl", or "Error" for every other value.
    static std::string ToStr(TYPE type);
};

}  // namespace KelvoraNative
