// The small program of the stand-ins' purpose, written against the platform names only (plus the
// testing surface for the kill): register a service, look it up through both flavours' managers,
// call it across a binder thread, kill it and receive its death once.
#include <gtest/gtest.h>

#include <atomic>

#include "TestServices.h"

namespace kelvora_test {
namespace {

std::atomic<int> g_aidlDeaths{0};
void AidlDied(void*) { g_aidlDeaths.fetch_add(1); }

struct HidlDeaths : public ::android::hardware::hidl_death_recipient {
    void serviceDied(uint64_t, const ::android::wp<::android::hidl::base::V1_0::IBase>&) override
    {
        deaths.fetch_add(1);
    }
    std::atomic<int> deaths{0};
};

TEST(PlatformDemoTest, RegisterLookUpCallKillAndHearTheDeathOnce)
{
    ResetPlatform();
    g_aidlDeaths.store(0);
    // The device declares both services; the services register.
    kelvora::platform::testing::DeclareAidl(AidlVaskInstance());
    kelvora::platform::testing::DeclareHidl(hidlvask::IVaskService::descriptor, HidlVaskInstance());
    auto aidlService = ::ndk::SharedRefBase::make<AidlTestVask>();
    ASSERT_EQ(AServiceManager_addService(aidlService->asBinder().get(), AidlVaskInstance().c_str()), EX_NONE);
    ::android::sp<HidlTestVask> hidlService = new HidlTestVask();
    ASSERT_EQ(hidlService->registerAsService(HidlVaskInstance()), ::android::OK);

    // A client looks both up, links to their deaths and calls them.
    ::ndk::SpAIBinder binder(AServiceManager_waitForService(AidlVaskInstance().c_str()));
    auto aidl = aidlvask::IVaskService::fromBinder(binder);
    ASSERT_NE(aidl, nullptr);
    ::ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(AidlDied));
    ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), nullptr), STATUS_OK);
    int32_t code = 0;
    ASSERT_TRUE(aidl->TriggerTask({2, "", 0}, &code).isOk());
    EXPECT_EQ(code, 20);

    auto hidl = hidlvask::IVaskService::getService(HidlVaskInstance());
    ASSERT_NE(hidl, nullptr);
    ::android::sp<HidlDeaths> hidlDeaths = new HidlDeaths();
    ASSERT_TRUE(hidl->linkToDeath(hidlDeaths, 0).isOk());
    auto hidlCode = hidl->TriggerTask({2, "", 0});
    ASSERT_TRUE(hidlCode.isOk());
    EXPECT_EQ(static_cast<int32_t>(hidlCode), 20);
    EXPECT_TRUE(aidlService->served.AllOnBinderThreads());
    EXPECT_TRUE(hidlService->served.AllOnBinderThreads());

    // Both die; each death arrives once.
    ASSERT_TRUE(kelvora::platform::testing::KillAidl(AidlVaskInstance()));
    ASSERT_TRUE(kelvora::platform::testing::KillHidl(hidlvask::IVaskService::descriptor, HidlVaskInstance()));
    ASSERT_TRUE(kelvora::platform::testing::WaitBinderIdle());
    EXPECT_EQ(g_aidlDeaths.load(), 1);
    EXPECT_EQ(hidlDeaths->deaths.load(), 1);
    EXPECT_EQ(aidl->AbortTask().getStatus(), STATUS_DEAD_OBJECT);
    ResetPlatform();
}

TEST(PlatformExitTest, ExitWithBinderThreadsBusyNeitherCrashesNorHangs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kelvora::platform::testing::DeclareAidl(AidlVaskInstance());
            auto service = ::ndk::SharedRefBase::make<AidlTestVask>();
            AServiceManager_addService(service->asBinder().get(), AidlVaskInstance().c_str());
            auto proxy = aidlvask::IVaskService::fromBinder(
                ::ndk::SpAIBinder(AServiceManager_checkService(AidlVaskInstance().c_str())));
            service->served.Hold();  // the call never returns
            std::thread caller([proxy] {
                int32_t code = 0;
                proxy->TriggerTask({3, "held", 0}, &code);
            });
            caller.detach();
            service->served.WaitFor(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvora_test
