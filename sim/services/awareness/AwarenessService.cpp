/*
 * Plays the awareness service towards its clients and gives a test or scenario the controls to
 * drive it. Each client call is recorded and gets the result set for it, or SENTIO_OK; with any
 * other result the call changes nothing further. Registered callbacks are kept in two lists, from
 * which the control methods tell scene changes, task starts, pauses and stops. One mutex guards
 * the lists, the scene, the results and the record, and callbacks are called after it is released.
 * A task must be registered, then ask to start, before GrantTasks starts it.
 */
#include "AwarenessService.h"

#include <algorithm>
#include <utility>

namespace KelvoraSim {

using android::sp;

namespace {

// Moves the first entry that matches from `list` to `out`; refused when none does.
template <typename Entry, typename Match>
int32_t TakeOut(std::vector<Entry>& list, Match match, std::vector<Entry>& out)
{
    auto found = std::find_if(list.begin(), list.end(), match);
    if (found == list.end()) {
        return SENTIO_ERR_NOT_REGISTERED;
    }
    // The entry is moved to out, not destroyed here, so the caller decides when its callback
    // reference is released; both callers let that happen after unlocking.
    out.push_back(std::move(*found));
    list.erase(found);
    return SENTIO_OK;
}

}  // namespace

std::shared_ptr<AwarenessService> AwarenessService::Install()
{
    auto service = std::make_shared<AwarenessService>();
    sentio::testing::InstallService(service);
    return service;
}

void AwarenessService::SetCurrentScene(int32_t sceneId, int32_t second)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sceneId_ = sceneId;
    second_ = second;
}

void AwarenessService::ReportScene(int32_t sceneId, int32_t second)
{
    std::vector<sp<ISceneChangeCallback>> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sceneId_ = sceneId;
        second_ = second;
        // Copied under the lock and called without it, because a callback that calls back into the
        // service would otherwise deadlock on mutex_. The copy also keeps each callback alive; one
        // unregistered in the meantime may still be told.
        told = scenes_;
    }
    for (const auto& callback : told) {
        callback->notifySceneChanged(sceneId, second);
    }
}

// Caller holds mutex_. Clears the asking mark of each task it returns: after one task of two has
// asked, GrantTasks tells that one, and a second GrantTasks tells none. With onlyAsking false all
// tasks are returned, so a paused or stopped one must ask again before it is granted; none is
// removed from the list.
std::vector<sp<IHostingTaskCallback>> AwarenessService::TaskCallbacksLocked(bool onlyAsking)
{
    std::vector<sp<IHostingTaskCallback>> found;
    for (auto& task : tasks_) {
        if (!onlyAsking || task.asking) {
            task.asking = false;
            found.push_back(task.callback);
        }
    }
    return found;
}

void AwarenessService::GrantTasks()
{
    std::vector<sp<IHostingTaskCallback>> granted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        granted = TaskCallbacksLocked(true);
    }
    for (const auto& callback : granted) {
        callback->notifyStartTask();
    }
}

void AwarenessService::PauseTasks(const std::string& reason)
{
    std::vector<sp<IHostingTaskCallback>> paused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused = TaskCallbacksLocked(false);
    }
    for (const auto& callback : paused) {
        callback->notifyPauseTask(reason);
    }
}

void AwarenessService::StopTasks(const std::string& reason)
{
    std::vector<sp<IHostingTaskCallback>> stopped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped = TaskCallbacksLocked(false);
    }
    for (const auto& callback : stopped) {
        callback->notifyStopTask(reason);
    }
}

void AwarenessService::SetResult(SentioCall call, int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    results_[call] = result;
}

// Drops the registrations but keeps the recorded calls, the set results and the current scene. The
// two vectors are declared before the lock, so they are destroyed after it is released and no
// callback is destroyed under mutex_ here.
void AwarenessService::Forget()
{
    std::vector<sp<ISceneChangeCallback>> scenes;
    std::vector<Task> tasks;
    std::lock_guard<std::mutex> lock(mutex_);
    scenes.swap(scenes_);
    tasks.swap(tasks_);
}

void AwarenessService::Kill()
{
    sentio::testing::KillService();
    Forget();
}

void AwarenessService::Revive()
{
    // Forgets first, so a registration made since the kill is not carried over; clients have to
    // register again.
    Forget();
    sentio::testing::ReviveService();
}

void AwarenessService::Restart()
{
    Forget();
    sentio::testing::RestartService();
}

std::vector<AwarenessService::Received> AwarenessService::ReceivedCalls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

size_t AwarenessService::Count(SentioCall call) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(received_.begin(), received_.end(), [call](const Received& r) { return r.call == call; }));
}

