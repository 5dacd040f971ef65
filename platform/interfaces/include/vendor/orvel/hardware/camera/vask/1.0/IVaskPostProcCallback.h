// The callback through which the post-processing service answers process tasks.
// Generated-code form: implementations derive from IVaskPostProcCallback directly; getService hands out a
// BpHwVaskPostProcCallback proxy whose calls run the implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/StrongPointer.h>
#include <vendor/orvel/hardware/camera/vask/1.0/types.h>

namespace vendor::orvel::hardware::camera::vask::V1_0 {

struct IVaskPostProcCallback : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;

    virtual ::android::hardware::Return<void> NotifyCompleteEvent(const QvPostProcResult& result) = 0;

    // A proxy of the registered instance: at once when registered, nullptr at once when the
    // manifest does not declare it, else after a bounded wait. There are no passthrough stubs:
    // getStub gives nullptr.
    static ::android::sp<IVaskPostProcCallback> getService(const std::string& serviceName = "default",
                                                           bool getStub = false);
    // Registers this object as `serviceName`; OK, or BAD_VALUE.
    ::android::status_t registerAsService(const std::string& serviceName = "default");
};

}  // namespace vendor::orvel::hardware::camera::vask::V1_0
