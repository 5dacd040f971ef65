// The simulated post-processing service in both flavours: the path the library uses (start,
// process with one answer carrying a processed JPEG, stop) and its fault switches (refused codes,
// failure statuses, held answers dropped by an abort, failed transports, death and revival).
#include <gtest/gtest.h>

#include "ServiceClients.h"
#include "kelvora_platform/testing/MapperControl.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/SimCaptureService.h"
#include "sim/SimPlatform.h"
#include "sim/SimVaskService.h"

namespace kelvora_test {
namespace {

using namespace std::chrono_literals;
using KelvoraSim::SimVaskService;
using KelvoraSim::VaskAnswer;

class SimVaskServiceTest : public ::testing::TestWithParam<SimFlavour> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KelvoraSim::ResetPlatform());
        imports = kelvora::platform::testing::OutstandingImports();
        service = SimVaskService::Start(GetParam());
        ASSERT_NE(service, nullptr);
        service->SetLatency(1ms);
        client = VaskClient::Connect(GetParam());
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(client->RegisterCallback());
        ASSERT_TRUE(service->WaitForCallback());
    }
    void TearDown() override
    {
        service.reset();
        ASSERT_TRUE(kelvora::platform::testing::WaitBinderIdle());
        client.reset();
        KelvoraSim::ResetPlatform();
        EXPECT_EQ(kelvora::platform::testing::OutstandingImports(), imports);
    }
    int32_t Trigger(int32_t task, const std::string& name)
    {
        int32_t code = -100;
        EXPECT_TRUE(client->Trigger(task, name, &code)) << task << " " << name;
        return code;
    }

    size_t imports = 0;
    std::shared_ptr<SimVaskService> service;
    std::unique_ptr<VaskClient> client;
};

TEST_P(SimVaskServiceTest, ProcessTaskIsAnsweredOnceWithAProcessedJpeg)
{
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskStart, ""), 0);
    EXPECT_TRUE(service->Record().resourcesLoaded);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskProcess, "IMG_1"), 0);
    ASSERT_TRUE(client->inbox.WaitFor(1));
    ASSERT_TRUE(service->WaitForAnswers(1));
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskStop, ""), 0);

    std::vector<Delivery> got = client->inbox.Deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "IMG_1");
    EXPECT_EQ(got[0].status, 0);
    ASSERT_EQ(got[0].buffer, BufferOutcome::kJpeg);
    EXPECT_EQ(got[0].jpeg.width, 640);
    EXPECT_GT(got[0].jpeg.meanLuma, 120);  // visibly brighter than the unprocessed picture
    EXPECT_NE(SimVaskService::ProcessedJpeg(), KelvoraSim::SimCaptureService::UnprocessedJpeg({}));
    EXPECT_TRUE(client->inbox.AllOnBinderThreads());
    KelvoraSim::VaskRecord record = service->Record();
    EXPECT_FALSE(record.resourcesLoaded);
    ASSERT_EQ(record.tasks.size(), 3u);
    EXPECT_EQ(record.tasks[1].name, "IMG_1");
    EXPECT_EQ(record.answered, (std::vector<std::string>{"IMG_1"}));
}

TEST_P(SimVaskServiceTest, RefusalsFailureStatusesAndFailedTransports)
{
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskProcess, "early"), 1);  // resources not loaded
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskStart, ""), 0);
    service->SetTaskResult(KelvoraSim::kVaskTaskProcess, 5);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskProcess, "refused"), 5);
    service->SetTaskResult(KelvoraSim::kVaskTaskProcess, 0);
    VaskAnswer failing;
    failing.kStatus = 3;
    service->SetAnswer(failing);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskProcess, "failing"), 0);
    ASSERT_TRUE(client->inbox.WaitFor(1));
    EXPECT_EQ(client->inbox.Deliveries()[0].status, 3);

    service->FailCall("TriggerTask", true);
    int32_t code = -100;
    EXPECT_FALSE(client->Trigger(KelvoraSim::kVaskTaskProcess, "lost", &code));
    EXPECT_EQ(code, -100);
    service->FailCall("TriggerTask", false);
    EXPECT_EQ(client->inbox.Deliveries().size(), 1u);
}

TEST_P(SimVaskServiceTest, AbortDropsHeldAnswers)
{
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskStart, ""), 0);
    service->HoldAnswers(true);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskProcess, "IMG_held"), 0);
    EXPECT_TRUE(client->Abort());
    service->HoldAnswers(false);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskProcess, "IMG_next"), 0);
    ASSERT_TRUE(service->WaitForAnswers(1));
    KelvoraSim::VaskRecord record = service->Record();
    EXPECT_EQ(record.aborted, (std::vector<std::string>{"IMG_held"}));
    EXPECT_EQ(record.answered, (std::vector<std::string>{"IMG_next"}));
}

// The benchmarks' two instruments: the hook sees each call before the call returns to the caller,
// and an answer given its own bytes carries exactly those.
TEST_P(SimVaskServiceTest, CallHookSeesEachCallOnArrivalAndAnswersCarryGivenBytes)
{
    std::vector<std::string> seen;  // written on binder threads, each before the call returns
    service->OnCallForTesting([&seen](const std::string& call) { seen.push_back(call); });
    VaskAnswer answer;
    answer.jpeg = std::make_shared<const std::vector<uint8_t>>(SimVaskService::ProcessedJpeg(64, 48));
    service->SetAnswer(answer);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskStart, ""), 0);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskProcess, "IMG_1"), 0);
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_TRUE(client->inbox.WaitFor(1));
    EXPECT_TRUE(client->Abort());
    service->OnCallForTesting(nullptr);
    EXPECT_EQ(Trigger(KelvoraSim::kVaskTaskStop, ""), 0);

    EXPECT_EQ(seen, (std::vector<std::string>{"TriggerTask 2 ", "TriggerTask 3 IMG_1", "AbortTask"}));
    std::vector<Delivery> got = client->inbox.Deliveries();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].buffer, BufferOutcome::kJpeg);
    EXPECT_EQ(got[0].jpeg.width, 64);
    EXPECT_EQ(got[0].jpeg.height, 48);
}

TEST_P(SimVaskServiceTest, DiesOnceAndComesBack)
{
    ASSERT_TRUE(service->Die());
    ASSERT_TRUE(kelvora::platform::testing::WaitBinderIdle());
    EXPECT_EQ(client->Deaths(), 1);
    int32_t code = -100;
    EXPECT_FALSE(client->Trigger(KelvoraSim::kVaskTaskStart, "", &code));
    ASSERT_TRUE(service->Revive());
    auto again = VaskClient::Connect(GetParam());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->Trigger(KelvoraSim::kVaskTaskStart, "", &code));
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, SimVaskServiceTest, ::testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const auto& info) { return std::string(KelvoraSim::SimFlavourName(info.param)); });

}  // namespace
}  // namespace kelvora_test
