// The image generator over a recording client and the real host status manager: VASK_STATE after
// each step, one wake-up per request, the outstanding-request marker, the comm wait, publishing
// with real files, calls through its record after it is gone, and an abort while the service is
// looked up, over the recording client and over each flavour's real client.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "FakeVaskClient.h"
#include "HostStatusMgr.h"
#include "SessionRecorder.h"
#include "VaskServiceFakes.h"
#include "asset/AssetFileName.h"
#include "camera/ImageGenerator.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

using namespace KelvoraNative;
using kelvora_test::FakeVaskClient;
using kelvora_test::LogCapture;
using kelvora_test::SessionRecorder;
using kelvora_test::VaskServiceFake;
namespace control = kelvora::platform::testing;

namespace {

// The host status manager, whose next read of ASSET_MSG can be held after it has read the pointer:
// the reading thread waits there until the test lets it go on.
class HeldStatusMgr : public HostStatusMgr {
public:
    using HostStatusMgr::GetStatus;
    void GetStatus(AssetMsg*& msg) override
    {
        HostStatusMgr::GetStatus(msg);
        std::shared_future<void> release;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!held_) return;
            held_ = false;
            release = release_;
            reached_.set_value();
        }
        release.wait();
    }
    // Holds the next read; returns when a thread is held there (false after a generous bound).
    void HoldNextAssetRead()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
        reached_ = std::promise<void>();
        releaser_ = std::promise<void>();
        release_ = releaser_.get_future().share();
    }
    bool WaitHeld() { return reachedFuture().wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    void Release() { releaser_.set_value(); }

private:
    std::future<void> reachedFuture()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_.get_future();
    }
    std::mutex mutex_;
    bool held_ = false;
    std::promise<void> reached_;
    std::promise<void> releaser_;
    std::shared_future<void> release_;
};

class ImageGeneratorTest : public ::testing::Test {
protected:
    ImageGeneratorTest()
        : status(std::make_shared<HeldStatusMgr>()),
          client(std::make_shared<FakeVaskClient>()),
          session(root.Path().string()),
          generator(std::make_shared<ImageGenerator>(status, client))
    {
        generator->RegisterDeferredCB(session.Callbacks());
        LogCapture::Get().Clear();
    }

    VaskState State() { return kelvora_test::ReadVaskState(*status); }
    ProcessResult Result() { return kelvora_test::ReadProcessResult(*status); }
    // Puts `asset` in process (stored, and published as the session does before ProcessAsset)
    // and sends it.
    void Send(AssetMsg& asset)
    {
        asset.stage = AssetStage::PROCESS;
        session.Hold(&asset);
        status->SetStatus(&asset);
        generator->ProcessAsset(asset.name, AssetPriority::REGULAR_SPEED);
    }
    void Answer(ProcessResult result, const std::string& name) { client->Record()->notifyResult(result, name); }

    kelvora_test::TempRoot root;
    std::shared_ptr<HeldStatusMgr> status;
    std::shared_ptr<FakeVaskClient> client;
    SessionRecorder session;
    // Declared last and so destroyed first, while the status, client and session it works with
    // still exist.
    std::shared_ptr<ImageGenerator> generator;
};

// Leaves the stage alone: Send sets PROCESS, and a test that wants another stage sets it itself
// and bypasses Send.
AssetMsg Asset(const std::string& name, AssetQuality quality = AssetQuality::HIGH)
{
    AssetMsg asset;
    asset.name = name;
    asset.quality = quality;
    return asset;
}

// One row holds the state before the request, the scripted answers of the client, and then what
// must follow. In the rows below a wake goes together with a reported result: VASK_COMM_FAIL has
// one wake, INVALID has none.
struct ProcessCase {
    const char* label;
    VaskState start;
    bool serviceReachable;
    VaskResult startResult;
    VaskResult processResult;
    // The complete list in order, so an extra, missing or swapped task fails the row. An empty
    // list means the request never got as far as a task.
    std::vector<VaskTask> sent;
    VaskState end;
    ProcessResult result;  // INVALID: nothing reported yet
    int wakes;
};

class ProcessAssetTable : public ImageGeneratorTest, public ::testing::WithParamInterface<ProcessCase> {};

