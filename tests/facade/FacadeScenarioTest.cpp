// The interruptions of a photo's road, through the facade on the simulated services: each
// scenario ends with the invariant (every captured, not deleted photo published once as a whole
// JPEG, no row left, the session idle).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "FacadeRig.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "support/LogCapture.h"

namespace kelvora_test {
namespace {

using namespace KelvoraNative;
using KelvoraSim::SimFlavour;

class FacadeScenario : public testing::TestWithParam<SimFlavour> {
protected:
    void SetUp() override { LogCapture::Get().Clear(); }
    // Starts the library and waits for it to reach the capture side.
    void Start(FacadeRig& rig)
    {
        rig.Start();
        ASSERT_TRUE(rig.HasSession());
        ASSERT_TRUE(rig.capture->WaitForListener());
    }
    void CaptureAll(FacadeRig& rig, const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            ASSERT_TRUE(rig.Capture(name)) << name;
        }
    }
    void Finish(FacadeRig& rig, const FacadeRig::Expected& expected, size_t publications)
    {
        ASSERT_TRUE(rig.published->WaitFor(publications));
        ASSERT_TRUE(rig.WaitIdle());
        rig.ExpectInvariant(expected);
    }

    // The post-processing service cannot be reached for longer than the library waits for it: the
    // waiting photos are published unprocessed, all at once by the quick escape (not one by one as
    // their tries run out), and the capture side is released.
    void ExpectQuickEscape(FacadeRig& rig, const std::vector<std::string>& names)
    {
        Finish(rig, {names, {}, {}}, names.size());
        EXPECT_TRUE(LogCapture::Get().Contains("deferred asset quick escape done, release Prelo service until reboot"));
        EXPECT_FALSE(LogCapture::Get().Contains("[Process] ProcessFlow::ESCAPE"));
        EXPECT_FALSE(rig.capture->HasListener());
        EXPECT_EQ(rig.capture->Record().releases, 1);
    }

    // The photo reaches the service, held there, and the user opens the camera: the processing
    // is aborted.
    void AbortMidProcess(FacadeRig& rig)
    {
        rig.vask->HoldAnswers(true);
        rig.UserAway();
        // A round may first stop and start again as the reports arrive.
        ASSERT_TRUE(LogCapture::Get().WaitFor("VaskTask[TASK_PROCESS] binder comm SUCCESS"));
        rig.CameraOpen();
        ASSERT_TRUE(LogCapture::Get().WaitFor("TASK_ABORT] binder comm SUCCESS"));
        rig.vask->HoldAnswers(false);
        EXPECT_TRUE(rig.published->Paths().empty());
    }
};

TEST_P(FacadeScenario, CameraOpeningMidProcessAbortsAndTheAssetIsProcessedLater)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_100000"};
    CaptureAll(rig, names);
    AbortMidProcess(rig);
    // The user leaves, while the aborted round unwinds or after it has stopped.
    rig.UserAway();
    Finish(rig, {names, {}, {}}, names.size());
    EXPECT_FALSE(rig.vask->Record().answered.empty());
}

// The user leaves the camera for the WeChat album while the aborted round unwinds (the screen on):
// the photos are wanted now, and the album's request is taken once the round has stopped.
TEST_P(FacadeScenario, AlbumOpenedWhileTheAbortedRoundUnwindsHasThePhotoProcessed)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_101000"};
    CaptureAll(rig, names);
    // Reported from a host thread the moment the session is ABORT, before it goes on.
    auto hook = std::make_shared<StatusListener>();
    std::atomic<bool> reported{false};
    hook->onStatusChange = [&rig, &reported](StatusKey) {
        KelvoraState state = KelvoraState::IDLE;
        rig.status->GetStatus(state);
        if (state != KelvoraState::ABORT || reported.exchange(true)) {
            return;
        }
        std::async(std::launch::async, [&rig] {
            rig.sentio->AwareStatus(UserBehaviorState::CAMERA_CLOSE);
            rig.sentio->AwareStatus(UserBehaviorState::CAMERA_HAL_CLOSE);
            rig.sentio->AwareStatus(UserBehaviorState::WECHAT_ALBUM_OPEN);
        }).wait();
    };
    rig.status->RegisterListener(StatusKey::KELVORA_STATE, hook);
    AbortMidProcess(rig);
    Finish(rig, {names, {}, {}}, names.size());
    EXPECT_TRUE(reported);
    EXPECT_EQ(rig.vask->Record().answered, names);
}

