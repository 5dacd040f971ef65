// Client of the HIDL flavour of the capture-side configuration service. Connecting looks the service
// up once, links a HidlDeathRecipient to it and registers a new PreloHidlListener; a death is
// forwarded to the asset generator's callback record. One instance for the life of the library,
// registered in the DeviceFactory at load. ConnectService runs on the host's thread at start-up and
// on a pool worker after a death, ReleaseService on the host's thread, death notices on binder threads.
#pragma once

#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IQvCamCfgSvr.h>

#include <memory>

#include "base/Mutex.h"
#include "camera/HidlDeathRecipient.h"
#include "camera/PreloCallbackSlot.h"
#include "kelvora/IPreloClient.h"

namespace KelvoraNative {

class PreloHidlListener;

class PreloHidlClient : public IPreloClient {
public:
    PreloHidlClient();
    // Closes the death notices' gate (waiting for one already running), then unlinks the recipient.
    ~PreloHidlClient() override;
    PreloHidlClient(const PreloHidlClient&) = delete;
    PreloHidlClient& operator=(const PreloHidlClient&) = delete;

    bool ConnectService() override;
    void ReleaseService() override;
    void DealServiceDied() override;
    bool RegisterServiceCallback() override;
    void RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) override;

private:
    using Service = vendor::orvel::hardware::camera::cfgsvr::V1_4::IQvCamCfgSvr;

    // Serialises whole connects (start-up and reconnections), which make remote calls; the
    // members below are swapped and copied under `mutex` only, never across a remote call.
    Mutex connectMutex;
    Mutex mutex;
    android::sp<Service> service GUARDED_BY(mutex);
    android::sp<PreloHidlListener> listener GUARDED_BY(mutex);
    android::sp<HidlDeathRecipient<PreloHidlClient>> deathRecipient GUARDED_BY(mutex);
    PreloCallbackSlot callback{"Kelvora_PreloHidl"};
    // Passed by every death notice before it touches this client; closed by the destructor.
    const std::shared_ptr<CallGate> deathGate = std::make_shared<CallGate>();
};

// The one instance, created and registered as "PreloHidlClient" while the library is loaded.
extern std::shared_ptr<IPreloClient> m_PreloHidlClient;

}  // namespace KelvoraNative
