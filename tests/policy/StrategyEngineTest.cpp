#include <gtest/gtest.h>

#include <drx/DRXRecorder.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PolicyFixture.h"
#include "policy/StrategyEngine.h"

using namespace KelvoraNative;
using namespace policy_test;
using kelvora_test::LogCapture;

namespace {

using Engine = StrategyEngine;

// Engines live in the test bodies, so they are destroyed before the fixture's members. The
// listener's captured `this` and the recorder therefore outlive the engine that uses them.
class StrategyEngineTest : public ::testing::Test {
protected:
    // The log capture is shared between tests; a line left by an earlier one could satisfy
    // Contains or spoil a Count.
    void SetUp() override { LogCapture::Get().Clear(); }

    // Hands the engine the manager that `mgr` holds at the moment of the call, so a test that
    // replaces `mgr` must do so first.
    std::unique_ptr<Engine> Make(const std::string& strategy = kStrategy)
    {
        auto engineListener = std::make_shared<StrategyEngineListener>();
        // Looks into selectedTypes at the time of each call, so a test can change the selection
        // after the engine exists.
        engineListener->isUserSelected = [this](const std::string& type) { return selectedTypes.count(type) > 0; };
        return std::make_unique<Engine>(mgr, engineListener, ops.MachineListener(), ParseJson(strategy));
    }

    std::shared_ptr<HostStatusMgr> mgr = std::make_shared<HostStatusMgr>();
    OpRecorder ops;
    // Types reported as having a user-selected asset still waiting. Empty unless a test fills it,
    // so by default the engine is told that nothing is selected.
    std::set<std::string> selectedTypes;
};

// A key with a missing part (an item in state INVALID or an unknown item name) matches nothing,
// not even a file-built key that an empty word list cut short to the items after it: neither the
// defer strategy (through Validate) nor the abort scene (through DecideAbort) accepts it.
TEST_F(StrategyEngineTest, KeyWithAMissingItemPartMatchesNoStrategy)
{
    // Two JSON fragments that are spliced into the configuration, and the item expected to be
    // reported as missing.
    struct Case {
        const char* items;
        const char* strategy;
        const char* missing;  // the item without a part in the current key; empty for none
    };
    // In the first two rows the empty word list leaves a file-built key of just the camera part,
    // which a careless comparison could match. The third row is the control: the same camera
    // strategy without the extra item must be accepted, which shows that nothing else in the
    // configuration refuses.
    const Case cases[] = {
        // "photos" has had no report yet, so it is INVALID.
        {R"(["photos", "camera"])", R"({"photos": [], "camera": "close"})", "photos"},
        {R"(["sound", "camera"])", R"({"sound": [], "camera": "close"})", "sound"},
        {R"(["camera"])", R"({"camera": "close"})", ""},
    };
    for (const Case& c : cases) {
        // Needed for the control row: its `missing` is empty, so the last check searches for " not
        // in UserBehaviorItem" alone, and a line from an earlier row would make it fail.
        LogCapture::Get().Clear();
        mgr = std::make_shared<HostStatusMgr>();
        // The same strategy fragment serves as the defer strategy and as the strategy of the
        // light_on abort scene, so one row tests both lookups.
        std::string config = std::string(R"({"default": "common", "common": {"userBehavior_item": )") + c.items +
                             R"(, "userBehavior": {"defer": {"s": )" + c.strategy +
                             R"(}}, "thermal": {"defer": {"level_0": true}}, "battery": {"defer": {"level_1": true}},
                             "abort": {"light_on": )" +
                             c.strategy + R"(}, "rollback": 1}})";
        auto engine = Make(config);
        ASSERT_TRUE(engine->IsValid()) << c.items;
        mgr->SetStatus(UserBehaviorState::CAMERA_CLOSE);
        mgr->SetStatus(UserBehaviorState::CAMERA_HAL_CLOSE);
        mgr->SetStatus(PreloState::IDLE);
        // These are the very levels the configuration allows, level_0 and level_1, which leaves
        // the behaviour key as the deciding part of Validate.
        mgr->SetStatus(ThermalLevel::LEVEL_0);
        mgr->SetStatus(BatteryLevel::LEVEL_1);
        const bool complete = std::string(c.missing).empty();
        EXPECT_EQ(engine->Validate("common", false), complete) << c.items;

        // An abort is considered only for a BUSY session with an asset in PROCESS, so both are set
        // up here to let the behaviour key decide again.
        mgr->SetStatus(KelvoraState::BUSY);
        AssetMsg asset;
        asset.type = AssetType::COMMON;
        asset.stage = AssetStage::PROCESS;
        mgr->SetStatus(&asset);
        EXPECT_EQ(engine->DecideAbort(UserBehaviorState::LIGHT_ON), complete) << c.items;
        // The manager was given the address of a local, so it is withdrawn before the local goes
        // out of scope.
        mgr->SetStatus(static_cast<AssetMsg*>(nullptr));
        EXPECT_EQ(LogCapture::Get().Contains(std::string(c.missing) + " not in UserBehaviorItem"), !complete)
            << c.items;
    }
}

// The engine is as valid as the tables it read.
TEST_F(StrategyEngineTest, InvalidStrategySectionMakesTheEngineInvalid)
{
    EXPECT_TRUE(Make()->IsValid());
    // The default type "common" has no section at all.
    EXPECT_FALSE(Make(R"({"default": "common"})")->IsValid());
    // Here the section is present but belongs to "common", while the default type is "video".
    EXPECT_FALSE(Make(R"({"default": "video", "common": {"userBehavior": {}, "thermal": {}, "battery": {},
        "rollback": 1}})")
                     ->IsValid());
}