// Two refusals end differently. In LoadRefused the start task fails, so no process task follows,
// the state drops to OFFLINE and the session is woken with VASK_COMM_FAIL. In
// ProcessRefusedReportsNothing the process task itself is refused: the state stays ACTIVE and the
// session is not woken.
TEST_P(ProcessAssetTable, SendsAndReportsAsTheStateRequires)
{
    const ProcessCase& c = GetParam();
    status->SetStatus(c.start);
    // The answers are scripted before Send because the generator calls the client while Send is
    // still running.
    client->getOk = c.serviceReachable;
    client->startResult = c.startResult;
    client->processResult = c.processResult;
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    EXPECT_EQ(client->Tasks(), c.sent);
    EXPECT_EQ(State(), c.end);
    EXPECT_EQ(Result(), c.result);
    EXPECT_EQ(session.Wakes(), c.wakes);
}

using T = VaskTask;
using R = VaskResult;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    States, ProcessAssetTable,
    ::testing::Values(
        ProcessCase{"OfflineUnreachable", VaskState::OFFLINE, false, R::SUCCESS, R::SUCCESS, {}, VaskState::OFFLINE,
                    ProcessResult::VASK_COMM_FAIL, 1},
        ProcessCase{"OfflineConnects", VaskState::OFFLINE, true, R::SUCCESS, R::SUCCESS,
                    {T::TASK_START, T::TASK_PROCESS}, VaskState::ACTIVE, ProcessResult::INVALID, 0},
        ProcessCase{"PendingLoadsFirst", VaskState::PENDING, true, R::SUCCESS, R::SUCCESS,
                    {T::TASK_START, T::TASK_PROCESS}, VaskState::ACTIVE, ProcessResult::INVALID, 0},
        ProcessCase{"ActiveSendsOnly", VaskState::ACTIVE, true, R::SUCCESS, R::SUCCESS, {T::TASK_PROCESS},
                    VaskState::ACTIVE, ProcessResult::INVALID, 0},
        ProcessCase{"LoadRefused", VaskState::ONLINE, true, R::FAIL, R::SUCCESS, {T::TASK_START}, VaskState::OFFLINE,
                    ProcessResult::VASK_COMM_FAIL, 1},
        ProcessCase{"ProcessCommFail", VaskState::ACTIVE, true, R::SUCCESS, R::COMM_FAIL, {T::TASK_PROCESS},
                    VaskState::OFFLINE, ProcessResult::VASK_COMM_FAIL, 1},
        // No answer follows a refusal: the session is woken at once instead of waiting out its time-out.
        ProcessCase{"ProcessRefusedReportsAFailure", VaskState::ACTIVE, true, R::SUCCESS, R::FAIL, {T::TASK_PROCESS},
                    VaskState::ACTIVE, ProcessResult::VASK_FAIL, 1}),
    [](const auto& info) { return std::string(info.param.label); });
// clang-format on

TEST_F(ImageGeneratorTest, ResourceAndServiceSequences)
{
    // Connecting gives ONLINE and loading gives ACTIVE. Releasing the resource goes back to
    // PENDING, not OFFLINE, because the service is kept; the single release counted further down
    // confirms that this step did not release it.
    EXPECT_TRUE(generator->ConnectService());
    EXPECT_EQ(State(), VaskState::ONLINE);
    generator->LoadResource();
    EXPECT_EQ(State(), VaskState::ACTIVE);
    generator->ReleaseResource();
    EXPECT_EQ(State(), VaskState::PENDING);
    generator->LoadResource();
    EXPECT_EQ(State(), VaskState::ACTIVE);
    // Loading what is loaded releases the service.
    generator->LoadResource();
    EXPECT_EQ(State(), VaskState::OFFLINE);
    EXPECT_EQ(client->Count(client->releases), 1);

    // The state is already OFFLINE here, so the call logs and returns without reaching the client,
    // and the count stays at one.
    generator->ReleaseService();
    EXPECT_TRUE(LogCapture::Get().Contains("VaskState is already offline"));
    EXPECT_EQ(client->Count(client->releases), 1);

    // A stop that does not get through releases the service; a refused one still counts as stopped.
    status->SetStatus(VaskState::ACTIVE);
    // Scripts the answer to the stop task here. Only the failed communication costs the
    // connection: COMM_FAIL ends OFFLINE, while FAIL ends PENDING just as a successful stop does.
    client->otherResult = VaskResult::COMM_FAIL;
    generator->ReleaseResource();
    EXPECT_EQ(State(), VaskState::OFFLINE);
    status->SetStatus(VaskState::ACTIVE);
    client->otherResult = VaskResult::FAIL;
    generator->ReleaseResource();
    EXPECT_EQ(State(), VaskState::PENDING);

    // A connection that fails leaves the state as it was.
    client->getOk = false;
    EXPECT_FALSE(generator->ConnectService());
    EXPECT_EQ(State(), VaskState::PENDING);
}

