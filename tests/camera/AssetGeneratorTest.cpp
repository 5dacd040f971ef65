#include "camera/AssetGenerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asset/AssetMgr.h"
#include "asset/QuickEscapeQueue.h"
#include "asset/orm/AssetDatabase.h"
#include "camera/PreloTestDoubles.h"
#include "common/FsRoot.h"
#include "scheduling/SessionMocks.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

using namespace KelvoraNative;
using kelvora_test::EventLog;
using kelvora_test::FakePreloClient;
using kelvora_test::LogCapture;
using kelvora_test::MockAssetMgr;
using kelvora_test::RecordingSentio;
using kelvora_test::RecordingStatusMgr;
using ::testing::NiceMock;

namespace {

// Builds a valid registration whose picture has not come yet, which is what the EMPTY quality
// stands for. Tests change only the field they are about.
AssetMsg NewAsset(const std::string& name, AssetType type = AssetType::COMMON)
{
    AssetMsg msg;
    msg.name = name;
    msg.createTime = "20260101_120000";
    msg.type = type;
    msg.quality = AssetQuality::EMPTY;
    msg.priority = AssetPriority::REGULAR_SPEED;
    return msg;
}

// The generator over a mocked asset manager whose Assemble is logged, for the order of steps.
struct MockedStore {
    // Declared first because the doubles below are built with it and write to it. Members are
    // destroyed in reverse order, so the generator goes first and the log last.
    EventLog log;
    std::shared_ptr<RecordingStatusMgr> status = std::make_shared<RecordingStatusMgr>(log);
    std::shared_ptr<FakePreloClient> client = std::make_shared<FakePreloClient>(log);
    std::shared_ptr<NiceMock<MockAssetMgr>> assets = std::make_shared<NiceMock<MockAssetMgr>>();
    std::shared_ptr<RecordingSentio> sentio = std::make_shared<RecordingSentio>(log);
    std::unique_ptr<AssetGenerator> generator;

    MockedStore()
    {
        // ON_CALL sets what the mock does without demanding a call, so a test can still forbid
        // Assemble with its own expectation. The lambda keeps `this`, so a MockedStore must not be
        // copied or moved.
        ON_CALL(*assets, Assemble()).WillByDefault([this] { log.Push("assemble"); });
        generator = std::make_unique<AssetGenerator>(client, status, assets);
    }
};

struct StateCase {
    const char* label;
    PreloState state;
    // The complete log in order; an empty list means that the state must cause no event at all.
    std::vector<std::string> events;
    const char* line;  // a line that must be written, or null
};

TEST(AssetGeneratorState, EachCaptureStateGoesToItsPlace)
{
    // clang-format off
    const std::vector<StateCase> cases = {
        {"hal open goes to the session only", PreloState::HAL_OPEN, {"aware UserBehaviorState[camera_hal_open]"}, nullptr},
        {"hal close goes to the session only", PreloState::HAL_CLOSE, {"aware UserBehaviorState[camera_hal_close]"},
         nullptr},
        {"busy is published without assembling", PreloState::BUSY, {"status PreloState[BUSY]"},
         "[Aware]: PreloState[BUSY]"},
        {"idle assembles before it is published", PreloState::IDLE, {"assemble", "status PreloState[IDLE]"},
         "[Aware]: PreloState[IDLE]"},
        {"invalid is refused", PreloState::INVALID, {}, "preloState from cfgService[prelo] is error"},
    };
    // clang-format on
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The capture is shared by all cases, so without this a line from an earlier state would
        // be counted for this one.
        LogCapture::Get().Clear();
        MockedStore store;
        store.generator->SetCallBack(store.sentio);
        store.client->Record()->onPreloStateChange(c.state);
        // Whole lists are compared, so an extra or misplaced event fails too: for IDLE, "assemble"
        // has to stand before the status.
        EXPECT_EQ(store.log.Events(), c.events);
        if (c.line != nullptr) {
            EXPECT_EQ(LogCapture::Get().Count("Kelvora_Asset_Gen", c.line), 1u);
        } else {
            EXPECT_EQ(LogCapture::Get().Count("Kelvora_Asset_Gen", "[Aware]"), 0u);
        }
    }
}

