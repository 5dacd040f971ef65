// The proxy of IRegistryPreloListener that fromBinder makes for a proxy binder. Each call copies its arguments (as a
// parcel would, duplicating descriptors) and runs the implementation on a binder thread; a dead
// target answers STATUS_DEAD_OBJECT and leaves out-parameters untouched.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IRegistryPreloListener.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class BpRegistryPreloListener : public ::ndk::BpCInterface<IRegistryPreloListener> {
public:
    explicit BpRegistryPreloListener(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

    ::ndk::ScopedAStatus NotifyPreloStatus(PreloStatus in_status) override;
    ::ndk::ScopedAStatus RegisterAsset(const AssetInfo& in_info) override;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