// The two forms take different routes. With a name, a delete task is sent, and a COMM_FAIL answer
// to it marks the service OFFLINE. Without a name, a separate client call is made, counted in
// clears, and it goes through even from OFFLINE as long as the service can be reached.
TEST_F(ImageGeneratorTest, TempFilesAreClearedOnlyThroughAReachableService)
{
    generator->ClearTempFiles("IMG_1");
    EXPECT_TRUE(client->Tasks().empty());
    status->SetStatus(VaskState::ACTIVE);
    client->otherResult = VaskResult::COMM_FAIL;
    generator->ClearTempFiles("IMG_1");
    ASSERT_EQ(client->Tasks(), std::vector<VaskTask>{VaskTask::TASK_DELETE});
    EXPECT_EQ(client->calls[0].name, "IMG_1");
    EXPECT_EQ(State(), VaskState::OFFLINE);

    client->getOk = false;
    generator->ClearTempFiles();
    EXPECT_EQ(client->Count(client->clears), 0);
    client->getOk = true;
    generator->ClearTempFiles();
    EXPECT_EQ(client->Count(client->clears), 1);
}

// The result is set back to INVALID after the first answer, so a later answer that still got
// through would show up as a changed result and not only as a second wake.
TEST_F(ImageGeneratorTest, AResultEndsItsRequestOnce)
{
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    Answer(ProcessResult::VASK_SUCCESS, "IMG_1");
    EXPECT_EQ(Result(), ProcessResult::VASK_SUCCESS);
    EXPECT_EQ(session.Wakes(), 1);
    // A second answer to the same request, or an answer with nothing outstanding, changes nothing.
    status->SetStatus(ProcessResult::INVALID);
    Answer(ProcessResult::VASK_FAIL, "IMG_1");
    Answer(ProcessResult::VASK_SUCCESS, "IMG_1");
    EXPECT_EQ(Result(), ProcessResult::INVALID);
    EXPECT_EQ(session.Wakes(), 1);
}

// Answers are matched by asset name, and an empty name matches nothing here. A mismatch must leave
// the request outstanding, otherwise the right answer that follows would be dropped and the
// session never woken.
TEST_F(ImageGeneratorTest, AnAnswerForAnotherAssetLeavesTheRequestWaiting)
{
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg asset = Asset("IMG_2");
    Send(asset);
    Answer(ProcessResult::VASK_SUCCESS, "IMG_1");
    Answer(ProcessResult::VASK_FAIL, "");
    EXPECT_TRUE(LogCapture::Get().Contains("[ImageGenerator] notify name: IMG_1 not match assetMsg: IMG_2"));
    EXPECT_EQ(session.Wakes(), 0);
    Answer(ProcessResult::VASK_SUCCESS, "IMG_2");
    EXPECT_EQ(Result(), ProcessResult::VASK_SUCCESS);
    EXPECT_EQ(session.Wakes(), 1);
}

// The request has to be marked outstanding before the task is sent. Marked afterwards, this answer
// would find no request and be dropped, and the session would wait for an answer that had already
// come.
TEST_F(ImageGeneratorTest, AnAnswerBeforeTheRequestReturnsIsKept)
{
    status->SetStatus(VaskState::ACTIVE);
    // Runs inside the client's trigger call, before the generator has seen its return value.
    client->duringTrigger = [this](VaskTask task) {
        if (task == VaskTask::TASK_PROCESS) Answer(ProcessResult::VASK_SUCCESS, "IMG_1");
    };
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    EXPECT_EQ(Result(), ProcessResult::VASK_SUCCESS);
    EXPECT_EQ(session.Wakes(), 1);
}

