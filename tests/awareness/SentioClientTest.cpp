// The two awareness clients against the simulated awareness service: the host client's task calls
// and notices, and, for both clients, the reconnection after a service death.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AwarenessRig.h"
#include "awareness/ISentioHostClient.h"
#include "awareness/ISentioSceneClient.h"
#include "concurrency/CountDownLatch.h"
#include "concurrency/KelvoraThreadManager.h"

namespace awareness_test {
namespace {

using KelvoraNative::AdviseGeneratorCB;
using KelvoraNative::CountDownLatch;
using KelvoraNative::ISentioHostClient;
using KelvoraNative::ISentioSceneClient;

// Message texts of one tag, without the "function[line]: " prefix.
std::vector<std::string> Texts(const std::string& tag, int priority = -1)
{
    std::vector<std::string> texts;
    for (const auto& line : LogCapture::Get().Lines()) {
        // A negative priority, the default, accepts lines of every priority.
        if (line.tag == tag && (priority < 0 || line.priority == priority)) {
            // A line without the separator is kept whole.
            auto at = line.text.find(": ");
            texts.push_back(at == std::string::npos ? line.text : line.text.substr(at + 2));
        }
    }
    return texts;
}

// A callback record that keeps the task states it is given.
struct TaskStates {
    TaskStates()
    {
        // The handler captures this object, so a TaskStates must not be copied or moved once built
        // and must outlive every notice. Default member initialisers run before the constructor
        // body, so cb already exists here.
        cb->onTaskStateChange = [this](UserBehaviorState state) {
            // Notices come on binder threads while the test thread reads the states through Get.
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
            // One call from another thread turns the flag false for good.
            onBinderThread = onBinderThread && sentio::testing::OnBinderThread();
        };
    }
    std::vector<UserBehaviorState> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    std::shared_ptr<AdviseGeneratorCB> cb = std::make_shared<AdviseGeneratorCB>();
    std::mutex mutex;
    std::vector<UserBehaviorState> states;
    // Starts true and stays so when no notice comes, so it means something only together with a
    // check of the states.
    bool onBinderThread = true;
};

class HostClientTest : public AwarenessTest {
protected:
    void SetUp() override
    {
        AwarenessTest::SetUp();
        // The record has to be registered before ConnectService, which fails without one.
        client.RegisterListener(record.cb);
    }
    // Declared before the client so that it is destroyed after it: the client's callbacks write
    // into this record.
    TaskStates record;
    ISentioHostClient client;
};

TEST_F(HostClientTest, RegistersTheTaskAndReportsEachStateWithItsResult)
{
    ASSERT_TRUE(client.ConnectService());
    EXPECT_EQ(service->TaskCallbacks(), 1u);
    ASSERT_EQ(service->ReceivedCalls().size(), 1u);
    EXPECT_TRUE(service->ReceivedCalls().front().params.empty());

    struct Case {
        UserBehaviorState state;
        int32_t forced;  // 0: the service answers
        int calls;       // reports that reach the SDK
        std::string logged;
    };
    // A forced -9 is logged as 4294967296 - 9 = 4294967287. CAMERA_OPEN and SYS_LOAD_HIGH are not
    // task states, so they reach no SDK report and log -1 as 4294967295.
    const Case cases[] = {
        {UserBehaviorState::HOST_START, 0, 1, "0"},
        {UserBehaviorState::HOST_SUSPEND, 0, 1, "0"},
        {UserBehaviorState::HOST_STOP, 0, 1, "0"},
        {UserBehaviorState::HOST_SUSPEND, -9, 1, "4294967287"},
        {UserBehaviorState::CAMERA_OPEN, 0, 0, "4294967295"},
        {UserBehaviorState::SYS_LOAD_HIGH, 0, 0, "4294967295"},
    };
    const SentioCall reports[] = {SentioCall::ReportTaskStartState, SentioCall::ReportTaskPauseState,
                                  SentioCall::ReportTaskFinishState};
    for (const Case& c : cases) {
        SCOPED_TRACE(KelvoraNative::ToString(c.state));
        if (c.forced != 0) {
            sentio::testing::ForceNextResult(SentioCall::ReportTaskPauseState, c.forced);
        }
        // The three counters are summed before and after, so a report sent through the wrong
        // function still counts. Which function was used is checked after the loop.
        size_t before = 0;
        for (SentioCall report : reports) {
            before += sentio::testing::CallCount(report);
        }
        Log().Clear();
        client.ReportTaskState(c.state);
        size_t after = 0;
        for (SentioCall report : reports) {
            after += sentio::testing::CallCount(report);
        }
        EXPECT_EQ(after - before, static_cast<size_t>(c.calls));
        EXPECT_EQ(Texts("Kelvora_SentioHost"), (std::vector<std::string>{"[SentioHost] report task state", c.logged}));
    }
    EXPECT_EQ(service->Count(SentioCall::ReportTaskStartState), 1u);
    // Two rows suspend the task, but the one with the forced result fails in the SDK and does not
    // reach the service, hence one and not two.
    EXPECT_EQ(service->Count(SentioCall::ReportTaskPauseState), 1u);
    EXPECT_EQ(service->Count(SentioCall::ReportTaskFinishState), 1u);

    Log().Clear();
    client.RequestTaskBegin();
    EXPECT_EQ(Texts("Kelvora_SentioHost"), (std::vector<std::string>{"[SentioHost] requset task begin", "0"}));
    // The result is logged at error priority even when it is 0, so a search for errors also finds
    // successes.
    EXPECT_EQ(Log().Lines().back().priority, ANDROID_LOG_ERROR);
}

TEST_F(HostClientTest, ServiceNoticesBecomeTaskStatesOnBinderThreads)
{
    ASSERT_TRUE(client.ConnectService());
    // The task is requested before the service grants it, in the order of a real run: grant, pause
    // and stop then become start, suspend and stop.
    client.RequestTaskBegin();
    service->GrantTasks();
    service->PauseTasks("game");
    service->StopTasks("screen off");
    // The notices are delivered on other threads, so the states are complete only after this wait.
    Settle();
    EXPECT_EQ(record.Get(),
              (std::vector<UserBehaviorState>{UserBehaviorState::HOST_START, UserBehaviorState::HOST_SUSPEND,
                                              UserBehaviorState::HOST_STOP}));
    EXPECT_TRUE(record.onBinderThread);
    // The reasons appear only in the log; the callback gets the bare state.
    EXPECT_EQ(
        Texts("Kelvora_SentioHostCB", ANDROID_LOG_INFO),
        (std::vector<std::string>{"[SentioHost] notify task begin", "[SentioHost] notify task pause, reason is game",
                                  "[SentioHost] notify task stop, reason is screen off"}));
}

TEST_F(HostClientTest, ReleaseUnregistersRecipientAndTaskAndLogsEachResult)
{
    ASSERT_TRUE(client.ConnectService());
    Log().Clear();
    client.ReleaseService();
    // The second release finds nothing registered and gets -2 for both steps. The failed first
    // step does not keep the second from running.
    client.ReleaseService();
    EXPECT_EQ(Texts("Kelvora_SentioHost"),
              (std::vector<std::string>{
                  "[SentioHost] release service death recipient 0", "[SentioHost] unregister task callback 0",
                  "[SentioHost] release service death recipient -2", "[SentioHost] unregister task callback -2"}));
    EXPECT_EQ(service->TaskCallbacks(), 0u);
    EXPECT_EQ(sentio::testing::RegisteredDeathRecipients(), 0u);
}

TEST_F(HostClientTest, MissingCallbackRecordFailsTheConnection)
{
    // A separate client is needed because the fixture's own already holds a callback record.
    ISentioHostClient bare;
    // Cleared before the registration, as the refusal of the null record is the first of the three
    // expected lines. The other two come from ConnectService.
    Log().Clear();
    bare.RegisterListener(nullptr);
    EXPECT_FALSE(bare.ConnectService());
    EXPECT_EQ(Texts("Kelvora_SentioHost", ANDROID_LOG_ERROR),
              (std::vector<std::string>{"[SentioHost] AdviseGeneratorCB is nullptr", "AdviseGeneratorCB is nullptr",
                                        "[SentioScene] register taskHost callback failed"}));
    EXPECT_EQ(service->TaskCallbacks(), 0u);
}

// Every SDK function the clients call, failing once: its result is logged and nothing breaks.
TEST_F(AwarenessTest, EachFailingSdkCallIsLoggedWithItsResult)
{
    // Each row names the SDK call to fail, the client call that leads to it, and the line that
    // must then appear under the given tag.
    struct Case {
        SentioCall failing;
        std::function<void(ISentioSceneClient&, ISentioHostClient&)> act;
        std::string tag;
        std::string line;
    };
    // The same -4 is logged in two forms: signed in the release lines, and as 4294967296 - 4 =
    // 4294967292 where the bare result is printed.
    const Case cases[] = {
        {SentioCall::UnregisterServiceDeathRecipient, [](auto& scene, auto&) { scene.ReleaseService(); },
         "Kelvora_SentioScene", "[SentioScene] release service death recipient -4"},
        {SentioCall::UnregisterSceneChangeCallback, [](auto& scene, auto&) { scene.ReleaseService(); },
         "Kelvora_SentioScene", "[SentioScene] unregisterSceneChange callback -4"},
        {SentioCall::GetCurrentSceneInfo,
         [](auto& scene, auto&) { EXPECT_EQ(scene.GetSystemStatus(), std::make_pair(-1, -1)); }, "Kelvora_SentioScene",
         "GetCurrentSceneInfo failed"},
        {SentioCall::RegisterTask, [](auto&, auto& host) { EXPECT_FALSE(host.ConnectService()); }, "Kelvora_SentioHost",
         "[SentioScene] register taskHost callback failed"},
        {SentioCall::RequestStartTask, [](auto&, auto& host) { host.RequestTaskBegin(); }, "Kelvora_SentioHost",
         "4294967292"},
        {SentioCall::ReportTaskStartState,
         [](auto&, auto& host) { host.ReportTaskState(UserBehaviorState::HOST_START); }, "Kelvora_SentioHost",
         "4294967292"},
        {SentioCall::ReportTaskFinishState,
         [](auto&, auto& host) { host.ReportTaskState(UserBehaviorState::HOST_STOP); }, "Kelvora_SentioHost",
         "4294967292"},
        {SentioCall::UnregisterTask, [](auto&, auto& host) { host.ReleaseService(); }, "Kelvora_SentioHost",
         "[SentioHost] unregister task callback -4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sentio::testing::ToString(c.failing));
        auto cb = std::make_shared<AdviseGeneratorCB>();
        ISentioSceneClient scene;
        ISentioHostClient host;
        scene.RegisterListener(cb);
        host.RegisterListener(cb);
        ASSERT_TRUE(scene.ConnectService());
        // In the RegisterTask row the host stays unconnected, because connecting it is the very
        // step that must fail. The short circuit skips ConnectService there.
        ASSERT_TRUE(c.failing == SentioCall::RegisterTask || host.ConnectService());
        Log().Clear();
        // Forced only after both clients are connected, and just before the action, so that the
        // setup cannot use up the failure.
        sentio::testing::ForceNextResult(c.failing, -4);
        c.act(scene, host);
        // The action may log other lines as well, such as the second half of a release, so the
        // expected one is searched for and not compared with the whole list.
        auto texts = Texts(c.tag);
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.line), texts.end());
        // Both clients are released so that the next row starts without registrations left from
        // this one. Steps already released in the action merely log another result.
        scene.ReleaseService();
        host.ReleaseService();
    }
}

// The reconnection, run over both clients.
struct SceneSide {
    using Client = ISentioSceneClient;
    static constexpr const char* kTag = "Kelvora_SentioScene";
    static constexpr const char* kPrefix = "[SentioScene]";
    static constexpr SentioCall kRegistration = SentioCall::RegisterSceneChangeCallback;
    static size_t Registered(const AwarenessService& service) { return service.SceneCallbacks(); }
};
// Mirrors SceneSide member for member, because the typed tests use these names for either client.
struct HostSide {
    using Client = ISentioHostClient;
    static constexpr const char* kTag = "Kelvora_SentioHost";
    static constexpr const char* kPrefix = "[SentioHost]";
    static constexpr SentioCall kRegistration = SentioCall::RegisterTask;
    static size_t Registered(const AwarenessService& service) { return service.TaskCallbacks(); }
};

// The side supplies the client type, its log tag and prefix, the SDK call that registers its
// callback and a way to count registrations, so one test body covers both clients.
template <typename Side>
class ReconnectionTest : public AwarenessTest {
protected:
    void SetUp() override
    {
        AwarenessTest::SetUp();
        // Created after the base SetUp has reset the SDK and installed the service. It is held by
        // pointer so that a test can destroy it midway.
        client = std::make_unique<typename Side::Client>();
        client->RegisterListener(std::make_shared<AdviseGeneratorCB>());
    }
    static std::string Line(const std::string& text) { return std::string(Side::kPrefix) + " " + text; }
    static std::string Rebooted(int attempts)
    {
        return Line("SentioSdk rebooted success, use " + std::to_string(attempts) + " times");
    }
    // The attempt number of the first reconnection message, once it came.
    void ExpectOneReconnection(int attempts)
    {
        ASSERT_TRUE(Log().WaitFor("SentioSdk rebooted success", 1, kBound));
        // The success message is itself logged as an error, and it must be the only one: a failed
        // connection step or a second finished reconnection would add a line.
        EXPECT_EQ(Texts(Side::kTag, ANDROID_LOG_ERROR), std::vector<std::string>{Rebooted(attempts)});
        // Read right after the message appears, so the callback and the death recipient must be
        // registered again before it is logged.
        EXPECT_EQ(Side::Registered(*service), 1u);
        EXPECT_EQ(sentio::testing::RegisteredDeathRecipients(), 1u);
    }

