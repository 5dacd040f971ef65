// The image generator over the library's own clients of both flavours and the simulated
// post-processing service: VASK_STATE through a whole connect-load-process-release sequence, the
// processed picture on disk, a death during a request, a stray answer, a picture that cannot be
// written, and the quick escape when the service stays away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "HostStatusMgr.h"
#include "SessionRecorder.h"
#include "asset/AssetFileName.h"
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

// A missing file gives an empty vector, so a comparison with the expected picture fails instead of
// throwing.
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
    // Under its output name until the session publishes it.
    EXPECT_EQ(ReadBytes(OutputPathOf(session.Destination("IMG_1"))), SimVaskService::ProcessedJpeg());
    EXPECT_FALSE(std::filesystem::exists(session.Destination("IMG_1")));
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
    // Held before the request goes out, so it is still unanswered when the service dies. Otherwise
    // the answer could arrive first and the result would be a success.
    service->HoldAnswers(true);
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    ASSERT_TRUE(service->Die());
    ASSERT_TRUE(session.WaitForWakes(1));
    // Lets pending binder work finish, so a second wake would already be counted below.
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
    EXPECT_FALSE(std::filesystem::exists(OutputPathOf(session.Destination("IMG_1"))));
}

// The request ends (the camera opened, the session's time-out, the service's death) while the
// listener is writing its answer's picture: that picture is never published, so it must not stay
// in the photo directory under the photo's published name, nor under any other.
TEST_P(VaskSimServiceTest, ARequestEndedWhileItsPictureIsWrittenLeavesNoPictureBehind)
{
    struct Case {
        const char* label;
        std::function<void(ImageGenerator&, SimVaskService&)> end;
        ProcessResult result;  // INVALID: nothing reported
    };
    const Case cases[] = {
        {"abort", [](ImageGenerator& g, SimVaskService&) { g.AbortProcess(true); }, ProcessResult::VASK_ABORT},
        {"time-out", [](ImageGenerator& g, SimVaskService&) { g.AbortProcess(false); }, ProcessResult::INVALID},
        {"death", [](ImageGenerator&, SimVaskService& s) { ASSERT_TRUE(s.Die()); }, ProcessResult::VASK_SERVICE_DEAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StartService();
        status->SetStatus(ProcessResult::INVALID);
        const int wakesBefore = session.Wakes();
        std::promise<void> reached;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        session.OnPathGiven([&reached, released](const std::string&) {
            reached.set_value();
            released.wait();
        });
        generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
        ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        c.end(*generator, *service);
        session.OnPathGiven(nullptr);
        release.set_value();
        ASSERT_TRUE(LogCapture::Get().WaitFor("no request in process, " + ToString(ProcessResult::VASK_SUCCESS)));
        EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
        EXPECT_EQ(Result(), c.result);
        EXPECT_EQ(session.Wakes(), wakesBefore + (c.result == ProcessResult::INVALID ? 0 : 1));
        EXPECT_EQ(std::vector<std::string>(), [this] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(root.Path())) {
                names.push_back(entry.path().filename().string());
            }
            return names;
        }());
        service.reset();
        EXPECT_TRUE(control::WaitBinderIdle(std::chrono::seconds(30)));
        LogCapture::Get().Clear();
    }
}

TEST_P(VaskSimServiceTest, PictureThatCannotBeWrittenKeepsAnAssetWithoutEscapeQueued)
{
    StartService();
    asset.quality = AssetQuality::HIGH_WITHOUT_ESCAPE;
    // A directory where the picture belongs: the write fails here, as on a full disk.
    std::filesystem::create_directory(OutputPathOf(session.Destination("IMG_1")));
    generator->ProcessAsset("IMG_1", AssetPriority::REGULAR_SPEED);
    ASSERT_TRUE(session.WaitForWakes(1));
    EXPECT_TRUE(LogCapture::Get().WaitFor("save vask returnBuffer failed"));  // written after the result
    EXPECT_EQ(Result(), ProcessResult::VASK_COMM_FAIL);
}

// The results are checked without waiting for a wake, so the escape has to be complete when
// ProcessAsset returns. No communication notice is expected, unlike the one in the full sequence.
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
