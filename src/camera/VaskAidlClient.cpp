#define LOG_TAG "Kelvora_VaskAidl"

#include "camera/VaskAidlClient.h"

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include "base/Log.h"
#include "camera/DeviceFactory.h"
#include "camera/VaskTaskCodes.h"
#include "common/Singleton.h"

namespace KelvoraNative {

using aidl::vendor::orvel::hardware::camera::vask::VaskTaskRequest;

// The library's one AIDL client, registered with the factory while the library loads.
std::shared_ptr<IVaskClient> m_VaskAidlClient = [] {
    auto client = std::make_shared<VaskAidlClient>();
    Singleton<DeviceFactory>::instance().InsertVaskClient("VaskAidlClient", client);
    return client;
}();

VaskAidlClient::VaskAidlClient() : VaskClientBase(LOG_TAG), deathCookie(deathGate.CookieFor(this))
{
    KLOGD("[Create] VaskAidlClient Create: %p", static_cast<void*>(this));
}

VaskAidlClient::~VaskAidlClient()
{
    deathGate.Close();
    DropCallback();
    MutexLock lock(mutex);
    // Deleting the recipient ends the link: no death notice starts afterwards.
    deathRecipient = ndk::ScopedAIBinder_DeathRecipient();
    listener.reset();
    vaskService.reset();
}

int32_t VaskAidlClient::Convert2AidlType(VaskTask task) { return VaskTaskCode(task); }

int32_t VaskAidlClient::Convert2AidlType(AssetPriority priority) { return VaskPriorityCode(priority); }

bool VaskAidlClient::GetService()
{
    KLOGI("[VaskService] start to get vask service");
    const std::string instance = std::string(Service::descriptor) + "/default";
    // Looked up without waiting: a service that is not there now is offline, which the session
    // handles (its wait for the service, then the escape), and no library thread is held by a
    // lookup. Outside the lock, so that no request or release queues behind it.
    ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
    std::shared_ptr<Service> service = Service::fromBinder(binder);
    MutexLock lock(mutex);
    vaskService = service;
    if (!vaskService) {
        KLOGE("[VaskService] get vask service Failed");
        return false;
    }
    deathRecipient = ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(&VaskAidlClient::ServiceDied));
    if (AIBinder_linkToDeath(vaskService->asBinder().get(), deathRecipient.get(), deathCookie) != STATUS_OK) {
        KLOGE("[VaskService]  linkToDeath failed");
        return false;
    }
    return true;
}

void VaskAidlClient::ReleaseService()
{
    KLOGI("[VaskService] release vask service");
    MutexLock lock(mutex);
    // Only the proxy goes; the listener and recipient stay until they are replaced. Until the next
    // GetService, requests answer false, which the base class reports as COMM_FAIL.
    vaskService.reset();
}

void VaskAidlClient::ServiceDied(void* cookie)
{
    void* client = nullptr;
    if (const CallGate::Pass pass = CallGate::EnterCookie(cookie, client)) {
        static_cast<VaskAidlClient*>(client)->DealServiceDied();
    }
}

bool VaskAidlClient::HasServiceLocked() { return vaskService != nullptr; }

bool VaskAidlClient::RegisterLocked(const std::shared_ptr<ImageGeneratorCB>& cb)
{
    // The proxy is used unchecked below, since RegisterServiceCallbackLocked has already asked
    // HasServiceLocked under the same lock.
    listener = ndk::SharedRefBase::make<Listener>(cb);
    return vaskService->RegisterCallback(listener).isOk();
}

bool VaskAidlClient::TriggerTaskLocked(int32_t task, const std::string& name, int32_t priority, int32_t& code)
{
    if (!vaskService) {
        return false;
    }
    VaskTaskRequest request;
    request.task = task;
    request.name = name;
    request.priority = priority;
    // The return value tells whether the binder call succeeded, while `code` is the service's own
    // answer. True with code 5 therefore means delivered but refused.
    return vaskService->TriggerTask(request, &code).isOk();
}

bool VaskAidlClient::AbortTaskLocked() { return vaskService && vaskService->AbortTask().isOk(); }

bool VaskAidlClient::ClearSerializeFilesLocked() { return vaskService && vaskService->ClearSerializeFiles().isOk(); }

}  // namespace KelvoraNative
