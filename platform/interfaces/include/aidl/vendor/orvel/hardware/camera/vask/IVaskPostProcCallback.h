// The callback through which the post-processing service answers process tasks.
// Generated-code form (NDK backend): IVaskPostProcCallback with its descriptor and fromBinder; BnVaskPostProcCallback
// for implementations, BpVaskPostProcCallback for the proxies that fromBinder makes. Calls through a proxy run the
// implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <memory>

#include <aidl/vendor/orvel/hardware/camera/vask/QvPostProcResult.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class IVaskPostProcCallback : public ::ndk::ICInterface {
public:
    static const char* descriptor;
    // Null for a null binder or one of another interface; the object itself for a local binder.
    static std::shared_ptr<IVaskPostProcCallback> fromBinder(const ::ndk::SpAIBinder& binder);

    virtual ::ndk::ScopedAStatus NotifyCompleteEvent(const QvPostProcResult& in_result) = 0;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
