// The image generator over the library's own clients of both flavours and the simulated
// post-processing service: VASK_STATE through a whole connect-load-process-release sequence, the
// processed picture on disk, a death during a request, a stray answer, a picture that cannot be
// written, and the quick escape when the service stays away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "HostStatusMgr.h"
#include "SessionRecorder.h"
#include "camera/ImageGenerator.h"
#include "camera/VaskAidlClient.h"
#include "camera/VaskHidlClient.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/SimVaskService.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;
using KelvoraSim::SimFlavour;
using KelvoraSim::SimVaskService;
namespace control = kelvora::platform::testing;

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class VaskSimServiceTest : public ::testing::TestWithParam<SimFlavour> {
protected:
    VaskSimServiceTest() : status(std::make_shared<HostStatusMgr>()), session(root.Path().string())
    {
        control::Reset();
        control::SetServiceWaitBound(std::chrono::milliseconds(1500));
        client = GetParam() == SimFlavour::kAidl ? std::shared_ptr<IVaskClient>(std::make_shared<VaskAidlClient>())
                                                 : std::shared_ptr<IVaskClient>(std::make_shared<VaskHidlClient>());
        generator = std::make_shared<ImageGenerator>(status, client);
        generator->RegisterDeferredCB(session.Callbacks());
        asset.name = "IMG_1";
        asset.quality = AssetQuality::HIGH;
        asset.stage = AssetStage::PROCESS;
        session.Hold(&asset);
        status->SetStatus(&asset);
        LogCapture::Get().Clear();
    }
    ~VaskSimServiceTest() override
    {
        service.reset();
        EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
        generator.reset();
        client.reset();
        control::Reset();
    }
    void StartService(SimVaskService::Options options = {}) { service = SimVaskService::Start(GetParam(), options); }
    VaskState State() { return kelvora_test::ReadVaskState(*status); }
    ProcessResult Result() { return kelvora_test::ReadProcessResult(*status); }

    kelvora_test::TempRoot root;
    std::shared_ptr<HostStatusMgr> status;
    kelvora_test::SessionRecorder session;
    AssetMsg asset;
    std::shared_ptr<IVaskClient> client;
    std::shared_ptr<ImageGenerator> generator;
    std::shared_ptr<SimVaskService> service;
};

INSTANTIATE_TEST_SUITE_P(Flavours, VaskSimServiceTest, ::testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const auto& info) { return std::string(KelvoraSim::SimFlavourName(info.param)); });

TEST_P(VaskSimServiceTest, ConnectLoadProcessReleaseSequence)
{
    StartService();
    EXPECT_TRUE(generator->ConnectService());
    EXPECT_EQ(State(), VaskState::ONLINE);
    generator->LoadResource();
    EXPECT_EQ(State(), VaskState::ACTIVE);
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    ASSERT_TRUE(session.WaitForWakes(1));
    EXPECT_EQ(Result(), ProcessResult::VASK_SUCCESS);
    EXPECT_EQ(ReadBytes(session.Destination("IMG_1")), SimVaskService::ProcessedJpeg());
    generator->ReleaseResource();
    EXPECT_EQ(State(), VaskState::PENDING);
    generator->ReleaseService();
    EXPECT_EQ(State(), VaskState::OFFLINE);

    const auto tasks = service->Record().tasks;
    ASSERT_EQ(tasks.size(), 3U);
    EXPECT_EQ(tasks[0].task, KelvoraSim::kVaskTaskStart);
    EXPECT_EQ(tasks[1].task, KelvoraSim::kVaskTaskProcess);
    EXPECT_EQ(tasks[1].name, "IMG_1");
    EXPECT_EQ(tasks[1].priority, 2);
    EXPECT_EQ(tasks[2].task, KelvoraSim::kVaskTaskStop);
    EXPECT_EQ(session.CommNotifies(), 1);
    EXPECT_EQ(session.Wakes(), 1);
}

TEST_P(VaskSimServiceTest, RefusedAndFailedTransactionsDiffer)
{
    StartService();
    service->SetTaskResult(KelvoraSim::kVaskTaskProcess, 5);
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    EXPECT_EQ(State(), VaskState::ACTIVE);  // refused: the service is kept, a failed try reported
    EXPECT_EQ(Result(), ProcessResult::VASK_FAIL);
    EXPECT_EQ(session.Wakes(), 1);
    service->FailCall("TriggerTask", true);
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    EXPECT_EQ(State(), VaskState::OFFLINE);
    EXPECT_EQ(Result(), ProcessResult::VASK_COMM_FAIL);
    EXPECT_EQ(session.Wakes(), 2);
}

TEST_P(VaskSimServiceTest, DeathDuringRequestWakesTheSessionOnce)
{
    StartService();
    service->HoldAnswers(true);
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    ASSERT_TRUE(service->Die());
    ASSERT_TRUE(session.WaitForWakes(1));
    EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
    EXPECT_EQ(Result(), ProcessResult::VASK_SERVICE_DEAD);
    EXPECT_EQ(State(), VaskState::OFFLINE);
    EXPECT_EQ(session.Wakes(), 1);
}

TEST_P(VaskSimServiceTest, StrayAnswersAfterTimeOutAndAbortWakeNothing)
{
    StartService();
    service->HoldAnswers(true);
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    generator->AbortProcess(false);  // the session's time-out path
    ASSERT_TRUE(service->SendAnswer("IMG_1", {}));
    EXPECT_EQ(session.Wakes(), 0);

    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    generator->AbortProcess(true);
    ASSERT_TRUE(session.WaitForWakes(1));
    EXPECT_EQ(Result(), ProcessResult::VASK_ABORT);
    ASSERT_TRUE(service->SendAnswer("IMG_1", {}));
    EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
    EXPECT_EQ(session.Wakes(), 1);
    EXPECT_EQ(Result(), ProcessResult::VASK_ABORT);
    EXPECT_FALSE(std::filesystem::exists(session.Destination("IMG_1")));
}

TEST_P(VaskSimServiceTest, PictureThatCannotBeWrittenKeepsAnAssetWithoutEscapeQueued)
{
    StartService();
    asset.quality = AssetQuality::HIGH_WITHOUT_ESCAPE;
    // A directory where the picture belongs: the write fails here, as on a full disk.
    std::filesystem::create_directory(session.Destination("IMG_1"));
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    ASSERT_TRUE(session.WaitForWakes(1));
    EXPECT_TRUE(LogCapture::Get().WaitFor("save vask returnBuffer failed"));  // written after the result
    EXPECT_EQ(Result(), ProcessResult::VASK_COMM_FAIL);
}

TEST_P(VaskSimServiceTest, ServiceStayingAwayReachesTheQuickEscape)
{
    SimVaskService::Options options;
    options.registerService = false;  // declared, never registered
    StartService(options);
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    EXPECT_EQ(Result(), ProcessResult::VASK_COMM_FAIL);
    EXPECT_EQ(session.Escapes(), 1);  // the wait (1 s) ended before the service was reached
    EXPECT_EQ(session.CommNotifies(), 0);
}

}  // namespace
