// The awareness SDK stand-in and the simulated awareness service, as the library relies on them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AwarenessRig.h"
#include "awareness/ISentioSceneClient.h"

namespace awareness_test {
namespace {

using android::sp;

// Gives the name of the calling thread. Linux limits a thread name to 15 characters plus the
// terminator, so 16 bytes hold any name, and the zeroed buffer reads as an empty string if nothing
// is written to it.
std::string ThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// What a callback object was told, with the name of the thread it was told on.
class Notices {
public:
    // The text and the thread name are stored under one lock, so entry i of both vectors describes
    // the same notice. ThreadName() has to be called here, on the delivering thread; asked later,
    // it would name the thread of the test.
    void Add(std::string notice)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            notices_.push_back(std::move(notice));
            threads_.push_back(ThreadName());
        }
        changed_.notify_all();
    }
    // Returns a copy, so a test can compare it without holding the lock while binder threads may
    // still add notices.
    std::vector<std::string> All() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }
    // With no notices this is true, so tests also compare All() with the notices they expect.
    bool AllOnBinderThreads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& name : threads_) {
            // rfind with position 0 can match only at the start, which makes this a prefix test:
            // "binder:12_3" passes, "my binder:1" does not.
            if (name.rfind("binder:", 0) != 0) {
                return false;
            }
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> notices_;
    std::vector<std::string> threads_;
};

class SceneRecorder : public ISceneChangeCallback {
public:
    void notifySceneChanged(int32_t sceneId, int32_t second) override
    {
        // Scene 3 with second 11 is kept as "3/11", so one string comparison checks both values
        // and their order.
        notices.Add(std::to_string(sceneId) + "/" + std::to_string(second));
    }
    Notices notices;
};

class TaskRecorder : public IHostingTaskCallback {
public:
    void notifyStartTask() override { notices.Add("start"); }
    void notifyPauseTask(const std::string& reason) override { notices.Add("pause " + reason); }
    void notifyStopTask(const std::string& reason) override { notices.Add("stop " + reason); }
    Notices notices;
};

class DeathRecorder : public android::IBinder::DeathRecipient {
public:
    void binderDied(const android::wp<android::IBinder>& who) override
    {
        // promote() gives null once no strong reference to the binder is left, so "died" also
        // shows that the binder object still existed when the recipient was told.
        notices.Add(who.promote() != nullptr ? "died" : "died, no binder");
    }
    Notices notices;
};

using SentioSdkTest = AwarenessTest;

TEST_F(SentioSdkTest, LibraryTestAndServiceShareTheOneSdkState)
{
    Dl_info info{};
    // dladdr answers 0 on failure, unlike most calls of its kind. It finds the loaded object that
    // holds the function's address; a copy linked into the test binary would give the binary's own
    // name here.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&SentioSdkCheckServiceValid), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libkelvora_platform_sentio.so"), std::string::npos) << info.dli_fname;

    // The client is code of libkelvora_native; the service was installed from this binary.
    KelvoraNative::ISentioSceneClient client;
    client.RegisterListener(std::make_shared<KelvoraNative::AdviseGeneratorCB>());
    ASSERT_TRUE(client.ConnectService());
    // The client registered from inside the library, yet the counts are read from the test binary.
    // With two copies of the SDK state they would stay at 0.
    EXPECT_EQ(service->SceneCallbacks(), 1u);
    EXPECT_EQ(sentio::testing::RegisteredDeathRecipients(), 1u);
}

