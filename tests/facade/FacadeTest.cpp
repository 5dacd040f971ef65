// The facade's own rules (registration, configuration checks, a missing client, a second Init)
// and the road of photos through the assembled library on the simulated services.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "FacadeRig.h"
#include "support/LogCapture.h"

namespace kelvora_test {
namespace {

using namespace KelvoraNative;
using kelvora::sim::SimFlavour;

class RecordingStatusMgr : public KelvoraNative::HostStatusMgr {
public:
    void RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener) override
    {
        keys.push_back(key);
        HostStatusMgr::RegisterListener(key, listener);
    }
    std::vector<StatusKey> keys;
};

TEST(FacadeAssembly, ConstructorRegistersOneListenerForTheSixKeysInOrder)
{
    auto recording = std::make_shared<RecordingStatusMgr>();
    std::shared_ptr<IStatusMgr> mgr = recording;
    KelvoraNativeCreator library(mgr);
    EXPECT_EQ(recording->keys,
              (std::vector<StatusKey>{StatusKey::USER_BEHAVIOR_MSG, StatusKey::KELVORA_EVENT, StatusKey::QUEUE_MSG,
                                      StatusKey::PRELO_STATE, StatusKey::THERMAL_LEVEL, StatusKey::BATTERY_LEVEL}));
    // Nothing is built before Init: no view, and publishing has no session to go to.
    EXPECT_EQ(library.GetAwareCapability(), nullptr);
    LogCapture::Get().Clear();
    library.RegisterPublishCapability([](std::string) {});
    EXPECT_TRUE(LogCapture::Get().Contains("kelvoraNative not created"));
}

struct ConfigCase {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* line;  // the error line Init writes
};

class FacadeConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(FacadeConfig, StopsAssemblyWithItsLine)
{
    nlohmann::json config = ExampleConfig();
    GetParam().change(config);
    FacadeRig rig(config);
    LogCapture::Get().Clear();
    rig.Start();
    EXPECT_TRUE(LogCapture::Get().Contains(GetParam().line)) << GetParam().line;
    EXPECT_FALSE(rig.HasSession());
    LogCapture::Get().Clear();
    rig.library->RegisterPublishCapability([](std::string) {});
    EXPECT_TRUE(LogCapture::Get().Contains("kelvoraNative not created"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FacadeConfig,
    testing::Values(
        ConfigCase{"UnknownType", [](nlohmann::json& c) { c["deferred_queue"] = {"common", "aigx"}; },
                   "aigx in json config[deferred_queue] not match in assetType"},
        ConfigCase{"StrategyWithoutAType", [](nlohmann::json& c) { c["strategy"].erase("aigc"); },
                   "json config[deferred_queue] not match in json config[strategy]"},
        ConfigCase{"SuffixWithoutAType", [](nlohmann::json& c) { c["suffix"].erase("aigc"); },
                   "json config[deferred_queue] not match in json config[suffix]"},
        ConfigCase{"SuffixOfWrongKind", [](nlohmann::json& c) { c["suffix"]["common"] = "single"; },
                   "[Create] invalid config section suffix, kelvoraNative not created"},
        ConfigCase{"BatteryRangeOfWrongKind", [](nlohmann::json& c) { c["battery_range"] = "50-100"; },
                   "[Create] invalid config section battery_range, kelvoraNative not created"},
        ConfigCase{"StrategyOfWrongKind", [](nlohmann::json& c) { c["strategy"]["common"]["thermal"] = 3; },
                   "[Create] invalid config section strategy, kelvoraNative not created"},
        ConfigCase{"NotJson", [](nlohmann::json& c) { c = "not an object"; }, "json config must be object"}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(FacadeAssembly, MissingConfigFileIsLogged)
{
    FacadeRig rig(ExampleConfig());
    std::filesystem::remove(ConfigFilePath());
    LogCapture::Get().Clear();
    rig.Start();
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] load config failed"));
    EXPECT_FALSE(rig.HasSession());
}

TEST(FacadeAssembly, NoPostProcessingClientLeavesTheLibraryWithoutSession)
{
    FacadeRig rig(ExampleConfig(), SimFlavour::kAidl, FacadeRig::Services{true, false});
    rig.Start();
    EXPECT_FALSE(rig.HasSession());
    // The capture side was never connected, so it never saw a listener.
    EXPECT_FALSE(rig.capture->HasListener());
}

TEST(FacadeAssembly, NoCaptureServiceLeavesTheLibraryWithoutSession)
{
    FacadeRig rig(ExampleConfig(), SimFlavour::kAidl, FacadeRig::Services{false, true});
    rig.Start();
    EXPECT_FALSE(rig.HasSession());
    rig.library->ReleasePreloService();  // nothing to release; must not crash
}

TEST(FacadeAssembly, SecondInitKeepsTheComponents)
{
    FacadeRig rig(ExampleConfig());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    LogCapture::Get().Clear();
    rig.library->Init();
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] Init already called"));
    EXPECT_EQ(rig.library->GetAwareCapability(), rig.sentio);
    EXPECT_EQ(rig.capture->Record().registrations, 1);
}

class FacadeRoad : public testing::TestWithParam<SimFlavour> {};

TEST_P(FacadeRoad, PhotosArePublishedProcessedOnce)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::vector<std::string> names = {"IMG_20260101_120000", "IMG_20260101_120001", "IMG_20260101_120002"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name));
    }
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({names, {}, {}});
    EXPECT_GE(rig.vask->Record().answered.size(), names.size());
}

TEST_P(FacadeRoad, RestartOnTheSameRootFinishesWhatWasWaiting)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::vector<std::string> names = {"IMG_20260101_130000", "IMG_20260101_130001"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name));
    }
    // The user never left the camera: nothing was processed before the library went.
    rig.Stop();
    EXPECT_TRUE(rig.published->Paths().empty());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({names, {}, {}});
}

INSTANTIATE_TEST_SUITE_P(Flavours, FacadeRoad, testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const testing::TestParamInfo<SimFlavour>& info) {
                             return std::string(kelvora::sim::SimFlavourName(info.param));
                         });

}  // namespace
}  // namespace kelvora_test
