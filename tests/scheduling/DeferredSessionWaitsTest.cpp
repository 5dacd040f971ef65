#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "SessionRig.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using namespace kelvora_test;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

namespace {

// Keeps the PRELO_STATE values set, in order; the values live with the listener, so a late
// notification after the recorder is gone is safe.
struct PreloRecorder {
    struct Sink {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<PreloState> states;  // guarded by mutex
    };

    explicit PreloRecorder(const std::shared_ptr<HostStatusMgr>& status)
    {
        listener = std::make_shared<StatusListener>();
        // Copies the shared sink rather than capturing the recorder, so the callback does not
        // touch the recorder itself. The manager is held as a plain pointer, because a shared one
        // inside a listener registered with it could keep the manager alive.
        listener->onStatusChange = [sink = sink, mgr = status.get()](StatusKey) {
            PreloState state;
            // The callback receives just the key, so the value is fetched here, before the sink is
            // locked; the manager is thus not called with the mutex held.
            mgr->GetStatus(state);
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->states.push_back(state);
            sink->changed.notify_all();
        };
        status->RegisterListener(StatusKey::PRELO_STATE, listener);
    }
    bool WaitForIdle()
    {
        std::unique_lock<std::mutex> lock(sink->mutex);
        // Any recorded state ends the wait, not just IDLE, so the caller still has to check
        // States(). The predicate also covers a state that arrived before this call; after 30
        // seconds without one the result is false.
        return sink->changed.wait_for(lock, std::chrono::seconds(30), [this] { return !sink->states.empty(); });
    }
    std::vector<PreloState> States()
    {
        std::lock_guard<std::mutex> lock(sink->mutex);
        return sink->states;
    }

    // Initialised here so that it exists before the constructor body copies it into the callback.
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::shared_ptr<StatusListener> listener;
};

}  // namespace

// Assemble() is the mark of a time-out, as the next test shows, so a wait ended by the
// notification must neither call it nor log the time-out.
TEST(DeferredSessionWaits, PreloIdleWaitEndedByNotify)
{
    SessionRig rig;
    EXPECT_CALL(*rig.assets, Assemble()).Times(0);
    LogCapture::Get().Clear();
    rig.session->WaitForPreloIdle();
    rig.session->NotifyPreloIdle();
    ASSERT_TRUE(LogCapture::Get().WaitFor("countdownlatch for prelo idle"));
    EXPECT_FALSE(LogCapture::Get().Contains("Prelo idle timeout"));
}

TEST(DeferredSessionWaits, PreloIdleWaitTimesOutAsIfTheCaptureSideWereIdle)
{
    Delays delays;
    delays.preloIdle = 1;
    SessionRig rig(delays);
    PreloRecorder prelo(rig.status);
    EXPECT_CALL(*rig.assets, Assemble()).Times(1);
    LogCapture::Get().Clear();
    rig.session->WaitForPreloIdle();
    ASSERT_TRUE(prelo.WaitForIdle());
    EXPECT_EQ(prelo.States(), std::vector<PreloState>{PreloState::IDLE});
    // Checked without waiting, which relies on the time-out being logged before IDLE is published.
    // The mode line below may come later, hence WaitFor there.
    EXPECT_EQ(LogCapture::Get().Count("Prelo idle timeout"), 1u);
    EXPECT_TRUE(LogCapture::Get().WaitFor("mode:3;timestamp:"));
}

TEST(DeferredSessionWaits, VaskCommWaitEndedByNotifyEscapesNothing)
{
    SessionRig rig;
    EXPECT_CALL(*rig.assets, DeleteDBAsset()).Times(0);
    LogCapture::Get().Clear();
    rig.generatorCB->waitForVaskComm();
    rig.generatorCB->notifyVaskComm();
    ASSERT_TRUE(LogCapture::Get().WaitFor("countdownlatch for vask comm done"));
    EXPECT_FALSE(LogCapture::Get().Contains("vask comm timeout"));
}