// One row of statuses with the types and the event expected from them. An empty `types` means that
// no type may be dispatched.
struct DispatchCase {
    const char* name;
    KelvoraState state;
    // With nothing remaining, the event follows from the session state and the levels are not what
    // decides. taskCount is what the level_2 limits are compared with.
    int taskRemain;
    int taskCount;
    ThermalLevel thermal;
    BatteryLevel battery;
    UserBehaviorState change;  // applied on top of the accepted behaviour; INVALID for none
    bool userClick;
    std::vector<std::string> types;
    KelvoraEvent event;
};

// ABORT stops the pass even with an empty queue. Otherwise an empty queue leads to release, except
// in RELEASE, which finishes, and IDLE, which yields NONE. With assets waiting, a type is listed
// when behaviour, thermal level and battery level all accept it, and an empty list turns the event
// into READY2STOP. At thermal level_2 a count of 4 still lets "common" through and 5 stops it.
TEST_F(StrategyEngineTest, DispatchDecisionFollowsStateQueueAndLevels)
{
    using UB = UserBehaviorState;
    using TL = ThermalLevel;
    using BL = BatteryLevel;
    // The vectors are compared element by element, so the order matters too: "common" comes before
    // "aigc".
    const std::vector<std::string> both = {"common", "aigc"};
    // clang-format off
    const DispatchCase cases[] = {
        {"abort first", KelvoraState::ABORT, 0, 0, TL::LEVEL_0, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::READY2STOP},
        {"empty busy", KelvoraState::BUSY, 0, 0, TL::LEVEL_0, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::READY2RELEASE},
        {"empty init", KelvoraState::INIT, 0, 0, TL::LEVEL_0, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::READY2RELEASE},
        {"empty stop", KelvoraState::STOP, 0, 0, TL::LEVEL_0, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::READY2RELEASE},
        {"empty release", KelvoraState::RELEASE, 0, 0, TL::LEVEL_0, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::FINISH_DISPATCH},
        {"empty idle", KelvoraState::IDLE, 0, 0, TL::LEVEL_0, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::NONE},
        {"all pass", KelvoraState::BUSY, 2, 0, TL::LEVEL_0, BL::LEVEL_1, UB::INVALID, false, both, KelvoraEvent::READY2PROCESS},
        {"camera open", KelvoraState::BUSY, 2, 0, TL::LEVEL_0, BL::LEVEL_1, UB::CAMERA_OPEN, false, {}, KelvoraEvent::READY2STOP},
        {"camera hal open", KelvoraState::BUSY, 2, 0, TL::LEVEL_0, BL::LEVEL_1, UB::CAMERA_HAL_OPEN, false, {}, KelvoraEvent::READY2STOP},
        {"photos open only aigc", KelvoraState::BUSY, 2, 0, TL::LEVEL_0, BL::LEVEL_1, UB::PHOTOS_OPEN, false, {"aigc"}, KelvoraEvent::READY2PROCESS},
        {"level_1 stops aigc", KelvoraState::BUSY, 2, 0, TL::LEVEL_1, BL::LEVEL_1, UB::INVALID, false, {"common"}, KelvoraEvent::READY2PROCESS},
        {"level_2 below high+low", KelvoraState::BUSY, 2, 4, TL::LEVEL_2, BL::LEVEL_1, UB::INVALID, false, {"common"}, KelvoraEvent::READY2PROCESS},
        {"level_2 at high+low", KelvoraState::BUSY, 2, 5, TL::LEVEL_2, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::READY2STOP},
        {"level_3 stops", KelvoraState::BUSY, 2, 0, TL::LEVEL_3, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::READY2STOP},
        {"level_4 unknown", KelvoraState::BUSY, 2, 0, TL::LEVEL_4, BL::LEVEL_1, UB::INVALID, false, {}, KelvoraEvent::READY2STOP},
        {"battery unknown", KelvoraState::BUSY, 2, 0, TL::LEVEL_0, BL::INVALID, UB::INVALID, false, {}, KelvoraEvent::READY2STOP},
        {"battery level_2 count", KelvoraState::BUSY, 2, 4, TL::LEVEL_0, BL::LEVEL_2, UB::INVALID, false, {"common"}, KelvoraEvent::READY2PROCESS},
        {"battery level_3", KelvoraState::BUSY, 2, 0, TL::LEVEL_0, BL::LEVEL_3, UB::INVALID, false, {}, KelvoraEvent::READY2STOP},
        {"user click selects", KelvoraState::BUSY, 2, 0, TL::LEVEL_0, BL::LEVEL_1, UB::PHOTOS_OPEN, true, {"common"}, KelvoraEvent::READY2PROCESS},
        {"user click level_2", KelvoraState::BUSY, 2, 9, TL::LEVEL_2, BL::LEVEL_1, UB::LIGHT_ON, true, {"common"}, KelvoraEvent::READY2PROCESS},
    };
    // clang-format on
    for (const DispatchCase& c : cases) {
        // A fresh manager for each row keeps the behaviour, levels and click of the previous row
        // from leaking in.
        mgr = std::make_shared<HostStatusMgr>();
        auto engine = Make();
        SetAcceptedBehavior(*mgr);
        if (c.change != UserBehaviorState::INVALID) {
            mgr->SetStatus(c.change);
        }
        mgr->SetStatus(c.state);
        SetQueue(*mgr, c.taskRemain, c.taskCount);
        mgr->SetStatus(c.thermal);
        mgr->SetStatus(c.battery);
        // A click switches to the select strategies: with photos open "common" is chosen instead
        // of "aigc", and thermal level_2 lets a count of 9 through although an unclicked dispatch
        // already stops at 5.
        mgr->SetUserClick(c.userClick);
        auto [types, event] = engine->DecideDispatch();
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(event, c.event) << c.name;
    }
}

