// The base of implementations of IRegistryPreloListener.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IRegistryPreloListener.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class BnRegistryPreloListener : public ::ndk::BnCInterface<IRegistryPreloListener> {
public:
    BnRegistryPreloListener() = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
