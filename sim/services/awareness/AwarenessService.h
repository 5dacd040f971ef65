// A simulated system-awareness service behind the awareness SDK: it keeps a current scene, sends
// scene changes to every registered scene callback, grants, pauses and stops hosted tasks, can die
// and come back, and records every call it received. Scripted from C++ by tests and the simulator;
// all operations are thread-safe. Notices it sends reach the library on binder threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sentio/testing/SentioTesting.h"

namespace KelvoraSim {

class AwarenessService : public sentio::testing::ISentioService {
public:
    using SentioCall = sentio::testing::SentioCall;

    struct Received {
        SentioCall call;
        SentioParams params;  // for the task registration and start request
    };

    // Creates a live service and installs it in the SDK in place of any earlier one.
    static std::shared_ptr<AwarenessService> Install();

    // The scene GetCurrentSceneInfo answers (initially 2, 0).
    void SetCurrentScene(int32_t sceneId, int32_t second);
    // Sets the current scene and tells every registered scene callback.
    void ReportScene(int32_t sceneId, int32_t second);
    // Grants every task that asked to start (notifyStartTask); they no longer count as asking.
    void GrantTasks();
    void PauseTasks(const std::string& reason);
    void StopTasks(const std::string& reason);

    // Every later call of `call` that reaches the service answers `result` (0 restores success).
    void SetResult(SentioCall call, int32_t result);

    // Dies (the SDK tells the death recipients) and forgets every registration.
    void Kill();
    // Comes back as a fresh instance: nothing registered.
    void Revive();
    // Dies and is back at once: the death notices arrive when the service is already usable.
    void Restart();

    std::vector<Received> ReceivedCalls() const;
    size_t Count(SentioCall call) const;
    bool WaitForCount(SentioCall call, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    size_t SceneCallbacks() const;
    size_t TaskCallbacks() const;

    int32_t RegisterSceneChangeCallback(const android::sp<ISceneChangeCallback>& callback) override;
    int32_t UnregisterSceneChangeCallback(const android::sp<ISceneChangeCallback>& callback) override;
    int32_t GetCurrentSceneInfo(int32_t* sceneId, int32_t* second) override;
    int32_t RegisterTask(const android::sp<IHostingTaskCallback>& callback, const SentioParams& params) override;
    int32_t RequestStartTask(const android::sp<IHostingTaskCallback>& callback, const SentioParams& params) override;
    int32_t UnregisterTask(const android::sp<IHostingTaskCallback>& callback) override;
    int32_t ReportTaskStartState(const android::sp<IHostingTaskCallback>& callback) override;
    int32_t ReportTaskPauseState(const android::sp<IHostingTaskCallback>& callback) override;
    int32_t ReportTaskFinishState(const android::sp<IHostingTaskCallback>& callback) override;

private:
    struct Task {
        android::sp<IHostingTaskCallback> callback;
        bool asking = false;  // asked to start, not granted yet
    };

    // Drops every registration (the callbacks are released after the lock).
    void Forget();
    // Records the call; answers its set result, or 0.
    int32_t ReceiveLocked(SentioCall call, const SentioParams& params = {});
    // A task state report: known callbacks succeed, unknown ones are refused.
    int32_t ReportTaskState(SentioCall call, const android::sp<IHostingTaskCallback>& callback);
    Task* FindTaskLocked(const android::sp<IHostingTaskCallback>& callback);
    std::vector<android::sp<IHostingTaskCallback>> TaskCallbacksLocked(bool onlyAsking);

    mutable std::mutex mutex_;
    mutable std::condition_variable receivedChanged_;
    // State below is guarded by mutex_.
    int32_t sceneId_ = 2;
    int32_t second_ = 0;
    std::vector<android::sp<ISceneChangeCallback>> scenes_;
    std::vector<Task> tasks_;
    std::map<SentioCall, int32_t> results_;
    std::vector<Received> received_;
};

}  // namespace KelvoraSim