// A refusal by temperature leaves a direct log line and a diagnostic record that covers both types
// with the levels they were judged by.
TEST_F(StrategyEngineTest, RefusedDispatchWritesTheDiagnosticRecord)
{
    auto engine = Make();
    SetAcceptedBehavior(*mgr);
    mgr->SetStatus(KelvoraState::BUSY);
    SetQueue(*mgr, 1, 0);
    mgr->SetStatus(ThermalLevel::LEVEL_3);
    mgr->SetStatus(BatteryLevel::LEVEL_1);
    EXPECT_EQ(std::get<1>(engine->DecideDispatch()), KelvoraEvent::READY2STOP);
    EXPECT_TRUE(LogCapture::Get().Contains("[Strategy][Execute] common Thermal not allow to process"));
    // The record is posted and may arrive after DecideDispatch has returned, so its text is waited
    // for, unlike the direct line above.
    EXPECT_TRUE(LogCapture::Get().WaitFor(";assetType:common;thermalLevel[level_3];batteryLevel[level_1]"));
    EXPECT_TRUE(LogCapture::Get().WaitFor(";assetType:aigc;thermalLevel[level_3];batteryLevel[level_1]"));
    // Checked after the waits, when the text of the record has been captured. Mode 0 marks a
    // refused dispatch; an abort is written with mode 1.
    EXPECT_TRUE(LogCapture::Get().Contains("mode:0;timestamp:"));
}