// Two different guards are exercised. The first late answer comes when nothing is outstanding and
// is dropped for that reason. The second comes while IMG_2 is outstanding and is dropped because
// its name does not match.
TEST_F(ImageGeneratorTest, LateResultAfterTimeOutWakesNothing)
{
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg first = Asset("IMG_1");
    Send(first);
    // With false the request is ended without a wake, and the service still goes OFFLINE.
    generator->AbortProcess(false);  // the session's time-out path
    EXPECT_EQ(session.Wakes(), 0);
    EXPECT_EQ(State(), VaskState::OFFLINE);
    Answer(ProcessResult::VASK_SUCCESS, "IMG_1");
    EXPECT_EQ(session.Wakes(), 0);
    EXPECT_TRUE(LogCapture::Get().Contains("no request in process"));

    // The next asset's wait must only end with its own answer, even if the late one comes now.
    AssetMsg second = Asset("IMG_2");
    // The abort left the state OFFLINE, so this request has to connect and load again before it is
    // sent.
    Send(second);
    Answer(ProcessResult::VASK_SUCCESS, "IMG_1");
    EXPECT_EQ(session.Wakes(), 0);
    Answer(ProcessResult::VASK_SUCCESS, "IMG_2");
    EXPECT_EQ(session.Wakes(), 1);
    EXPECT_EQ(Result(), ProcessResult::VASK_SUCCESS);
}

// With true the abort itself reports VASK_ABORT and wakes the session. It also ends the request,
// which is why the success arriving later cannot overwrite the result.
TEST_F(ImageGeneratorTest, AbortReportsOnceAndLateResultIsDropped)
{
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    generator->AbortProcess(true);
    EXPECT_EQ(client->Count(client->aborts), 1);
    EXPECT_EQ(Result(), ProcessResult::VASK_ABORT);
    EXPECT_EQ(session.Wakes(), 1);
    Answer(ProcessResult::VASK_SUCCESS, "IMG_1");
    EXPECT_EQ(Result(), ProcessResult::VASK_ABORT);
    // An abort with nothing outstanding releases but wakes nobody.
    generator->AbortProcess(true);
    EXPECT_EQ(session.Wakes(), 1);
}

// The first notice takes the outstanding request and reports it. The second finds the asset still
// in the PROCESS stage but no request left, so it logs and wakes nobody.
TEST_F(ImageGeneratorTest, DeathDuringRequestWakesOnce)
{
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    client->DealServiceDied();
    client->DealServiceDied();
    EXPECT_EQ(State(), VaskState::OFFLINE);
    EXPECT_EQ(Result(), ProcessResult::VASK_SERVICE_DEAD);
    EXPECT_EQ(session.Wakes(), 1);
    EXPECT_TRUE(LogCapture::Get().Contains("[ServiceDead] no request in process"));
}

// One request fails in two ways: the death notice arrives inside the sending call, and that call
// then returns COMM_FAIL. Whichever comes first takes the request, so the result stays
// VASK_SERVICE_DEAD and is not replaced by the VASK_COMM_FAIL that the table expects for the same
// return value alone.
TEST_F(ImageGeneratorTest, DeathWhileSendingIsReportedOnlyOnce)
{
    status->SetStatus(VaskState::ACTIVE);
    client->processResult = VaskResult::COMM_FAIL;
    client->duringTrigger = [this](VaskTask task) {
        if (task == VaskTask::TASK_PROCESS) client->DealServiceDied();
    };
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    EXPECT_EQ(Result(), ProcessResult::VASK_SERVICE_DEAD);
    EXPECT_EQ(session.Wakes(), 1);
}