namespace {

// The counted asset IMG_1, whose every connection to the service fails.
struct CommFailingAsset {
    explicit CommFailingAsset(SessionRig& rig) : rig(rig)
    {
        rig.AddTasks(1);
        asset.name = "IMG_1";
        asset.quality = AssetQuality::HIGH;
        rig.Track(asset);
        ON_CALL(*rig.generator, ProcessAsset("IMG_1", _)).WillByDefault([&rig](const std::string&, AssetPriority) {
            rig.Report(ProcessResult::VASK_COMM_FAIL);
        });
    }
    // One process step of it, which counts a failed try `counted` times and requeues it.
    void ProcessOnce(int counted)
    {
        EXPECT_CALL(*rig.assets, UpdateDBRollbackCount("IMG_1")).Times(counted);
        EXPECT_CALL(*rig.assets, Requeue(&asset)).Times(1);
        rig.status->SetStatus(&asset);
        rig.status->SetStatus(ProcessFlow::VASK_FULL_PROCESS);
        rig.session->Process();
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    }

    SessionRig& rig;
    AssetMsg asset;
};

}  // namespace

// One wait at a time, and after a time-out (and its escape) the next wait of the same outage
// starts afresh: the service coming back ends it, and a failed connection counts again.
TEST(DeferredSessionWaits, AfterATimedOutVaskCommWaitTheNextOneStartsAfresh)
{
    Delays delays;
    delays.vaskComm = 1;
    SessionRig rig(delays);
    CommFailingAsset failing(rig);
    LogCapture::Get().Clear();
    rig.generatorCB->waitForVaskComm();
    rig.generatorCB->waitForVaskComm();  // the same outage: one wait
    ASSERT_TRUE(LogCapture::Get().WaitFor("quick escape for deferred asset due to connect vask failed"));
    EXPECT_EQ(LogCapture::Get().Count("lock and wait for vask comm done"), 1u);
    rig.generatorCB->waitForVaskComm();
    rig.generatorCB->notifyVaskComm();
    failing.ProcessOnce(1);
}

// A connection that fails while the wait for the service runs is no failed try of the asset:
// counting it would escape each asset within the wait, and its time-out would find none left to
// escape and the capture side still held. Once the service was reached, a failure counts again.
TEST(DeferredSessionWaits, CommFailWhileTheServiceIsAwaitedIsNotCounted)
{
    SessionRig rig;
    CommFailingAsset failing(rig);
    rig.generatorCB->waitForVaskComm();
    failing.ProcessOnce(0);
    rig.generatorCB->notifyVaskComm();
    failing.ProcessOnce(1);
}

// The waits ran out their time-outs on pool workers after the session was gone, and held up the
// pool's shutdown at process exit for as long: destroying the session ends them.
TEST(DeferredSessionWaits, DestroyedWithBothWaitsPendingEndsThemAtOnce)
{
    Delays delays;
    delays.preloIdle = 600;
    delays.vaskComm = 600;
    auto rig = std::make_unique<SessionRig>(delays);
    auto assets = rig->assets;
    EXPECT_CALL(*assets, Assemble()).Times(0);
    EXPECT_CALL(*assets, DeleteDBAsset()).Times(0);
    LogCapture::Get().Clear();
    rig->session->WaitForPreloIdle();
    rig->session->WaitForVaskComm();
    ASSERT_TRUE(LogCapture::Get().WaitFor("lock and wait for prelo idle"));
    ASSERT_TRUE(LogCapture::Get().WaitFor("lock and wait for vask comm done"));
    rig->session.reset();
    ASSERT_TRUE(LogCapture::Get().WaitFor("countdownlatch for prelo idle"));
    ASSERT_TRUE(LogCapture::Get().WaitFor("countdownlatch for vask comm done"));
    EXPECT_FALSE(LogCapture::Get().Contains("Prelo idle timeout"));
    EXPECT_FALSE(LogCapture::Get().Contains("vask comm timeout"));
    rig.reset();
}

