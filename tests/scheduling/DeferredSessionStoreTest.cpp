// The session against the real asset manager on a real database in a temporary root, where the
// path look-ups and the index matter (a mocked look-up answers whatever the asset's stage).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "SessionRig.h"
#include "asset/AssetFileName.h"
#include "asset/AssetMgr.h"
#include "asset/DeferredQueue.h"
#include "asset/QuickEscapeQueue.h"
#include "asset/orm/AssetDatabase.h"
#include "concurrency/CountDownLatch.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/Task.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using namespace kelvora_test;
using ::testing::_;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;

namespace {

namespace fs = std::filesystem;

// Keeps every pool worker busy until Release, so that work posted meanwhile waits in the queues.
// A blocker may land behind another one on a busy worker and not start: more are posted until
// every worker runs one.
class PoolBlocker {
public:
    PoolBlocker()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (int posts = 0; posts < 100 && started_ < kWorkers; ++posts) {
            const int before = started_;
            ++posted_;
            lock.unlock();
            (void)qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(qv::Task([this] {
                std::unique_lock<std::mutex> held(mutex_);
                ++started_;
                changed_.notify_all();
                changed_.wait(held, [this] { return open_; });
                ++finished_;
                changed_.notify_all();
            }));
            lock.lock();
            changed_.wait_for(lock, std::chrono::seconds(2), [&] { return started_ > before; });
        }
        EXPECT_EQ(started_, kWorkers) << "the pool workers could not all be held";
    }
    ~PoolBlocker()
    {
        Release();
        // Every blocker posted, started or queued, has run before the blocker goes away.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_ == posted_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    static constexpr int kWorkers = 6;
    std::mutex mutex_;
    std::condition_variable changed_;
    // State below is guarded by mutex_.
    int posted_ = 0;
    int started_ = 0;
    int finished_ = 0;
    bool open_ = false;
};

// Suffixes that tell a double-publish photo's original from its processed picture and its plain name.
Json DoubleSuffixes()
{
    Json suffix;
    suffix["common"]["single"]["original"] = Json();
    suffix["common"]["single"]["processed"] = "";
    suffix["common"]["double"]["original"] = "_ORIG";
    suffix["common"]["double"]["processed"] = "_ENHANCE001";
    return suffix;
}

struct StoreRig {
    explicit StoreRig(const Json& suffix = Json())
    {
        TempRoot::MakeDeviceParents();
        fs::create_directories(PhotoDir());
        assets = std::make_shared<AssetMgr>(suffix, std::vector<std::string>{"common"});
        assets->RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
        ON_CALL(*generator, RegisterDeferredCB(_)).WillByDefault(::testing::SaveArg<0>(&generatorCB));
        session = std::make_shared<DeferredSession>(status, generator, nullptr, assets, MakeConfig(Delays()));
        session->RegisterPublishImageCapability([this](const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            published.push_back(path);
            changed.notify_all();
        });
    }

    // Registers a delivered single-publish asset with its capture file; returns that file.
    std::string Add(const std::string& name, AssetQuality quality)
    {
        AssetMsg msg;
        msg.name = name;
        msg.createTime = "20240501120000" + name;
        msg.quality = quality;
        msg.type = AssetType::COMMON;
        msg.stage = AssetStage::GENERATIVE;
        assets->Enqueue(QueueType::DEFERRED, std::move(msg), true);
        status->SetStatus(QueueState::ADD_QUEUE_TASK);
        assets->Assemble();  // the capture side reports idle
        const std::string capture = assets->GetAssetPath(name);
        std::ofstream(capture) << "capture:" << name;
        return capture;
    }

    // Registers a double-publish photo whose picture the capture side has written: its original
    // (path in `original`) and the copy beside its capture file. False when it has no such paths.
    bool AddDoubleWithPicture(const std::string& name, std::string& original)
    {
        AssetMsg msg;
        msg.name = name;
        msg.createTime = "20240501120000";
        msg.type = AssetType::COMMON;
        msg.isDoublePublish = true;
        assets->Enqueue(QueueType::DEFERRED, std::move(msg), true);
        status->SetStatus(QueueState::ADD_QUEUE_TASK);
        std::string copy;
        bool isDouble = false;
        assets->GenerateAssetPath(name, original, copy, isDouble);
        std::ofstream(original) << "original";
        std::ofstream(copy) << "copy";
        return isDouble;
    }

