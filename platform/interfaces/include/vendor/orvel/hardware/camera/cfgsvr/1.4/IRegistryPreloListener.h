// The listener through which the capture service reports its state and every asset delivery.
// Generated-code form: implementations derive from IRegistryPreloListener directly; getService hands out a
// BpHwRegistryPreloListener proxy whose calls run the implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/StrongPointer.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/types.h>

namespace vendor::orvel::hardware::camera::cfgsvr::V1_4 {

struct IRegistryPreloListener : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;

    virtual ::android::hardware::Return<void> NotifyPreloStatus(PreloStatus status) = 0;
    virtual ::android::hardware::Return<void> RegisterAsset(const AssetInfo& info) = 0;

    // A proxy of the registered instance: at once when registered, nullptr at once when the
    // manifest does not declare it, else after a bounded wait. There are no passthrough stubs:
    // getStub gives nullptr.
    static ::android::sp<IRegistryPreloListener> getService(const std::string& serviceName = "default",
                                                            bool getStub = false);
    // Registers this object as `serviceName`; OK, or BAD_VALUE.
    ::android::status_t registerAsService(const std::string& serviceName = "default");
};

}  // namespace vendor::orvel::hardware::camera::cfgsvr::V1_4
