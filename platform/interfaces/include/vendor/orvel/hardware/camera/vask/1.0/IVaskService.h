// The post-processing camera service (vask@1.0), instance "cameravaskservice".
// Generated-code form: implementations derive from IVaskService directly; getService hands out a BpHwVaskService
// proxy whose calls run the implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/StrongPointer.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskPostProcCallback.h>
#include <vendor/orvel/hardware/camera/vask/1.0/types.h>

namespace vendor::orvel::hardware::camera::vask::V1_0 {

struct IVaskService : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;

    // 0 accepted, anything else refused. An accepted process task (code 3) is answered later by
    // one NotifyCompleteEvent carrying the same name.
    virtual ::android::hardware::Return<int32_t> TriggerTask(const VaskTaskRequest& request) = 0;
    virtual ::android::hardware::Return<void> AbortTask() = 0;
    virtual ::android::hardware::Return<void> ClearSerializeFiles() = 0;
    virtual ::android::hardware::Return<void> RegisterCallback(
        const ::android::sp<IVaskPostProcCallback>& callback) = 0;

    // A proxy of the registered instance: at once when registered, nullptr at once when the
    // manifest does not declare it, else after a bounded wait. There are no passthrough stubs:
    // getStub gives nullptr.
    static ::android::sp<IVaskService> getService(const std::string& serviceName = "default", bool getStub = false);
    // As getService, without waiting for a declared service that is not registered yet.
    static ::android::sp<IVaskService> tryGetService(const std::string& serviceName = "default", bool getStub = false);
    // Registers this object as `serviceName`; OK, or BAD_VALUE.
    ::android::status_t registerAsService(const std::string& serviceName = "default");
};

}  // namespace vendor::orvel::hardware::camera::vask::V1_0
