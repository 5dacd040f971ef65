// The library's listener on the AIDL capture service: turns pipeline states and asset deliveries
// into the library's types and passes them to the asset generator's callback record; saves a
// delivered JPEG through the buffer step. Created by PreloAidlClient for every registration; the
// service calls it on binder threads, several at once. Keeps no state besides the record.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/BnRegistryPreloListener.h>

#include <memory>

#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class PreloAidlListener : public aidl::vendor::orvel::hardware::camera::cfgsvr::BnRegistryPreloListener {
public:
    using PreloStatus = aidl::vendor::orvel::hardware::camera::cfgsvr::PreloStatus;
    using AssetInfo = aidl::vendor::orvel::hardware::camera::cfgsvr::AssetInfo;
    using AssetCategory = aidl::vendor::orvel::hardware::camera::cfgsvr::AssetCategory;

    explicit PreloAidlListener(const std::shared_ptr<AssetGeneratorCB>& cb);
    ~PreloAidlListener() override;

    // Both always answer success to the service.
    ndk::ScopedAStatus NotifyPreloStatus(PreloStatus status) override;
    ndk::ScopedAStatus RegisterAsset(const AssetInfo& info) override;

    static PreloState ConvertAidlType(PreloStatus status);
    // 0 COMMON, 1 AIGC, UNKNOWN for any other value.
    static AssetType ConvertAidlType(AssetCategory category);

private:
    std::shared_ptr<AssetGeneratorCB> preloCallback;
};

}  // namespace KelvoraNative
