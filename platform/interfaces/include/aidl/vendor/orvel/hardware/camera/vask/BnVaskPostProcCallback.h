// The base of implementations of IVaskPostProcCallback.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/vask/IVaskPostProcCallback.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class BnVaskPostProcCallback : public ::ndk::BnCInterface<IVaskPostProcCallback> {
public:
    BnVaskPostProcCallback() = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