TEST(AssetGeneratorState, HardwareStatesBeforeTheSessionIsWiredAreDropped)
{
    MockedStore store;
    store.generator->SetCallBack(nullptr);
    // No session is set, so this state has nowhere to go. The single event expected at the end
    // shows that it is dropped and not kept for the session wired next.
    store.client->Record()->onPreloStateChange(PreloState::HAL_OPEN);
    store.generator->SetCallBack(store.sentio);
    store.client->Record()->onPreloStateChange(PreloState::HAL_CLOSE);
    EXPECT_EQ(store.log.Events(), std::vector<std::string>{"aware UserBehaviorState[camera_hal_close]"});
}

TEST(AssetGeneratorDeath, ReconnectionRunsItsFiveStepsInOrderWhateverTheConnectAnswers)
{
    for (bool connects : {true, false}) {
        SCOPED_TRACE(connects ? "reconnection succeeds" : "reconnection fails");
        LogCapture::Get().Clear();
        MockedStore store;
        store.client->SetConnectResult(connects);
        store.client->Record()->handleServiceDead();
        // Six entries: the SERVICE_DEAD status and then the five steps, which are connect,
        // assemble, camera_hal_close, camera_close and IDLE. A failed connect must not cut the
        // list short.
        ASSERT_TRUE(store.log.WaitForCount(6));
        EXPECT_EQ(store.log.Events(), (std::vector<std::string>{
                                          "status PreloState[SERVICE_DEAD]",
                                          "connect",
                                          "assemble",
                                          "status UserBehaviorState[camera_hal_close]",
                                          "status UserBehaviorState[camera_close]",
                                          "status PreloState[IDLE]",
                                      }));
        // Waits instead of looking once, since six log entries do not prove that this line has
        // been written yet.
        EXPECT_TRUE(
            LogCapture::Get().WaitFor(connects ? "reConnect prelo service sucesss" : "reConnect prelo service failed"));
    }
}

// A service that is not back at the first attempt is tried again until it is, and the capture side
// is reported closed and idle again once it is connected.
TEST(AssetGeneratorDeath, ReconnectionGoesOnUntilTheServiceIsBack)
{
    LogCapture::Get().Clear();
    MockedStore store;
    store.client->SetConnectResult(false);
    store.client->Record()->handleServiceDead();
    ASSERT_TRUE(store.log.WaitForCount(6));
    ASSERT_TRUE(LogCapture::Get().WaitFor("reConnect prelo service failed"));
    store.client->SetConnectResult(true);
    ASSERT_TRUE(LogCapture::Get().WaitFor("reConnect prelo service sucesss"));
    ASSERT_TRUE(store.log.WaitForCount(11));
    const std::vector<std::string> events = store.log.Events();
    const std::vector<std::string> tail(events.end() - 5, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"connect", "assemble", "status UserBehaviorState[camera_hal_close]",
                                              "status UserBehaviorState[camera_close]", "status PreloState[IDLE]"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "status PreloState[SERVICE_DEAD]"), 1);
}

TEST(AssetGeneratorDeath, GeneratorDestroyedDuringTheReconnectionIsNotTouched)
{
    MockedStore store;
    store.client->CloseGate();
    store.client->Record()->handleServiceDead();
    // Makes sure that the reconnection is inside the connect, held by the closed gate, before the
    // generator is destroyed.
    ASSERT_TRUE(store.client->WaitUntilConnecting());
    // The gate opens only on the next line, so a destructor that waited for the connect would hang
    // the test here. The remaining steps must still run to the final IDLE.
    store.generator.reset();  // must not wait for the connect
    store.client->OpenGate();
    ASSERT_TRUE(store.log.WaitForCount(6));
    EXPECT_EQ(store.log.Events().back(), "status PreloState[IDLE]");
}

TEST(AssetGeneratorDeath, RecordCalledAfterTheGeneratorIsGoneDoesNothing)
{
    MockedStore store;
    // This reference keeps the record alive after the generator is gone, as a service holding its
    // listener would.
    std::shared_ptr<AssetGeneratorCB> cb = store.client->Record();
    store.generator.reset();
    AssetMsg msg = NewAsset("late");
    // Set after the destruction, so only calls made through the leftover record are judged.
    // Without an argument list the expectation covers Enqueue with any arguments.
    EXPECT_CALL(*store.assets, Enqueue).Times(0);
    EXPECT_CALL(*store.assets, Assemble).Times(0);
    cb->onAssetRegister(msg);
    cb->onPreloStateChange(PreloState::IDLE);
    cb->onAssetQuickPublish("late");
    cb->handleServiceDead();
    EXPECT_TRUE(store.log.Events().empty());
}

