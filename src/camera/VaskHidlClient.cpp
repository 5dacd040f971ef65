#define LOG_TAG "Kelvora_VaskHidl"

#include "camera/VaskHidlClient.h"

#include <new>

#include "base/Log.h"
#include "camera/DeviceFactory.h"
#include "camera/VaskTaskCodes.h"
#include "common/Singleton.h"

namespace KelvoraNative {

using vendor::orvel::hardware::camera::vask::V1_0::VaskTaskRequest;

// The library's one HIDL client, registered with the factory while the library loads.
std::shared_ptr<IVaskClient> m_VaskHidlClient = [] {
    // Runs during static initialisation, whose order across source files is not fixed, so the
    // constructor must not rely on another file's globals.
    auto client = std::make_shared<VaskHidlClient>();
    Singleton<DeviceFactory>::instance().InsertVaskClient("VaskHidlClient", client);
    return client;
}();

VaskHidlClient::VaskHidlClient() : VaskClientBase(LOG_TAG)
{
    KLOGD("[Create] VaskHidlClient Create: %p", static_cast<void*>(this));
}

VaskHidlClient::~VaskHidlClient()
{
    // Closed before the mutex is taken, so the wait for a running notice does not hold the lock.
    deathGate->Close();
    DropCallback();
    MutexLock lock(mutex);
    deathRecipient.clear();
    listener.clear();
    vaskService.clear();
}

int32_t VaskHidlClient::Convert2HidlType(VaskTask task) { return VaskTaskCode(task); }

int32_t VaskHidlClient::Convert2HidlType(AssetPriority priority) { return VaskPriorityCode(priority); }

bool VaskHidlClient::GetService()
{
    KLOGI("[VaskService] start to get vask service");
    // Looked up without waiting (a service that is not there now is offline, which the session
    // handles) and outside the lock, so that no request or release queues behind the lookup.
    android::sp<Service> service = Service::tryGetService("cameravaskservice");
    MutexLock lock(mutex);
    vaskService = service;
    if (vaskService == nullptr) {
        KLOGE("[VaskService] get vask Failed");
        return false;
    }
    using Recipient = HidlDeathRecipient<VaskHidlClient>;
    android::sp<Recipient> recipient(new (std::nothrow) Recipient(this, deathGate));
    if (recipient == nullptr) {
        KLOGE("[VaskService]  deathObserver is nullptr");
        return false;
    }
    deathRecipient = recipient;
    // Only the transport counts: a dead service answers false here and fails the next call.
    if (!vaskService->linkToDeath(deathRecipient, 0).isOk()) {
        KLOGE("[VaskService]  linkToDeath failed");
        return false;
    }
    return true;
}

void VaskHidlClient::ReleaseService()
{
    KLOGI("[VaskService] release vask service");
    MutexLock lock(mutex);
    // Listener and recipient stay until they are replaced or the client is destroyed.
    vaskService.clear();
}

bool VaskHidlClient::HasServiceLocked() { return vaskService != nullptr; }

// Needs a non-null proxy on entry; a failed allocation gives false without a remote call.
bool VaskHidlClient::RegisterLocked(const std::shared_ptr<ImageGeneratorCB>& cb)
{
    listener = new (std::nothrow) Listener(cb);
    return listener != nullptr && vaskService->RegisterCallback(listener).isOk();
}

bool VaskHidlClient::TriggerTaskLocked(int32_t task, const std::string& name, int32_t priority, int32_t& code)
{
    if (vaskService == nullptr) {
        return false;
    }
    VaskTaskRequest request;
    request.task = task;
    request.name = name;
    request.priority = priority;
    android::hardware::Return<int32_t> ret = vaskService->TriggerTask(request);
    // Reading the value of a failed HIDL Return aborts the process, so the transport is checked
    // first; `code` is left untouched on failure.
    if (!ret.isOk()) {
        return false;
    }
    code = ret;
    return true;
}

bool VaskHidlClient::AbortTaskLocked() { return vaskService != nullptr && vaskService->AbortTask().isOk(); }

bool VaskHidlClient::ClearSerializeFilesLocked()
{
    return vaskService != nullptr && vaskService->ClearSerializeFiles().isOk();
}

}  // namespace KelvoraNative
