// The capture-side clients against a capture service on the stand-in service managers: the device
// manager's probes, connecting (with the AIDL retries), releasing, and the reconnection after the
// service died.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/DeviceMgr.h"
#include "camera/PreloAidlClient.h"
#include "camera/PreloHidlClient.h"
#include "camera/PreloRig.h"
#include "kelvora_platform/testing/BinderNdkControl.h"
#include "kelvora_platform/testing/HidlControl.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using namespace kelvora_test;
namespace control = kelvora::platform::testing;
using std::chrono::milliseconds;

namespace {

struct ProbeCase {
    const char* label;
    bool hidl;
    bool aidl;
    DeviceMgr::TYPE type;
    const char* line;  // the error line, or null
};

TEST(DeviceMgrProbe, EachManifestGivesItsFlavourOrNone)
{
    const std::vector<ProbeCase> cases = {
        {"hidl only", true, false, DeviceMgr::HIDL, nullptr},
        {"aidl only", false, true, DeviceMgr::AIDL, nullptr},
        {"both", true, true, DeviceMgr::ERROR, "judgePreloType error, hidl && aidl device found both"},
        {"neither", false, false, DeviceMgr::ERROR, "judgePreloType error, hidl && aidl device not found both"},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.label);
        control::Reset();
        LogCapture::Get().Clear();
        CaptureSide hidl(KelvoraSim::SimFlavour::kHidl);
        CaptureSide aidl(KelvoraSim::SimFlavour::kAidl);
        if (c.hidl) {
            hidl.Start(false);  // the manifest decides for HIDL
        }
        if (c.aidl) {
            aidl.Start();  // a binder must come back for AIDL
        }
        DeviceMgr mgr;
        EXPECT_EQ(mgr.JudgePreloType(), c.type);
        std::shared_ptr<IPreloClient> client = mgr.GetPreloClient();
        switch (c.type) {
            case DeviceMgr::HIDL: EXPECT_EQ(client, m_PreloHidlClient); break;
            case DeviceMgr::AIDL: EXPECT_EQ(client, m_PreloAidlClient); break;
            default: EXPECT_EQ(client, nullptr); break;
        }
        EXPECT_TRUE(LogCapture::Get().Contains(std::string("prelo device type: ") + DeviceMgr::ToStr(c.type)));
        if (c.line != nullptr) {
            EXPECT_EQ(LogCapture::Get().Count("Kelvora_DeviceMgr", c.line), 2u);  // judged twice
        }
    }
    control::Reset();
}

// The manifest decides the flavour: a declared service that is not running is not waited for.
TEST(DeviceMgrProbe, DeclaredAidlServiceThatIsNotRunningIsJudgedByTheManifest)
{
    control::Reset();
    control::SetServiceWaitBound(std::chrono::minutes(10));
    LogCapture::Get().Clear();
    CaptureSide aidl(KelvoraSim::SimFlavour::kAidl);
    aidl.Start(false);
    DeviceMgr mgr;
    EXPECT_NE(mgr.GetPreloClient(), nullptr);
    EXPECT_TRUE(LogCapture::Get().Contains("prelo device type: Aidl"));
    EXPECT_FALSE(LogCapture::Get().Contains("waiting up to"));
    control::Reset();
}

TEST(DeviceMgrProbe, NoHidlServiceManagerCountsAsNoHidlService)
{
    control::Reset();
    LogCapture::Get().Clear();
    CaptureSide aidl(KelvoraSim::SimFlavour::kAidl);
    aidl.Start();
    control::SetHidlServiceManagerAvailable(false);
    DeviceMgr mgr;
    EXPECT_EQ(mgr.JudgePreloType(), DeviceMgr::AIDL);
    control::ResetHidlFaults();
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_DeviceMgr", "serviceManaager is nullptr"), 1u);
    control::Reset();
}

