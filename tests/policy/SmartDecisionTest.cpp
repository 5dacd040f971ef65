#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PolicyFixture.h"
#include "policy/SmartDecision.h"

using namespace KelvoraNative;
using namespace policy_test;
using kelvora_test::LogCapture;

namespace {

// The smart decision wired as the facade wires it, with the real status manager and a recording
// stand-in for the session's operations.
class SmartDecisionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::Get().Clear();
        decision = std::make_shared<SmartDecision>(mgr, ParseJson(kStrategy));
        decision->RegisterDeferredCB(ops.SessionRecord());
        for (StatusKey key : {StatusKey::USER_BEHAVIOR_MSG, StatusKey::KELVORA_EVENT, StatusKey::QUEUE_MSG,
                              StatusKey::PRELO_STATE, StatusKey::THERMAL_LEVEL, StatusKey::BATTERY_LEVEL}) {
            mgr->RegisterListener(key, listener);
        }
        decision->OnStatusChange(listener);
        decision->SetCallBack(cb);
    }

    void TearDown() override
    {
        // Every requested operation has run before the recorder goes away.
        ASSERT_TRUE(ops.WaitCount(expectedOps));
    }

    // Moves the machine along by stored events, as the session's operations publish them.
    void Publish(std::initializer_list<KelvoraEvent> events)
    {
        mgr->SetStatus(KelvoraState::BUSY);
        for (KelvoraEvent event : events) {
            mgr->SetStatus(event);
        }
    }

    // A round aborted with the camera open: `duringAbort` happens in ABORT, the pass stops without
    // reading it, and the stop must go on dispatching.
    void ExpectDispatchAfterTheAbortedRoundStops(const std::function<void()>& duringAbort)
    {
        mgr->SetStatus(UserBehaviorState::CAMERA_OPEN);
        Publish({KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH});
        ASSERT_TRUE(ops.WaitCount(2));
        mgr->SetStatus(KelvoraState::ABORT);
        duringAbort();
        SetQueue(*mgr, 1, 0);
        EXPECT_EQ(std::get<1>(cb->decideDispatch()), KelvoraEvent::READY2STOP);
        mgr->SetStatus(KelvoraEvent::READY2STOP);
        ASSERT_TRUE(ops.WaitCount(3));
        mgr->SetStatus(KelvoraState::STOP);
        cb->decideNotify();
        expectedOps = 4;
        ASSERT_TRUE(ops.WaitCount(expectedOps));
        EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"init", "dispatch", "stop", "dispatch"}));
    }

    // Each DecideNotify in INIT or STOP writes the strategy key it checks, at info level.
    static size_t BehaviorDecisions()
    {
        size_t count = 0;
        for (const auto& line : LogCapture::Get().Lines()) {
            count +=
                line.priority == ANDROID_LOG_INFO && line.text.find("[Strategy][UserBehavior] ") != std::string::npos;
        }
        return count;
    }

    std::shared_ptr<HostStatusMgr> mgr = std::make_shared<HostStatusMgr>();
    std::shared_ptr<StatusListener> listener = std::make_shared<StatusListener>();
    std::shared_ptr<SmartDecisionCB> cb = std::make_shared<SmartDecisionCB>();
    OpRecorder ops;
    size_t expectedOps = 0;
    std::shared_ptr<SmartDecision> decision;
};

TEST_F(SmartDecisionTest, WiringFillsEveryRecordMemberAndRefusesEmptyRecords)
{
    EXPECT_TRUE(decision->IsValid());
    EXPECT_TRUE(cb->decideDispatch && cb->decideProcess && cb->validate && cb->decideOperate && cb->decideAbort &&
                cb->decideWaitForPreloIdle && cb->decideNotifyPreloIdle && cb->decideIsHighTemp &&
                cb->decideIsLowBattery && cb->decideNotify);
    EXPECT_TRUE(listener->onStatusChange != nullptr);
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] SmartDecisionCB bind"));
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] register DeferredScheduleCB success"));

    decision->SetCallBack(nullptr);
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] Set SmartDecisionCB failed"));
    decision->RegisterDeferredCB(nullptr);
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] register DeferredScheduleCB failed"));

    // The earlier session record stays registered.
    mgr->SetStatus(PreloState::IDLE);
    EXPECT_EQ(ops.Releases(), std::vector<std::string>{"notifyPreloIdle"});

    // A record outliving the smart decision answers without reaching it.
    decision.reset();
    EXPECT_EQ(std::get<1>(cb->decideDispatch()), KelvoraEvent::NONE);
    EXPECT_FALSE(cb->validate("common", false));
    cb->decideNotify();
    listener->onStatusChange(StatusKey::KELVORA_EVENT);
}

