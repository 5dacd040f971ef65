// Result callback of the HIDL post-processing service: receives NotifyCompleteEvent on a binder
// thread and hands one ProcessResult to the image generator through its callback record. Created
// by VaskHidlClient for every registration; keeps no mutable state.
#pragma once

#include <vendor/orvel/hardware/camera/vask/1.0/IVaskPostProcCallback.h>

#include <memory>

#include "kelvora/CallbackRecords.h"

namespace vendor::orvel::hardware::camera::vask::V1_0::implementation {

class VaskHidlListener : public IVaskPostProcCallback {
public:
    // The record may be null (the result is then only logged); it is kept for the listener's life.
    explicit VaskHidlListener(const std::shared_ptr<KelvoraNative::ImageGeneratorCB>& callback);
    ~VaskHidlListener() override;

    android::hardware::Return<void> NotifyCompleteEvent(const QvPostProcResult& result) override;

private:
    const std::shared_ptr<KelvoraNative::ImageGeneratorCB> vaskCallback;
};

}  // namespace vendor::orvel::hardware::camera::vask::V1_0::implementation