TEST_F(ImageGeneratorTest, DeathOutsideProcessingOnlyMarksOffline)
{
    status->SetStatus(VaskState::ACTIVE);
    client->DealServiceDied();
    EXPECT_EQ(State(), VaskState::OFFLINE);
    EXPECT_TRUE(LogCapture::Get().Contains("[ServiceDead] assetMsg is nullptr, can't to handle"));
    // An asset being escaped is in process, but no request is outstanding for it.
    AssetMsg asset = Asset("IMG_1");
    asset.stage = AssetStage::ESCAPE;
    session.Hold(&asset);
    status->SetStatus(&asset);
    generator->EscapeAsset("IMG_1");
    ASSERT_EQ(session.Wakes(), 1);
    client->DealServiceDied();
    EXPECT_TRUE(LogCapture::Get().Contains("[ServiceDead] no need to handle"));
    EXPECT_EQ(session.Wakes(), 1);
}

// A VASK_FAIL answer is turned into VASK_COMM_FAIL only when both conditions hold: the quality is
// HIGH_WITHOUT_ESCAPE and the output path was asked for. The second and third rows each drop one
// condition and keep VASK_FAIL.
TEST_F(ImageGeneratorTest, UnsavedPictureKeepsAnAssetWithoutEscape)
{
    struct Case {
        AssetQuality quality;
        bool pictureArrived;  // the listener asked for the output path: the service succeeded
        ProcessResult expected;
    };
    // The rows share one generator and one asset name, so the order matters: the path request of
    // the first row must not be remembered in the second, which expects a plain VASK_FAIL.
    for (const Case& c : {Case{AssetQuality::HIGH_WITHOUT_ESCAPE, true, ProcessResult::VASK_COMM_FAIL},
                          Case{AssetQuality::HIGH_WITHOUT_ESCAPE, false, ProcessResult::VASK_FAIL},
                          Case{AssetQuality::HIGH, true, ProcessResult::VASK_FAIL}}) {
        status->SetStatus(VaskState::ACTIVE);
        AssetMsg asset = Asset("IMG_1", c.quality);
        Send(asset);
        if (c.pictureArrived) {
            std::string path;
            // The call itself counts as the picture's arrival; the path it returns is not used.
            client->Record()->generateAssetPath("IMG_1", path);
        }
        Answer(ProcessResult::VASK_FAIL, "IMG_1");
        EXPECT_EQ(Result(), c.expected) << ToString(c.quality) << " " << c.pictureArrived;
    }
}

TEST_F(ImageGeneratorTest, OutputPathOnlyForTheRequestInProcess)
{
    std::string path = "stale";
    client->Record()->generateAssetPath("IMG_1", path);
    EXPECT_EQ(path, "");
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    client->Record()->generateAssetPath("IMG_1", path);
    EXPECT_EQ(path, OutputPathOf(session.Destination("IMG_1")));
    client->Record()->generateAssetPath("IMG_2", path);
    EXPECT_EQ(path, "");

    AssetMsg escaping = Asset("../IMG_3");
    Answer(ProcessResult::VASK_FAIL, "IMG_1");
    Send(escaping);
    client->Record()->generateAssetPath("../IMG_3", path);
    EXPECT_EQ(path, "");
}

TEST_F(ImageGeneratorTest, CancelFlagOfTheAssetInProcess)
{
    EXPECT_FALSE(client->Record()->isAssetCancel());
    EXPECT_TRUE(LogCapture::Get().Contains("[ImageGenerator] check cancel state failed"));
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    EXPECT_FALSE(client->Record()->isAssetCancel());
    // Deleted while the service has it: the flag is read as it is now, not as it was handed over.
    asset.isCancel = true;
    EXPECT_TRUE(client->Record()->isAssetCancel());
}