// The selected count is settled lazily, by the next dispatch decision that finds no selected asset
// left.
TEST_F(StrategyEngineTest, SelectedAssetsThatAreGoneMoveToTheTaskCount)
{
    auto engine = Make();
    SetAcceptedBehavior(*mgr);
    mgr->SetStatus(KelvoraState::BUSY);
    // Three waiting assets keep the queue from running empty, which would end the decision before
    // the types are looked at.
    SetQueue(*mgr, 3, 0);
    // Raises `selected` from 0 to 1, as the first read of the queue below confirms.
    mgr->SetStatus(QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE);
    // An INVALID battery level would stop the dispatch, so a real one is stored. No thermal level
    // is set, and the second decision still lets both types pass.
    mgr->SetStatus(BatteryLevel::LEVEL_1);

    // A user-selected "aigc" asset still waits: the selection stays and "aigc" uses its (empty)
    // select table.
    selectedTypes = {"aigc"};
    auto [types, event] = engine->DecideDispatch();
    EXPECT_EQ(types, std::vector<std::string>{"common"});
    QueueMsg queue;
    mgr->GetStatus(queue);
    EXPECT_EQ(queue.selected, 1);
    EXPECT_FALSE(LogCapture::Get().Contains("have been processed"));

    selectedTypes.clear();
    // With no selected asset left, the engine moves the one in `selected` over to taskCount, 1 to
    // 0 and 0 to 1, and "aigc" is judged by its ordinary table again.
    std::tie(types, event) = engine->DecideDispatch();
    EXPECT_EQ(types, (std::vector<std::string>{"common", "aigc"}));
    EXPECT_TRUE(LogCapture::Get().Contains("[Strategy][Dispatch] the selected assets[1] have been processed"));
    mgr->GetStatus(queue);
    EXPECT_EQ(queue.selected, 0);
    EXPECT_EQ(queue.taskCount, 1);
}

// Validate answers for one type by the same tables as the dispatch decision. The second argument
// stands for a user click: with photos open "common" is refused without it and accepted with it. A
// type without a section, such as "video", is refused.
TEST_F(StrategyEngineTest, ValidateRunsTheDispatchStrategies)
{
    auto engine = Make();
    SetAcceptedBehavior(*mgr);
    mgr->SetStatus(BatteryLevel::LEVEL_1);
    EXPECT_TRUE(engine->Validate("common", false));
    mgr->SetStatus(UserBehaviorState::PHOTOS_OPEN);
    EXPECT_FALSE(engine->Validate("common", false));
    EXPECT_TRUE(engine->Validate("common", true));
    EXPECT_TRUE(LogCapture::Get().Contains("[Strategy][Validate] user clicks to view assets"));
    EXPECT_FALSE(engine->Validate("video", false));
}

// One asset and the levels it meets, with the flow expected and the quality the asset must have
// afterwards.
struct ProcessCase {
    const char* name;
    AssetQuality quality;
    bool isCancel;
    int32_t rollbackCount;
    ThermalLevel thermal;
    int taskCount;
    ProcessFlow flow;
    // Differs from `quality` where a level refuses processing: the engine then lowers HIGH to LOW
    // in the asset itself.
    AssetQuality qualityAfter;
};

// An EMPTY or ERROR asset is skipped before its cancel flag counts. A LOW one escapes without
// being processed. For HIGH, a rollback count of 2 still allows processing and 3 escapes with the
// quality kept, whereas a refusal by level escapes with the quality lowered. At level_2 processing
// passes with a task count of 2 and is refused at 3, a lower limit than the 5 that stops a
// dispatch.
TEST_F(StrategyEngineTest, ProcessFlowByQualityCancelRollbackAndLevels)
{
    using Q = AssetQuality;
    using TL = ThermalLevel;
    using F = ProcessFlow;
    const ProcessCase cases[] = {
        {"empty", Q::EMPTY, false, 0, TL::LEVEL_0, 0, F::SKIP, Q::EMPTY},
        {"error before cancel", Q::ERROR, true, 0, TL::LEVEL_0, 0, F::SKIP, Q::ERROR},
        {"cancel", Q::HIGH, true, 0, TL::LEVEL_0, 0, F::CANCEL, Q::HIGH},
        {"low escapes", Q::LOW, false, 0, TL::LEVEL_0, 0, F::ESCAPE, Q::LOW},
        {"high below rollback", Q::HIGH, false, 2, TL::LEVEL_0, 0, F::VASK_FULL_PROCESS, Q::HIGH},
        {"high at rollback", Q::HIGH, false, 3, TL::LEVEL_0, 0, F::ESCAPE, Q::HIGH},
        {"no escape below rollback", Q::HIGH_WITHOUT_ESCAPE, false, 0, TL::LEVEL_0, 0, F::VASK_FULL_PROCESS,
         Q::HIGH_WITHOUT_ESCAPE},
        {"level_2 below high", Q::HIGH, false, 0, TL::LEVEL_2, 2, F::VASK_FULL_PROCESS, Q::HIGH},
        {"level_2 at high", Q::HIGH, false, 0, TL::LEVEL_2, 3, F::ESCAPE, Q::LOW},
        {"level_3 lowers quality", Q::HIGH, false, 0, TL::LEVEL_3, 0, F::ESCAPE, Q::LOW},
    };
    for (const ProcessCase& c : cases) {
        mgr = std::make_shared<HostStatusMgr>();
        auto engine = Make();
        SetQueue(*mgr, 1, c.taskCount);
        mgr->SetStatus(c.thermal);
        mgr->SetStatus(BatteryLevel::LEVEL_1);
        AssetMsg asset;
        asset.name = "IMG_1";
        asset.type = AssetType::COMMON;
        asset.quality = c.quality;
        asset.isCancel = c.isCancel;
        asset.rollbackCount = c.rollbackCount;
        // The decision has no return value that is used here: the flow is left in the manager and
        // the quality may be changed in the asset, so both are read back.
        engine->DecideProcess(&asset);
        ProcessFlow flow = ProcessFlow::INVALID;
        mgr->GetStatus(flow);
        EXPECT_EQ(flow, c.flow) << c.name;
        EXPECT_EQ(asset.quality, c.qualityAfter) << c.name;
    }
}