TEST_P(FacadeScenario, PhotosOpenedInTheGalleryFirstAreProcessedFirst)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_110000", "IMG_20260102_110001", "IMG_20260102_110002"};
    CaptureAll(rig, names);
    // The oldest is opened: it goes before the newer ones.
    rig.sentio->AssetDeferred({names[0]}, 1);
    rig.UserAway();
    Finish(rig, {names, {}, {}}, names.size());
    const std::vector<std::string> answered = rig.vask->Record().answered;
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.front(), names[0]);
}

TEST_P(FacadeScenario, DoublePublishPhotoIsPublishedAtOnceAndAgainProcessed)
{
    if (GetParam() == SimFlavour::kHidl) {
        GTEST_SKIP() << "the HIDL capture service has no double-publish assets";
    }
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::string name = "IMG_20260102_120000";
    ASSERT_TRUE(rig.Capture(name, true));
    ASSERT_TRUE(rig.published->WaitFor(1));  // the unprocessed picture, before any processing
    EXPECT_TRUE(rig.vask->Record().answered.empty());
    rig.UserAway();
    Finish(rig, {{name}, {name}, {}}, 2);
}

TEST_P(FacadeScenario, DeletedPhotoIsNeverPublished)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_130000", "IMG_20260102_130001"};
    CaptureAll(rig, names);
    rig.sentio->CancelAssetProcess({names[1]});
    rig.UserAway();
    Finish(rig, {names, {}, {names[1]}}, 1);
}

// The post-processing service dies mid-process and the library looks it up again for the photo's
// next try (on a device, for as long as the service stays away) when the user deletes the photo:
// the deletion answers at once, and the photo is never published.
TEST_P(FacadeScenario, DeletionWhileThePostProcessingServiceIsAwayAnswersAtOnce)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_131000"};
    CaptureAll(rig, names);
    rig.vask->HoldAnswers(true);
    rig.UserAway();
    ASSERT_TRUE(LogCapture::Get().WaitFor("VaskTask[TASK_PROCESS] binder comm SUCCESS"));
    kelvora::platform::testing::SetServiceWaitBound(std::chrono::minutes(10));
    ASSERT_TRUE(rig.vask->Die());
    auto deletion = std::async(std::launch::async, [&rig, &names] { return rig.sentio->CancelAssetProcess(names); });
    EXPECT_EQ(deletion.wait_for(kBound), std::future_status::ready) << "the deletion waited for the lookup";
    rig.vask->HoldAnswers(false);
    ASSERT_TRUE(rig.vask->Register());
    EXPECT_EQ(deletion.get(), std::vector<int32_t>{1});
    // Found in process, or already back in its queue when the death notice came first.
    const std::string answer = "[CancelAssetProcess], asset " + names[0] + ", CancelProcessResult::";
    EXPECT_TRUE(LogCapture::Get().Contains(answer + "PROCESSING") || LogCapture::Get().Contains(answer + "SUCCESS"));
    Finish(rig, {names, {}, names}, 0);
}

TEST_P(FacadeScenario, HotPhaseHoldsProcessingUntilTheDeviceCools)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_140000"};
    CaptureAll(rig, names);
    rig.sentio->AwareStatus(ThermalLevel::LEVEL_3);
    rig.UserAway();
    ASSERT_TRUE(LogCapture::Get().WaitFor("Thermal not allow to process"));
    EXPECT_TRUE(rig.published->Paths().empty());
    rig.sentio->AwareStatus(ThermalLevel::LEVEL_0);
    Finish(rig, {names, {}, {}}, names.size());
}