// A binder thread has read the pointer to the asset in process when the request ends elsewhere
// and the session's clean-up frees the record; the thread then goes on. It must not read the
// freed record (AddressSanitizer reports a heap-use-after-free if it does), and still answers.
TEST_F(ImageGeneratorTest, BinderCallsNeverReadTheFreedRecord)
{
    struct Case {
        const char* label;
        std::function<void(ImageGeneratorCB&)> call;
        int wakes;
    };
    // clang-format off
    const Case cases[] = {
        {"death notice", [](ImageGeneratorCB& cb) { cb.handleServiceDead(); }, 0},
        {"cancel check", [](ImageGeneratorCB& cb) { EXPECT_FALSE(cb.isAssetCancel()); }, 0},
        {"result",       [](ImageGeneratorCB& cb) { cb.notifyResult(ProcessResult::VASK_SUCCESS, "IMG_1"); }, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int wakesBefore = session.Wakes();
        status->SetStatus(VaskState::ACTIVE);
        auto record = std::make_unique<AssetMsg>(Asset("IMG_1"));
        Send(*record);
        status->HoldNextAssetRead();
        std::thread binder([&] { c.call(*client->Record()); });
        ASSERT_TRUE(status->WaitHeld());
        // The session's time-out ends whatever is outstanding, then the round frees the record.
        generator->AbortProcess(false);
        status->SetStatus(static_cast<AssetMsg*>(nullptr));
        session.Forget("IMG_1");
        record.reset();
        status->Release();
        binder.join();
        EXPECT_EQ(session.Wakes() - wakesBefore, c.wakes);
    }
}

TEST_F(ImageGeneratorTest, ConnectingArmsTheCommWaitUntilTheServiceIsReached)
{
    // Starts at -1 so that a hook that never ran is told apart from one that ran before the wait
    // was armed, which would give 0.
    int waitsWhenAsked = -1;
    client->onGetService = [&] { waitsWhenAsked = session.CommWaits(); };
    EXPECT_TRUE(generator->ConnectService());
    EXPECT_EQ(waitsWhenAsked, 1);  // armed before the service is looked for
    EXPECT_EQ(session.CommNotifies(), 1);
    EXPECT_EQ(session.Escapes(), 0);
}

TEST_F(ImageGeneratorTest, ServiceStayingAwayLeadsToOneQuickEscape)
{
    client->getOk = false;
    AssetMsg asset = Asset("IMG_1");
    Send(asset);                // connect and, inside LoadResource, nothing more
    generator->LoadResource();  // connects again while the first wait is still armed
    EXPECT_EQ(session.CommWaits(), 1);
    EXPECT_EQ(session.Escapes(), 1);
    EXPECT_EQ(session.CommNotifies(), 0);
    // Once the service is back (the attempt that reaches it asks for a wait too, ended at once), a
    // later outage arms a new wait.
    client->getOk = true;
    EXPECT_TRUE(generator->ConnectService());
    EXPECT_EQ(session.CommNotifies(), 1);
    client->getOk = false;
    EXPECT_FALSE(generator->ConnectService());
    EXPECT_EQ(session.CommWaits(), 3);
}

// After an escape the outage goes on: the next failed connection must start a wait of its own, or
// the photos registered meanwhile are never escaped together and the capture side never released.
TEST_F(ImageGeneratorTest, AnOutageAfterAnEscapeGetsAnEscapeOfItsOwn)
{
    client->getOk = false;
    EXPECT_FALSE(generator->ConnectService());
    EXPECT_EQ(session.Escapes(), 1);
    EXPECT_FALSE(generator->ConnectService());
    EXPECT_EQ(session.CommWaits(), 2);
    EXPECT_EQ(session.Escapes(), 2);
}

TEST_F(ImageGeneratorTest, PublishingMovesTheCapturePictureForProcessed)
{
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the generator moves it.
        std::ofstream(session.Source("IMG_1")) << "jpeg";
    }
    generator->EscapeAsset("IMG_1");
    EXPECT_EQ(Result(), ProcessResult::ESCAPE_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(session.Source("IMG_1")));
    EXPECT_TRUE(std::filesystem::exists(session.Destination("IMG_1")));

    // No capture picture: nothing published.
    EXPECT_EQ(generator->QuickEscape("IMG_2", PublishState::PROCESSED), ProcessResult::ESCAPE_FAIL);
    // The move failed for want of a source file, so IMG_2 must also be missing from the published
    // list. IMG_3 has no file either, but ORIGINAL needs no move and succeeds.
    EXPECT_TRUE(LogCapture::Get().Contains("jpg move from prelo to vask is failed"));
    // The original is published where it lies.
    EXPECT_EQ(generator->QuickEscape("IMG_3", PublishState::ORIGINAL), ProcessResult::ESCAPE_SUCCESS);
    using P = std::pair<std::string, PublishState>;
    EXPECT_EQ(session.Published(),
              (std::vector<P>{P{"IMG_1", PublishState::PROCESSED}, P{"IMG_3", PublishState::ORIGINAL}}));
    // QuickEscape hands its result back to the caller instead of waking the session.
    EXPECT_EQ(session.Wakes(), 1);  // only EscapeAsset wakes

    generator->SkipAsset(true);
    EXPECT_EQ(Result(), ProcessResult::CANCEL_SKIP);
    generator->SkipAsset(false);
    EXPECT_EQ(Result(), ProcessResult::ERROR_SKIP);
}