    // The quick-escape queue, handing its records to the session as the facade wires it.
    void WireQuickQueue()
    {
        auto quick = std::make_shared<QuickEscapeQueue<AssetMsg>>(ToString(QueueType::QUICK));
        std::weak_ptr<DeferredSession> weak = session;
        quick->RegisterListener([weak](AssetMsg msg) {
            if (auto s = weak.lock()) {
                s->QuickProcess(msg.name, msg.isQuickPublish);
            }
        });
        assets->RegisterQueue(QueueType::QUICK, quick);
    }

    bool WaitForPublished(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return published.size() >= n; });
    }

    TempRoot temp{"kelvora-session-store"};
    std::shared_ptr<HostStatusMgr> status = std::make_shared<HostStatusMgr>();
    std::shared_ptr<AssetMgr> assets;
    std::shared_ptr<NiceMock<MockImageGenerator>> generator = std::make_shared<NiceMock<MockImageGenerator>>();
    std::shared_ptr<DeferredGeneratorCB> generatorCB;
    std::shared_ptr<DeferredSession> session;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> published;  // guarded by mutex
};

}  // namespace

// The clean-up of a processed asset ran after the asset was marked DESTROY; an Assemble in between
// (the capture side going idle) dropped it from the index, so the host was told to publish an
// empty path and the capture file stayed behind.
TEST(DeferredSessionWithStore, CleanUpAfterAnAssembleStillPublishesAndRemovesTheCaptureFile)
{
    StoreRig rig;
    rig.Add("IMG_0", AssetQuality::HIGH);
    const std::string capture = rig.Add("IMG_1", AssetQuality::HIGH);  // the newest, taken first
    std::string processed;
    rig.assets->GenerateAssetPath("IMG_1", processed);
    std::ofstream(OutputPathOf(processed)) << "processed:IMG_1";
    AssetMsg* asset = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
    ASSERT_NE(asset, nullptr);
    ASSERT_EQ(asset->name, "IMG_1");
    LogCapture::Get().Clear();
    {
        PoolBlocker blocker;
        rig.session->PostProcess(asset, ProcessResult::VASK_SUCCESS);  // two waiting: returns at once
        rig.assets->Assemble();
    }
    ASSERT_TRUE(rig.WaitForPublished(1));
    ASSERT_TRUE(LogCapture::Get().WaitFor("removeFile " + capture + " success"));
    std::lock_guard<std::mutex> lock(rig.mutex);
    EXPECT_EQ(rig.published, std::vector<std::string>{processed});
    EXPECT_FALSE(fs::exists(capture));
}

// The quick escape of a single-publish asset looked its paths up after marking it DESTROY.
TEST(DeferredSessionWithStore, QuickEscapeFindsThePathsOfTheAssetItPublishes)
{
    StoreRig rig;
    const std::string capture = rig.Add("IMG_1", AssetQuality::LOW);
    rig.WireQuickQueue();
    std::string source;
    std::string destination;
    ON_CALL(*rig.generator, QuickEscape("IMG_1", PublishState::PROCESSED))
        .WillByDefault(Invoke([&](const std::string& name, PublishState state) {
            rig.assets->Assemble();  // the capture side reports idle meanwhile
            rig.generatorCB->generateAssetPaths(name, source, destination);
            rig.generatorCB->publishImage(name, state);
            return ProcessResult::ESCAPE_SUCCESS;
        }));
    rig.status->SetStatus(PreloState::IDLE);
    rig.session->QuickEscapeForDeferredAsset();
    EXPECT_EQ(source, capture);
    EXPECT_FALSE(destination.empty());
    ASSERT_TRUE(rig.WaitForPublished(1));
    std::lock_guard<std::mutex> lock(rig.mutex);
    EXPECT_EQ(rig.published, std::vector<std::string>{destination});
}

