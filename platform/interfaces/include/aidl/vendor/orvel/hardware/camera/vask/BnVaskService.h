// The base of implementations of IVaskService.
#pragma once

#include <android/binder_interface_utils.h>
#include <aidl/vendor/orvel/hardware/camera/vask/IVaskService.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class BnVaskService : public ::ndk::BnCInterface<IVaskService> {
public:
    BnVaskService() = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