// The error text is the same one the capture probe writes, so the tag and text alone do not tell
// the two probes apart; the device type line does.
TEST(DeviceMgrProbe, PostProcessingProbeWritesTheCaptureProbeTexts)
{
    control::Reset();
    LogCapture::Get().Clear();
    DeviceMgr mgr;
    EXPECT_EQ(mgr.GetVaskClient(), nullptr);
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_DeviceMgr", "judgePreloType error, hidl && aidl device not found both"),
              1u);
    EXPECT_TRUE(LogCapture::Get().Contains("vask device type: Error"));
}

TEST(DeviceMgrProbe, TextsOfTheFlavours)
{
    EXPECT_EQ(DeviceMgr::ToStr(DeviceMgr::HIDL), "Hidl");
    EXPECT_EQ(DeviceMgr::ToStr(DeviceMgr::AIDL), "Aidl");
    EXPECT_EQ(DeviceMgr::ToStr(DeviceMgr::ERROR), "Error");
    // A value outside the enumeration falls back to the error text.
    EXPECT_EQ(DeviceMgr::ToStr(static_cast<DeviceMgr::TYPE>(7)), "Error");
}

// ---- connecting ----

class PreloConnect : public ::testing::TestWithParam<Flavour> {
protected:
    // The tests count exact numbers of lines, so leftovers from an earlier test would break them.
    void SetUp() override { LogCapture::Get().Clear(); }
    size_t Lines(const char* text) const { return LogCapture::Get().Count(text); }
};

// Connecting registers one listener. Releasing must reach the service, which then counts one
// release and no longer holds the listener.
TEST_P(PreloConnect, ConnectRegistersTheListenerAndReleaseDropsIt)
{
    PreloRig rig(GetParam());
    rig.side.Start();
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.side.Registrations(), 1);
    EXPECT_TRUE(rig.side.Service().HasListener());
    EXPECT_EQ(Lines("[PreloService] connect success"), 1u);
    rig.generator->ReleaseService();
    EXPECT_EQ(rig.side.Service().Record().releases, 1);
    EXPECT_FALSE(rig.side.Service().HasListener());
    EXPECT_EQ(Lines("[PreloService] release service success"), 1u);
}

// Both kinds of absence must fail at the lookup, before a death link is tried, hence no line about
// linkToDeath. The release that follows finds no service and so logs no success.
TEST_P(PreloConnect, AbsentServiceFailsTheConnectWithoutALink)
{
    for (bool declared : {false, true}) {
        SCOPED_TRACE(declared ? "declared, never registered" : "not declared");
        LogCapture::Get().Clear();
        PreloRig rig(GetParam());
        if (declared) {
            rig.side.Start(false);  // waited for up to the bound, never for ever
        }
        EXPECT_FALSE(rig.Connect());
        EXPECT_EQ(Lines("[PreloService] connect failed"), 1u);
        EXPECT_EQ(Lines("linkToDeath"), 0u);
        rig.generator->ReleaseService();  // nothing to send to
        EXPECT_EQ(Lines("[PreloService] release service success"), 0u);
    }
}

TEST_P(PreloConnect, FailedDeathLinkFailsTheConnectBeforeRegistering)
{
    PreloRig rig(GetParam());
    rig.side.Start();
    // Each flavour has its own switch for making the next link fail, but the outcome expected
    // afterwards is the same.
    if (GetParam() == Flavour::AIDL) {
        control::FailNextLinkToDeath(STATUS_DEAD_OBJECT);
    } else {
        control::FailNextHidlLinkToDeath(android::DEAD_OBJECT);
    }
    EXPECT_FALSE(rig.Connect());
    EXPECT_EQ(Lines("[PreloService]  linkToDeath failed"), 1u);
    // No registration was attempted, which shows that the death link comes first: a listener is
    // never registered with a service whose death would go unnoticed.
    EXPECT_EQ(rig.side.Registrations(), 0);
    control::ResetBinderNdkFaults();
    control::ResetHidlFaults();
}