// The decisions rank as abort, then wait, then notify, and the first that says yes is the one
// acted on. In the second row wait and notify are both true, yet just the wait starts. The
// behaviour itself is recorded in each case, even when the abort wins.
TEST(DeferredSessionAware, BehaviourDecisions)
{
    struct Case {
        const char* what;
        bool abort, wait, notify;
        int aborts;
        bool waitStarted, notified;
    };
    const Case cases[] = {
        {"abort wins", true, true, true, 1, false, false},
        {"wait for the capture side", false, true, true, 0, true, false},
        {"end the wait", false, false, true, 0, false, true},
        {"nothing", false, false, false, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        rig.decision->decideAbort = [&](UserBehaviorState s) {
            EXPECT_EQ(s, UserBehaviorState::CAMERA_OPEN);
            return c.abort;
        };
        rig.decision->decideWaitForPreloIdle = [&](UserBehaviorState) { return c.wait; };
        rig.decision->decideNotifyPreloIdle = [&](UserBehaviorState) { return c.notify; };
        EXPECT_CALL(*rig.generator, AbortProcess(true)).Times(c.aborts);
        LogCapture::Get().Clear();
        rig.session->AwareStatus(UserBehaviorState::CAMERA_OPEN);
        UserBehaviorMsg behaviour;
        rig.status->GetStatus(behaviour);
        EXPECT_EQ(behaviour.camera, UserBehaviorState::CAMERA_OPEN);
        EXPECT_EQ(LogCapture::Get().Count("[Deferred] start to wait for Prelo idle"), c.waitStarted ? 1u : 0u);
        EXPECT_EQ(LogCapture::Get().Count("interrupt PreloIdle timing"), c.notified ? 1u : 0u);
        // Ends the wait within its own case, so that it cannot log into the next one, whose counts
        // must be exact.
        if (c.waitStarted) {
            rig.session->NotifyPreloIdle();
            ASSERT_TRUE(LogCapture::Get().WaitFor("countdownlatch for prelo idle"));
        }
        ::testing::Mock::VerifyAndClearExpectations(rig.generator.get());
    }
}

// The post-processing service holds the request and never answers, and the generator has nothing to
// report for the abort (it took the request for ended): opening the camera, or deleting the photo in
// process, still ends the session's wait at once with VASK_ABORT instead of its time-out, which
// would have lowered the photo's quality. The service's late answer is not taken for the aborted one.
TEST(DeferredSessionAware, AnAbortEndsAProcessWaitThatNoAnswerEnds)
{
    struct Case {
        const char* what;
        bool deletion;
    };
    for (const Case& c : {Case{"camera opened", false}, Case{"photo deleted", true}}) {
        SCOPED_TRACE(c.what);
        Delays delays;
        delays.process = 3600;  // a time-out the test would notice
        SessionRig rig(delays);
        rig.AddTasks(1);
        AssetMsg asset;
        asset.name = "IMG_1";
        asset.quality = AssetQuality::HIGH;
        rig.Track(asset);
        rig.decision->decideAbort = [](UserBehaviorState) { return true; };
        // The deletion marks the record in process, as the store does.
        ON_CALL(*rig.assets, CancalProcess("IMG_1")).WillByDefault([&](const std::string&) {
            asset.isCancel = true;
            return CancelProcessResult::PROCESSING;
        });
        std::promise<void> sent;
        ON_CALL(*rig.generator, ProcessAsset("IMG_1", _)).WillByDefault([&](const std::string&, AssetPriority) {
            sent.set_value();  // held: no answer follows
        });
        EXPECT_CALL(*rig.generator, AbortProcess(true)).Times(1);
        EXPECT_CALL(*rig.assets, Requeue(&asset)).Times(1);
        StatusRecorder recorder(rig.status);
        LogCapture::Get().Clear();
        rig.status->SetStatus(&asset);
        rig.status->SetStatus(ProcessFlow::VASK_FULL_PROCESS);

        auto process = std::async(std::launch::async, [&] { rig.session->Process(); });
        ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        if (c.deletion) {
            EXPECT_EQ(rig.session->CancelAssetProcess({"IMG_1"}), std::vector<int32_t>{1});
        } else {
            rig.session->AwareStatus(UserBehaviorState::CAMERA_OPEN);
        }
        const bool ended = process.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended) {
            rig.Report(ProcessResult::VASK_SUCCESS);  // lets the wait go, so that the test can end
        }
        process.get();
        ASSERT_TRUE(ended) << "the abort did not end the wait";
        EXPECT_TRUE(LogCapture::Get().Contains("[Process] ProcessResult::VASK_ABORT"));
        EXPECT_EQ(asset.quality, AssetQuality::HIGH);
        const auto entries = recorder.Entries();
        EXPECT_EQ(std::count(entries.begin(), entries.end(), ToString(KelvoraState::ABORT)), c.deletion ? 0 : 1);
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
        ::testing::Mock::VerifyAndClearExpectations(rig.generator.get());
    }
}

