#define LOG_TAG "Kelvora_PreloHidl"

#include "camera/PreloHidlClient.h"

#include <new>
#include <utility>

#include "base/Log.h"
#include "camera/DeviceFactory.h"
#include "camera/PreloHidlListener.h"
#include "common/Singleton.h"

namespace KelvoraNative {

// Defined above kRegistered because objects in one source file are initialised in order of
// definition; the lambda below needs this pointer already set.
std::shared_ptr<IPreloClient> m_PreloHidlClient = std::make_shared<PreloHidlClient>();

namespace {
[[maybe_unused]] const bool kRegistered = [] {
    if (m_PreloHidlClient) {
        Singleton<DeviceFactory>::instance().InsertPreloClient("PreloHidlClient", m_PreloHidlClient);
    }
    return true;
}();
}  // namespace

PreloHidlClient::PreloHidlClient() { KLOGD_PLAIN("[Create] PreloHidlClient Create: %p", this); }

PreloHidlClient::~PreloHidlClient()
{
    // Comes first so that no death notice can enter the client while its members are taken apart.
    deathGate->Close();
    android::sp<Service> proxy;
    android::sp<HidlDeathRecipient<PreloHidlClient>> recipient;
    {
        MutexLock lock(mutex);
        proxy = service;
        recipient = deathRecipient;
    }
    if (proxy != nullptr && recipient != nullptr) {
        (void)proxy->unlinkToDeath(recipient).isOk();
    }
}

bool PreloHidlClient::ConnectService()
{
    KLOGI_PLAIN("[PreloService] start to connect service");
    MutexLock connecting(connectMutex);
    // Not waited for: a service that is not there now is connected by a later attempt.
    android::sp<Service> proxy = Service::tryGetService("orvel.camera.cfgsvr");
    {
        MutexLock lock(mutex);
        service = proxy;
    }
    if (proxy == nullptr) {
        KLOGE_PLAIN("[PreloService] connect failed");
        return false;
    }
    using Recipient = HidlDeathRecipient<PreloHidlClient>;
    android::sp<Recipient> recipient(new (std::nothrow) Recipient(this, deathGate));
    if (recipient == nullptr) {
        KLOGE_PLAIN("[PreloService]  deathObserver is nullptr");
        return false;
    }
    android::sp<HidlDeathRecipient<PreloHidlClient>> previous;
    {
        MutexLock lock(mutex);
        previous = std::exchange(deathRecipient, recipient);
    }
    previous.clear();  // dropped outside the lock
    // Only the transport counts: a dead service answers false here and fails the next call.
    if (!proxy->linkToDeath(recipient, 0).isOk()) {
        KLOGE_PLAIN("[PreloService]  linkToDeath failed");
        return false;
    }
    if (!RegisterServiceCallback()) {
        KLOGE_PLAIN("[PreloService] register service callback failed");
        return false;
    }
    KLOGI_PLAIN("[PreloService] connect success");
    return true;
}

void PreloHidlClient::ReleaseService()
{
    KLOGI_PLAIN("[PreloService] start to release service");
    android::sp<Service> proxy;
    {
        MutexLock lock(mutex);
        proxy = service;
    }
    if (proxy == nullptr) {
        return;
    }
    // The stored proxy is kept after the release, so a later RegisterServiceCallback can still use
    // it.
    if (proxy->ReleasePreloListener().isOk()) {
        KLOGI_PLAIN("[PreloService] release service success");
    }
}

void PreloHidlClient::DealServiceDied() { callback.ForwardDeath(); }

bool PreloHidlClient::RegisterServiceCallback()
{
    android::sp<Service> proxy;
    {
        MutexLock lock(mutex);
        proxy = service;
    }
    // Answers null when the proxy is missing as well as when the record is, so `proxy` is not null
    // past the check below.
    std::shared_ptr<AssetGeneratorCB> cb = callback.ForRegistration(proxy != nullptr);
    if (!cb) {
        return false;
    }
    android::sp<PreloHidlListener> fresh(new (std::nothrow) PreloHidlListener(cb));
    if (fresh == nullptr) {
        return false;
    }
    {
        MutexLock lock(mutex);
        // Stored before the remote call, so the client holds the listener even if the registration
        // fails. Each registration replaces the previous listener here.
        listener = fresh;
    }
    return proxy->RegisterPreloListener(fresh).isOk();
}

void PreloHidlClient::RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) { callback.Set(cb); }

}  // namespace KelvoraNative