TEST_F(SmartDecisionTest, NotifyDecidesByKeyAndSessionState)
{
    struct Case {
        StatusKey key;
        KelvoraState state;
        bool decides;
    };
    const Case cases[] = {
        {StatusKey::USER_BEHAVIOR_MSG, KelvoraState::INIT, true},
        {StatusKey::USER_BEHAVIOR_MSG, KelvoraState::STOP, true},
        {StatusKey::USER_BEHAVIOR_MSG, KelvoraState::BUSY, false},
        {StatusKey::THERMAL_LEVEL, KelvoraState::STOP, true},
        {StatusKey::THERMAL_LEVEL, KelvoraState::BUSY, false},
        {StatusKey::BATTERY_LEVEL, KelvoraState::INIT, true},
        {StatusKey::BATTERY_LEVEL, KelvoraState::RELEASE, false},
        {StatusKey::KELVORA_EVENT, KelvoraState::STOP, true},
        {StatusKey::PRELO_STATE, KelvoraState::STOP, true},
        {StatusKey::PRELO_STATE, KelvoraState::INIT, true},
        {StatusKey::PRELO_STATE, KelvoraState::BUSY, false},
        {StatusKey::QUEUE_MSG, KelvoraState::STOP, false},
    };
    for (const Case& c : cases) {
        mgr->SetStatus(c.state);
        size_t before = BehaviorDecisions();
        decision->NotifyToDecision(c.key);
        EXPECT_EQ(BehaviorDecisions() - before, c.decides ? 1u : 0u) << ToString(c.key) << " " << ToString(c.state);
    }

    mgr->SetStatus(KelvoraState::BUSY);
    decision->NotifyToDecision(StatusKey::ASSET_MSG);
    EXPECT_TRUE(LogCapture::Get().Contains("[Notify] notify to decsion failed KelvoraState[BUSY]; assetMsg"));
}

TEST_F(SmartDecisionTest, QueueChangeInIdleStartsARun)
{
    mgr->SetStatus(QueueState::ADD_QUEUE_TASK);
    ASSERT_TRUE(ops.WaitCount(1));
    EXPECT_EQ(ops.Ops(), std::vector<std::string>{"init"});
    expectedOps = 1;
}

TEST_F(SmartDecisionTest, CaptureStateReleasesTheSessionWaits)
{
    mgr->SetStatus(KelvoraState::BUSY);
    mgr->SetStatus(PreloState::IDLE);
    mgr->SetStatus(PreloState::BUSY);
    mgr->SetStatus(PreloState::SERVICE_DEAD);
    decision->NotifyCountDownLatch();
    EXPECT_EQ(ops.Releases(), (std::vector<std::string>{"notifyPreloIdle", "notifyVaskComm", "notifyVaskComm"}));
}

// Two registrations stored before the first of their notifications is decided: both decisions
// see two waiting assets, and the run must start all the same.
TEST_F(SmartDecisionTest, RunStartsWhenRegistrationsAreCountedTogether)
{
    auto nested = std::make_shared<StatusListener>();
    std::atomic<bool> once{false};
    nested->onStatusChange = [&](StatusKey) {
        if (!once.exchange(true)) {
            mgr->SetStatus(QueueState::ADD_QUEUE_TASK);
        }
    };
    // A fresh manager whose first listener adds the second registration before the smart
    // decision hears of the first.
    mgr = std::make_shared<HostStatusMgr>();
    mgr->RegisterListener(StatusKey::QUEUE_MSG, nested);
    decision = std::make_shared<SmartDecision>(mgr, ParseJson(kStrategy));
    decision->RegisterDeferredCB(ops.SessionRecord());
    listener = std::make_shared<StatusListener>();
    mgr->RegisterListener(StatusKey::QUEUE_MSG, listener);
    decision->OnStatusChange(listener);

    mgr->SetStatus(QueueState::ADD_QUEUE_TASK);
    EXPECT_EQ(LogCapture::Get().Count("transit to targetState [init] by event [init_resources]"), 1u);
    ASSERT_TRUE(ops.WaitCount(1));
    EXPECT_EQ(ops.Ops(), std::vector<std::string>{"init"});
    expectedOps = 1;
}

// A behaviour change while Stop is still releasing (the session still BUSY) is decided once Stop
// has published STOP; without a change set aside, nothing is decided again.
TEST_F(SmartDecisionTest, BehaviourChangeDuringStopIsDecidedAfterStop)
{
    mgr->SetStatus(UserBehaviorState::CAMERA_OPEN);
    Publish({KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH, KelvoraEvent::READY2STOP});
    ASSERT_TRUE(ops.WaitCount(3));

    SetAcceptedBehavior(*mgr);  // the user leaves the camera while Stop runs
    mgr->SetStatus(KelvoraState::STOP);
    cb->decideNotify();
    expectedOps = 4;
    ASSERT_TRUE(ops.WaitCount(expectedOps));
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"init", "dispatch", "stop", "dispatch"}));
}

