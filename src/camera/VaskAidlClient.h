// Client of the AIDL post-processing service (instance: the interface descriptor + "/default").
// Owns the service proxy, the latest result listener and the death link; one instance lives for the
// library's life (registered with the DeviceFactory at load). Called by the image generator on the
// session's threads; death notices arrive on binder threads. Every failure is a result and one
// error line; nothing is retried.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/vask/IVaskService.h>
#include <android/binder_auto_utils.h>

#include <memory>
#include <string>

#include "camera/VaskAidlListener.h"
#include "camera/VaskClientBase.h"
#include "concurrency/CallGate.h"

namespace KelvoraNative {

class VaskAidlClient : public VaskClientBase {
public:
    VaskAidlClient();
    ~VaskAidlClient() override;

    bool GetService() override;
    void ReleaseService() override;

    // The binder's death callback; the cookie is the client's from its gate, so a notice that comes
    // while or after the client goes reaches nothing.
    static void ServiceDied(void* cookie);

    static int32_t Convert2AidlType(VaskTask task);
    static int32_t Convert2AidlType(AssetPriority priority);

private:
    using Service = aidl::vendor::orvel::hardware::camera::vask::IVaskService;
    using Listener = aidl::vendor::orvel::hardware::camera::vask::implementation::VaskAidlListener;

    bool HasServiceLocked() override REQUIRES(mutex);
    bool RegisterLocked(const std::shared_ptr<ImageGeneratorCB>& cb) override REQUIRES(mutex);
    bool TriggerTaskLocked(int32_t task, const std::string& name, int32_t priority, int32_t& code) override
        REQUIRES(mutex);
    bool AbortTaskLocked() override REQUIRES(mutex);
    bool ClearSerializeFilesLocked() override REQUIRES(mutex);

    std::shared_ptr<Service> vaskService GUARDED_BY(mutex);
    std::shared_ptr<Listener> listener GUARDED_BY(mutex);
    ndk::ScopedAIBinder_DeathRecipient deathRecipient GUARDED_BY(mutex);
    // A death notice reaches this client through the cookie of its gate; closed by the destructor.
    CallGate deathGate;
    void* const deathCookie;
};

}  // namespace KelvoraNative