// Waits until at least count calls of this kind have been received, counting earlier ones too.
// Returns at once when they are there already, and false if the timeout passes first.
bool AwarenessService::WaitForCount(SentioCall call, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return receivedChanged_.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(received_.begin(), received_.end(),
                                                 [call](const Received& r) { return r.call == call; })) >= count;
    });
}

size_t AwarenessService::SceneCallbacks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return scenes_.size();
}

size_t AwarenessService::TaskCallbacks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

// Caller holds mutex_. The call is recorded before its result is looked up, so Count and
// WaitForCount include calls that are answered with an error.
int32_t AwarenessService::ReceiveLocked(SentioCall call, const SentioParams& params)
{
    received_.push_back({call, params});
    receivedChanged_.notify_all();
    auto found = results_.find(call);
    return found == results_.end() ? SENTIO_OK : found->second;
}

AwarenessService::Task* AwarenessService::FindTaskLocked(const sp<IHostingTaskCallback>& callback)
{
    for (auto& task : tasks_) {
        if (task.callback == callback) {
            return &task;
        }
    }
    return nullptr;
}

int32_t AwarenessService::RegisterSceneChangeCallback(const sp<ISceneChangeCallback>& callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t result = ReceiveLocked(SentioCall::RegisterSceneChangeCallback);
    // Registering the same callback again succeeds but adds no second entry, so a scene change
    // reaches it once.
    if (result == SENTIO_OK && std::find(scenes_.begin(), scenes_.end(), callback) == scenes_.end()) {
        scenes_.push_back(callback);
    }
    return result;
}

int32_t AwarenessService::UnregisterSceneChangeCallback(const sp<ISceneChangeCallback>& callback)
{
    std::vector<sp<ISceneChangeCallback>> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t result = ReceiveLocked(SentioCall::UnregisterSceneChangeCallback);
    return result != SENTIO_OK ? result
                               : TakeOut(
                                     scenes_, [&](const auto& known) { return known == callback; }, dropped);
}

int32_t AwarenessService::GetCurrentSceneInfo(int32_t* sceneId, int32_t* second)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t result = ReceiveLocked(SentioCall::GetCurrentSceneInfo);
    if (result == SENTIO_OK) {
        *sceneId = sceneId_;
        *second = second_;
    }
    return result;
}

int32_t AwarenessService::RegisterTask(const sp<IHostingTaskCallback>& callback, const SentioParams& params)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t result = ReceiveLocked(SentioCall::RegisterTask, params);
    if (result == SENTIO_OK && FindTaskLocked(callback) == nullptr) {
        tasks_.push_back({callback, false});
    }
    return result;
}

int32_t AwarenessService::RequestStartTask(const sp<IHostingTaskCallback>& callback, const SentioParams& params)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t result = ReceiveLocked(SentioCall::RequestStartTask, params);
    if (result != SENTIO_OK) {
        return result;
    }
    Task* task = FindTaskLocked(callback);
    if (task == nullptr) {
        return SENTIO_ERR_NOT_REGISTERED;
    }
    // Only marks the task; notifyStartTask comes later, from GrantTasks.
    task->asking = true;
    return SENTIO_OK;
}

int32_t AwarenessService::UnregisterTask(const sp<IHostingTaskCallback>& callback)
{
    std::vector<Task> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t result = ReceiveLocked(SentioCall::UnregisterTask);
    return result != SENTIO_OK ? result
                               : TakeOut(
                                     tasks_, [&](const Task& known) { return known.callback == callback; }, dropped);
}

// Shared by the three report methods, which differ just in the call recorded. A report changes no
// task; it is refused when the callback is not registered, and an error set through SetResult
// takes precedence over that.
int32_t AwarenessService::ReportTaskState(SentioCall call, const sp<IHostingTaskCallback>& callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t result = ReceiveLocked(call);
    return result == SENTIO_OK && FindTaskLocked(callback) == nullptr ? SENTIO_ERR_NOT_REGISTERED : result;
}

int32_t AwarenessService::ReportTaskStartState(const sp<IHostingTaskCallback>& callback)
{
    return ReportTaskState(SentioCall::ReportTaskStartState, callback);
}

int32_t AwarenessService::ReportTaskPauseState(const sp<IHostingTaskCallback>& callback)
{
    return ReportTaskState(SentioCall::ReportTaskPauseState, callback);
}

int32_t AwarenessService::ReportTaskFinishState(const sp<IHostingTaskCallback>& callback)
{
    return ReportTaskState(SentioCall::ReportTaskFinishState, callback);
}

}  // namespace KelvoraSim
