/*
 * Drives one deferred-photo session through its public calls and callback records, with gmock
 * objects behind it, and checks what reaches those mocks, the status manager and the log. A rig is
 * built per test, or per table row, so counters and queue snapshots start afresh. The log capture,
 * the thread manager and its serial thread are reached through global accessors instead, which is
 * why tests clear the log before counting lines. Work that may finish on another thread reports
 * back through a promise, and bounded waits on its future turn a hang into a failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "SessionRig.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/Task.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using namespace kelvora_test;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
namespace fs = std::filesystem;

// A cancel that succeeded and one that found the asset in process both count as 1, and a failed
// one as 0, in the order of the names given. Three names with three different results lead to a
// single abort of the generator.
TEST(DeferredSessionRequests, CancelGivesOneFlagPerNameAndAbortsTheRunningAsset)
{
    SessionRig rig;
    ON_CALL(*rig.assets, CancalProcess("a")).WillByDefault(Return(CancelProcessResult::SUCCESS));
    ON_CALL(*rig.assets, CancalProcess("b")).WillByDefault(Return(CancelProcessResult::FAILED));
    ON_CALL(*rig.assets, CancalProcess("c")).WillByDefault(Return(CancelProcessResult::PROCESSING));
    EXPECT_CALL(*rig.generator, AbortProcess(true)).Times(1);
    EXPECT_EQ(rig.session->CancelAssetProcess({"a", "b", "c"}), (std::vector<int32_t>{1, 0, 1}));
    ::testing::Mock::VerifyAndClearExpectations(rig.generator.get());

    // An empty list must come back as an empty result without asking the asset store about
    // anything.
    EXPECT_CALL(*rig.assets, CancalProcess(_)).Times(0);
    EXPECT_TRUE(rig.session->CancelAssetProcess({}).empty());
}

TEST(DeferredSessionRequests, AssetDeferredExpectedQualityAndPolicy)
{
    // One row per combination of request flag and device condition. The last column counts the
    // battery queries, so it pins the order of the checks as well as their outcome.
    struct Case {
        int32_t flag;
        bool hot, lowBattery;
        AssetQuality expected;
        bool allowed;
        int batteryAsked;
    };
    // The quality follows the flag: 0 asks for LOW, 1 and 2 ask for HIGH. Permission follows the
    // device: the hot row and the low-battery row both give false, yet keep HIGH as the quality.
    const Case cases[] = {
        {0, false, false, AssetQuality::LOW, true, 1},
        {2, false, false, AssetQuality::HIGH, true, 1},
        {1, true, false, AssetQuality::HIGH, false, 0},  // the battery is asked only when it is cool
        {1, false, true, AssetQuality::HIGH, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        SessionRig rig;
        // AssetDeferred waits while the capture side is busy, so it has to be idle before the call
        // or the test thread would sit in that wait.
        rig.status->SetStatus(PreloState::IDLE);
        int batteryAsked = 0;
        int operated = 0;
        // These replace the device checks. They capture the row and the counters by reference,
        // which works because the call under test is made within the same loop pass.
        rig.decision->decideIsHighTemp = [&] { return c.hot; };
        rig.decision->decideIsLowBattery = [&] {
            batteryAsked++;
            return c.lowBattery;
        };
        rig.decision->decideOperate = [&] { operated++; };
        // The priority change is expected even when processing is not allowed; the refusal travels
        // as the third argument instead of suppressing the call.
        EXPECT_CALL(*rig.assets, AdjustPriority(std::vector<std::string>{"x", "y"}, c.expected, c.allowed));
        rig.session->AssetDeferred({"x", "y"}, c.flag);
        EXPECT_EQ(batteryAsked, c.batteryAsked);
        // The state machine is asked to go on exactly once, also in the rows where heat or battery
        // forbids processing.
        EXPECT_EQ(operated, 1);
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    }
}

// With the capture side dead there is nothing to wait for. The call runs on the test thread and no
// other thread changes the state, so it has to return by itself, without touching priorities or
// asking for the next operation.
TEST(DeferredSessionRequests, AssetDeferredStopsOnADeadCaptureSide)
{
    SessionRig rig;
    rig.status->SetStatus(PreloState::SERVICE_DEAD);
    rig.AddTasks(1);
    // Moves the queue snapshot on after the task was added, so the zero count checked below is
    // read from a queue that has already been used.
    rig.status->SetStatus(QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE);
    int operated = 0;
    rig.decision->decideOperate = [&] { operated++; };
    EXPECT_CALL(*rig.assets, AdjustPriority(_, _, _)).Times(0);
    rig.session->AssetDeferred({"x"}, 1);
    EXPECT_EQ(rig.Queue().taskCount, 0);
    EXPECT_EQ(operated, 0);
}

// AssetDeferred blocks its caller while the capture side is busy, so it runs on a thread of its
// own and the test thread plays the part of the capture side becoming idle.
TEST(DeferredSessionRequests, AssetDeferredWaitsForABusyCaptureSide)
{
    SessionRig rig;
    rig.status->SetStatus(PreloState::BUSY);
    std::promise<void> adjusted;
    // The priority change is the first visible effect after the wait. The promise can be set once,
    // so a second AdjustPriority call would throw.
    ON_CALL(*rig.assets, AdjustPriority(_, _, _)).WillByDefault(Invoke([&] { adjusted.set_value(); }));
    LogCapture::Get().Clear();
    std::thread host([&] { rig.session->AssetDeferred({"x"}, 0); });
    // The log line is the meeting point: going idle before the waiter has begun to spin would let
    // the call pass without testing the wait.
    ASSERT_TRUE(LogCapture::Get().WaitFor("start to spin wait for preloIdle"));
    auto done = adjusted.get_future();
    rig.status->SetStatus(PreloState::IDLE);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Joining first makes sure the call has returned before its last log line is looked for, and
    // before the promise it refers to goes away.
    host.join();
    EXPECT_TRUE(LogCapture::Get().Contains("spin wait for preloIdle done"));
}

// A message marked as quick publish hands out the original and stops there: the asset's stage, its
// row and the remaining-task count stay as they were, since the photo still has its processing
// ahead.
TEST(DeferredSessionRequests, QuickPublishOnlyPublishesTheOriginal)
{
    SessionRig rig;
    EXPECT_CALL(*rig.generator, QuickEscape("q", PublishState::ORIGINAL))
        .WillOnce(Return(ProcessResult::ESCAPE_SUCCESS));
    // The typed matcher picks the Update overload that takes an AssetStage.
    EXPECT_CALL(*rig.assets, Update(_, ::testing::A<AssetStage>())).Times(0);
    EXPECT_CALL(*rig.assets, UpdateDBProcessState(_)).Times(0);
    AssetMsg msg;
    msg.name = "q";
    msg.isQuickPublish = true;
    rig.session->OnQuickEscapeQueue(msg);
    EXPECT_EQ(rig.Queue().taskRemain, 0);
}

// The row is marked processed only once the host was told and the capture file is gone for good:
// a failed escape, or a capture file that stays, keeps the row for a later try or the next start.
TEST(DeferredSessionRequests, PostProcessAsyncTasksByResult)
{
    struct Case {
        ProcessResult result;
        bool removable;  // the capture file can be removed
        bool publish, removeCapture, marksRow;
    };
    // VASK_SUCCESS tells the host, removes the capture file and marks the row. ESCAPE_SUCCESS just
    // marks the row and leaves the file, while CANCEL_SKIP removes and marks without telling the
    // host. In the last two rows the removal fails, so the row stays unmarked, though the
    // VASK_SUCCESS one has still been published.
    const Case cases[] = {
        {ProcessResult::VASK_SUCCESS, true, true, true, true},
        {ProcessResult::ESCAPE_SUCCESS, true, false, false, true},
        {ProcessResult::CANCEL_SKIP, true, false, true, true},
        {ProcessResult::ESCAPE_FAIL, true, false, false, false},
        {ProcessResult::VASK_SUCCESS, false, true, false, false},
        {ProcessResult::CANCEL_SKIP, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToString(c.result) + (c.removable ? "" : ", capture file not removable"));
        SessionRig rig;
        const std::string capture = rig.root + "/.n.tmp";
        if (c.removable) {
            std::ofstream(capture) << "jpeg";
        } else {
            // A directory that is not empty cannot be removed as a file.
            std::filesystem::create_directories(capture + "/inside");
        }
        // The call with a name alone yields the capture file to delete; the one with PROCESSED
        // yields the path the host is given.
        ON_CALL(*rig.assets, GetAssetPath("n")).WillByDefault(Return(capture));
        ON_CALL(*rig.assets, GetAssetPath("n", PublishState::PROCESSED)).WillByDefault(Return("/dcim/n.jpg"));
        std::vector<std::string> published;
        bool rowMarkedBeforeTold = false;
        rig.session->RegisterPublishImageCapability([&](const std::string& path) { published.push_back(path); });
        EXPECT_CALL(*rig.assets, UpdateDBProcessState("n"))
            .Times(c.marksRow ? 1 : 0)
            .WillRepeatedly(Invoke([&](const std::string&) {
                // Samples the order at the moment the row is marked. In the first row of the
                // table, published must already hold "/dcim/n.jpg" here; if it is still empty, the
                // flag stays set and the check after the call fails.
                rowMarkedBeforeTold = c.publish && published.empty();
                EXPECT_FALSE(std::filesystem::exists(capture) && c.removeCapture) << "row marked before the removal";
            }));
        // Temporary files are cleared once whatever the result, including a failed escape and a
        // capture file that could not be removed.
        EXPECT_CALL(*rig.generator, ClearTempFiles("n"));
        LogCapture::Get().Clear();
        rig.session->PostProcessAsync("n", c.result, 1);  // the last one: returns when all four ran
        EXPECT_EQ(published.size(), c.publish ? 1u : 0u);
        // For the rows with a directory in place of the file, removeCapture is false, so this
        // expects the path to be still there.
        EXPECT_EQ(std::filesystem::exists(capture), !c.removeCapture);
        EXPECT_FALSE(rowMarkedBeforeTold);
        // Exactly one line per task shows that the four steps ran to their end before the call
        // returned, even where a step had nothing to do for this result.
        for (const char* line : {"PublishTask working done", "RemovePreloTask working done",
                                 "UpdateDBTask working done", "ClearSerializeTask working done"}) {
            EXPECT_EQ(LogCapture::Get().Count(line), 1u) << line;
        }
        if (!c.removable) {
            EXPECT_TRUE(LogCapture::Get().Contains("photo n: capture file " + capture +
                                                   " still there, its row is kept for the next start"));
        }
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
        ::testing::Mock::VerifyAndClearExpectations(rig.generator.get());
    }
}

TEST(DeferredSessionRequests, PostProcessAsyncReturnsAtOnceWhenMoreAssetsWait)
{
    SessionRig rig;
    // Holds the row update back until the test opens it. If the call waited for its tasks it would
    // block here for good, because the gate is opened after it returns.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::promise<void> cleared;
    // The shared future is captured by value, so the action owns its copy and does not depend on
    // the local one.
    ON_CALL(*rig.assets, UpdateDBProcessState("n")).WillByDefault(Invoke([opened](const std::string&) {
        opened.wait();
    }));
    ON_CALL(*rig.generator, ClearTempFiles("n")).WillByDefault(Invoke([&](const std::string&) {
        cleared.set_value();
    }));
    LogCapture::Get().Clear();
    rig.session->PostProcessAsync("n", ProcessResult::ESCAPE_SUCCESS, 2);  // must not wait for the gate
    gate.set_value();
    // The clean-up still has to happen although the caller did not wait for it.
    EXPECT_EQ(cleared.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The completion lines belong to the waiting path taken for the last asset; with 2 assets
    // remaining none may appear.
    EXPECT_EQ(LogCapture::Get().Count("working done"), 0u);
}

TEST(DeferredSessionRequests, PostProcessAsyncOnAPoolWorkerDoesNotWaitForItself)
{
    SessionRig rig;
    LogCapture::Get().Clear();
    // The last asset's clean-up waits for its four tasks; on a pool worker they must not queue
    // behind that very wait.
    std::promise<void> cleaned;
    // A batch of one task puts the call on a pool worker, which is the situation under test.
    std::vector<qv::Task> batch;
    batch.emplace_back([&] {
        rig.session->PostProcessAsync("solo", ProcessResult::ESCAPE_SUCCESS, 1);
        cleaned.set_value();
    });
    ASSERT_TRUE(qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(std::move(batch)));
    // The limit matters: if the worker waited for tasks queued behind itself, this would time out
    // and report a failure rather than hang.
    ASSERT_EQ(cleaned.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(LogCapture::Get().Count("ClearSerializeTask working done"), 1u);
}

// The post-processing service never answers: the escape is queued on the serial executor, between
// the session's operations, and ends by letting the round wind down through the state machine.
TEST(DeferredSessionQuickEscape, VaskCommTimeoutEscapesOnTheSerialExecutor)
{
    // The delays go in through the rig's constructor, so the short timeout has to be set before
    // the rig is built.
    Delays delays;
    delays.vaskComm = 1;
    SessionRig rig(delays);
    rig.status->SetStatus(PreloState::IDLE);
    std::promise<std::thread::id> escaped;
    // The request to go on closes the escape, so the thread it runs on tells where the escape was
    // executed.
    rig.decision->decideOperate = [&] { escaped.set_value(std::this_thread::get_id()); };
    // A probe queued on the serial thread learns that thread's id, to be compared with the one the
    // escape reports.
    std::promise<std::thread::id> serial;
    (void)qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue(
        [&] { serial.set_value(std::this_thread::get_id()); });
    rig.generatorCB->waitForVaskComm();
    auto done = escaped.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), serial.get_future().get());
    EXPECT_EQ(LogCapture::Get().Count("vask comm timeout"), 1u);
}

// Four assets cover the four ways out of the drain: a single publish escaped as PROCESSED, a
// quality that cannot be escaped and is requeued, a double publish escaped as ORIGINAL, and a
// cancelled one that is finished without an escape.
TEST(DeferredSessionQuickEscape, PublishesWhatExistsKeepsWhatCannotBeEscapedAndReleasesTheCaptureSideFirst)
{
    SessionRig rig;
    AssetMsg single;
    single.name = "single";
    single.quality = AssetQuality::LOW;
    AssetMsg serialized;
    serialized.name = "serialized";
    serialized.quality = AssetQuality::HIGH_WITHOUT_ESCAPE;
    AssetMsg twice;
    twice.name = "twice";
    twice.quality = AssetQuality::HIGH;
    twice.isDoublePublish = true;
    AssetMsg deleted;
    deleted.name = "deleted";
    deleted.quality = AssetQuality::LOW;
    deleted.isCancel = true;
    std::vector<AssetMsg*> waiting = {&single, &serialized, &twice, &deleted};
    for (AssetMsg* asset : waiting) {
        rig.Track(*asset);
    }
    int released = 0;
    size_t next = 0;
    // Hands the assets out in the order of the list, then returns null on the fifth call, which
    // ends the drain and accounts for the one "assetMsg is nullptr" line checked below.
    ON_CALL(*rig.assets, Dequeue(QueueType::DEFERRED)).WillByDefault(Invoke([&](QueueType) -> AssetMsg* {
        EXPECT_EQ(released, 1) << "the capture side is released before any asset is taken";
        return next < waiting.size() ? waiting[next++] : nullptr;
    }));
    std::vector<std::string> quick;
    // Runs the listener's work inside Enqueue, so both escapes are complete by the time
    // QuickEscapeForDeferredAsset returns and the checks need no waiting.
    ON_CALL(*rig.assets, Enqueue(QueueType::QUICK, _, false))
        .WillByDefault(Invoke([&](QueueType, AssetMsg&& msg, bool) {
            EXPECT_EQ(msg.quality, AssetQuality::EMPTY);
            EXPECT_EQ(msg.type, AssetType::COMMON);
            quick.push_back(msg.name);
            rig.session->OnQuickEscapeQueue(msg);  // what the quick-escape queue's listener does
            return true;
        }));
    // The single-publish picture is only in the temporary directory: it is moved into place.
    EXPECT_CALL(*rig.generator, QuickEscape("single", PublishState::PROCESSED))
        .WillOnce(Return(ProcessResult::ESCAPE_SUCCESS));
    EXPECT_CALL(*rig.generator, QuickEscape("twice", PublishState::ORIGINAL))
        .WillOnce(Return(ProcessResult::ESCAPE_SUCCESS));
    EXPECT_CALL(*rig.generator, QuickEscape("deleted", _)).Times(0);
    // A finished asset has its row marked, and that includes the cancelled one, which would
    // otherwise be left with an open row.
    EXPECT_CALL(*rig.assets, UpdateDBProcessState("single")).Times(1);
    EXPECT_CALL(*rig.assets, UpdateDBProcessState("twice")).Times(1);
    EXPECT_CALL(*rig.assets, UpdateDBProcessState("deleted")).Times(1);
    EXPECT_CALL(*rig.assets, UpdateDBProcessState("serialized")).Times(0);
    // What cannot be escaped waits for the service, with its record and row.
    EXPECT_CALL(*rig.assets, Requeue(&serialized)).Times(1);
    // The records and rows are left to the round's own release and finish.
    EXPECT_CALL(*rig.assets, RemoveIf()).Times(0);
    EXPECT_CALL(*rig.assets, DeleteDBAsset()).Times(0);
    int operate = 0;
    rig.decision->decideOperate = [&] { operate++; };
    // Registers the function that lets go of the capture side; the Dequeue action above reads its
    // counter to prove it ran first.
    rig.session->OnReleaseAssetGeneratorService([&] { released++; });
    rig.status->SetStatus(PreloState::IDLE);
    rig.AddTasks(5);  // one more than the queue holds
    // STOP is set beforehand so that a change of state made by the escape would show up in the
    // check at the end.
    rig.status->SetStatus(KelvoraState::STOP);
    LogCapture::Get().Clear();

    rig.session->QuickEscapeForDeferredAsset();

    EXPECT_EQ(quick, (std::vector<std::string>{"single", "twice"}));
    EXPECT_EQ(LogCapture::Get().Count("asset quality not match to quick escape"), 1u);
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_DeferredSession", "assetMsg is nullptr"), 1u);
    for (AssetMsg* asset : {&single, &twice, &deleted}) {
        EXPECT_EQ(asset->stage, AssetStage::DESTROY) << asset->name;
    }
    EXPECT_NE(serialized.stage, AssetStage::DESTROY);
    // One task less for each asset that is done; the kept one is still counted.
    EXPECT_EQ(rig.Queue().taskRemain, 2);
    // The session is left where the state machine is, and is asked to go on from there.
    KelvoraState state;
    rig.status->GetStatus(state);
    EXPECT_EQ(state, KelvoraState::STOP);
    EXPECT_EQ(operate, 1);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(LogCapture::Get().Contains("deferred asset quick escape done, release Prelo service until reboot"));
}

// A double-publish photo whose original the host was told of at its delivery: the escape removes
// its hidden copy and finishes it without telling the host of the original a second time. One read
// back from an earlier life (not told of in this one) is told, as in the test above.
TEST(DeferredSessionQuickEscape, ADoublePublishOriginalToldOfAtItsDeliveryIsNotPublishedAgain)
{
    SessionRig rig;
    AssetMsg twice;
    twice.name = "twice";
    twice.quality = AssetQuality::LOW;
    twice.isDoublePublish = true;
    rig.Track(twice);
    // GetAssetPath returns this file for the photo, so it stands for the hidden copy that the
    // escape has to delete.
    const std::string copy = rig.root + "/.twice_ENHANCE001.tmp";
    std::ofstream(copy) << "copy";
    ON_CALL(*rig.assets, GetAssetPath("twice")).WillByDefault(Return(copy));
    bool handedOut = false;
    ON_CALL(*rig.assets, Dequeue(QueueType::DEFERRED)).WillByDefault(Invoke([&](QueueType) -> AssetMsg* {
        // exchange returns the old value while setting the flag: the first call sees false and
        // gives the asset, later calls see true and give null.
        return std::exchange(handedOut, true) ? nullptr : &twice;
    }));
    EXPECT_CALL(*rig.assets, Enqueue(QueueType::QUICK, _, false)).Times(0);
    // One call is permitted in total, and the delivery below uses it up. A second publish of the
    // original during the escape would break this expectation.
    EXPECT_CALL(*rig.generator, QuickEscape("twice", PublishState::ORIGINAL))
        .WillOnce(Return(ProcessResult::ESCAPE_SUCCESS));
    EXPECT_CALL(*rig.assets, UpdateDBProcessState("twice")).Times(1);
    AssetMsg delivered;
    delivered.name = "twice";
    delivered.isQuickPublish = true;
    // Has to come before the escape, because the session learns from this message that the host
    // knows the original.
    rig.session->OnQuickEscapeQueue(delivered);  // the delivery's quick publish of the original
    rig.status->SetStatus(PreloState::IDLE);
    rig.AddTasks(1);
    LogCapture::Get().Clear();

    rig.session->QuickEscapeForDeferredAsset();

    EXPECT_EQ(twice.stage, AssetStage::DESTROY);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(rig.Queue().taskRemain, 0);
    EXPECT_TRUE(LogCapture::Get().Contains("photo twice: its original was published at its delivery, not again"));
}

// The capture side stays busy for the whole test, so the return of the call depends on the timeout
// alone.
TEST(DeferredSessionQuickEscape, ACaptureSideThatNeverGetsIdleDoesNotHoldItForever)
{
    Delays delays;
    delays.preloIdle = 1;
    SessionRig rig(delays);
    rig.status->SetStatus(PreloState::BUSY);
    LogCapture::Get().Clear();
    rig.session->QuickEscapeForDeferredAsset();
    EXPECT_TRUE(LogCapture::Get().Contains("spin wait for preloIdle timeout"));
    // The "done" line follows a timeout as well, so it marks the end of the wait and does not
    // prove that the capture side became idle.
    EXPECT_TRUE(LogCapture::Get().Contains("spin wait for preloIdle done"));
}

TEST(DeferredSessionRequests, WiringFillsTheScheduleRecordAndKeepsThePublishFunction)
{
    SessionRig rig;
    LogCapture::Get().Clear();
    // A null record is refused with a log line, and the session can still be wired with a real one
    // afterwards.
    rig.session->SetCallBack(nullptr);
    EXPECT_EQ(LogCapture::Get().Count("[Create] Set DeferredScheduleCB failed"), 1u);
    auto schedule = std::make_shared<DeferredScheduleCB>();
    rig.session->SetCallBack(schedule);
    ON_CALL(*rig.assets, IsUserSelected("common")).WillByDefault(Return(true));
    EXPECT_TRUE(schedule->isUserSelected("common"));
    // Each of these entries has to be filled in by SetCallBack, as the record started out without
    // the session's functions.
    EXPECT_TRUE(schedule->init && schedule->dispatch && schedule->process && schedule->stop && schedule->release &&
                schedule->finish && schedule->notifyPreloIdle && schedule->notifyVaskComm);

    std::vector<std::string> published;
    rig.session->RegisterPublishImageCapability([&](const std::string& path) { published.push_back(path); });
    rig.session->RegisterPublishImageCapability(nullptr);  // keeps the previous one
    EXPECT_EQ(LogCapture::Get().Count("JNI register updateAsset is nullptr"), 1u);
    ON_CALL(*rig.assets, GetAssetPath("p", PublishState::ORIGINAL)).WillByDefault(Return("/dcim/p.jpg"));
    // The path from the generator to the host: the name and state are turned into a path by the
    // asset store, which then goes to the registered function. The "/dcim/p.jpg" that arrives also
    // shows that the null registration replaced nothing.
    rig.generatorCB->publishImage("p", PublishState::ORIGINAL);
    EXPECT_EQ(published, std::vector<std::string>{"/dcim/p.jpg"});

    // The rebuild's reports land in the queue snapshot.
    ON_CALL(*rig.assets, Rebuild(_)).WillByDefault(Invoke([](std::function<void(QueueState)> report) {
        // The three reports end in REBUILD_DONE with one task remaining: the added task raises the
        // count, and the final report must not reset it.
        report(QueueState::REBUILD_DOING);
        report(QueueState::ADD_QUEUE_TASK);
        report(QueueState::REBUILD_DONE);
    }));
    rig.session->RebuildDeferredQueue();
    EXPECT_EQ(rig.Queue().state, QueueState::REBUILD_DONE);
    EXPECT_EQ(rig.Queue().taskRemain, 1);

    // Once the session is gone, its records do nothing: no operation reaches the collaborators or
    // the status manager.
    rig.session.reset();
    EXPECT_CALL(*rig.generator, ConnectService()).Times(0);
    EXPECT_CALL(*rig.generator, LoadResource()).Times(0);
    EXPECT_CALL(*rig.assets, GetAssetPath(_, _)).Times(0);
    schedule->init();
    schedule->finish();
    rig.generatorCB->publishImage("p", PublishState::ORIGINAL);
    rig.generatorCB->notifyProcessResult();
    EXPECT_EQ(published.size(), 1u);
    // Starts from a value other than the expected one, so that IDLE can come just from the status
    // manager. The event below is preset for the same reason.
    KelvoraState state = KelvoraState::BUSY;
    rig.status->GetStatus(state);
    EXPECT_EQ(state, KelvoraState::IDLE);
    KelvoraEvent event = KelvoraEvent::INIT_RESOURCES;
    rig.status->GetStatus(event);
    EXPECT_EQ(event, KelvoraEvent::NONE);
}