TEST_F(SentioSdkTest, KillTellsEachRegisteredRecipientOnceOnABinderThread)
{
    sp<DeathRecorder> first(new DeathRecorder);
    sp<DeathRecorder> second(new DeathRecorder);
    // This recipient is registered and taken out again before the kill, so its empty list at the
    // end shows that unregistering really stops the notice.
    sp<DeathRecorder> removed(new DeathRecorder);
    ASSERT_EQ(SentioSdkRegisterServiceDeathRecipient(first), SENTIO_OK);
    ASSERT_EQ(SentioSdkRegisterServiceDeathRecipient(second), SENTIO_OK);
    ASSERT_EQ(SentioSdkRegisterServiceDeathRecipient(removed), SENTIO_OK);
    ASSERT_EQ(SentioSdkUnregisterServiceDeathRecipient(removed), SENTIO_OK);
    EXPECT_EQ(SentioSdkUnregisterServiceDeathRecipient(removed), SENTIO_ERR_NOT_REGISTERED);
    EXPECT_EQ(SentioSdkRegisterServiceDeathRecipient(nullptr), SENTIO_ERR_BAD_VALUE);
    EXPECT_EQ(SentioSdkCheckServiceValid(), SENTIO_OK);

    service->Kill();
    service->Kill();  // already dead: nobody is told again
    // The notices come on other threads, so the recorders are read only after Settle().
    Settle();
    EXPECT_EQ(first->notices.All(), std::vector<std::string>{"died"});
    EXPECT_EQ(second->notices.All(), std::vector<std::string>{"died"});
    EXPECT_TRUE(first->notices.AllOnBinderThreads());
    EXPECT_TRUE(removed->notices.All().empty());
    EXPECT_NE(SentioSdkCheckServiceValid(), SENTIO_OK);
    EXPECT_EQ(SentioSdkRegisterServiceDeathRecipient(first), SENTIO_ERR_DEAD_SERVICE);

    // The first two recipients were never unregistered, so the count of 0 below comes from the
    // revival alone. Whoever wants to hear of the next death must register again.
    service->Revive();
    EXPECT_EQ(SentioSdkCheckServiceValid(), SENTIO_OK);
    EXPECT_EQ(sentio::testing::RegisteredDeathRecipients(), 0u);  // a new service knows no one
}

TEST_F(SentioSdkTest, FailedCallsLeaveOutParametersUntouched)
{
    service->SetCurrentScene(3, 11);
    // The next two calls answer -5, so the two forced calls below use this up and the later valid
    // call gets through.
    sentio::testing::ForceNextResult(SentioCall::GetCurrentSceneInfo, -5, 2);
    int32_t sceneId = 7;
    int32_t second = 8;
    EXPECT_EQ(SentioSdkGetCurrentSceneInfo(&sceneId, &second), -5);
    EXPECT_EQ(SentioSdkGetCurrentSceneInfo(&sceneId, &second), -5);
    EXPECT_EQ(std::make_pair(sceneId, second), std::make_pair(7, 8));
    EXPECT_EQ(SentioSdkGetCurrentSceneInfo(nullptr, &second), SENTIO_ERR_BAD_VALUE);
    EXPECT_EQ(SentioSdkGetCurrentSceneInfo(&sceneId, &second), SENTIO_OK);
    EXPECT_EQ(std::make_pair(sceneId, second), std::make_pair(3, 11));
    // Forced and refused calls never reach the service; the SDK counts them all.
    EXPECT_EQ(service->Count(SentioCall::GetCurrentSceneInfo), 1u);
    // Four calls in all: two forced to -5, one refused for its null pointer and one that succeeds.
    // Only the last is in the service's own count of 1.
    EXPECT_EQ(sentio::testing::CallCount(SentioCall::GetCurrentSceneInfo), 4u);

    service->Kill();
    // The successful call wrote 3 here, so the marker value is put back; otherwise a write by the
    // failing call could go unseen.
    sceneId = 7;
    EXPECT_EQ(SentioSdkGetCurrentSceneInfo(&sceneId, &second), SENTIO_ERR_DEAD_SERVICE);
    EXPECT_EQ(sceneId, 7);
}