// An asset with no unprocessed picture whose rollback count reaches the limit was escaped, which has
// nothing to publish and destroyed it. It is skipped instead (the session keeps the record and the
// row) and the diagnostic record says so; a count left at the limit by an earlier start gets one
// more try in this process, and so does each retry of the session.
TEST_F(StrategyEngineTest, RollbackLimitWithoutAPictureKeepsTheAssetForALaterStart)
{
    DRX::testing::DRXRecorder& recorder = DRX::testing::InstallRecorder();
    recorder.Clear();
    auto engine = Make();
    SetQueue(*mgr, 1, 0);
    mgr->SetStatus(BatteryLevel::LEVEL_1);
    auto flowOf = [&](AssetMsg& asset) {
        mgr->SetStatus(ProcessFlow::INVALID);
        engine->DecideProcess(&asset);
        ProcessFlow flow = ProcessFlow::INVALID;
        mgr->GetStatus(flow);
        return flow;
    };
    AssetMsg failing;  // fails here until it reaches the limit (3 in the example configuration)
    failing.name = "IMG_1";
    failing.type = AssetType::COMMON;
    failing.quality = AssetQuality::HIGH_WITHOUT_ESCAPE;
    for (int32_t count = 0; count < 3; ++count) {
        failing.rollbackCount = count;
        EXPECT_EQ(flowOf(failing), ProcessFlow::VASK_FULL_PROCESS) << count;
    }
    failing.rollbackCount = 3;
    EXPECT_EQ(flowOf(failing), ProcessFlow::SKIP);
    EXPECT_EQ(failing.quality, AssetQuality::HIGH_WITHOUT_ESCAPE);
    // Records of other decisions may be posted meanwhile; the kept asset has one of its own.
    std::string kept;
    for (size_t n = 1; kept.empty() && recorder.WaitForCount(n); ++n) {
        const std::string record = recorder.Events()[n - 1].record;
        if (record.find("mode:4;") != std::string::npos) {
            kept = record;
        }
    }
    EXPECT_NE(kept.find(";assetType:common;rollback:3"), std::string::npos) << kept;

    AssetMsg rebuilt = failing;  // read back at this start with its count at the limit
    rebuilt.name = "IMG_2";
    EXPECT_EQ(flowOf(rebuilt), ProcessFlow::VASK_FULL_PROCESS);
    rebuilt.rollbackCount = 4;
    EXPECT_EQ(flowOf(rebuilt), ProcessFlow::SKIP);
    // The session's retry of a kept asset allows one more try, and only one.
    engine->AllowKeptRetry("IMG_1");
    EXPECT_EQ(flowOf(failing), ProcessFlow::VASK_FULL_PROCESS);
    failing.rollbackCount = 4;
    EXPECT_EQ(flowOf(failing), ProcessFlow::SKIP);

    // An asset that has a picture still escapes at the limit.
    AssetMsg high = failing;
    high.name = "IMG_3";
    high.quality = AssetQuality::HIGH;
    EXPECT_EQ(flowOf(high), ProcessFlow::ESCAPE);
}

