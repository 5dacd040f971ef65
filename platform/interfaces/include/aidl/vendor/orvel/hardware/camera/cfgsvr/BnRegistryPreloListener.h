// The base of implementations of IRegistryPreloListener.
#pragma once

#include <android/binder_interface_utils.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IRegistryPreloListener.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class BnRegistryPreloListener : public ::ndk::BnCInterface<IRegistryPreloListener> {
public:
    BnRegistryPreloListener() = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
