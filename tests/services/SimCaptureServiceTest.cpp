// The simulated capture service in both flavours: the path the library uses (listener
// registration, states, an asset delivered in a camera's order with a real JPEG buffer) and its
// fault switches (failed registrations, bent buffers, death and revival).
#include <gtest/gtest.h>

#include "ServiceClients.h"
#include "kelvora_platform/testing/MapperControl.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/SimCaptureService.h"
#include "sim/SimPlatform.h"

namespace kelvora_test {
namespace {

using KelvoraSim::BufferFault;
using KelvoraSim::CaptureAsset;
using KelvoraSim::SimCaptureService;

class SimCaptureServiceTest : public ::testing::TestWithParam<SimFlavour> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KelvoraSim::ResetPlatform());
        imports = kelvora::platform::testing::OutstandingImports();
        service = SimCaptureService::Start(GetParam());
        ASSERT_NE(service, nullptr);
        client = CaptureClient::Connect(GetParam());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        service.reset();
        ASSERT_TRUE(kelvora::platform::testing::WaitBinderIdle());
        client.reset();
        KelvoraSim::ResetPlatform();
        EXPECT_EQ(kelvora::platform::testing::OutstandingImports(), imports);
    }

    size_t imports = 0;
    std::shared_ptr<SimCaptureService> service;
    std::unique_ptr<CaptureClient> client;
};

TEST_P(SimCaptureServiceTest, DeliversStatesAndAnAssetInACamerasOrder)
{
    EXPECT_FALSE(service->NotifyStatus(0));  // no listener yet: fails at once
    ASSERT_TRUE(client->RegisterListener());
    ASSERT_TRUE(service->WaitForListener());
    ASSERT_TRUE(service->NotifyStatus(2));
    CaptureAsset asset;
    asset.name = "IMG_20260101_120000";
    ASSERT_TRUE(service->Capture(asset));

    std::vector<Delivery> got = client->inbox.Deliveries();
    ASSERT_EQ(got.size(), 3u);
    // One capture arrives as three deliveries, in the order of kinds 0, 3 and 2, and the JPEG is
    // checked in the second.
    EXPECT_EQ(got[0].kind, 0);
    EXPECT_EQ(got[1].kind, 3);
    EXPECT_EQ(got[2].kind, 2);
    for (const Delivery& d : got) {
        EXPECT_EQ(d.name, asset.name);
        EXPECT_EQ(d.status, 0);
    }
    // The first delivery has an empty buffer list, so reading never started.
    EXPECT_EQ(got[0].buffer, BufferOutcome::kNone);
    ASSERT_EQ(got[1].buffer, BufferOutcome::kJpeg);
    EXPECT_EQ(got[1].jpeg.width, 640);
    EXPECT_EQ(got[1].jpeg.height, 480);
    EXPECT_LT(got[1].jpeg.meanLuma, 100);  // the unprocessed picture is dim
    EXPECT_EQ(client->inbox.Statuses(), (std::vector<int32_t>{2}));
    EXPECT_TRUE(client->inbox.AllOnBinderThreads());

    EXPECT_TRUE(client->ReleaseListener());
    // Only calls made by the client are recorded; NotifyStatus goes the other way and does not
    // appear.
    EXPECT_EQ(service->Record().calls, (std::vector<std::string>{"RegisterPreloListener", "ReleasePreloListener"}));
}

TEST_P(SimCaptureServiceTest, FailedRegistrationsAndReleasesAnswerFailure)
{
    // The next two registrations are refused and the third is accepted; the count below is 3
    // because refused attempts are included.
    service->FailRegisterListener(2);
    EXPECT_FALSE(client->RegisterListener());
    EXPECT_FALSE(client->RegisterListener());
    EXPECT_FALSE(service->HasListener());
    EXPECT_TRUE(client->RegisterListener());
    EXPECT_EQ(service->Record().registrations, 3);
    service->FailReleaseListener(true);
    EXPECT_FALSE(client->ReleaseListener());
    // A refused release leaves the listener in place.
    EXPECT_TRUE(service->HasListener());
}

TEST_P(SimCaptureServiceTest, BufferFaultsReachTheListenerAsTheyWouldFromACamera)
{
    ASSERT_TRUE(client->RegisterListener());
    struct Case {
        BufferFault fault;
        BufferOutcome outcome;
    };
    const Case cases[] = {
        {BufferFault::kJpegLengthTooLarge, BufferOutcome::kBadBlobRecord},
        {BufferFault::kNoBlobRecord, BufferOutcome::kBadBlobRecord},
        {BufferFault::kEmptyBufferList, BufferOutcome::kNone},
        {BufferFault::kEmptyDescList, BufferOutcome::kNoDescription},
        {BufferFault::kClosedDescriptor, BufferOutcome::kNotImportable},
        {BufferFault::kUnmappableDescriptor, BufferOutcome::kNotMappable},
    };
    for (const Case& c : cases) {
        CaptureAsset asset;
        asset.name = KelvoraSim::BufferFaultName(c.fault);
        ASSERT_TRUE(service->DeliverJpeg(asset, {0, c.fault}));
    }
    CaptureAsset failed;
    failed.name = "failed";
    ASSERT_TRUE(service->DeliverJpeg(failed, {1, BufferFault::kNone}));
    std::vector<Delivery> got = client->inbox.Deliveries();
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].buffer, cases[i].outcome) << got[i].name;
    }
    EXPECT_EQ(got.back().status, 1);
}

TEST_P(SimCaptureServiceTest, DeathIsToldOnceAndARevivedServiceTakesANewListener)
{
    ASSERT_TRUE(client->RegisterListener());
    ASSERT_TRUE(service->Die());
    // The death notice arrives on another thread, so the count is read only after binder work has
    // settled.
    ASSERT_TRUE(kelvora::platform::testing::WaitBinderIdle());
    EXPECT_EQ(client->Deaths(), 1);
    EXPECT_FALSE(client->RegisterListener());  // DEAD_OBJECT
    EXPECT_FALSE(service->NotifyStatus(1));    // the listener of before is forgotten

    ASSERT_TRUE(service->Revive());
    // The old client still holds the dead service's binder, so reaching the revived one takes a
    // new lookup.
    auto again = CaptureClient::Connect(GetParam());
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->RegisterListener());
    EXPECT_TRUE(service->NotifyStatus(1));
    EXPECT_EQ(again->inbox.Statuses(), (std::vector<int32_t>{1}));
    // Still 1: the revival brings the old client no second notice.
    EXPECT_EQ(client->Deaths(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, SimCaptureServiceTest, ::testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const auto& info) { return std::string(KelvoraSim::SimFlavourName(info.param)); });

}  // namespace
}  // namespace kelvora_test