// A refusal at processing time must not escape an asset that has no unprocessed picture: it is
// put back (the session holds it back when Validate refuses) and the passes go on with the others.
TEST_F(StrategyEngineTest, RefusedAssetWithoutEscapeIsPutBackAndTheOthersGoOn)
{
    auto engine = Make();
    SetAcceptedBehavior(*mgr);
    mgr->SetStatus(KelvoraState::BUSY);
    SetQueue(*mgr, 2, 3);  // level_2 lets dispatch go on (3 < 5) and refuses processing (3 >= 3)
    mgr->SetStatus(ThermalLevel::LEVEL_2);
    mgr->SetStatus(BatteryLevel::LEVEL_1);

    AssetMsg asset;
    asset.name = "IMG_2";
    asset.type = AssetType::COMMON;
    asset.quality = AssetQuality::HIGH_WITHOUT_ESCAPE;
    asset.stage = AssetStage::ACTIVE;
    mgr->SetStatus(&asset);
    mgr->SetStatus(ProcessFlow::ESCAPE);  // left over from an earlier asset
    engine->DecideProcess(&asset);

    // Starts at a value other than the expected one, so a read that wrote nothing would be
    // noticed.
    ProcessFlow flow = ProcessFlow::ESCAPE;
    mgr->GetStatus(flow);
    // INVALID means that no flow was chosen. The decision has to overwrite the leftover ESCAPE, or
    // the session would act on the flow of an earlier asset.
    EXPECT_EQ(flow, ProcessFlow::INVALID);
    EXPECT_EQ(asset.quality, AssetQuality::HIGH_WITHOUT_ESCAPE);
    // This is how the session learns that the asset must be held back, although behaviour and
    // levels would still let a dispatch pass, as the next check shows.
    EXPECT_FALSE(engine->Validate("common", false));
    // The refusal of that one asset does not stop the passes for the others.
    EXPECT_EQ(std::get<1>(engine->DecideDispatch()), KelvoraEvent::READY2PROCESS);

    // Once processing is allowed the asset is fully processed.
    mgr->SetStatus(QueueState::CLEAR_TASK_COUNT);
    // The level is still level_2; clearing the count of 3 is enough to get below the processing
    // limit. The decision also lifts the earlier refusal, so Validate accepts again.
    engine->DecideProcess(&asset);
    mgr->GetStatus(flow);
    EXPECT_EQ(flow, ProcessFlow::VASK_FULL_PROCESS);
    EXPECT_TRUE(engine->Validate("common", false));
    mgr->SetStatus(static_cast<AssetMsg*>(nullptr));
}

// `scene` is the change handed to DecideAbort, while `lightState` is stored in the manager as part
// of the current behaviour.
struct AbortCase {
    const char* name;
    KelvoraState state;
    bool hasAsset;
    AssetStage stage;
    UserBehaviorState scene;
    UserBehaviorState lightState;
    bool abort;
};

// An abort needs a BUSY session, a current asset and the PROCESS stage; the first three rows each
// break one of these. Then the scene is looked up for the asset's type: a null strategy aborts
// whatever the behaviour is, a written one must match the current behaviour, and a scene without
// an entry does not abort. Photos opening therefore aborts with the light on but not with it off.
TEST_F(StrategyEngineTest, AbortByStateStageAndScene)
{
    using UB = UserBehaviorState;
    const AbortCase cases[] = {
        {"not busy", KelvoraState::STOP, true, AssetStage::PROCESS, UB::CAMERA_OPEN, UB::LIGHT_ON, false},
        {"no asset", KelvoraState::BUSY, false, AssetStage::PROCESS, UB::CAMERA_OPEN, UB::LIGHT_ON, false},
        {"not in process", KelvoraState::BUSY, true, AssetStage::ACTIVE, UB::CAMERA_OPEN, UB::LIGHT_ON, false},
        {"null scene aborts", KelvoraState::BUSY, true, AssetStage::PROCESS, UB::CAMERA_OPEN, UB::LIGHT_OFF, true},
        {"hal open is camera open", KelvoraState::BUSY, true, AssetStage::PROCESS, UB::CAMERA_HAL_OPEN, UB::LIGHT_OFF,
         true},
        {"scene strategy matches", KelvoraState::BUSY, true, AssetStage::PROCESS, UB::PHOTOS_OPEN, UB::LIGHT_ON, true},
        {"scene strategy differs", KelvoraState::BUSY, true, AssetStage::PROCESS, UB::PHOTOS_OPEN, UB::LIGHT_OFF,
         false},
        {"scene not configured", KelvoraState::BUSY, true, AssetStage::PROCESS, UB::LIGHT_ON, UB::LIGHT_ON, false},
    };
    for (const AbortCase& c : cases) {
        mgr = std::make_shared<HostStatusMgr>();
        auto engine = Make();
        LogCapture::Get().Clear();
        mgr->SetStatus(c.state);
        // The stored behaviour that a scene's strategy is compared with. The scene itself is
        // passed as an argument and not stored.
        mgr->SetStatus(UB::CAMERA_CLOSE);
        mgr->SetStatus(UB::PHOTOS_OPEN);
        mgr->SetStatus(c.lightState);
        AssetMsg asset;
        asset.type = AssetType::COMMON;
        asset.stage = c.stage;
        mgr->SetStatus(c.hasAsset ? &asset : nullptr);
        EXPECT_EQ(engine->DecideAbort(c.scene), c.abort) << c.name;
        mgr->SetStatus(static_cast<AssetMsg*>(nullptr));
    }

    LogCapture::Get().Clear();
    mgr = std::make_shared<HostStatusMgr>();
    auto engine = Make();
    mgr->SetStatus(KelvoraState::BUSY);
    AssetMsg asset;
    asset.type = AssetType::COMMON;
    asset.stage = AssetStage::PROCESS;
    mgr->SetStatus(&asset);
    // No behaviour is stored in this fresh manager; the camera scene has a null strategy and needs
    // none. The HAL event is first converted to camera_open, which is why the later lines name
    // that state.
    EXPECT_TRUE(engine->DecideAbort(UB::CAMERA_HAL_OPEN));
    EXPECT_TRUE(LogCapture::Get().Contains("[Strategy][Abort] abort scene [camera_hal_open] convert to [camera_open]"));
    EXPECT_TRUE(
        LogCapture::Get().Contains("[Strategy][Abort] need Abort UserBehaviorState[camera_open] for Asset common"));
    EXPECT_TRUE(LogCapture::Get().WaitFor(";assetType:common;UserBehaviorState[camera_open]"));
    EXPECT_TRUE(LogCapture::Get().Contains("mode:1;timestamp:"));
    // "aigc" has no abort scenes.
    asset.type = AssetType::AIGC;
    // The manager holds the address of the asset, so changing the type in the local is enough for
    // the engine to see an "aigc" asset.
    EXPECT_FALSE(engine->DecideAbort(UB::CAMERA_OPEN));
    EXPECT_TRUE(LogCapture::Get().Contains("[Strategy][Abort] not need to Abort for Asset aigc"));
    mgr->SetStatus(static_cast<AssetMsg*>(nullptr));
}