    std::unique_ptr<typename Side::Client> client;
};

using Sides = testing::Types<SceneSide, HostSide>;
TYPED_TEST_SUITE(ReconnectionTest, Sides);

TYPED_TEST(ReconnectionTest, ServiceBackAtTheFirstAttempt)
{
    ASSERT_TRUE(this->client->ConnectService());
    this->Log().Clear();
    this->service->Restart();
    // The number counts failed checks, so 0 means that the first check already found the service.
    this->ExpectOneReconnection(0);
    EXPECT_EQ(this->service->Count(TypeParam::kRegistration), 2u);  // the first life, then the second
    auto texts = Texts(TypeParam::kTag, ANDROID_LOG_INFO);
    // Stops the test before the two lines are indexed if fewer came.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], this->Line("start to DealServiceDied"));
    EXPECT_EQ(texts[1], this->Line("release service death recipient -2"));  // the old service's link is gone
}

TYPED_TEST(ReconnectionTest, ServiceBackAfterSeveralAttempts)
{
    ASSERT_TRUE(this->client->ConnectService());
    // Three checks fail although the service is back, and the fourth succeeds: the message says 3
    // times and the counter below stands at 4. Set after connecting and before the restart, so
    // that the reconnection meets them from its first check.
    sentio::testing::ForceNextResult(SentioCall::CheckServiceValid, SENTIO_ERR_DEAD_SERVICE, 3);
    this->Log().Clear();
    this->service->Restart();
    this->ExpectOneReconnection(3);
    EXPECT_EQ(sentio::testing::CallCount(SentioCall::CheckServiceValid), 4u);
}

TYPED_TEST(ReconnectionTest, SecondDeathNoticeDuringAReconnectionStartsNoSecondOne)
{
    ASSERT_TRUE(this->client->ConnectService());
    // Four failing checks keep the first reconnection running while the second notice comes in.
    sentio::testing::ForceNextResult(SentioCall::CheckServiceValid, SENTIO_ERR_DEAD_SERVICE, 4);
    this->Log().Clear();
    this->service->Restart();
    // This direct call and the notice caused by the restart may come in either order. Both log a
    // start, but the later one finds a reconnection running and stops there.
    this->client->DealServiceDied();
    // Two reconnections would share the four failed checks and the first would report fewer.
    this->ExpectOneReconnection(4);
    EXPECT_EQ(this->Log().Count(this->Line("start to DealServiceDied")), 2u);
    EXPECT_EQ(this->Log().Count(this->Line("reconnection already running")), 1u);
}

TYPED_TEST(ReconnectionTest, DeathNoticeBeforeAnyConnectionConnects)
{
    // Nothing was ever registered, so the release gives -22 and not the -2 seen after a lost
    // registration. The reconnection goes on regardless and makes the first connection.
    this->client->DealServiceDied();
    this->ExpectOneReconnection(0);
    EXPECT_TRUE(this->Log().Contains(this->Line("release service death recipient -22")));
}

// The old loop slept on a pool worker between attempts: all six workers must stay available.
TYPED_TEST(ReconnectionTest, ServiceThatNeverComesBackHoldsNoWorker)
{
    ASSERT_TRUE(this->client->ConnectService());
    this->service->Kill();
    // By the third check at least two attempts have failed, so the client is well into its retries
    // before the pool is tested.
    ASSERT_TRUE(sentio::testing::WaitForCalls(SentioCall::CheckServiceValid, 3, kBound));

    // Six tasks that each hold a worker until all six run at once. Each is posted once the one
    // before it runs, so every post finds a worker that is free (an attempt in progress takes
    // microseconds), or, with a worker held for ever, the last one never starts.
    auto& pool = qv::KelvoraThreadManager::GetInstanceObj();
    // Taken from the pool, so the test still fills it if its size changes.
    const int workers = static_cast<int>(pool.MaxConcurrencyLevel());
    const auto bound = static_cast<int32_t>(kBound.count());
    // This latch opens only when as many tasks as there are workers are running together. The
    // other one counts the tasks that saw it open.
    auto together = std::make_shared<CountDownLatch>(workers);
    auto finished = std::make_shared<CountDownLatch>(workers);
    for (int i = 0; i < workers; i++) {
        auto started = std::make_shared<CountDownLatch>(1);
        // The tasks hold the latches by shared pointer, because a failed assertion below leaves
        // the test while some of them still wait.
        pool.EnqueueImpl(qv::Task([started, together, finished] {
            started->CountDown();
            together->CountDown();
            // The wait is bounded, so if one task never starts the others give their workers back
            // and the test fails instead of hanging. A task that times out does not count as
            // finished.
            if (together->Wait(bound)) {
                finished->CountDown();
            }
        }));
        ASSERT_TRUE(started->Wait(bound)) << "task " << i << " found no free worker";
    }
    EXPECT_TRUE(finished->Wait(bound));

    this->client.reset();  // shutdown with the reconnection still waiting
    // With the service alive again, an attempt that outlived the client could succeed and log the
    // message that must be absent.
    this->service->Revive();
    EXPECT_FALSE(this->Log().Contains("SentioSdk rebooted success"));
}

// The SDK keeps the death recipient of a destroyed client (nothing was released): its notice must
// reach nothing (AddressSanitizer reports a use of the freed client).
TYPED_TEST(ReconnectionTest, DeathAfterTheClientIsGoneReachesNothing)
{
    ASSERT_TRUE(this->client->ConnectService());
    // Destroyed without ReleaseService, so the restart below still has a recipient to notify.
    this->client.reset();
    this->Log().Clear();
    this->service->Restart();
    // The notice must have been delivered before its missing log line proves anything.
    this->Settle();
    EXPECT_FALSE(this->Log().Contains("start to DealServiceDied"));
}

}  // namespace
}  // namespace awareness_test
