// The proxy of IVaskPostProcCallback. Each call copies its arguments (as a parcel would, cloning handles) and runs
// the implementation on a binder thread; a dead target fails with DEAD_OBJECT.
#pragma once

#include <hidl/HidlTransport.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskPostProcCallback.h>

namespace vendor::orvel::hardware::camera::vask::V1_0 {

struct BpHwVaskPostProcCallback : public ::android::hardware::details::BpHwInterface<IVaskPostProcCallback> {
    explicit BpHwVaskPostProcCallback(std::shared_ptr<::android::hardware::details::HidlRemote> remote)
        : BpHwInterface(std::move(remote))
    {
    }

    ::android::hardware::Return<void> NotifyCompleteEvent(const QvPostProcResult& result) override;
};

}  // namespace vendor::orvel::hardware::camera::vask::V1_0