// Waiting needs three things together: a busy capture side, a closed camera and at least one
// waiting asset. Rows three to five each take one of them away. Opening the camera releases the
// wait instead of starting one.
TEST_F(StrategyEngineTest, WaitAndNotifyForCaptureIdle)
{
    struct Case {
        PreloState prelo;
        UserBehaviorState state;
        int taskRemain;
        bool wait;
        bool notify;
    };
    const Case cases[] = {
        {PreloState::BUSY, UserBehaviorState::CAMERA_CLOSE, 1, true, false},
        {PreloState::BUSY, UserBehaviorState::CAMERA_OPEN, 1, false, true},
        {PreloState::BUSY, UserBehaviorState::CAMERA_CLOSE, 0, false, false},
        {PreloState::IDLE, UserBehaviorState::CAMERA_CLOSE, 1, false, false},
        {PreloState::BUSY, UserBehaviorState::PHOTOS_OPEN, 1, false, false},
    };
    for (const Case& c : cases) {
        mgr = std::make_shared<HostStatusMgr>();
        auto engine = Make();
        mgr->SetStatus(c.prelo);
        SetQueue(*mgr, c.taskRemain, 0);
        EXPECT_EQ(engine->DecideWaitForPreloIdle(c.state), c.wait) << ToString(c.state);
        EXPECT_EQ(engine->DecideNotifyPreloIdle(c.state), c.notify) << ToString(c.state);
    }
}

// The answer is true exactly at the greatest configured level, not from there upwards: LEVEL_3 is
// hot, but LEVEL_4, which has no entry, is not. An INVALID battery level likewise does not count
// as low, even though it stops a dispatch.
TEST_F(StrategyEngineTest, HotAndLowBatteryAtTheGreatestDeferLevel)
{
    auto engine = Make();
    const std::pair<ThermalLevel, bool> thermal[] = {{ThermalLevel::LEVEL_0, false},
                                                     {ThermalLevel::LEVEL_2, false},
                                                     {ThermalLevel::LEVEL_3, true},
                                                     {ThermalLevel::LEVEL_4, false}};
    for (auto [level, hot] : thermal) {
        mgr->SetStatus(level);
        EXPECT_EQ(engine->DecideIsHighTemp(), hot) << ToString(level);
    }
    const std::pair<BatteryLevel, bool> battery[] = {
        {BatteryLevel::INVALID, false}, {BatteryLevel::LEVEL_2, false}, {BatteryLevel::LEVEL_3, true}};
    for (auto [level, low] : battery) {
        mgr->SetStatus(level);
        EXPECT_EQ(engine->DecideIsLowBattery(), low) << ToString(level);
    }

    // Without defer levels for the first type neither is ever true.
    auto bare = Make(R"({"default": "common", "common": {"userBehavior": {}, "thermal": {}, "battery": {},
        "rollback": 1}})");
    // A greatest level that merely defaulted to level_0 would match here, so this is the value
    // that tells "not configured" from "lowest level".
    mgr->SetStatus(ThermalLevel::LEVEL_0);
    EXPECT_FALSE(bare->DecideIsHighTemp());
    // The battery is still at LEVEL_3 from the loop above, which the full configuration reports as
    // low.
    EXPECT_FALSE(bare->DecideIsLowBattery());
    EXPECT_TRUE(LogCapture::Get().Contains("no thermal defer level configured"));
}