// An empty collection still activates a stopped session but leaves nothing to raise: STOP with no
// names gives one activation and no AdjustPriority call, while STOP with "a" and "b" gives one
// call carrying both names.
TEST(DeferredSessionAware, AlbumOpenedActivatesOnlyAStoppedSession)
{
    struct Case {
        KelvoraState state;
        std::vector<std::string> names;
        bool activated;
        int adjusted;
    };
    const Case cases[] = {
        {KelvoraState::BUSY, {"a"}, false, 0},
        {KelvoraState::STOP, {}, true, 0},
        {KelvoraState::STOP, {"a", "b"}, true, 1},
    };
    for (const auto& c : cases) {
        SessionRig rig;
        rig.status->SetStatus(c.state);
        rig.status->SetStatus(PreloState::IDLE);
        ON_CALL(*rig.assets, GetAssetCollection()).WillByDefault(Return(c.names));
        // Once this expectation exists, a call with other arguments fails too, even on a NiceMock,
        // so a count of 0 rules out every AdjustPriority call.
        EXPECT_CALL(*rig.assets, AdjustPriority(c.names, AssetQuality::HIGH, true)).Times(c.adjusted);
        LogCapture::Get().Clear();
        rig.session->AwareStatus(UserBehaviorState::WECHAT_ALBUM_OPEN);
        EXPECT_EQ(LogCapture::Get().Count("need to activte dispatch due to wechat album has been opend"),
                  c.activated ? 1u : 0u);
        UserBehaviorMsg behaviour;
        rig.status->GetStatus(behaviour);
        EXPECT_EQ(behaviour.wechat, UserBehaviorState::INVALID);  // not recorded
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    }
}