// A life that wrote and published the processed picture died before the photo was recorded as
// done; the next life escapes it. The processed picture stays, the host is told of it again and
// the capture goes.
TEST_F(ImageGeneratorTest, EscapeKeepsAProcessedPictureAlreadyPublished)
{
    const std::string processed = "\xFF\xD8processed\xFF\xD9";
    std::ofstream(session.Destination("IMG_4"), std::ios::binary) << processed;
    std::ofstream(session.Source("IMG_4"), std::ios::binary) << "\xFF\xD8unprocessed\xFF\xD9";
    generator->EscapeAsset("IMG_4");
    EXPECT_EQ(Result(), ProcessResult::ESCAPE_SUCCESS);
    std::ifstream in(session.Destination("IMG_4"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), processed);
    EXPECT_FALSE(std::filesystem::exists(session.Source("IMG_4")));
    using P = std::pair<std::string, PublishState>;
    EXPECT_EQ(session.Published(), (std::vector<P>{P{"IMG_4", PublishState::PROCESSED}}));
}

// The service side may hold the record longer than the generator lives, so its calls must stay
// harmless during and after the generator's destruction.
TEST_F(ImageGeneratorTest, RecordOutlivesTheGenerator)
{
    // A reference of its own keeps the record alive for the listener thread.
    auto record = client->Record();
    status->SetStatus(VaskState::ACTIVE);
    AssetMsg asset = Asset("IMG_1");
    Send(asset);
    std::atomic<bool> stop{false};
    std::thread listener([&] {
        while (!stop) {
            std::string path;
            record->isAssetCancel();
            record->generateAssetPath("IMG_1", path);
            record->notifyResult(ProcessResult::VASK_FAIL, "IMG_1");
            record->handleServiceDead();
        }
    });
    // The listener may be inside any of the four calls at this moment, and because stop is set
    // only afterwards it can go on calling with the generator gone.
    generator.reset();
    stop = true;
    listener.join();
    std::string path = "stale";
    // With the generator gone, the cancel query answers false and the path is emptied. The last
    // two calls return nothing to check; they only have to come back.
    EXPECT_FALSE(record->isAssetCancel());
    record->generateAssetPath("IMG_1", path);
    EXPECT_EQ(path, "");
    record->notifyResult(ProcessResult::VASK_SUCCESS, "IMG_1");
    record->handleServiceDead();
}

// How long a test lets an abort take before it counts as waiting for the lookup.
constexpr std::chrono::seconds kAbortBound{30};

