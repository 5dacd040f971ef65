// Client of the HIDL post-processing service (instance "cameravaskservice"). Owns the service proxy,
// the latest result listener and the death recipient; one instance lives for the library's life
// (registered with the DeviceFactory at load). Called by the image generator on the session's
// threads; death notices arrive on binder threads. Every failure is a result and one error line;
// nothing is retried.
#pragma once

#include <cstdint>

#include <utils/StrongPointer.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

#include <memory>
#include <string>

#include "camera/HidlDeathRecipient.h"
#include "camera/VaskClientBase.h"
#include "camera/VaskHidlListener.h"

namespace KelvoraNative {

class VaskHidlClient : public VaskClientBase {
public:
    VaskHidlClient();
    // Closes the death notices' gate first (waiting for one already running).
    ~VaskHidlClient() override;

    bool GetService() override;
    void ReleaseService() override;

    static int32_t Convert2HidlType(VaskTask task);
    static int32_t Convert2HidlType(AssetPriority priority);

private:
    using Service = vendor::orvel::hardware::camera::vask::V1_0::IVaskService;
    using Listener = vendor::orvel::hardware::camera::vask::V1_0::implementation::VaskHidlListener;

    bool HasServiceLocked() override REQUIRES(mutex);
    bool RegisterLocked(const std::shared_ptr<ImageGeneratorCB>& cb) override REQUIRES(mutex);
    bool TriggerTaskLocked(int32_t task, const std::string& name, int32_t priority, int32_t& code) override
        REQUIRES(mutex);
    bool AbortTaskLocked() override REQUIRES(mutex);
    bool ClearSerializeFilesLocked() override REQUIRES(mutex);

    android::sp<Service> vaskService GUARDED_BY(mutex);
    android::sp<Listener> listener GUARDED_BY(mutex);
    android::sp<HidlDeathRecipient<VaskHidlClient>> deathRecipient GUARDED_BY(mutex);
    // Passed by every death notice before it touches this client; closed by the destructor.
    const std::shared_ptr<CallGate> deathGate = std::make_shared<CallGate>();
};

}  // namespace KelvoraNative
