// What the run record makes of the library's status values and decision lines, with the host's
// real status manager behind the gate a restart closes.
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "run/LibraryObserver.h"
#include "run/StatusGate.h"

namespace KelvoraSim {
namespace {

using namespace KelvoraNative;

// Sets made through the gate and lines given to Line() reach the observer, which writes them to
// the record at the fake clock's time. Members are built in the order they are declared, so
// record, clock and changes must stay above the observer that refers to them. The gate comes last
// and is attached in the constructor body, when every member exists.
class LibraryObserverTest : public ::testing::Test {
protected:
    LibraryObserverTest() { observer.Attach(gate); }

    // Keeps kind and asset only, so that a test can compare the whole sequence in one check
    // without times and details.
    std::vector<std::pair<AssetEventKind, std::string>> Events()
    {
        std::vector<std::pair<AssetEventKind, std::string>> events;
        for (const AssetEvent& event : record.Report(clock.now).events) {
            events.emplace_back(event.kind, event.asset);
        }
        return events;
    }
    // Goes straight to the observer's reader and not through the gate, so a closed or replaced
    // gate has no effect on it.
    void Line(const std::string& text) { observer.LineReader()(LogLine{6, "Kelvora_Decision", text}); }

    RunRecord record;
    testing::FakeClock clock;
    int changes = 0;
    LibraryObserver observer{record, clock, [this] { changes++; }};
    std::shared_ptr<StatusGate> gate = std::make_shared<StatusGate>();
};

// Five events must come out of ten sets: the repeated stage, the cleared asset and the late
// failure add nothing to the list.
TEST_F(LibraryObserverTest, APassBecomesDispatchedProcessingAndRequeuedOnce)
{
    AssetMsg asset;
    asset.name = "IMG_1";
    gate->SetStatus(&asset);
    gate->SetStatus(ProcessFlow::VASK_FULL_PROCESS);
    gate->SetStatus(ProcessResult::INVALID);
    gate->SetStatus(static_cast<uint8_t>(AssetStage::POSTPROC));  // the same pass, not a new dispatch
    gate->SetStatus(ProcessResult::VASK_ABORT);
    // A null asset ends the pass. The cast gives nullptr the pointer type of the overload that
    // takes an asset.
    gate->SetStatus(static_cast<AssetMsg*>(nullptr));
    gate->SetStatus(ProcessResult::VASK_FAIL);  // no asset in a pass: nothing to requeue
    AssetMsg other;
    other.name = "IMG_2";
    gate->SetStatus(&other);
    gate->SetStatus(ProcessFlow::ESCAPE);
    EXPECT_EQ(Events(),
              (std::vector<std::pair<AssetEventKind, std::string>>{{AssetEventKind::DISPATCHED, "IMG_1"},
                                                                   {AssetEventKind::PROCESSING, "IMG_1"},
                                                                   {AssetEventKind::ABORTED_REQUEUED, "IMG_1"},
                                                                   {AssetEventKind::DISPATCHED, "IMG_2"},
                                                                   {AssetEventKind::ESCAPED, "IMG_2"}}));
    // Only shows that the callback ran; how many times it runs is left open.
    EXPECT_GT(changes, 0);
}

// Five refusal lines must give four waits: from 1 s for the open camera, from 2 s for the load,
// from 3 s for the temperature and from 4 s for the busy capture service. The dispatch at 5 s ends
// the last one.
TEST_F(LibraryObserverTest, RefusalsOpenWaitsWithTheirConditionUntilADispatch)
{
    gate->SetStatus(UserBehaviorState::CAMERA_OPEN);
    clock.now = 1;
    Line("Execute[367]: [Strategy][Execute] common UserBehavior not allow to process");
    Line("Execute[367]: [Strategy][Execute] common UserBehavior not allow to process");  // the same wait
    clock.now = 2;
    // The line that follows is word for word the one from 1 s, so the new reason can only come
    // from this status value. The status has to be set before the line.
    gate->SetStatus(UserBehaviorState::SYS_LOAD_HIGH);
    Line("Execute[367]: [Strategy][Execute] common UserBehavior not allow to process");
    clock.now = 3;
    gate->SetStatus(ThermalLevel::LEVEL_3);
    Line("Execute[378]: [Strategy][Execute] common Thermal not allow to process");
    clock.now = 4;
    Line("WaitPreloIdle[883]: [Deferred] start to wait for Prelo idle");
    clock.now = 5;
    AssetMsg asset;
    asset.name = "IMG_1";
    gate->SetStatus(&asset);
    // Must not open a fifth wait, as IMG_1 is in a pass by now.
    Line("Execute[389]: [Strategy][Execute] aigc Battery not allow to process");  // another type, while processing

    // Reported at 6 s, a second after the dispatch, so that the last wait's end at 5 s is seen to
    // come from the dispatch and not from the end of the report.
    std::vector<WaitSpan> waits = record.Report(6).waits;
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[0].reason, WaitReason::USER_BEHAVIOR);
    EXPECT_EQ(waits[0].detail, "camera_open");
    EXPECT_EQ(waits[1].reason, WaitReason::SYSTEM_LOAD);
    EXPECT_EQ(waits[2].reason, WaitReason::TEMPERATURE);
    EXPECT_EQ(waits[2].detail, "thermal level_3");
    EXPECT_EQ(waits[3].reason, WaitReason::CAPTURE_BUSY);
    EXPECT_EQ(waits[3].from, 4);
    EXPECT_EQ(waits[3].to, 5);
}

// Two things must hold after Close(): the gate still answers with its last values, and the
// observer hears nothing more.
TEST_F(LibraryObserverTest, AClosedGateDropsEverySetAndKeepsTheLastValues)
{
    gate->SetStatus(KelvoraState::BUSY);
    gate->Close();
    AssetMsg asset;
    asset.name = "IMG_1";
    gate->SetStatus(&asset);
    gate->SetStatus(KelvoraState::IDLE);
    gate->SetStatus(QueueState::ADD_QUEUE_TASK);
    // Starts as IDLE, the value set after the close, so BUSY below can only have been read from
    // the gate.
    KelvoraState state = KelvoraState::IDLE;
    gate->GetStatus(state);
    QueueMsg queue;
    gate->GetStatus(queue);
    EXPECT_EQ(state, KelvoraState::BUSY);
    // The task added after the close was not counted.
    EXPECT_EQ(queue.taskRemain, 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(LibraryObserverTest, AProcessRestartedAwayIsNoLongerHeard)
{
    // The first gate is left open on purpose: its IMG_OLD must be missing because the observer now
    // follows the next gate, not because a closed gate dropped it.
    auto next = std::make_shared<StatusGate>();
    observer.Attach(next);
    AssetMsg asset;
    asset.name = "IMG_OLD";
    gate->SetStatus(&asset);
    asset.name = "IMG_NEW";
    next->SetStatus(&asset);
    EXPECT_EQ(Events(), (std::vector<std::pair<AssetEventKind, std::string>>{{AssetEventKind::DISPATCHED, "IMG_NEW"}}));
}

// An escape names the reason the library's own values and lines give for it.
TEST_F(LibraryObserverTest, AnEscapeSaysWhy)
{
    struct Case {
        AssetQuality quality;
        int32_t rollbacks;
        const char* before;  // a line the library wrote just before, or empty
        bool failedBefore;   // a processing of it failed before
        bool openedQuick;    // the host opened it without hq
        const char* reason;
    };
    // Each row sets up one cause and names the text its escape must contain. The first two both
    // fail with VASK_TIMEOUT and differ in quality and rollbacks: high quality with 3 rollbacks is
    // the rollback limit, low quality with 0 is a failed processing. The fourth row has no cause
    // set up at all.
    const Case cases[] = {
        {AssetQuality::HIGH, 3, "", true, false,
         "rollback limit: 3 failed tries, the last ProcessResult::VASK_TIMEOUT"},
        {AssetQuality::LOW, 0, "", true, false, "its processing failed (ProcessResult::VASK_TIMEOUT)"},
        {AssetQuality::LOW, 0, "", false, true, "opened without hq: its unprocessed picture is the result"},
        {AssetQuality::LOW, 0, "", false, false, "no serialization notice"},
        {AssetQuality::HIGH, 0, "[Strategy][Process] change assetMsg quality to low from policy strategy", false, false,
         "the processing policy refuses it"},
    };
    // All rows share one observer and record, so each photo gets its own name; otherwise a failure
    // or quick open noted for one row could explain the escape of the next.
    int n = 0;
    for (const Case& c : cases) {
        AssetMsg asset;
        asset.name = "IMG_" + std::to_string(n++);
        asset.quality = c.quality;
        asset.rollbackCount = c.rollbacks;
        if (c.openedQuick) {
            observer.OpenedWithoutHighQuality({asset.name});
        }
        // The order matters from here: the failure and the library's line have to arrive after the
        // dispatch and before ESCAPE, because the reason is made from what is known by then.
        gate->SetStatus(&asset);
        if (c.failedBefore) {
            gate->SetStatus(ProcessResult::VASK_TIMEOUT);
        }
        if (*c.before != '\0') {
            Line(c.before);
        }
        gate->SetStatus(ProcessFlow::ESCAPE);
        gate->SetStatus(static_cast<AssetMsg*>(nullptr));
        // The escape is still the newest event here, since clearing the asset adds none after it.
        AssetEvent escape = record.Report(clock.now).events.back();
        EXPECT_EQ(escape.kind, AssetEventKind::ESCAPED);
        EXPECT_NE(escape.detail.find(c.reason), std::string::npos) << escape.detail;
    }
}

// What the library said went wrong is recorded as such: a failed escape loses the photo.
TEST_F(LibraryObserverTest, AFailedEscapeOrASkipLosesThePhotoAndSaveFailuresAreCounted)
{
    AssetMsg asset;
    asset.name = "IMG_1";
    gate->SetStatus(&asset);
    // One status value gives two events, the failed escape and then the loss, while ERROR_SKIP
    // below gives the loss alone.
    gate->SetStatus(ProcessResult::ESCAPE_FAIL);
    AssetMsg broken;
    broken.name = "IMG_2";
    gate->SetStatus(&broken);
    gate->SetStatus(ProcessResult::ERROR_SKIP);
    EXPECT_EQ(Events(), (std::vector<std::pair<AssetEventKind, std::string>>{{AssetEventKind::DISPATCHED, "IMG_1"},
                                                                             {AssetEventKind::ESCAPE_FAILED, "IMG_1"},
                                                                             {AssetEventKind::LOST, "IMG_1"},
                                                                             {AssetEventKind::DISPATCHED, "IMG_2"},
                                                                             {AssetEventKind::LOST, "IMG_2"}}));
    // The two lost photos do not count as save failures; the count moves only with the library's
    // own line about a failed save.
    EXPECT_EQ(observer.SaveFailures(), 0);
    Line("OnAssetReport[74]: save prelo returnBuffer failed");
    EXPECT_EQ(observer.SaveFailures(), 1);
}

}  // namespace
}  // namespace KelvoraSim
