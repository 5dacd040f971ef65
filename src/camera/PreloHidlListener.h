// The library's listener on the HIDL capture service (version 1.4): turns pipeline states and asset
// deliveries into the library's types and passes them to the asset generator's callback record;
// saves a delivered JPEG through the buffer step. Created by PreloHidlClient for every registration;
// the service calls it on binder threads, several at once. Keeps no state besides the record.
#pragma once

#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IRegistryPreloListener.h>

#include <memory>

#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class PreloHidlListener : public vendor::orvel::hardware::camera::cfgsvr::V1_4::IRegistryPreloListener {
public:
    using PreloStatus = vendor::orvel::hardware::camera::cfgsvr::V1_4::PreloStatus;
    using AssetInfo = vendor::orvel::hardware::camera::cfgsvr::V1_4::AssetInfo;

    explicit PreloHidlListener(const std::shared_ptr<AssetGeneratorCB>& cb);
    ~PreloHidlListener() override;

    android::hardware::Return<void> NotifyPreloStatus(PreloStatus status) override;
    android::hardware::Return<void> RegisterAsset(const AssetInfo& info) override;

    static PreloState ConvertHidlType(PreloStatus status);

private:
    std::shared_ptr<AssetGeneratorCB> preloCallback;
};

}  // namespace KelvoraNative
