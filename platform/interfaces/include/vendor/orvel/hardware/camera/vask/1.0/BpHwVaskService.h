// The proxy of IVaskService. Each call copies its arguments (as a parcel would, cloning handles) and runs
// the implementation on a binder thread; a dead target fails with DEAD_OBJECT.
#pragma once

#include <hidl/HidlTransport.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

namespace vendor::orvel::hardware::camera::vask::V1_0 {

struct BpHwVaskService : public ::android::hardware::details::BpHwInterface<IVaskService> {
    explicit BpHwVaskService(std::shared_ptr<::android::hardware::details::HidlRemote> remote)
        : BpHwInterface(std::move(remote))
    {
    }

    ::android::hardware::Return<int32_t> TriggerTask(const VaskTaskRequest& request) override;
    ::android::hardware::Return<void> AbortTask() override;
    ::android::hardware::Return<void> ClearSerializeFiles() override;
    ::android::hardware::Return<void> RegisterCallback(const ::android::sp<IVaskPostProcCallback>& callback) override;
};

}  // namespace vendor::orvel::hardware::camera::vask::V1_0