TEST(AssetGeneratorDeath, RecordCallsRacingTheDestructionNeverTouchFreedMemory)
{
    MockedStore store;
    std::shared_ptr<AssetGeneratorCB> cb = store.client->Record();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> binder;
    for (int t = 0; t < 4; ++t) {
        binder.emplace_back([&] {
            while (!stop) {
                cb->onPreloStateChange(PreloState::BUSY);
                ++calls;
            }
        });
    }
    // Waits for 200 calls over the four threads together, so they are surely in their loops when
    // the destruction starts.
    while (calls < 200) {
        std::this_thread::yield();
    }
    // Destroyed before `stop` is set, so calls fall before, during and after the destruction. A
    // wrong access would show as a crash or a sanitizer report.
    store.generator.reset();
    stop = true;
    for (std::thread& t : binder) {
        t.join();
    }
    EXPECT_GT(calls.load(), 0);
}

// The rebuild stores the row of a photo announced again at start-up between the registration's
// look-up and its store: the store refuses it, and the photo, counted by the rebuild, is not
// counted a second time (a count that never comes down keeps the session from going idle).
TEST(AssetGeneratorCount, RegistrationTheRebuildOvertookIsNotCountedAgain)
{
    MockedStore store;
    bool rebuilt = false;
    ON_CALL(*store.assets, IsAssetExist("IMG_1")).WillByDefault([&rebuilt](const std::string&) { return rebuilt; });
    ON_CALL(*store.assets, Enqueue(QueueType::DEFERRED, ::testing::_, true))
        .WillByDefault([&rebuilt](QueueType, AssetMsg&&, bool) {
            rebuilt = true;  // stored from its row a moment before
            return false;
        });
    AssetMsg msg = NewAsset("IMG_1");
    store.client->Record()->onAssetRegister(msg);
    const std::vector<std::string> events = store.log.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "status " + ToString(QueueState::ADD_QUEUE_TASK)), 0);
}

// The generator over the real asset manager with its queues and a real database in a temporary root.
class AssetGeneratorStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary root comes first, so that the files of the manager created below land in
        // it.
        root_ = std::make_unique<kelvora_test::TempRoot>("kelvora-assetgen");
        kelvora_test::TempRoot::MakeDeviceParents();
        LogCapture::Get().Clear();
        // The keys go from the asset type to single or double and then to original or processed.
        // In the double entry the two pictures have different endings.
        Json suffix;
        suffix["common"]["single"]["original"] = Json();
        suffix["common"]["single"]["processed"] = "";
        suffix["common"]["double"]["original"] = "_ORIG";
        suffix["common"]["double"]["processed"] = "_ENHANCE001";
        assets_ = std::make_shared<AssetMgr>(suffix, std::vector<std::string>{"common"});
        auto quick = std::make_shared<QuickEscapeQueue<AssetMsg>>("quick");
        quick->RegisterListener(
            [this](AssetMsg msg) { quickLog_.Push(msg.name + (msg.isQuickPublish ? " quick" : "")); });
        assets_->RegisterQueue(QueueType::QUICK, quick);
        assets_->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
        // Comes last, so both queues are in place before any callback can reach the manager.
        generator_ = std::make_unique<AssetGenerator>(client_, status_, assets_);
    }
    void TearDown() override
    {
        // Taken down from the user to the used: the generator works on the manager, and the
        // manager on files under the root.
        generator_.reset();
        assets_.reset();
        root_.reset();
    }
    void Register(AssetMsg msg) { client_->Record()->onAssetRegister(msg); }
    // Reads the count kept by the status manager, not the length of a queue, so a test sees
    // whether the generator reported the task.
    int32_t TaskRemain()
    {
        QueueMsg queue;
        status_->GetStatus(queue);
        return queue.taskRemain;
    }
    // Opens the database file anew on each call, so it shows what was stored and not what the
    // manager holds in memory.
    std::vector<AssetMsg> Rows() const { return AssetDatabase(HostDataDir() + "/media_asset.db", 1).ListAssets(); }
    size_t CountOf(const std::string& event) const
    {
        std::vector<std::string> events = log_.Events();
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }

    std::unique_ptr<kelvora_test::TempRoot> root_;
    EventLog log_;
    EventLog quickLog_;
    std::shared_ptr<RecordingStatusMgr> status_ = std::make_shared<RecordingStatusMgr>(log_);
    std::shared_ptr<FakePreloClient> client_ = std::make_shared<FakePreloClient>(log_);
    std::shared_ptr<AssetMgr> assets_;
    std::unique_ptr<AssetGenerator> generator_;
};

