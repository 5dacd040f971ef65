// The proxy of IQvCamCfgSvr. Each call copies its arguments (as a parcel would, cloning handles) and runs
// the implementation on a binder thread; a dead target fails with DEAD_OBJECT.
#pragma once

#include <hidl/HidlTransport.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IQvCamCfgSvr.h>

namespace vendor::orvel::hardware::camera::cfgsvr::V1_4 {

struct BpHwQvCamCfgSvr : public ::android::hardware::details::BpHwInterface<IQvCamCfgSvr> {
    explicit BpHwQvCamCfgSvr(std::shared_ptr<::android::hardware::details::HidlRemote> remote)
        : BpHwInterface(std::move(remote))
    {
    }

    ::android::hardware::Return<void> RegisterPreloListener(
        const ::android::sp<IRegistryPreloListener>& listener) override;
    ::android::hardware::Return<void> ReleasePreloListener() override;
};

}  // namespace vendor::orvel::hardware::camera::cfgsvr::V1_4
