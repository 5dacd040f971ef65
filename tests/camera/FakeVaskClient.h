// A post-processing client that records what the image generator asks of it and answers as the
// test sets; the record the generator registers is kept so tests can call it as the listener or a
// death notice would. A hook runs inside each trigger, for answers that arrive while a request is
// still being sent. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvora/IVaskClient.h"

namespace kelvora_test {

struct TriggerCall {
    KelvoraNative::VaskTask task;
    std::string name;
    KelvoraNative::AssetPriority priority;
};

class FakeVaskClient : public KelvoraNative::IVaskClient {
public:
    using VaskResult = KelvoraNative::VaskResult;
    using VaskTask = KelvoraNative::VaskTask;

    bool ConnectService() override { return Bump(connects, connectOk); }
    void ReleaseService() override { Bump(releases, true); }
    void DealServiceDied() override
    {
        auto cb = Record();
        if (cb && cb->handleServiceDead) cb->handleServiceDead();
    }
    bool RegisterServiceCallback() override { return true; }
    bool GetService() override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = onGetService;
        }
        if (hook) hook();
        return Bump(gets, getOk);
    }
    void RegisterListener(const std::shared_ptr<KelvoraNative::ImageGeneratorCB>& cb) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        record = cb;
    }
    VaskResult TriggerVaskProcess(VaskTask task, const std::string& name,
                                  KelvoraNative::AssetPriority priority) override
    {
        std::function<void(VaskTask)> hook;
        VaskResult result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({task, name, priority});
            hook = duringTrigger;
            result = task == VaskTask::TASK_START     ? startResult
                     : task == VaskTask::TASK_PROCESS ? processResult
                                                      : otherResult;
        }
        if (hook) hook(task);
        return result;
    }
    bool AbortVaskProcess() override { return Bump(aborts, true); }
    void ClearVaskSerializeFile() override { Bump(clears, true); }

    std::shared_ptr<KelvoraNative::ImageGeneratorCB> Record()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return record;
    }
    std::vector<VaskTask> Tasks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<VaskTask> tasks;
        for (const auto& call : calls) tasks.push_back(call.task);
        return tasks;
    }
    int Count(const int& counter)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return counter;
    }

    std::mutex mutex;
    // Answers, set by the test before use.
    bool getOk = true;
    bool connectOk = true;
    VaskResult startResult = VaskResult::SUCCESS;
    VaskResult processResult = VaskResult::SUCCESS;
    VaskResult otherResult = VaskResult::SUCCESS;
    std::function<void(VaskTask)> duringTrigger;
    std::function<void()> onGetService;
    // What was asked.
    std::vector<TriggerCall> calls;
    int gets = 0, connects = 0, releases = 0, aborts = 0, clears = 0;

private:
    bool Bump(int& counter, const bool& answer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++counter;
        return answer;
    }
    std::shared_ptr<KelvoraNative::ImageGeneratorCB> record;
};

}  // namespace kelvora_test