TEST_F(AssetGeneratorStore, NewAssetIsQueuedStoredAndCountedAndLaterDeliveriesOnlyRaiseItsQuality)
{
    Register(NewAsset("IMG_1"));
    ASSERT_TRUE(assets_->IsAssetExist("IMG_1"));
    EXPECT_EQ(TaskRemain(), 1);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].name, "IMG_1");

    // The same name with a better quality is a delivery for the known asset: the queued entry goes
    // from EMPTY to LOW, while the task count and the one "add queue task" event stay as they are.
    AssetMsg low = NewAsset("IMG_1");
    low.quality = AssetQuality::LOW;
    Register(low);
    EXPECT_EQ(assets_->Retrieval(QueueType::DEFERRED, "IMG_1")->quality, AssetQuality::LOW);
    EXPECT_EQ(TaskRemain(), 1);
    EXPECT_EQ(CountOf("status add queue task"), 1u);
}

TEST_F(AssetGeneratorStore, ErrorRegistrationIsDroppedWithItsLine)
{
    AssetMsg error;
    error.quality = AssetQuality::ERROR;
    Register(error);
    EXPECT_TRUE(LogCapture::Get().Contains("assetMsg from cfgService[prelo] is error"));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(TaskRemain(), 0);
}

TEST_F(AssetGeneratorStore, RepeatedRegistrationIsQueuedStoredAndCountedOnce)
{
    Register(NewAsset("IMG_2"));
    // Here name and quality are both unchanged, so there is nothing to raise and the call is only
    // logged.
    Register(NewAsset("IMG_2"));
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(TaskRemain(), 1);
    EXPECT_EQ(CountOf("status add queue task"), 1u);
    EXPECT_TRUE(LogCapture::Get().Contains("asset IMG_2 is registered already, repeated registration ignored"));
}

TEST_F(AssetGeneratorStore, RegistrationTheStoreRefusesIsNotCounted)
{
    Register(NewAsset("IMG_3", AssetType::UNKNOWN));  // no queue for the type
    Register(NewAsset("../escape"));                  // not a plain file name
    // Nothing may be counted before the store has accepted the asset, or the remaining count would
    // include a task that no queue holds.
    EXPECT_EQ(TaskRemain(), 0);
    EXPECT_EQ(CountOf("status add queue task"), 0u);
}

// A quick escape releases the capture service while a photo it registered still has its picture
// on the way: released at once, the capture side could not deliver it, and the photo would stay
// registered without a picture for ever. The release waits for the picture; a registration that
// comes after the release is refused (the capture side keeps that photo) until the service is
// connected again.
TEST_F(AssetGeneratorStore, ReleaseWaitsForThePicturesOfRegisteredAssets)
{
    generator_->SetPictureWaitForTesting(std::chrono::minutes(10));
    Register(NewAsset("IMG_1"));
    std::thread release([this] { generator_->ReleaseService(); });
    ASSERT_TRUE(LogCapture::Get().WaitFor("release waits for the picture of 1 registered assets"));
    EXPECT_EQ(CountOf("release"), 0u);
    AssetMsg low = NewAsset("IMG_1");
    low.quality = AssetQuality::LOW;
    Register(low);
    release.join();
    EXPECT_EQ(CountOf("release"), 1u);

    Register(NewAsset("IMG_2"));
    EXPECT_FALSE(assets_->IsAssetExist("IMG_2"));
    EXPECT_TRUE(LogCapture::Get().Contains("asset IMG_2 registered after the capture service was released, refused"));
    EXPECT_EQ(TaskRemain(), 1);
    ASSERT_TRUE(generator_->ConnectService());
    Register(NewAsset("IMG_2"));
    EXPECT_TRUE(assets_->IsAssetExist("IMG_2"));
    EXPECT_EQ(TaskRemain(), 2);

    // A picture that never comes holds the release only for the bound.
    generator_->SetPictureWaitForTesting(std::chrono::milliseconds(0));
    generator_->ReleaseService();
    EXPECT_EQ(CountOf("release"), 2u);
    EXPECT_TRUE(LogCapture::Get().Contains("1 registered assets still without a picture, capture service released"));
}