TEST_P(FacadeScenario, LowBatteryHoldsProcessingUntilCharged)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_150000"};
    CaptureAll(rig, names);
    rig.UserAway();
    rig.sentio->AwareBattery(10);
    // The first run may have started with the battery high; later ones wait for the charge.
    rig.sentio->AwareBattery(80);
    Finish(rig, {names, {}, {}}, names.size());
}

TEST_P(FacadeScenario, UnreachablePostProcessingServiceEscapesEveryWaitingPhoto)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    // The post-processing service dies before the first run and does not come back.
    ASSERT_TRUE(rig.vask->Die());
    const std::vector<std::string> names = {"IMG_20260102_160000", "IMG_20260102_160001"};
    CaptureAll(rig, names);
    rig.UserAway();
    ExpectQuickEscape(rig, names);
    EXPECT_TRUE(rig.vask->Record().answered.empty());
}

TEST_P(FacadeScenario, PostProcessingServiceThatDiesAndStaysAwayEscapesEveryWaitingPhoto)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_161000", "IMG_20260102_161001"};
    CaptureAll(rig, names);
    rig.vask->HoldAnswers(true);
    rig.UserAway();
    ASSERT_TRUE(LogCapture::Get().WaitFor("VaskTask[TASK_PROCESS] binder comm SUCCESS"));
    ASSERT_TRUE(rig.vask->Die());
    ExpectQuickEscape(rig, names);
}

// With the service dead the library waits for it on a pool worker; a library destroyed meanwhile
// left that wait running out its time-out, and the process's exit waited for it.
TEST_P(FacadeScenario, DestroyingTheLibraryEndsItsWaitForTheService)
{
    nlohmann::json config = ExampleConfig();
    config["delay"]["vaskComm"] = 600;
    FacadeRig rig(config, GetParam());
    Start(rig);
    ASSERT_TRUE(rig.vask->Die());
    CaptureAll(rig, {"IMG_20260102_162000"});
    rig.UserAway();
    ASSERT_TRUE(LogCapture::Get().WaitFor("lock and wait for vask comm done"));
    rig.Stop();
    EXPECT_TRUE(LogCapture::Get().WaitFor("countdownlatch for vask comm done"));
    EXPECT_FALSE(LogCapture::Get().Contains("vask comm timeout"));
}

