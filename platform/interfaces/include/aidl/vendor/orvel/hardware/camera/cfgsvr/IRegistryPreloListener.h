// The listener through which the capture service reports its state and every asset delivery.
// Generated-code form (NDK backend): IRegistryPreloListener with its descriptor and fromBinder; BnRegistryPreloListener
// for implementations, BpRegistryPreloListener for the proxies that fromBinder makes. Calls through a proxy run the
// implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <memory>

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/AssetInfo.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/PreloStatus.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class IRegistryPreloListener : public ::ndk::ICInterface {
public:
    static const char* descriptor;
    // Null for a null binder or one of another interface; the object itself for a local binder.
    static std::shared_ptr<IRegistryPreloListener> fromBinder(const ::ndk::SpAIBinder& binder);

    virtual ::ndk::ScopedAStatus NotifyPreloStatus(PreloStatus in_status) = 0;
    virtual ::ndk::ScopedAStatus RegisterAsset(const AssetInfo& in_info) = 0;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
