// The proxy of IQvCamCfgSvr that fromBinder makes for a proxy binder. Each call copies its arguments (as a
// parcel would, duplicating descriptors) and runs the implementation on a binder thread; a dead
// target answers STATUS_DEAD_OBJECT and leaves out-parameters untouched.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IQvCamCfgSvr.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class BpQvCamCfgSvr : public ::ndk::BpCInterface<IQvCamCfgSvr> {
public:
    explicit BpQvCamCfgSvr(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

    ::ndk::ScopedAStatus RegisterPreloListener(const std::shared_ptr<IRegistryPreloListener>& in_listener) override;
    ::ndk::ScopedAStatus ReleasePreloListener() override;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
