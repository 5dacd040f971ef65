#define LOG_TAG "Kelvora_PreloAidl"

#include "camera/PreloAidlClient.h"

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include <string>
#include <thread>
#include <utility>

#include "base/Log.h"
#include "camera/DeviceFactory.h"
#include "camera/PreloAidlListener.h"
#include "common/Singleton.h"

namespace KelvoraNative {

std::shared_ptr<IPreloClient> m_PreloAidlClient = std::make_shared<PreloAidlClient>();

namespace {
// Initialised after m_PreloAidlClient because it stands below it in the same source file; moved
// above, it would find a null pointer and register nothing.
[[maybe_unused]] const bool kRegistered = [] {
    if (m_PreloAidlClient) {
        Singleton<DeviceFactory>::instance().InsertPreloClient("PreloAidlClient", m_PreloAidlClient);
    }
    return true;
}();
}  // namespace

PreloAidlClient::PreloAidlClient() : deathCookie(deathGate.CookieFor(this))
{
    KLOGD_PLAIN("[Create] PreloAidlClient Create: %p", this);
}

PreloAidlClient::~PreloAidlClient() { deathGate.Close(); }

void PreloAidlClient::ServiceDied(void* cookie)
{
    void* client = nullptr;
    const CallGate::Pass pass = CallGate::EnterCookie(cookie, client);
    if (!pass) {
        KLOGE_PLAIN("[PreloService] death notice for a released client ignored");
        return;
    }
    static_cast<PreloAidlClient*>(client)->DealServiceDied();
}

void PreloAidlClient::SetRetrySleepForTesting(std::function<void(std::chrono::milliseconds)> sleep)
{
    MutexLock lock(mutex);
    retrySleep = std::move(sleep);
}

bool PreloAidlClient::ConnectService()
{
    KLOGI_PLAIN("[PreloService] start to connect service");
    MutexLock connecting(connectMutex);
    const std::string instance = std::string(Service::descriptor) + "/default";
    // Not waited for: a service that is not there now is connected by a later attempt.
    ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
    std::shared_ptr<Service> proxy = Service::fromBinder(binder);
    {
        MutexLock lock(mutex);
        service = proxy;
    }
    if (!proxy) {
        KLOGE_PLAIN("[PreloService] connect failed");
        return false;
    }

    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(ServiceDied));
    AIBinder_DeathRecipient* link = recipient.get();
    ndk::ScopedAIBinder_DeathRecipient previous;
    {
        MutexLock lock(mutex);
        previous = std::move(deathRecipient);
        deathRecipient = std::move(recipient);
    }
    previous = ndk::ScopedAIBinder_DeathRecipient();  // deleting it ends the old link
    if (AIBinder_linkToDeath(proxy->asBinder().get(), link, deathCookie) != STATUS_OK) {
        KLOGE_PLAIN("[PreloService]  linkToDeath failed");
        return false;
    }

    std::function<void(std::chrono::milliseconds)> sleep;
    {
        MutexLock lock(mutex);
        sleep = retrySleep;
    }
    for (int32_t attempt = 1; attempt <= kRegisterAttempts; ++attempt) {
        if (RegisterServiceCallback()) {
            KLOGE_PLAIN("[PreloService] register service callback use %d times", attempt);
            KLOGI_PLAIN("[PreloService] connect success");
            return true;
        }
        if (sleep) {
            sleep(kRegisterRetrySleep);
        } else {
            std::this_thread::sleep_for(kRegisterRetrySleep);
        }
    }
    KLOGE_PLAIN("[PreloService] register service callback failed");
    return false;
}

void PreloAidlClient::ReleaseService()
{
    KLOGI_PLAIN("[PreloService] start to release service");
    std::shared_ptr<Service> proxy;
    {
        MutexLock lock(mutex);
        proxy = service;
    }
    if (!proxy) {
        return;
    }
    if (proxy->ReleasePreloListener().isOk()) {
        KLOGI_PLAIN("[PreloService] release service success");
    }
}

void PreloAidlClient::DealServiceDied() { callback.ForwardDeath(); }

bool PreloAidlClient::RegisterServiceCallback()
{
    std::shared_ptr<Service> proxy;
    {
        MutexLock lock(mutex);
        proxy = service;
    }
    // A null record ends the attempt here; the remote call below relies on this for a missing
    // proxy, having no check of its own.
    std::shared_ptr<AssetGeneratorCB> cb = callback.ForRegistration(proxy != nullptr);
    if (!cb) {
        return false;
    }
    std::shared_ptr<PreloAidlListener> fresh = ndk::SharedRefBase::make<PreloAidlListener>(cb);
    {
        MutexLock lock(mutex);
        listener = fresh;
    }
    return fresh && proxy->RegisterPreloListener(fresh).isOk();
}

// Affects later registrations only: a listener already made keeps the record pointer it was built
// with.
void PreloAidlClient::RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) { callback.Set(cb); }

}  // namespace KelvoraNative