TEST_F(SentioSdkTest, SceneNoticesArriveInOrderOnBinderThreadsWhileTheServiceLives)
{
    sp<SceneRecorder> recorder(new SceneRecorder);
    ASSERT_EQ(SentioSdkRegisterSceneChangeCallback(recorder), SENTIO_OK);
    std::vector<std::string> sent;
    for (int32_t scene = 0; scene < 20; scene++) {
        // The second value is twice the scene, so from scene 1 on swapped arguments would give a
        // different string.
        service->ReportScene(scene, scene * 2);
        sent.push_back(std::to_string(scene) + "/" + std::to_string(scene * 2));
    }
    Settle();
    EXPECT_EQ(recorder->notices.All(), sent);
    EXPECT_TRUE(recorder->notices.AllOnBinderThreads());

    // A dead service sends nothing, even through the callbacks it still holds.
    sentio::testing::KillService();
    service->ReportScene(0, 0);
    Settle();
    EXPECT_EQ(recorder->notices.All().size(), sent.size());
    // The recorder is still registered, but the dead service is what decides the answer.
    EXPECT_EQ(SentioSdkUnregisterSceneChangeCallback(recorder), SENTIO_ERR_DEAD_SERVICE);
}

TEST_F(SentioSdkTest, ServiceGrantsPausesAndStopsHostedTasks)
{
    sp<TaskRecorder> task(new TaskRecorder);
    sp<TaskRecorder> stranger(new TaskRecorder);
    SentioParams params{{"kind", std::string("photo")}, {"count", 3}};
    ASSERT_EQ(SentioSdkRegisterTask(task, params), SENTIO_OK);
    // The stranger was never registered, and asking to start or report must not register it on the
    // way.
    EXPECT_EQ(SentioSdkRequestStartTask(stranger, {}), SENTIO_ERR_NOT_REGISTERED);
    EXPECT_EQ(SentioSdkReportTaskStartState(stranger), SENTIO_ERR_NOT_REGISTERED);

    // If this grant reached the task, the list below would hold "start" twice.
    service->GrantTasks();  // nobody asked yet
    ASSERT_EQ(SentioSdkRequestStartTask(task, {}), SENTIO_OK);
    service->GrantTasks();
    service->PauseTasks("game");
    service->StopTasks("done");
    Settle();
    EXPECT_EQ(task->notices.All(), (std::vector<std::string>{"start", "pause game", "stop done"}));
    EXPECT_TRUE(task->notices.AllOnBinderThreads());

    EXPECT_EQ(SentioSdkReportTaskStartState(task), SENTIO_OK);
    EXPECT_EQ(SentioSdkReportTaskPauseState(task), SENTIO_OK);
    EXPECT_EQ(SentioSdkReportTaskFinishState(task), SENTIO_OK);
    ASSERT_EQ(SentioSdkUnregisterTask(task), SENTIO_OK);
    EXPECT_EQ(service->TaskCallbacks(), 0u);
    EXPECT_EQ(SentioSdkUnregisterTask(task), SENTIO_ERR_NOT_REGISTERED);

    auto received = service->ReceivedCalls();
    ASSERT_FALSE(received.empty());
    // The refused calls of the stranger come later, so the first call received is the
    // registration, with its text and number parameters unchanged.
    EXPECT_EQ(received.front().call, SentioCall::RegisterTask);
    EXPECT_EQ(received.front().params, params);
}

TEST_F(SentioSdkTest, ServiceAnswersASetResultUntilItIsCleared)
{
    sp<SceneRecorder> recorder(new SceneRecorder);
    // Unlike a forced result, this one is answered by the service itself, so the refused calls
    // reach it and count there: two refusals and one success make the 3 at the end.
    service->SetResult(SentioCall::RegisterSceneChangeCallback, -7);
    EXPECT_EQ(SentioSdkRegisterSceneChangeCallback(recorder), -7);
    EXPECT_EQ(SentioSdkRegisterSceneChangeCallback(recorder), -7);
    // A refused registration must leave nothing behind, which is why unregistering then finds no
    // callback.
    EXPECT_EQ(service->SceneCallbacks(), 0u);
    EXPECT_EQ(SentioSdkUnregisterSceneChangeCallback(recorder), SENTIO_ERR_NOT_REGISTERED);

    service->SetResult(SentioCall::RegisterSceneChangeCallback, SENTIO_OK);
    EXPECT_EQ(SentioSdkRegisterSceneChangeCallback(recorder), SENTIO_OK);
    EXPECT_EQ(service->SceneCallbacks(), 1u);
    EXPECT_EQ(service->Count(SentioCall::RegisterSceneChangeCallback), 3u);
}

}  // namespace
}  // namespace awareness_test