// After an abort the dispatch pass stops at once without reading anything: a behaviour change (the
// user left the camera) and a request to go on (the user opened photos in the gallery or the WeChat
// album), neither decided in ABORT, must still be taken after the stop.
TEST_F(SmartDecisionTest, BehaviourChangeDuringAnAbortIsDecidedAfterTheStop)
{
    ExpectDispatchAfterTheAbortedRoundStops([this] { SetAcceptedBehavior(*mgr); });
}

TEST_F(SmartDecisionTest, RequestToGoOnDuringAnAbortIsTakenAfterTheStop)
{
    ExpectDispatchAfterTheAbortedRoundStops([this] { cb->decideOperate(); });
}

// Neither a change nor a request to go on made before the dispatch decision that stops the round is
// taken again by the stop: that decision has read them.
TEST_F(SmartDecisionTest, StopWithoutChangesDecidesNothingAgain)
{
    SetAcceptedBehavior(*mgr);
    mgr->SetStatus(ThermalLevel::LEVEL_3);
    Publish({KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH});
    ASSERT_TRUE(ops.WaitCount(2));
    SetQueue(*mgr, 1, 0);
    cb->decideOperate();  // in BUSY: nothing at once
    // The dispatch pass reads every value and is refused by the temperature, then stops.
    EXPECT_EQ(std::get<1>(cb->decideDispatch()), KelvoraEvent::READY2STOP);
    mgr->SetStatus(KelvoraEvent::READY2STOP);
    ASSERT_TRUE(ops.WaitCount(3));
    mgr->SetStatus(KelvoraState::STOP);
    size_t before = BehaviorDecisions();
    cb->decideNotify();
    EXPECT_EQ(BehaviorDecisions(), before);
    EXPECT_EQ(LogCapture::Get().Count("[Strategy][Operate]"), 1u);
    expectedOps = 3;
}

// A registration while Finish runs (the session not yet IDLE) starts the next run once Finish has
// published IDLE.
TEST_F(SmartDecisionTest, RegistrationDuringFinishStartsTheNextRun)
{
    Publish({KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH, KelvoraEvent::READY2RELEASE,
             KelvoraEvent::RESUME_DISPATCH});
    mgr->SetStatus(KelvoraState::RELEASE);
    EXPECT_EQ(std::get<1>(cb->decideDispatch()), KelvoraEvent::FINISH_DISPATCH);
    mgr->SetStatus(KelvoraEvent::FINISH_DISPATCH);
    ASSERT_TRUE(ops.WaitCount(5));

    mgr->SetStatus(QueueState::ADD_QUEUE_TASK);  // the capture side registers an asset
    mgr->SetStatus(KelvoraState::IDLE);
    cb->decideNotify();
    expectedOps = 6;
    ASSERT_TRUE(ops.WaitCount(expectedOps));
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"init", "dispatch", "release", "dispatch", "finish", "init"}));
}

// After STOP -> DISPATCH by ACTIVATE_DISPATCH (never stored), a capture-state change must not
// replay the stored READY2STOP behind the pass that is taking an asset.
TEST_F(SmartDecisionTest, CaptureStateChangeDoesNotReplayAStaleEvent)
{
    SetAcceptedBehavior(*mgr);
    Publish({KelvoraEvent::INIT_RESOURCES, KelvoraEvent::START_DISPATCH, KelvoraEvent::READY2STOP});
    ASSERT_TRUE(ops.WaitCount(3));
    mgr->SetStatus(KelvoraState::STOP);
    mgr->SetStatus(UserBehaviorState::LIGHT_OFF);  // decided in STOP: ACTIVATE_DISPATCH
    ASSERT_TRUE(ops.WaitCount(4));

    mgr->SetStatus(KelvoraState::BUSY);  // the resumed Dispatch runs
    mgr->SetStatus(PreloState::IDLE);
    // The pass goes on to Process; a replayed READY2STOP would have moved the machine to STOP,
    // where READY2PROCESS is ignored.
    mgr->SetStatus(KelvoraEvent::READY2PROCESS);
    expectedOps = 5;
    ASSERT_TRUE(ops.WaitCount(expectedOps));
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"init", "dispatch", "stop", "dispatch", "process"}));
    EXPECT_EQ(ops.Releases(), (std::vector<std::string>{"notifyPreloIdle", "notifyPreloIdle"}));
}

}  // namespace
