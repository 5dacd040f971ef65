// Client of the AIDL flavour of the capture-side configuration service. Connecting waits for the
// service, links to its death and registers a new PreloAidlListener; a death is forwarded to the
// asset generator's callback record. One instance for the life of the library, registered in the
// DeviceFactory at load and owned by a shared pointer. ConnectService runs on the host's thread at
// start-up and on a pool worker after a death, ReleaseService on the host's thread, death notices on
// binder threads.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IQvCamCfgSvr.h>
#include <android/binder_auto_utils.h>

#include <chrono>
#include <functional>
#include <memory>

#include "base/Mutex.h"
#include "camera/PreloCallbackSlot.h"
#include "concurrency/CallGate.h"
#include "kelvora/IPreloClient.h"

namespace KelvoraNative {

class PreloAidlListener;

class PreloAidlClient : public IPreloClient {
public:
    PreloAidlClient();
    ~PreloAidlClient() override;
    PreloAidlClient(const PreloAidlClient&) = delete;
    PreloAidlClient& operator=(const PreloAidlClient&) = delete;

    bool ConnectService() override;
    void ReleaseService() override;
    void DealServiceDied() override;
    bool RegisterServiceCallback() override;
    void RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) override;

    // The death callback; the cookie is the client's from its gate, so a cookie of a client already
    // destroyed (or being destroyed) is ignored.
    static void ServiceDied(void* cookie);

    static constexpr int32_t kRegisterAttempts = 10;
    static constexpr std::chrono::milliseconds kRegisterRetrySleep{200};
    // Replaces the sleep between registration attempts (tests record it instead of sleeping).
    void SetRetrySleepForTesting(std::function<void(std::chrono::milliseconds)> sleep);

private:
    using Service = aidl::vendor::orvel::hardware::camera::cfgsvr::IQvCamCfgSvr;

    // Serialises whole connects (start-up and reconnections), which make remote calls; the
    // members below are swapped and copied under `mutex` only, never across a remote call.
    Mutex connectMutex;
    Mutex mutex;
    std::shared_ptr<Service> service GUARDED_BY(mutex);
    std::shared_ptr<PreloAidlListener> listener GUARDED_BY(mutex);
    ndk::ScopedAIBinder_DeathRecipient deathRecipient GUARDED_BY(mutex);
    PreloCallbackSlot callback{"Kelvora_PreloAidl"};
    std::function<void(std::chrono::milliseconds)> retrySleep GUARDED_BY(mutex);
    // A death notice reaches this client through the cookie of its gate; closed by the destructor.
    CallGate deathGate;
    void* const deathCookie;
};

// The one instance, created and registered as "PreloAidlClient" while the library is loaded.
extern std::shared_ptr<IPreloClient> m_PreloAidlClient;

}  // namespace KelvoraNative