namespace {

// Finishes one of two delivered assets while every pool worker is held, so that its clean-up
// waits; `step` starts meanwhile and must not end before the clean-up has run (`what` says why).
// Returns the step's future and the finished asset's name.
std::pair<std::future<void>, std::string> StepBesideAHeldCleanUp(StoreRig& rig, std::function<void()> step,
                                                                 const char* what)
{
    rig.Add("IMG_1", AssetQuality::HIGH);
    rig.Add("IMG_2", AssetQuality::HIGH);
    AssetMsg* asset = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
    if (asset == nullptr) {
        ADD_FAILURE() << "nothing to take";
        return {};
    }
    const std::string name = asset->name;
    // The escape moved the capture to its published place.
    std::filesystem::rename(rig.assets->GetAssetPath(name), rig.assets->GetAssetPath(name, PublishState::PROCESSED));
    std::future<void> done;
    {
        PoolBlocker blocker;
        rig.session->PostProcess(asset, ProcessResult::ESCAPE_SUCCESS);  // returns at once
        done = std::async(std::launch::async, std::move(step));
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << what;
    }
    return {std::move(done), name};
}

}  // namespace

// Only the last asset's clean-up is waited for where it is posted: Finish must wait for an earlier
// asset's row update, or the deletion of processed rows runs before the row is marked.
TEST(DeferredSessionWithStore, FinishWaitsForTheRowUpdatesStillRunning)
{
    StoreRig rig;
    auto [finished, name] = StepBesideAHeldCleanUp(
        rig, [&rig] { rig.session->Finish(); }, "Finish deleted the rows before the row update ran");
    ASSERT_TRUE(finished.valid());
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// A library built again on the same root (a host that replaces its facade) read the row that an
// earlier session's clean-up was about to mark processed, and published the photo a second time:
// the session ends only once the clean-up of the assets it finished is done.
TEST(DeferredSessionWithStore, DestructionWaitsForTheCleanUpOfTheAssetsItFinished)
{
    StoreRig rig;
    auto [destroyed, name] = StepBesideAHeldCleanUp(
        rig, [&rig] { std::shared_ptr<DeferredSession> going = std::move(rig.session); },
        "the session went before the clean-up of its asset ran");
    ASSERT_TRUE(destroyed.valid());
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The row was marked: a new library on the same root reads back only the other photo.
    rig.assets.reset();
    AssetMgr again(Json(), std::vector<std::string>{"common"});
    again.RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
    int queued = 0;
    again.Rebuild([&queued](QueueState state) { queued += state == QueueState::ADD_QUEUE_TASK ? 1 : 0; });
    EXPECT_EQ(queued, 1) << name << " was read back";
}

// A pass that stops although the decision let it run (nothing could be taken) waited for a status
// change that may never come; the stop now resumes the round by itself.
TEST(DeferredSessionWithStore, StalledStopResumesByItself)
{
    Delays delays;
    delays.dispatch = 1;
    SessionRig rig(delays);
    rig.decision->decideDispatch = [] {
        return std::make_tuple(std::vector<std::string>{"common", "aigc"}, KelvoraEvent::READY2PROCESS);
    };
    ON_CALL(*rig.assets, Dequeue(QueueType::DEFERRED, ::testing::A<std::vector<std::string>>()))
        .WillByDefault(Return(nullptr));
    ON_CALL(*rig.assets, RemoveIf()).WillByDefault(Return(1));  // the counted asset is alive
    std::promise<void> resumed;
    rig.decision->decideOperate = [&] { resumed.set_value(); };
    rig.AddTasks(1);
    rig.session->Dispatch();
    KelvoraEvent event;
    rig.status->GetStatus(event);
    ASSERT_EQ(event, KelvoraEvent::READY2STOP);
    rig.session->Stop();
    EXPECT_EQ(resumed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// A record without a picture read back from an earlier life is handed out to be skipped; when the
// validation refuses it, the session holds it until the round stops. The pass that then finds
// nothing must not count it as gone: the clean-up would free the record the session holds.
TEST(DeferredSessionWithStore, ARecordHeldBackIsNeverFreedByTheStaleCountMend)
{
    StoreRig rig;
    AssetMsg msg;
    msg.name = "IMG_OLD";
    msg.createTime = "20240501120000";
    msg.quality = AssetQuality::EMPTY;
    msg.type = AssetType::COMMON;
    msg.stage = AssetStage::GENERATIVE;
    rig.assets->Enqueue(QueueType::DEFERRED, std::move(msg), false);
    rig.status->SetStatus(QueueState::ADD_QUEUE_TASK);
    rig.assets->Assemble();
    AssetMsg* held = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
    ASSERT_NE(held, nullptr);
    auto decision = std::make_shared<SmartDecisionCB>();
    decision->validate = [](const std::string&, bool) { return false; };
    decision->decideDispatch = [] {
        return std::make_tuple(std::vector<std::string>{"common"}, KelvoraEvent::READY2PROCESS);
    };
    rig.session->RegisterSmartDecisionCB(decision);
    rig.status->SetStatus(held);
    LogCapture::Get().Clear();
    rig.session->Process();
    ASSERT_TRUE(LogCapture::Get().Contains("Validate failed"));

    rig.session->Dispatch();
    KelvoraEvent event = KelvoraEvent::NONE;
    rig.status->GetStatus(event);
    EXPECT_EQ(event, KelvoraEvent::READY2STOP);
    EXPECT_TRUE(rig.assets->IsAssetExist("IMG_OLD")) << "the held record was freed";
    rig.session->Stop();  // puts it back
    EXPECT_EQ(rig.assets->Dequeue(QueueType::DEFERRED, std::string("common")), held);
}

// A registration's report landing after the release's count mending counted the same asset left
// one task too many: with no asset alive the round never released.
TEST(DeferredSessionWithStore, ACountWithNoAssetAliveIsMendedAndTheRoundReleases)
{
    StoreRig rig;
    rig.Add("IMG_1", AssetQuality::HIGH);
    AssetMsg* asset = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
    ASSERT_NE(asset, nullptr);
    rig.assets->Update("IMG_1", AssetStage::DESTROY);
    rig.status->SetStatus(QueueState::ADD_QUEUE_TASK);  // the stale extra count
    auto decision = std::make_shared<SmartDecisionCB>();
    decision->decideDispatch = [] {
        return std::make_tuple(std::vector<std::string>{"common"}, KelvoraEvent::READY2PROCESS);
    };
    rig.session->RegisterSmartDecisionCB(decision);
    rig.session->Dispatch();
    KelvoraEvent event = KelvoraEvent::NONE;
    rig.status->GetStatus(event);
    EXPECT_EQ(event, KelvoraEvent::READY2RELEASE);
    QueueMsg queue;
    rig.status->GetStatus(queue);
    EXPECT_EQ(queue.taskRemain, 0);
}

TEST(DeferredSessionWithStore, ACountAboveTheAssetsAliveIsSetBackToThem)
{
    StoreRig rig;
    rig.Add("IMG_1", AssetQuality::HIGH);
    rig.Add("IMG_2", AssetQuality::HIGH);
    // Both are in process elsewhere (held back, say): alive, but nothing to take.
    for (int i = 0; i < 2; ++i) {
        AssetMsg* taken = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
        ASSERT_NE(taken, nullptr);
        rig.assets->Update(taken->name, AssetStage::ACTIVE);
    }
    rig.status->SetStatus(QueueState::ADD_QUEUE_TASK);  // one too many
    auto decision = std::make_shared<SmartDecisionCB>();
    decision->decideDispatch = [] {
        return std::make_tuple(std::vector<std::string>{"common", "aigc"}, KelvoraEvent::READY2PROCESS);
    };
    rig.session->RegisterSmartDecisionCB(decision);
    rig.session->Dispatch();
    KelvoraEvent event = KelvoraEvent::NONE;
    rig.status->GetStatus(event);
    EXPECT_EQ(event, KelvoraEvent::READY2STOP);
    QueueMsg queue;
    rig.status->GetStatus(queue);
    EXPECT_EQ(queue.taskRemain, 2);
}

namespace {

// Counts the resumptions the session asks of the decision (its decideOperate).
struct ResumeCounter {
    explicit ResumeCounter(StoreRig& rig)
    {
        auto decision = std::make_shared<SmartDecisionCB>();
        decision->decideOperate = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++resumed;
            changed.notify_all();
        };
        decision->allowKeptRetry = [this](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex);
            retried.push_back(name);
        };
        rig.session->RegisterSmartDecisionCB(decision);
    }
    bool WaitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return resumed >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int resumed = 0;                   // guarded by mutex
    std::vector<std::string> retried;  // guarded by mutex: the kept photos given another try
};

// Takes the asset as a pass does and reports that its escape could not be written.
void EscapeFails(StoreRig& rig, const std::string& name)
{
    AssetMsg* asset = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
    ASSERT_NE(asset, nullptr);
    ASSERT_EQ(asset->name, name);
    rig.assets->Update(name, AssetStage::ESCAPE);
    rig.session->PostProcess(asset, ProcessResult::ESCAPE_FAIL);
}

}  // namespace

// A failed escape (the photo directory full or failing) marked the row processed like a deletion:
// the row was deleted with the round and the picture left as a file nothing reads again. The photo
// keeps its row, its capture file and its count; it is held out of its queue, not taken again at
// once, and put back by the storage retry, which resumes the round.
TEST(DeferredSessionWithStore, AFailedEscapeKeepsThePhotoAndTriesItAgainLater)
{
    StoreRig rig;
    ResumeCounter resumes(rig);
    const std::string capture = rig.Add("IMG_1", AssetQuality::LOW);
    LogCapture::Get().Clear();
    EscapeFails(rig, "IMG_1");
    EXPECT_TRUE(LogCapture::Get().Contains("photo IMG_1 kept with its row and capture file"));
    EXPECT_TRUE(fs::exists(capture));
    QueueMsg queue;
    rig.status->GetStatus(queue);
    EXPECT_EQ(queue.taskRemain, 1);
    EXPECT_EQ(rig.assets->Dequeue(QueueType::DEFERRED, std::string("common")), nullptr) << "taken again at once";
    ASSERT_TRUE(resumes.WaitFor(1));
    EXPECT_TRUE(LogCapture::Get().Contains("1 photos held back for storage go back to their queues"));
    // Failing again, it waits twice as long.
    EscapeFails(rig, "IMG_1");
    EXPECT_TRUE(LogCapture::Get().Contains("tried again in 2000 ms"));
    // A capture registered meanwhile brings the retry forward.
    rig.Add("IMG_2", AssetQuality::LOW);
    EXPECT_TRUE(LogCapture::Get().WaitFor("storage may work again"));
    ASSERT_TRUE(resumes.WaitFor(2));
    std::set<std::string> waiting;
    for (int i = 0; i < 2; ++i) {
        AssetMsg* taken = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
        ASSERT_NE(taken, nullptr);
        waiting.insert(taken->name);
    }
    EXPECT_EQ(waiting, (std::set<std::string>{"IMG_1", "IMG_2"}));
    // Neither row was marked: a new library on the same root reads both back.
    rig.session.reset();
    rig.assets.reset();
    AssetMgr again(Json(), std::vector<std::string>{"common"});
    again.RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
    int queued = 0;
    again.Rebuild([&queued](QueueState state) { queued += state == QueueState::ADD_QUEUE_TASK ? 1 : 0; });
    EXPECT_EQ(queued, 2);
    EXPECT_TRUE(fs::exists(capture));
}

// The quick escape's publish failed the same way, and its clean-up removed the row.
TEST(DeferredSessionWithStore, AFailedQuickEscapeKeepsThePhotoForTheStorageRetry)
{
    StoreRig rig;
    ResumeCounter resumes(rig);
    const std::string capture = rig.Add("IMG_1", AssetQuality::LOW);
    ON_CALL(*rig.generator, QuickEscape("IMG_1", PublishState::PROCESSED))
        .WillByDefault(Return(ProcessResult::ESCAPE_FAIL));
    AssetMsg* asset = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
    ASSERT_NE(asset, nullptr);
    LogCapture::Get().Clear();
    rig.session->QuickProcess("IMG_1", false);
    ASSERT_TRUE(LogCapture::Get().WaitFor("photo IMG_1 kept with its row and capture file: its quick escape"));
    // The user may still delete it; the round then cleans it up.
    EXPECT_EQ(rig.session->CancelAssetProcess({"IMG_1"}), std::vector<int32_t>{1});
    ASSERT_TRUE(resumes.WaitFor(1));
    EXPECT_EQ(rig.assets->Dequeue(QueueType::DEFERRED, std::string("common")), asset);
    EXPECT_TRUE(asset->isCancel);
    EXPECT_TRUE(fs::exists(capture));
    QueueMsg queue;
    rig.status->GetStatus(queue);
    EXPECT_EQ(queue.taskRemain, 1);
}

// A life that died between removing the capture file and marking the row left a row whose escape
// can never succeed (its picture was published then): held back for ever, the round never ended.
TEST(DeferredSessionWithStore, AFailedEscapeWithoutACaptureFileFinishesThePhoto)
{
    StoreRig rig;
    const std::string capture = rig.Add("IMG_1", AssetQuality::LOW);
    rig.Add("IMG_0", AssetQuality::LOW);  // older, still waiting: the clean-up is not waited for here
    fs::remove(capture);
    LogCapture::Get().Clear();
    EscapeFails(rig, "IMG_1");
    EXPECT_TRUE(LogCapture::Get().Contains("photo IMG_1: capture file " + capture + " is gone"));
    EXPECT_FALSE(LogCapture::Get().Contains("kept with its row"));
    QueueMsg queue;
    rig.status->GetStatus(queue);
    EXPECT_EQ(queue.taskRemain, 1);
    rig.session.reset();  // waits for the clean-up
    rig.assets.reset();
    AssetMgr again(Json(), std::vector<std::string>{"common"});
    again.RegisterQueue(QueueType::DEFERRED, std::make_shared<DeferredQueue<AssetMsg>>("common"));
    int queued = 0;
    again.Rebuild([&queued](QueueState state) { queued += state == QueueState::ADD_QUEUE_TASK ? 1 : 0; });
    EXPECT_EQ(queued, 1) << "IMG_1 was read back";
}

// A serialized-only photo at its rollback limit was kept "for a later start" only: a phone running
// for weeks never published it, and a deletion of it, found in no queue, marked nothing. It stays
// counted and in memory, goes back when the service connects (one more try allowed), and a deletion
// finishes it as cancelled, row marked.
TEST(DeferredSessionWithStore, AKeptPhotoIsTriedAgainWhenTheServiceConnectsAndADeletionReachesIt)
{
    StoreRig rig;
    ResumeCounter resumes(rig);
    rig.Add("IMG_1", AssetQuality::HIGH_WITHOUT_ESCAPE);
    const auto keep = [&rig] {
        AssetMsg* asset = rig.assets->Dequeue(QueueType::DEFERRED, std::string("common"));
        EXPECT_NE(asset, nullptr);
        if (asset != nullptr) {
            rig.session->PostProcess(asset, ProcessResult::ERROR_SKIP);  // skipped at its rollback limit
        }
        return asset;
    };
    LogCapture::Get().Clear();
    AssetMsg* asset = keep();
    ASSERT_TRUE(LogCapture::Get().Contains("photo IMG_1 kept with its row: no try left"));
    QueueMsg queue;
    rig.status->GetStatus(queue);
    EXPECT_EQ(queue.taskRemain, 1);
    EXPECT_EQ(rig.assets->Dequeue(QueueType::DEFERRED, std::string("common")), nullptr) << "taken again at once";
    EXPECT_EQ(rig.assets->RemoveIf(), 1) << "a round's clean-up must not free it";

    rig.generatorCB->notifyVaskComm();
    ASSERT_TRUE(resumes.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(resumes.mutex);
        EXPECT_EQ(resumes.retried, std::vector<std::string>{"IMG_1"});
    }
    EXPECT_EQ(keep(), asset);

    EXPECT_EQ(rig.session->CancelAssetProcess({"IMG_1"}), std::vector<int32_t>{1});
    ASSERT_TRUE(resumes.WaitFor(2));
    EXPECT_EQ(rig.assets->Dequeue(QueueType::DEFERRED, std::string("common")), asset);
    EXPECT_TRUE(asset->isCancel);
    ASSERT_TRUE(rig.assets->WaitForRowsForTesting(std::chrono::seconds(10)));
    const std::vector<AssetMsg> rows = AssetDatabase(HostDataDir() + "/media_asset.db", 1).ListAssets();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].isCancel) << "a later start must not publish it";
}

