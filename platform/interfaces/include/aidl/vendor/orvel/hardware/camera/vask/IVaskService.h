// The post-processing camera service. Instance: descriptor + "/default".
// Generated-code form (NDK backend): IVaskService with its descriptor and fromBinder; BnVaskService for
// implementations, BpVaskService for the proxies that fromBinder makes. Calls through a proxy run the
// implementation on a binder thread while the caller waits.
#pragma once

#include <cstdint>
#include <memory>

#include <aidl/vendor/orvel/hardware/camera/vask/IVaskPostProcCallback.h>
#include <aidl/vendor/orvel/hardware/camera/vask/VaskTaskRequest.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class IVaskService : public ::ndk::ICInterface {
public:
    static const char* descriptor;
    // Null for a null binder or one of another interface; the object itself for a local binder.
    static std::shared_ptr<IVaskService> fromBinder(const ::ndk::SpAIBinder& binder);

    // *_aidl_return: 0 accepted, anything else refused. An accepted process task (code 3) is
    // answered later by one NotifyCompleteEvent carrying the same name.
    virtual ::ndk::ScopedAStatus TriggerTask(const VaskTaskRequest& in_request, int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus AbortTask() = 0;
    virtual ::ndk::ScopedAStatus ClearSerializeFiles() = 0;
    virtual ::ndk::ScopedAStatus RegisterCallback(const std::shared_ptr<IVaskPostProcCallback>& in_callback) = 0;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