// The round that an abort unwinds is on its way to STOP (ABORT, then BUSY for the pass that stops):
// an album opened meanwhile is handled as in STOP; its request to go on is taken after the stop.
// Once the stop is published, a later BUSY pass is a running round again.
TEST(DeferredSessionAware, AlbumOpenedWhileAnAbortUnwindsIsNotLost)
{
    SessionRig rig;
    rig.status->SetStatus(PreloState::IDLE);
    rig.AddTasks(1);
    AssetMsg asset;
    asset.name = "IMG_1";
    AssetMsg* inProcess = &asset;
    ON_CALL(*rig.assets, GetAssetCollection()).WillByDefault(Return(std::vector<std::string>{"IMG_1"}));
    int operate = 0;
    rig.decision->decideOperate = [&] { operate++; };
    // The aborted asset is in its queue again by the time ABORT is seen.
    bool requeued = false;
    ON_CALL(*rig.assets, Requeue(&asset)).WillByDefault([&](AssetMsg*) { requeued = true; });
    auto watch = std::make_shared<StatusListener>();
    bool requeuedAtAbort = false;
    // Overwritten at each state change, so the check after PostProcess sees the order as it stood
    // at the latest one. It needs Requeue to come before the state is published.
    watch->onStatusChange = [&](StatusKey) { requeuedAtAbort = requeued; };
    rig.status->RegisterListener(StatusKey::KELVORA_STATE, watch);
    rig.session->PostProcess(inProcess, ProcessResult::VASK_ABORT);
    EXPECT_TRUE(requeuedAtAbort);

    struct Step {
        const char* what;
        std::function<void()> before;
        bool activated;
    };
    // The steps share one rig and build on each other, so their order matters. BUSY appears twice
    // with opposite results: before Stop() it belongs to the unwinding abort, after it to a new
    // round.
    const Step steps[] = {
        {"aborted", [] {}, true},
        {"the pass that stops", [&] { rig.status->SetStatus(KelvoraState::BUSY); }, true},
        {"stopped", [&] { rig.session->Stop(); }, true},
        {"a later pass", [&] { rig.status->SetStatus(KelvoraState::BUSY); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        // The counter runs on across the steps, so each is judged by its own increase.
        const int operateBefore = operate;
        EXPECT_CALL(*rig.assets, AdjustPriority(std::vector<std::string>{"IMG_1"}, AssetQuality::HIGH, true))
            .Times(step.activated ? 1 : 0);
        rig.session->AwareStatus(UserBehaviorState::WECHAT_ALBUM_OPEN);
        EXPECT_EQ(operate - operateBefore, step.activated ? 1 : 0);
        ::testing::Mock::VerifyAndClearExpectations(rig.assets.get());
    }
}

// A repeated equal level is logged again, unlike a battery reading that stays within its level.
TEST(DeferredSessionAware, ThermalIsRecordedEveryTime)
{
    SessionRig rig;
    rig.session->AwareStatus(ThermalLevel::LEVEL_3);
    rig.session->AwareStatus(ThermalLevel::LEVEL_3);
    ThermalLevel level;
    rig.status->GetStatus(level);
    EXPECT_EQ(level, ThermalLevel::LEVEL_3);
    EXPECT_EQ(LogCapture::Get().Count(std::string("[Aware]: ") + ToString(ThermalLevel::LEVEL_3)), 2u);
}

TEST(DeferredSessionAware, BatteryRangesExclusiveBelowInclusiveAbove)
{
    Json config;
    auto range = [](int lower, int upper) {
        Json r;
        r.append(Json(lower));
        r.append(Json(upper));
        return r;
    };
    config["battery_range"]["level_1"] = range(50, 100);
    config["battery_range"]["level_2"] = range(20, 50);
    config["battery_range"]["level_3"] = range(-1, 20);
    // A range holds lower < percent <= upper: 50 falls in (20, 50] and gives LEVEL_2, while 51
    // gives LEVEL_1. The lower bound of -1 lets 0 count as LEVEL_3 but leaves -1 itself outside,
    // as 101 is at the top.
    const std::pair<int, BatteryLevel> cases[] = {
        {50, BatteryLevel::LEVEL_2}, {51, BatteryLevel::LEVEL_1}, {100, BatteryLevel::LEVEL_1},
        {0, BatteryLevel::LEVEL_3},  {20, BatteryLevel::LEVEL_3}, {101, BatteryLevel::INVALID},
        {-1, BatteryLevel::INVALID},
    };
    for (const auto& [percent, expected] : cases) {
        SCOPED_TRACE(percent);
        // A new manager for each reading, so that a level left by an earlier case cannot pass for
        // the result of this one.
        auto status = std::make_shared<HostStatusMgr>();
        auto session = std::make_shared<DeferredSession>(status, nullptr, nullptr, nullptr, config);
        session->AwareBattery(percent);
        BatteryLevel level;
        status->GetStatus(level);
        EXPECT_EQ(level, expected);
    }

    auto status = std::make_shared<HostStatusMgr>();
    auto session = std::make_shared<DeferredSession>(status, nullptr, nullptr, nullptr, config);
    int sets = 0;
    auto listener = std::make_shared<StatusListener>();
    listener->onStatusChange = [&](StatusKey) { sets++; };
    status->RegisterListener(StatusKey::BATTERY_LEVEL, listener);
    LogCapture::Get().Clear();
    // Both 80 and 90 lie in (50, 100], so the second reading changes no level and must not reach
    // the listener.
    session->AwareBattery(80);
    session->AwareBattery(90);
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(LogCapture::Get().Count("[Aware]: current batteryLevel[level_1], last batteryLevel[unknown]"), 1u);
}

TEST(DeferredSessionAware, ProcessingTimeoutCarriesTheConditionBits)
{
    Delays delays;
    delays.process = 20;
    // The low 16 bits carry the configured delay and two higher bits the conditions: 65536 + 20 =
    // 65556 when hot, 131072 + 20 = 131092 on low battery, and both bits plus 20 = 196628.
    const std::tuple<bool, bool, uint32_t> cases[] = {
        {false, false, 20u}, {true, false, 65556u}, {false, true, 131092u}, {true, true, 196628u}};
    for (const auto& [hot, low, expected] : cases) {
        SessionRig rig(delays);
        std::vector<std::string> asked;
        // Both questions are asked once and in this order, even when the first is answered yes.
        // The copy hot = hot is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        rig.decision->decideIsHighTemp = [&, hot = hot] {
            asked.push_back("temp");
            return hot;
        };
        rig.decision->decideIsLowBattery = [&, low = low] {
            asked.push_back("battery");
            return low;
        };
        EXPECT_EQ(rig.session->GetAssetProcessingTimeout(), expected);
        EXPECT_EQ(asked, (std::vector<std::string>{"temp", "battery"}));
    }
}