TEST_P(PreloConnect, RegistrationNeedsAServiceAndACallbackRecord)
{
    // The capture side is a temporary that is gone after this statement and was never started, so
    // the client has no service behind it.
    std::shared_ptr<IPreloClient> client = CaptureSide(SimFlavourOf(GetParam())).NewClient();
    client->RegisterListener(nullptr);
    EXPECT_EQ(Lines("[PreloService] AssetGeneratorCB is nullptr"), 1u);
    // A non-null record gets past the first check, so the failure below comes from the missing
    // service.
    client->RegisterListener(std::make_shared<AssetGeneratorCB>());
    EXPECT_FALSE(client->RegisterServiceCallback());
    EXPECT_EQ(Lines("cfgService[Prelo] is nullptr"), 1u);
}

TEST_P(PreloConnect, ListenerOverAnEmptyRecordAnswersTheServiceWithoutCrashing)
{
    control::Reset();
    CaptureSide side(SimFlavourOf(GetParam()));
    side.Start();
    std::shared_ptr<IPreloClient> client = side.NewClient();
    // The record is default-constructed with no callbacks set, so the client can connect but has
    // nothing to pass a notice on to.
    client->RegisterListener(std::make_shared<AssetGeneratorCB>());
    ASSERT_TRUE(client->ConnectService());
    // The status notice and the delivery must both succeed from the service's point of view,
    // although nobody handles them on this side.
    EXPECT_TRUE(side.Service().NotifyStatus(1));
    Delivery registration;
    registration.name = "IMG_1";
    EXPECT_TRUE(side.Deliver(registration));
    EXPECT_EQ(Lines("preloCallback is nullptr"), 1u);
    EXPECT_EQ(Lines("assetInfo IMG_1 from cfgService[prelo] not handled"), 1u);
    // Waits until no binder call is running before the client is dropped.
    EXPECT_TRUE(control::WaitBinderIdle());
    client.reset();
    control::Reset();
}

// A sleep follows each refusal. With 3 refusals the fourth attempt succeeds after 3 sleeps. With
// 100 the client stops at 10 attempts and has slept 10 times, so the last refusal is followed by a
// sleep as well.
TEST(PreloConnectAidl, RegistrationRetriesUpToTenTimes)
{
    struct RetryCase {
        int refused;
        bool connects;
        int registrations;
        size_t sleeps;
    };
    for (const RetryCase& c : {RetryCase{3, true, 4, 3}, RetryCase{100, false, 10, 10}}) {
        SCOPED_TRACE(c.refused);
        LogCapture::Get().Clear();
        PreloRig rig(Flavour::AIDL);
        rig.side.Start();
        rig.side.Service().FailRegisterListener(c.refused);
        std::mutex mutex;
        std::vector<milliseconds> slept;
        // Replaces the real sleep, which keeps the test quick and records each requested length.
        // The cast holds because this rig was built for AIDL.
        std::static_pointer_cast<PreloAidlClient>(rig.client)->SetRetrySleepForTesting([&](milliseconds ms) {
            std::lock_guard<std::mutex> lock(mutex);
            slept.push_back(ms);
        });
        EXPECT_EQ(rig.Connect(), c.connects);
        EXPECT_EQ(rig.side.Registrations(), c.registrations);
        // Checks the number of sleeps and that each one asked for 200 ms.
        EXPECT_EQ(slept, std::vector<milliseconds>(c.sleeps, milliseconds(200)));
        if (c.connects) {
            EXPECT_EQ(LogCapture::Get().Count("[PreloService] register service callback use 4 times"), 1u);
        } else {
            EXPECT_EQ(LogCapture::Get().Count("[PreloService] register service callback failed"), 1u);
        }
    }
}

// A single refusal is enough to fail here, even though a second attempt would have been accepted.
// That is the difference from the AIDL client.
TEST(PreloConnectHidl, OneRefusedRegistrationFailsAtOnce)
{
    LogCapture::Get().Clear();
    PreloRig rig(Flavour::HIDL);
    rig.side.Start();
    rig.side.Service().FailRegisterListener(1);
    EXPECT_FALSE(rig.Connect());
    EXPECT_EQ(rig.side.Registrations(), 1);
    EXPECT_EQ(LogCapture::Get().Count("[PreloService] register service callback failed"), 1u);
    EXPECT_EQ(LogCapture::Get().Count("register service callback use"), 0u);
}

