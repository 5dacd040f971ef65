#define LOG_TAG "Kelvora_SentioHost"

#include "awareness/ISentioHostClient.h"

#include <sentio/SentioSdk.h>

#include <cstdint>
#include <new>

#include "base/Log.h"

namespace KelvoraNative {

ISentioHostClient::ISentioHostClient()
    : SentioClientBase({LOG_TAG, "[SentioHost]", "[SentioScene] register taskHost callback failed"})
{
    KLOGD("[Create] SentioHostClient Create: %p", static_cast<void*>(this));
}

// Closed here as well as in the base destructor, because by then the listener and the Locked
// overrides that a reconnection uses would be gone.
ISentioHostClient::~ISentioHostClient() { CloseGate(); }

void ISentioHostClient::RequestTaskBegin()
{
    KLOGI("[SentioHost] requset task begin");
    android::sp<ISentioHostListener> task;
    {
        MutexLock lock(mutex_);
        task = listener;
    }
    int32_t result = SentioSdkRequestStartTask(task, SentioParams());
    KLOGE("%u", static_cast<uint32_t>(result));
}

void ISentioHostClient::ReportTaskState(UserBehaviorState state)
{
    KLOGI("[SentioHost] report task state");
    android::sp<ISentioHostListener> task;
    {
        MutexLock lock(mutex_);
        task = listener;
    }
    // Stays -1 for a state that is not reported, and the unsigned log line then shows 4294967295.
    int32_t result = -1;
    switch (state) {
        case UserBehaviorState::HOST_START: result = SentioSdkReportTaskStartState(task); break;
        case UserBehaviorState::HOST_SUSPEND: result = SentioSdkReportTaskPauseState(task); break;
        case UserBehaviorState::HOST_STOP: result = SentioSdkReportTaskFinishState(task); break;
        default: break;
    }
    KLOGE("%u", static_cast<uint32_t>(result));
}

bool ISentioHostClient::RegisterServiceCallbackLocked()
{
    if (!cb) {
        KLOGE("AdviseGeneratorCB is nullptr");
        return false;
    }
    listener = android::sp<ISentioHostListener>(new (std::nothrow) ISentioHostListener(cb));
    if (SentioSdkRegisterTask(listener, SentioParams()) != 0) {
        KLOGE("[SentioScene] register SceneChange callback failed");
        return false;
    }
    return true;
}

void ISentioHostClient::ReleaseServiceCallbackLocked()
{
    int32_t result = SentioSdkUnregisterTask(listener);
    KLOGI("[SentioHost] unregister task callback %d", result);
}

}  // namespace KelvoraNative
