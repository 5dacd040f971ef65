// Result callback of the AIDL post-processing service: receives NotifyCompleteEvent on a binder
// thread and hands one ProcessResult to the image generator through its callback record. Created
// by VaskAidlClient for every registration; keeps no mutable state.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/vask/BnVaskPostProcCallback.h>

#include <memory>

#include "kelvora/CallbackRecords.h"

namespace aidl::vendor::orvel::hardware::camera::vask::implementation {

class VaskAidlListener : public BnVaskPostProcCallback {
public:
    // The record may be null (the result is then only logged); it is kept for the listener's life.
    explicit VaskAidlListener(const std::shared_ptr<KelvoraNative::ImageGeneratorCB>& callback);
    ~VaskAidlListener() override;

    ndk::ScopedAStatus NotifyCompleteEvent(const QvPostProcResult& result) override;

private:
    const std::shared_ptr<KelvoraNative::ImageGeneratorCB> vaskCallback;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask::implementation