// The capture side has written a double-publish photo's original (under the path it had before any
// deletion) and hands it to the quick queue; the user deletes the photo before that publish, or
// while it runs. Deleted before, the answer is success and nothing of it is published or left in
// the photo directory; deleted during it, the answer is failure and the original is published.
TEST(DeferredSessionWithStore, ADeletionAsTheOriginalIsPublishedAtDeliveryIsAnsweredByWhatHappens)
{
    for (const bool duringPublish : {false, true}) {
        SCOPED_TRACE(duringPublish ? "deleted while the original is published" : "deleted before it is published");
        StoreRig rig(DoubleSuffixes());
        rig.WireQuickQueue();
        std::string original;
        ASSERT_TRUE(rig.AddDoubleWithPicture("IMG_1", original));
        std::vector<int32_t> answer;
        ON_CALL(*rig.generator, QuickEscape("IMG_1", PublishState::ORIGINAL))
            .WillByDefault(Invoke([&](const std::string& name, PublishState state) {
                if (duringPublish) {
                    answer = rig.session->CancelAssetProcess({name});
                }
                rig.generatorCB->publishImage(name, state);
                return ProcessResult::ESCAPE_SUCCESS;
            }));
        if (!duringPublish) {
            answer = rig.session->CancelAssetProcess({"IMG_1"});
        }
        AssetMsg quick;
        quick.name = "IMG_1";
        quick.isQuickPublish = true;
        rig.assets->Enqueue(QueueType::QUICK, std::move(quick), false);
        EXPECT_EQ(answer, std::vector<int32_t>{duringPublish ? 0 : 1});
        std::lock_guard<std::mutex> lock(rig.mutex);
        EXPECT_EQ(rig.published, duringPublish ? std::vector<std::string>{original} : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(original), duringPublish);
        EXPECT_FALSE(fs::exists(PhotoDir() + "IMG_1.jpg"));
    }
}