// The service takes every photo and never answers: the library's wait for each result ends after
// "process" seconds, the running task is aborted and the photo, now of low quality, is escaped on
// the next pass.
TEST_P(FacadeScenario, PostProcessingServiceThatNeverAnswersHasEveryPhotoEscaped)
{
    nlohmann::json config = ExampleConfig();
    config["delay"]["process"] = 1;
    FacadeRig rig(config, GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_165000", "IMG_20260102_165001"};
    CaptureAll(rig, names);
    rig.vask->HoldAnswers(true);
    rig.UserAway();
    Finish(rig, {names, {}, {}}, names.size());
    EXPECT_EQ(LogCapture::Get().Count("[Process] ProcessResult::VASK_TIMEOUT"), names.size());
    const KelvoraSim::VaskRecord record = rig.vask->Record();
    EXPECT_TRUE(record.answered.empty());
    EXPECT_EQ(std::set<std::string>(record.aborted.begin(), record.aborted.end()),
              std::set<std::string>(names.begin(), names.end()));
}

// The example policy with the system load as one more behaviour item: photos are processed only
// while the load is normal.
nlohmann::json LoadAwareConfig()
{
    nlohmann::json config = ExampleConfig();
    for (const char* type : {"common", "aigc"}) {
        nlohmann::json& policy = config["strategy"][type];
        policy["userBehavior_item"].push_back("sysLoad");
        for (nlohmann::json* strategies :
             {&policy["userBehavior"]["defer"], &policy["userBehavior"]["select"], &policy["abort"]}) {
            for (auto& strategy : strategies->items()) {
                if (strategy.value().is_object()) {
                    strategy.value()["sysLoad"] = "normal";
                }
            }
        }
    }
    return config;
}

TEST_P(FacadeScenario, HighSystemLoadHoldsProcessingUntilItClears)
{
    FacadeRig rig(LoadAwareConfig(), GetParam());
    Start(rig);
    ASSERT_TRUE(rig.awareness->WaitForCount(sentio::testing::SentioCall::RegisterSceneChangeCallback, 1));
    rig.awareness->ReportScene(0, 0);  // a busy scene
    ASSERT_TRUE(LogCapture::Get().WaitFor("[Aware]: UserBehaviorState[sysLoad_high]"));
    const std::vector<std::string> names = {"IMG_20260102_175000", "IMG_20260102_175001"};
    CaptureAll(rig, names);
    rig.UserAway();
    // The user is away and everything else allows processing; the load alone refuses it.
    ASSERT_TRUE(
        LogCapture::Get().WaitFor("camera_close##photos_close##light_off##sysLoad_high##camera_hal_close##IDLE"));
    EXPECT_EQ(LogCapture::Get().Count("[Deferred][Dispatch]"), 0u);
    EXPECT_TRUE(rig.published->Paths().empty());
    for (const KelvoraSim::VaskTask& task : rig.vask->Record().tasks) {
        EXPECT_NE(task.task, KelvoraSim::kVaskTaskProcess) << task.name;
    }
    rig.awareness->ReportScene(2, 0);  // the load is normal again
    Finish(rig, {names, {}, {}}, names.size());
    const std::vector<std::string> answered = rig.vask->Record().answered;
    EXPECT_EQ(std::set<std::string>(answered.begin(), answered.end()),
              std::set<std::string>(names.begin(), names.end()));
}

TEST_P(FacadeScenario, PostProcessingServiceDeathMidRunIsSurvived)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_170000", "IMG_20260102_170001"};
    CaptureAll(rig, names);
    rig.vask->HoldAnswers(true);
    rig.UserAway();
    ASSERT_TRUE(LogCapture::Get().WaitFor("VaskTask[TASK_PROCESS] binder comm SUCCESS"));
    ASSERT_TRUE(rig.vask->Die());
    // The death ends the photo's request at once (read from the asset store's copy of its record),
    // not at the session's time-out.
    EXPECT_TRUE(LogCapture::Get().WaitFor("[Process] ProcessResult::VASK_SERVICE_DEAD"));
    ASSERT_TRUE(rig.vask->Register());
    rig.vask->HoldAnswers(false);
    rig.UserAway();
    Finish(rig, {names, {}, {}}, names.size());
}

TEST_P(FacadeScenario, CaptureServiceDeathIsSurvived)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_180000"};
    CaptureAll(rig, names);
    ASSERT_TRUE(rig.capture->Die());
    ASSERT_TRUE(rig.capture->Register());
    // The library registers its listener again on the new service.
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::vector<std::string> later = {"IMG_20260102_180001"};
    CaptureAll(rig, later);
    rig.UserAway();
    Finish(rig, {{names[0], later[0]}, {}, {}}, 2);
}

TEST_P(FacadeScenario, AwarenessServiceDeathIsSurvived)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    Start(rig);
    const std::vector<std::string> names = {"IMG_20260102_190000"};
    CaptureAll(rig, names);
    rig.awareness->Restart();
    rig.UserAway();
    Finish(rig, {names, {}, {}}, names.size());
}

INSTANTIATE_TEST_SUITE_P(Flavours, FacadeScenario, testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const testing::TestParamInfo<SimFlavour>& info) {
                             return std::string(KelvoraSim::SimFlavourName(info.param));
                         });

}  // namespace
}  // namespace kelvora_test