// ---- death and reconnection ----

const std::vector<std::string> kDeathSteps = {
    "status PreloState[SERVICE_DEAD]",
    "status UserBehaviorState[camera_hal_close]",
    "status UserBehaviorState[camera_close]",
    "status PreloState[IDLE]",
};

std::vector<std::string> StatusEvents(const EventLog& log)
{
    std::vector<std::string> out;
    for (const std::string& e : log.Events()) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Events of other kinds are dropped and the order is kept.
        if (e.rfind("status ", 0) == 0) {
            out.push_back(e);
        }
    }
    return out;
}

TEST_P(PreloConnect, DeathRunsEveryStepWhetherOrNotTheServiceComesBack)
{
    for (bool revived : {false, true}) {
        SCOPED_TRACE(revived ? "service comes back" : "service stays dead");
        LogCapture::Get().Clear();
        PreloRig rig(GetParam());
        rig.side.Start();
        ASSERT_TRUE(rig.Connect());
        // Both calls kill the service; Revive also brings it back, so the reconnection can
        // succeed.
        ASSERT_TRUE(revived ? rig.side.Service().Revive() : rig.side.Service().Die());
        // The death is handled on another thread, so the test waits for the 4 steps before
        // comparing them.
        ASSERT_TRUE(rig.log.WaitForCount(kDeathSteps.size()));
        EXPECT_EQ(StatusEvents(rig.log), kDeathSteps);
        EXPECT_EQ(LogCapture::Get().Count("[PreloService] start to DealServiceDied"), 1u);
        EXPECT_EQ(
            LogCapture::Get().Count(revived ? "reConnect prelo service sucesss" : "reConnect prelo service failed"),
            1u);
        // The first registration comes from Connect, and a successful reconnection adds the
        // second.
        EXPECT_EQ(rig.side.Registrations(), revived ? 2 : 1);
        if (revived) {
            // The new registration delivers.
            Delivery registration;
            registration.name = "IMG_after_death";
            ASSERT_TRUE(rig.side.Deliver(registration));
            EXPECT_NE(rig.Record("IMG_after_death"), nullptr);
        }
    }
}

TEST_P(PreloConnect, ReleaseWhileReconnectingIsSafe)
{
    // The host releases on its thread while pool workers reconnect after deaths.
    PreloRig rig(GetParam());
    rig.side.Start();
    ASSERT_TRUE(rig.Connect());
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop) {
            rig.generator->ReleaseService();
        }
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.side.Service().Revive());
        ASSERT_TRUE(LogCapture::Get().WaitFor("reConnect prelo service", static_cast<size_t>(i + 1)));
    }
    stop = true;
    host.join();
    // Deaths that come while a reconnection runs are folded into it: at least one round of steps.
    ASSERT_TRUE(rig.log.WaitForCount(kDeathSteps.size()));
}

TEST_P(PreloConnect, DeathNoticeAfterTheGeneratorIsGoneReconnectsNothing)
{
    PreloRig rig(GetParam());
    rig.side.Start();
    ASSERT_TRUE(rig.Connect());
    // The client outlives the generator here, so it still receives the death notice but has nobody
    // to run the steps for.
    rig.DestroyGenerator();
    ASSERT_TRUE(rig.side.Service().Die());
    ASSERT_TRUE(LogCapture::Get().WaitFor("[PreloService] start to DealServiceDied"));
    // The line awaited above is written when the handling starts. Without waiting for it to
    // finish, the empty log could be checked too early.
    ASSERT_TRUE(control::WaitBinderIdle());
    EXPECT_TRUE(rig.log.Events().empty());
}

// Applies to the parameterised tests only; the two retry tests fix their flavour themselves.
INSTANTIATE_TEST_SUITE_P(Flavours, PreloConnect, ::testing::Values(Flavour::AIDL, Flavour::HIDL), FlavourName);

}  // namespace
