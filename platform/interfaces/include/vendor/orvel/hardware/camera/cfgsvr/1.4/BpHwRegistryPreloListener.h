// The proxy of IRegistryPreloListener. Each call copies its arguments (as a parcel would, cloning handles) and runs
// the implementation on a binder thread; a dead target fails with DEAD_OBJECT.
#pragma once

#include <hidl/HidlTransport.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IRegistryPreloListener.h>

namespace vendor::orvel::hardware::camera::cfgsvr::V1_4 {

struct BpHwRegistryPreloListener : public ::android::hardware::details::BpHwInterface<IRegistryPreloListener> {
    explicit BpHwRegistryPreloListener(std::shared_ptr<::android::hardware::details::HidlRemote> remote)
        : BpHwInterface(std::move(remote))
    {
    }

    ::android::hardware::Return<void> NotifyPreloStatus(PreloStatus status) override;
    ::android::hardware::Return<void> RegisterAsset(const AssetInfo& info) override;
};

}  // namespace vendor::orvel::hardware::camera::cfgsvr::V1_4