// No session state is stored, so the fresh manager counts as idle. A run starts for any positive
// number of waiting assets, not just for the step from 0 to 1, and also when a rebuild is done
// with nothing waiting. A rebuild in progress holds it back even with three waiting.
TEST_F(StrategyEngineTest, NotifyInIdleStartsARunForWaitingAssets)
{
    struct Case {
        const char* name;
        int taskRemain;
        QueueState queueState;
        bool starts;
    };
    const Case cases[] = {
        {"one waiting asset", 1, QueueState::REBUILD_INVALID, true},
        {"two registrations counted before the decision", 2, QueueState::REBUILD_INVALID, true},
        {"rebuild done", 0, QueueState::REBUILD_DONE, true},
        {"still rebuilding", 3, QueueState::REBUILD_DOING, false},
        {"nothing waiting", 0, QueueState::REBUILD_INVALID, false},
    };
    for (const Case& c : cases) {
        LogCapture::Get().Clear();
        // A recorder per case makes the operation count start at zero. It is declared before the
        // engine and so outlives it.
        OpRecorder recorder;
        mgr = std::make_shared<HostStatusMgr>();
        auto engine = std::make_unique<Engine>(mgr, std::make_shared<StrategyEngineListener>(),
                                               recorder.MachineListener(), ParseJson(kStrategy));
        SetQueue(*mgr, c.taskRemain, 0);
        mgr->SetStatus(c.queueState);
        engine->DecideNotify();
        // Exactly one transition is expected, so a run started twice fails as well. Cases that
        // start nothing are judged by this count alone, since there is no operation to wait for.
        EXPECT_EQ(LogCapture::Get().Count("transit to targetState [init] by event [init_resources]"),
                  c.starts ? 1u : 0u)
            << c.name;
        if (c.starts) {
            ASSERT_TRUE(recorder.WaitCount(1)) << c.name;
            EXPECT_EQ(recorder.Ops(), std::vector<std::string>{"init"}) << c.name;
        }
    }
}

// Walks one engine through init, dispatch, stop and dispatch again. The test sets the session
// state by hand at each step because the recorder does not do the session's work.
TEST_F(StrategyEngineTest, NotifyAndOperateResumeDispatchWhenBehaviourAllows)
{
    auto engine = Make();
    mgr->SetStatus(KelvoraState::BUSY);
    // Bring the machine to INIT through the stored event, as the session's Init does.
    mgr->SetStatus(KelvoraEvent::INIT_RESOURCES);
    // In BUSY the notification passes the stored event on to the machine, which moves to INIT and
    // requests "init".
    engine->DecideNotify();
    mgr->SetStatus(KelvoraState::INIT);
    mgr->SetStatus(UserBehaviorState::CAMERA_OPEN);
    // In INIT the behaviour is judged instead, and an open camera refuses it. A dispatch requested
    // here would show up as an extra entry in the final list.
    engine->DecideNotify();
    EXPECT_TRUE(LogCapture::Get().Contains("[Strategy][Execute] common UserBehavior not allow to process"));
    SetAcceptedBehavior(*mgr);
    // With the behaviour accepted, the request to go on takes the machine from INIT to DISPATCH.
    // No battery level has been stored in this test, so the resumption rests on behaviour.
    engine->DecideOperate();
    EXPECT_TRUE(LogCapture::Get().Contains("[Strategy][Operate] KelvoraState[INIT]"));
    ASSERT_TRUE(ops.WaitCount(2));
    // The machine is now dispatching; DISPATCH -> STOP by the stored event, then STOP -> DISPATCH.
    mgr->SetStatus(KelvoraState::BUSY);
    mgr->SetStatus(KelvoraEvent::READY2STOP);
    engine->DecideNotify();
    mgr->SetStatus(KelvoraState::STOP);
    // In STOP the same notification judges the behaviour again, and since it is still the accepted
    // one the second dispatch follows.
    engine->DecideNotify();
    ASSERT_TRUE(ops.WaitCount(4));
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"init", "dispatch", "stop", "dispatch"}));
}

}  // namespace
