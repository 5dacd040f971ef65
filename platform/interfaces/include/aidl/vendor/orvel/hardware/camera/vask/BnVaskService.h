// The base of implementations of IVaskService.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/vask/IVaskService.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class BnVaskService : public ::ndk::BnCInterface<IVaskService> {
public:
    BnVaskService() = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