// The capture service is released (a quick escape) while another connection holds the database's
// lock: a photo registered while the release waits for an earlier photo's picture spends longer than
// the whole wait inside its row write, holding the generator. Released at the end of that wait, the
// capture side could no longer deliver its picture and the photo would stay counted without one for
// ever. Each stored photo gets the whole wait for its picture; one that comes too late is refused.
TEST_F(AssetGeneratorStore, PhotoRegisteredInsideItsRowWriteWhileTheReleaseWaitsGetsItsPicture)
{
    Register(NewAsset("IMG_1"));
    ASSERT_TRUE(assets_->WaitForRowsForTesting(std::chrono::seconds(60)));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((HostDataDir() + "/media_asset.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // Shorter than the registration's wait for the lock (qv::orm::Connection::kBusyWait).
    generator_->SetPictureWaitForTesting(std::chrono::milliseconds(1000));
    std::thread release([this] { generator_->ReleaseService(); });
    ASSERT_TRUE(LogCapture::Get().WaitFor("release waits for the picture of 1 registered assets"));
    std::thread second([this] { Register(NewAsset("IMG_2")); });
    second.join();
    const bool stored = assets_->IsAssetExist("IMG_2");
    for (const char* name : {"IMG_1", "IMG_2"}) {
        AssetMsg low = NewAsset(name);
        low.quality = AssetQuality::LOW;
        Register(low);
    }
    release.join();
    EXPECT_EQ(CountOf("release"), 1u);
    EXPECT_FALSE(LogCapture::Get().Contains("still without a picture, capture service released"));
    EXPECT_EQ(TaskRemain(), stored ? 2 : 1);
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(assets_->WaitForRowsForTesting(std::chrono::seconds(60)));
}

TEST_F(AssetGeneratorStore, BurstFromSeveralBinderThreadsQueuesEachNameOnce)
{
    constexpr int kThreads = 6;
    constexpr int kNames = 40;
    std::vector<std::thread> binder;
    for (int t = 0; t < kThreads; ++t) {
        binder.emplace_back([this, t] {
            for (int i = 0; i < kNames; ++i) {
                // Every name is registered by two threads.
                Register(NewAsset("IMG_" + std::to_string((i + t / 2 * kNames) % (kThreads / 2 * kNames))));
            }
        });
    }
    for (std::thread& t : binder) {
        t.join();
    }
    // 6 / 2 * 40 = 120 names from 240 calls. The two threads of a pair race for the same names,
    // and exactly one of them may queue, store and count each.
    const int expected = kThreads / 2 * kNames;
    EXPECT_EQ(Rows().size(), static_cast<size_t>(expected));
    EXPECT_EQ(TaskRemain(), expected);
    EXPECT_EQ(CountOf("status add queue task"), static_cast<size_t>(expected));
}

TEST_F(AssetGeneratorStore, QuickPublishHandsTheNameToTheQuickQueueWithoutCounting)
{
    client_->Record()->onAssetQuickPublish("IMG_4");
    ASSERT_TRUE(quickLog_.WaitForCount(1));
    EXPECT_EQ(quickLog_.Events(), std::vector<std::string>{"IMG_4 quick"});
    EXPECT_EQ(TaskRemain(), 0);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(AssetGeneratorStore, RegistrationBeforeTheRebuildIsQueuedAndCountedOnce)
{
    Register(NewAsset("IMG_5"));
    // The asset is already stored and queued when the rebuild runs, so adding it again would raise
    // the count to 2.
    assets_->Rebuild([this](QueueState state) { status_->SetStatus(state); });
    EXPECT_EQ(TaskRemain(), 1);
    EXPECT_EQ(CountOf("status add queue task"), 1u);
    // Its picture arrives; an asset still waiting for it is not handed out.
    assets_->Update("IMG_5", AssetQuality::LOW);
    // The first call takes the only entry; a duplicate made by the rebuild would come out of the
    // second.
    ASSERT_NE(assets_->Dequeue(QueueType::DEFERRED, "common"), nullptr);
    EXPECT_EQ(assets_->Dequeue(QueueType::DEFERRED, "common"), nullptr);  // no second record behind it
}

}  // namespace