// A request is still being prepared when the user deletes the photo (or opens the camera): the
// service is dead or absent and being looked up, or its resources are being started (TASK_START
// held by the service). The abort answers at once, for the request, the request is never sent,
// and nothing more is reported once the held call returns (the photo keeps its quality).
TEST_F(ImageGeneratorTest, AbortWhileTheRequestIsPreparedAnswersAtOnceAndNothingIsSent)
{
    struct Case {
        const char* label;
        VaskState start;
        std::vector<VaskTask> sent;
    };
    for (const Case& c : {Case{"service looked up", VaskState::OFFLINE, {}},
                          Case{"resources started", VaskState::ONLINE, {VaskTask::TASK_START}}}) {
        SCOPED_TRACE(c.label);
        client = std::make_shared<FakeVaskClient>();
        generator = std::make_shared<ImageGenerator>(status, client);
        generator->RegisterDeferredCB(session.Callbacks());
        status->SetStatus(ProcessResult::INVALID);
        const int wakesBefore = session.Wakes();
        std::promise<void> callEnds;
        std::shared_future<void> ends = callEnds.get_future().share();
        std::promise<void> callStarted;
        auto hold = [&callStarted, ends] {
            callStarted.set_value();
            ends.wait();
        };
        if (c.start == VaskState::OFFLINE) {
            client->getOk = false;
            client->onGetService = hold;
        } else {
            client->duringTrigger = [hold](VaskTask task) {
                if (task == VaskTask::TASK_START) hold();
            };
        }
        status->SetStatus(c.start);
        AssetMsg asset = Asset("IMG_1");
        std::thread sender([&] { Send(asset); });
        callStarted.get_future().wait();
        auto abort = std::async(std::launch::async, [this] { generator->AbortProcess(true); });
        EXPECT_EQ(abort.wait_for(kAbortBound), std::future_status::ready) << "the abort waited for the held call";
        callEnds.set_value();
        sender.join();
        abort.wait();
        EXPECT_EQ(Result(), ProcessResult::VASK_ABORT);
        EXPECT_EQ(session.Wakes(), wakesBefore + 1);
        EXPECT_EQ(client->Tasks(), c.sent);
        EXPECT_EQ(State(), VaskState::OFFLINE);
        session.Forget("IMG_1");
    }
}

// Each flavour's real client, the service declared but not registered yet (a device's waiting
// lookup would last until it is; the stand-in's bound here is ten minutes): the lookup does not
// wait, the request ends at once as unreachable, and nothing is sent.
class ImageGeneratorLookupTest : public ::testing::TestWithParam<std::string> {
protected:
    ImageGeneratorLookupTest() : service(VaskServiceFake::Make(GetParam()))
    {
        control::Reset();
        // Far longer than kAbortBound, so an abort stuck behind the lookup misses its 30 seconds
        // long before the lookup gives up. Ten minutes is also the 600000 ms in the log line
        // awaited below; change the two together.
        control::SetServiceWaitBound(std::chrono::minutes(10));
        client = service->MakeClient();
        generator = std::make_shared<ImageGenerator>(status, client);
        generator->RegisterDeferredCB(session.Callbacks());
        LogCapture::Get().Clear();
    }
    ~ImageGeneratorLookupTest() override
    {
        // Binder work must have drained before the generator and client are dropped, and the
        // control state is reset after both are gone.
        EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
        generator.reset();
        client.reset();
        control::Reset();
    }

    kelvora_test::TempRoot root;
    std::shared_ptr<HostStatusMgr> status = std::make_shared<HostStatusMgr>();
    // Built from root's path, so root has to stay declared above it.
    SessionRecorder session{root.Path().string()};
    std::unique_ptr<VaskServiceFake> service;
    std::shared_ptr<IVaskClient> client;
    std::shared_ptr<ImageGenerator> generator;
};

TEST_P(ImageGeneratorLookupTest, ADeclaredServiceThatIsNotThereIsOfflineAtOnce)
{
    service->Declare();
    AssetMsg asset = Asset("IMG_1");
    asset.stage = AssetStage::PROCESS;
    status->SetStatus(&asset);
    status->SetStatus(VaskState::OFFLINE);
    auto sent =
        std::async(std::launch::async, [this] { generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED); });
    EXPECT_EQ(sent.wait_for(kAbortBound), std::future_status::ready) << "the request waited for the lookup";
    service->Register();
    sent.wait();
    EXPECT_FALSE(LogCapture::Get().Contains("waiting up to"));
    EXPECT_EQ(kelvora_test::ReadProcessResult(*status), ProcessResult::VASK_COMM_FAIL);
    EXPECT_EQ(session.Wakes(), 1);
    EXPECT_TRUE(service->Requests().empty());
    EXPECT_EQ(kelvora_test::ReadVaskState(*status), VaskState::OFFLINE);
}

// The values are passed straight to VaskServiceFake::Make, so they must be names it accepts.
INSTANTIATE_TEST_SUITE_P(Flavours, ImageGeneratorLookupTest, ::testing::Values("Aidl", "Hidl"));

}  // namespace
