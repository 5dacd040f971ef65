// The proxy of IVaskService that fromBinder makes for a proxy binder. Each call copies its arguments (as a
// parcel would, duplicating descriptors) and runs the implementation on a binder thread; a dead
// target answers STATUS_DEAD_OBJECT and leaves out-parameters untouched.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/vask/IVaskService.h>
#include <android/binder_interface_utils.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class BpVaskService : public ::ndk::BpCInterface<IVaskService> {
public:
    explicit BpVaskService(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

    ::ndk::ScopedAStatus TriggerTask(const VaskTaskRequest& in_request, int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus AbortTask() override;
    ::ndk::ScopedAStatus ClearSerializeFiles() override;
    ::ndk::ScopedAStatus RegisterCallback(const std::shared_ptr<IVaskPostProcCallback>& in_callback) override;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
