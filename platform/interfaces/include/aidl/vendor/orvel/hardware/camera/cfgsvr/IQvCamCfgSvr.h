// The capture-side camera configuration service. Instance: descriptor + "/default".
// Generated-code form (NDK backend): IQvCamCfgSvr with its descriptor and fromBinder; BnQvCamCfgSvr for
// implementations, BpQvCamCfgSvr for the proxies that fromBinder makes. Calls through a proxy run the
// implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <memory>

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IRegistryPreloListener.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class IQvCamCfgSvr : public ::ndk::ICInterface {
public:
    static const char* descriptor;
    // Null for a null binder or one of another interface; the object itself for a local binder.
    static std::shared_ptr<IQvCamCfgSvr> fromBinder(const ::ndk::SpAIBinder& binder);

    // The service calls `listener` from then on (replacing an earlier one).
    virtual ::ndk::ScopedAStatus RegisterPreloListener(const std::shared_ptr<IRegistryPreloListener>& in_listener) = 0;
    virtual ::ndk::ScopedAStatus ReleasePreloListener() = 0;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