// A double-publish photo deleted while the quick escape had it, between its deletion check and its
// path look-up, was answered success and published under the plain name, which does not exist: the
// answer says what happens, and what is published is on disk.
TEST(DeferredSessionWithStore, ADeletionInsideTheQuickEscapeIsAnsweredByWhatHappens)
{
    StoreRig rig(DoubleSuffixes());
    std::string original;
    ASSERT_TRUE(rig.AddDoubleWithPicture("IMG_1", original));
    rig.assets->Update("IMG_1", AssetQuality::LOW);
    rig.assets->Assemble();
    rig.WireQuickQueue();
    std::vector<int32_t> answer;
    ON_CALL(*rig.generator, QuickEscape("IMG_1", PublishState::ORIGINAL))
        .WillByDefault(Invoke([&](const std::string& name, PublishState state) {
            answer = rig.session->CancelAssetProcess({name});  // the user deletes it now
            rig.generatorCB->publishImage(name, state);
            return ProcessResult::ESCAPE_SUCCESS;
        }));
    rig.status->SetStatus(PreloState::IDLE);
    rig.session->QuickEscapeForDeferredAsset();
    ASSERT_TRUE(rig.WaitForPublished(1));
    EXPECT_EQ(answer, std::vector<int32_t>{0}) << "published, so the deletion could not be honoured";
    std::lock_guard<std::mutex> lock(rig.mutex);
    EXPECT_EQ(rig.published, std::vector<std::string>{original});
    EXPECT_TRUE(fs::exists(original));
}
