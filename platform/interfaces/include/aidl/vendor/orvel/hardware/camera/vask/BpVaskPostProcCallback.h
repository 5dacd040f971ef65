// The proxy of IVaskPostProcCallback that fromBinder makes for a proxy binder. Each call copies its arguments (as a
// parcel would, duplicating descriptors) and runs the implementation on a binder thread; a dead
// target answers STATUS_DEAD_OBJECT and leaves out-parameters untouched.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/vask/IVaskPostProcCallback.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class BpVaskPostProcCallback : public ::ndk::BpCInterface<IVaskPostProcCallback> {
public:
    explicit BpVaskPostProcCallback(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

    ::ndk::ScopedAStatus NotifyCompleteEvent(const QvPostProcResult& in_result) override;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
