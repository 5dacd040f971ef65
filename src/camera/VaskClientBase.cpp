// Lines are written under the flavour's tag, which the derived client passes in.
#define LOG_TAG tag_

#include "camera/VaskClientBase.h"

#include "base/Log.h"
#include "camera/VaskTaskCodes.h"

namespace KelvoraNative {

// Hands out a shared copy, so the record stays alive for the caller even if it is replaced or
// dropped meanwhile.
std::shared_ptr<ImageGeneratorCB> VaskClientBase::Callback()
{
    // A lock of its own, because `mutex` is held during remote calls and a death notice must be
    // able to read the record meanwhile.
    MutexLock lock(callbackMutex);
    return callback;
}

void VaskClientBase::DropCallback()
{
    MutexLock lock(callbackMutex);
    callback.reset();
}

// Does not look the service up: without an earlier successful GetService it fails with
// "vaskService is nullptr".
bool VaskClientBase::ConnectService()
{
    KLOGI("[VaskService] start to connect service");
    MutexLock lock(mutex);
    const bool registered = RegisterServiceCallbackLocked();
    if (registered) {
        KLOGI("[VaskService] connect success");
    } else {
        KLOGE("[VaskService] register service callback failed");
    }
    return registered;
}

bool VaskClientBase::RegisterServiceCallback()
{
    MutexLock lock(mutex);
    return RegisterServiceCallbackLocked();
}

bool VaskClientBase::RegisterServiceCallbackLocked()
{
    KLOGI("[Create]");
    if (!HasServiceLocked()) {
        KLOGE("vaskService is nullptr");
        return false;
    }
    // Takes callbackMutex while `mutex` is held. Code that needs both must keep this order, or two
    // threads could block each other.
    std::shared_ptr<ImageGeneratorCB> cb = Callback();
    if (!cb) {
        KLOGE("ImageGeneratorCB is nullptr");
        return false;
    }
    return RegisterLocked(cb);
}

void VaskClientBase::RegisterListener(const std::shared_ptr<ImageGeneratorCB>& cb)
{
    if (!cb) {
        KLOGE("ImageGeneratorCB is nullptr");
    }
    MutexLock lock(callbackMutex);
    // A null record is stored too; later registrations then fail and death notices are not
    // forwarded.
    callback = cb;
}

void VaskClientBase::DealServiceDied()
{
    KLOGI("[VaskService] deal service died");
    std::shared_ptr<ImageGeneratorCB> cb = Callback();
    if (cb && cb->handleServiceDead) {
        // Called with no lock held, so the handler can reconnect or set a new record through this
        // client.
        cb->handleServiceDead();
    }
}

VaskResult VaskClientBase::TriggerVaskProcess(VaskTask task, const std::string& name, AssetPriority priority)
{
    KLOGI("[VaskService]  param  %s; name::%s;  %s", ToString(task).c_str(), name.c_str(), ToString(priority).c_str());
    // Starts at a non-zero value, so a call that leaves it untouched cannot be taken for success.
    int32_t code = -1;
    bool delivered = false;
    {
        MutexLock lock(mutex);
        delivered = TriggerTaskLocked(VaskTaskCode(task), name, VaskPriorityCode(priority), code);
    }
    return Report(__FUNCTION__, task, delivered, code);
}

bool VaskClientBase::AbortVaskProcess()
{
    bool delivered = false;
    {
        MutexLock lock(mutex);
        delivered = AbortTaskLocked();
    }
    // The service gives no result code for an abort, so 0 is passed and only the delivery decides
    // the answer.
    return Report(__FUNCTION__, VaskTask::TASK_ABORT, delivered, 0) == VaskResult::SUCCESS;
}

void VaskClientBase::ClearVaskSerializeFile()
{
    bool delivered = false;
    {
        MutexLock lock(mutex);
        delivered = ClearSerializeFilesLocked();
    }
    (void)Report(__FUNCTION__, VaskTask::TASK_DELETE_ALL, delivered, 0);
}

// Turns the two-part outcome into one result, looking at delivery first: not delivered gives
// COMM_FAIL whatever the code, delivered with -1 gives FAIL, delivered with 0 gives SUCCESS.
// `func` is passed in so that the log line names the request method and not this helper.
VaskResult VaskClientBase::Report(const char* func, VaskTask task, bool delivered, int32_t code)
{
    const std::string text = ToString(task);
    if (!delivered) {
        KLOG_AT(ANDROID_LOG_ERROR, func, "[VaskService] %s binder comm FAIL", text.c_str());
        return VaskResult::COMM_FAIL;
    }
    if (code != 0) {
        KLOG_AT(ANDROID_LOG_ERROR, func, "[VaskService] %s result FAIL", text.c_str());
        return VaskResult::FAIL;
    }
    KLOG_AT(ANDROID_LOG_INFO, func, "[VaskService] %s binder comm SUCCESS", text.c_str());
    return VaskResult::SUCCESS;
}

}  // namespace KelvoraNative
