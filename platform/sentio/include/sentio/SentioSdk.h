// Client SDK of the system-awareness service (closed on a device; this form is ours). Every
// function answers 0 on success and a negative code otherwise; all are thread-safe and may be
// called from any thread. Callbacks and death notices arrive on binder threads of the process.
// Registered callbacks and death recipients are held strongly by the SDK until they are
// unregistered or the service dies.
#pragma once

#include <binder/IBinder.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>

// Failure codes of the SDK itself (ours); the service may answer others.
enum : int32_t {
    SENTIO_OK = 0,
    SENTIO_ERR_NOT_REGISTERED = -2,  // unregistering something never registered
    SENTIO_ERR_BAD_VALUE = -22,      // a null callback, recipient or out-parameter
    SENTIO_ERR_DEAD_SERVICE = -32,   // no service, or the service died
};

using SentioParams = std::map<std::string, std::variant<int32_t, double, std::string>>;

// Receives the system-load scene whenever it changes.
class ISceneChangeCallback : public virtual android::RefBase {
public:
    virtual void notifySceneChanged(int32_t sceneId, int32_t second) = 0;
};

// A background task hosted by the service: the service grants, pauses and stops it.
class IHostingTaskCallback : public virtual android::RefBase {
public:
    virtual void notifyStartTask() = 0;
    virtual void notifyPauseTask(const std::string& reason) = 0;
    virtual void notifyStopTask(const std::string& reason) = 0;
};

int32_t SentioSdkRegisterServiceDeathRecipient(const android::sp<android::IBinder::DeathRecipient>& recipient);
int32_t SentioSdkUnregisterServiceDeathRecipient(const android::sp<android::IBinder::DeathRecipient>& recipient);
int32_t SentioSdkRegisterSceneChangeCallback(const android::sp<ISceneChangeCallback>& callback);
int32_t SentioSdkUnregisterSceneChangeCallback(const android::sp<ISceneChangeCallback>& callback);
// On failure both out-parameters are left as they were.
int32_t SentioSdkGetCurrentSceneInfo(int32_t* sceneId, int32_t* second);
int32_t SentioSdkRegisterTask(const android::sp<IHostingTaskCallback>& callback, const SentioParams& params);
int32_t SentioSdkRequestStartTask(const android::sp<IHostingTaskCallback>& callback, const SentioParams& params);
int32_t SentioSdkUnregisterTask(const android::sp<IHostingTaskCallback>& callback);
int32_t SentioSdkReportTaskStartState(const android::sp<IHostingTaskCallback>& callback);
int32_t SentioSdkReportTaskPauseState(const android::sp<IHostingTaskCallback>& callback);
int32_t SentioSdkReportTaskFinishState(const android::sp<IHostingTaskCallback>& callback);
// 0 while the service is usable.
int32_t SentioSdkCheckServiceValid();
