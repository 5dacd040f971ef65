// The capture-side camera configuration service (cfgsvr@1.4), instance "orvel.camera.cfgsvr".
// Generated-code form: implementations derive from IQvCamCfgSvr directly; getService hands out a BpHwQvCamCfgSvr
// proxy whose calls run the implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/StrongPointer.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IRegistryPreloListener.h>

namespace vendor::orvel::hardware::camera::cfgsvr::V1_4 {

struct IQvCamCfgSvr : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;

    // The service calls `listener` from then on (replacing an earlier one).
    virtual ::android::hardware::Return<void> RegisterPreloListener(
        const ::android::sp<IRegistryPreloListener>& listener) = 0;
    virtual ::android::hardware::Return<void> ReleasePreloListener() = 0;

    // A proxy of the registered instance: at once when registered, nullptr at once when the
    // manifest does not declare it, else after a bounded wait. There are no passthrough stubs:
    // getStub gives nullptr.
    static ::android::sp<IQvCamCfgSvr> getService(const std::string& serviceName = "default", bool getStub = false);
    // As getService, without waiting for a declared service that is not registered yet.
    static ::android::sp<IQvCamCfgSvr> tryGetService(const std::string& serviceName = "default", bool getStub = false);
    // Registers this object as `serviceName`; OK, or BAD_VALUE.
    ::android::status_t registerAsService(const std::string& serviceName = "default");
};

}  // namespace vendor::orvel::hardware::camera::cfgsvr::V1_4
