// Control surface of the awareness SDK stand-in, for tests and the simulator only. The SDK's state
// (the installed service, its registrations, forced results) exists once per process: it lives in
// the SDK's shared library, which the library, the simulated service and the test binaries share.
// All functions are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sentio/SentioSdk.h"

namespace sentio::testing {

// The SDK functions, for forced results, call counts and the services' records.
enum class SentioCall {
    RegisterServiceDeathRecipient,
    UnregisterServiceDeathRecipient,
    RegisterSceneChangeCallback,
    UnregisterSceneChangeCallback,
    GetCurrentSceneInfo,
    RegisterTask,
    RequestStartTask,
    UnregisterTask,
    ReportTaskStartState,
    ReportTaskPauseState,
    ReportTaskFinishState,
    CheckServiceValid,
};

const char* ToString(SentioCall call);

// The service side, implemented by the simulated awareness service. The SDK calls it on the
// calling thread of the SDK function, never while holding its own lock, and only while the
// service is alive. The callbacks it is given are the SDK's proxies: calling them from any thread
// delivers the notice to the library on a binder thread; after a kill they deliver nothing.
class ISentioService {
public:
    virtual ~ISentioService() = default;
    virtual int32_t RegisterSceneChangeCallback(const android::sp<ISceneChangeCallback>& callback) = 0;
    virtual int32_t UnregisterSceneChangeCallback(const android::sp<ISceneChangeCallback>& callback) = 0;
    virtual int32_t GetCurrentSceneInfo(int32_t* sceneId, int32_t* second) = 0;
    virtual int32_t RegisterTask(const android::sp<IHostingTaskCallback>& callback, const SentioParams& params) = 0;
    virtual int32_t RequestStartTask(const android::sp<IHostingTaskCallback>& callback, const SentioParams& params) = 0;
    virtual int32_t UnregisterTask(const android::sp<IHostingTaskCallback>& callback) = 0;
    virtual int32_t ReportTaskStartState(const android::sp<IHostingTaskCallback>& callback) = 0;
    virtual int32_t ReportTaskPauseState(const android::sp<IHostingTaskCallback>& callback) = 0;
    virtual int32_t ReportTaskFinishState(const android::sp<IHostingTaskCallback>& callback) = 0;
};

// Makes `service` the live awareness service; registrations of any earlier one are forgotten.
void InstallService(std::shared_ptr<ISentioService> service);
// The service dies: SentioSdkCheckServiceValid and every forwarded call fail, its registrations are
// dropped, and each registered death recipient is told once, on a binder thread.
void KillService();
// The installed service comes back as a new instance (nothing registered). No-op while alive.
void ReviveService();
// Kill and revive in one step: the death notices are delivered once the service is already back.
void RestartService();
bool ServiceAlive();
// The next `times` calls of `call` answer `result` without doing anything.
void ForceNextResult(SentioCall call, int32_t result, size_t times = 1);
// Calls of `call` since the last Reset, forced or not.
size_t CallCount(SentioCall call);
bool WaitForCalls(SentioCall call, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
size_t RegisteredDeathRecipients();
// Waits until no notice is queued or being delivered. Never call it from a binder thread.
bool WaitBinderIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));
// True on the binder threads that deliver notices.
bool OnBinderThread();
// Uninstalls the service without death notices, drops every registration, forced result and count,
// and waits for the binder threads to be idle.
void Reset();

}  // namespace sentio::testing
