// Two-way calls through proxies of both flavours: they run on binder threads while the caller
// waits, a dead target answers DEAD_OBJECT without reaching the implementation (also when it dies
// mid-call), and interface arguments reach the other side as proxies, so calls back arrive on
// binder threads whatever thread makes them.
#include <gtest/gtest.h>

#include <aidl/vendor/orvel/hardware/camera/vask/BnVaskPostProcCallback.h>

#include <future>
#include <thread>

#include "TestServices.h"

namespace kelvora_test {
namespace {

using namespace std::chrono_literals;

class AidlCallTest : public ::testing::Test {
protected:
    // The instance is declared before the service is added, and the proxy comes from the service
    // manager rather than from the service object, so calls made through it cross to a binder
    // thread.
    void SetUp() override
    {
        ResetPlatform();
        kelvora::platform::testing::DeclareAidl(AidlVaskInstance());
        ASSERT_EQ(AServiceManager_addService(service->asBinder().get(), AidlVaskInstance().c_str()), EX_NONE);
        proxy = aidlvask::IVaskService::fromBinder(
            ::ndk::SpAIBinder(AServiceManager_waitForService(AidlVaskInstance().c_str())));
        ASSERT_NE(proxy, nullptr);
    }
    void TearDown() override
    {
        // ServiceDyingMidCallAnswersDeadObject leaves its hold in force, so the call parked in the
        // service is let go here before the platform is reset.
        service->served.Release();
        ResetPlatform();
    }

    // Tests call through proxy and read here what really reached the implementation.
    std::shared_ptr<AidlTestVask> service = ::ndk::SharedRefBase::make<AidlTestVask>();
    std::shared_ptr<aidlvask::IVaskService> proxy;
};

TEST_F(AidlCallTest, CallRunsOnABinderThreadAndReturnsItsResults)
{
    EXPECT_TRUE(proxy->isRemote());
    int32_t code = -1;
    ASSERT_TRUE(proxy->TriggerTask({3, "IMG_1", 2}, &code).isOk());
    // The service answers ten times the first field, so 3 comes back as 30.
    EXPECT_EQ(code, 30);
    ::ndk::ScopedAStatus specific = proxy->ClearSerializeFiles();
    EXPECT_FALSE(specific.isOk());
    EXPECT_EQ(specific.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(specific.getServiceSpecificError(), 7);
    // The failed call is listed too: error 7 came from the implementation, not from a call that
    // was lost on the way.
    EXPECT_EQ(service->served.Calls(), (std::vector<std::string>{"TriggerTask IMG_1", "ClearSerializeFiles"}));
    EXPECT_TRUE(service->served.AllOnBinderThreads());
}

TEST_F(AidlCallTest, FromBinderRefusesNullAndForeignBindersAndKeepsLocalObjects)
{
    EXPECT_EQ(aidlvask::IVaskService::fromBinder(::ndk::SpAIBinder()), nullptr);
    // The binder is live but belongs to IVaskService, so asking for another interface gives null
    // instead of a proxy of the wrong type.
    EXPECT_EQ(aidlvask::IVaskPostProcCallback::fromBinder(proxy->asBinder()), nullptr);
    // A local binder yields the service object itself, with no proxy in between.
    EXPECT_EQ(aidlvask::IVaskService::fromBinder(service->asBinder()), service);
    EXPECT_EQ(service->asBinder(), service->asBinder());  // one local node, made lazily
}

TEST_F(AidlCallTest, CallToADeadServiceNeverReachesIt)
{
    ASSERT_TRUE(kelvora::platform::testing::KillAidl(AidlVaskInstance()));
    int32_t code = -1;
    ::ndk::ScopedAStatus status = proxy->TriggerTask({3, "IMG_1", 2}, &code);
    EXPECT_EQ(status.getStatus(), STATUS_DEAD_OBJECT);
    // The output keeps its starting -1, as a dead target writes no result.
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(service->served.Calls().empty());
}

TEST_F(AidlCallTest, ServiceDyingMidCallAnswersDeadObject)
{
    // The hold keeps the call inside the implementation. WaitFor(1) then proves it got there, so
    // the kill falls in the middle of the call and not before it.
    service->served.Hold();
    auto call = std::async(std::launch::async, [&] {
        int32_t code = -1;
        ::ndk::ScopedAStatus status = proxy->TriggerTask({3, "IMG_1", 2}, &code);
        return std::make_pair(status.getStatus(), code);
    });
    ASSERT_TRUE(service->served.WaitFor(1));
    ASSERT_TRUE(kelvora::platform::testing::KillAidl(AidlVaskInstance()));
    // Nothing has released the hold yet, so the answer must come from the death itself and not
    // from the service finishing.
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    auto [status, code] = call.get();
    EXPECT_EQ(status, STATUS_DEAD_OBJECT);
    EXPECT_EQ(code, -1);
}

TEST_F(AidlCallTest, CallsBeyondTheThreadLimitWaitForAFreeThread)
{
    constexpr size_t kCallers = 20;  // more than the pool's 15 threads
    service->served.Hold();
    std::vector<std::future<bool>> calls;
    for (size_t i = 0; i < kCallers; ++i) {
        // The async policy starts each call at once on its own thread; a deferred one would not
        // run until get(). The index is captured by value because the loop goes on changing it.
        calls.push_back(std::async(std::launch::async, [this, i] {
            int32_t code = -1;
            return proxy->TriggerTask({3, "IMG_" + std::to_string(i), 0}, &code).isOk() && code == 30;
        }));
    }
    // With the hold in force 15 of the 20 calls get in and take up the pool, which leaves 5
    // waiting for a thread.
    ASSERT_TRUE(service->served.WaitFor(15));
    EXPECT_LE(kelvora::platform::testing::BinderThreadCount(), 15u);
    service->served.Release();
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(call.get());
    }
    // The 5 calls that had to wait were served after the release, not dropped.
    EXPECT_EQ(service->served.Calls().size(), kCallers);
}

// Records each event's name and whether it ran on a binder thread, so a test can tell a delivered
// callback from a direct call.
class RecordingCallback : public aidlvask::BnVaskPostProcCallback {
public:
    ::ndk::ScopedAStatus NotifyCompleteEvent(const aidlvask::QvPostProcResult& result) override
    {
        served.Serve("NotifyCompleteEvent " + result.name);
        return ::ndk::ScopedAStatus::ok();
    }
    ServedCalls served;
};

TEST_F(AidlCallTest, CallbacksArriveOnBinderThreadsFromAnyThread)
{
    auto callback = ::ndk::SharedRefBase::make<RecordingCallback>();
    ASSERT_TRUE(proxy->RegisterCallback(callback).isOk());
    ASSERT_NE(service->callback, nullptr);
    EXPECT_TRUE(service->callback->isRemote());  // the service holds a proxy, never our object

    // A plain thread is no binder thread, so the check below would fail if the callback simply ran
    // on its caller.
    std::thread plain([&] {
        aidlvask::QvPostProcResult result;
        result.name = "IMG_2";
        EXPECT_TRUE(service->callback->NotifyCompleteEvent(result).isOk());
    });
    plain.join();
    EXPECT_EQ(callback->served.Calls(), (std::vector<std::string>{"NotifyCompleteEvent IMG_2"}));
    EXPECT_TRUE(callback->served.AllOnBinderThreads());
}

// A service that calls back into its caller while serving the call: the nested call needs a
// second binder thread and must not wait for the first.
class NestingVask : public AidlTestVask {
public:
    ::ndk::ScopedAStatus RegisterCallback(const std::shared_ptr<aidlvask::IVaskPostProcCallback>& cb) override
    {
        aidlvask::QvPostProcResult result;
        result.name = "nested";
        // The nested call's status becomes the outer call's answer, so the client sees a failure
        // of either one.
        return cb->NotifyCompleteEvent(result);
    }
};

TEST_F(AidlCallTest, NestedCallFromABinderThreadGetsItsOwnThread)
{
    auto nesting = ::ndk::SharedRefBase::make<NestingVask>();
    // Takes over the instance name from the service added in SetUp, so the lookup below finds the
    // nesting service.
    ASSERT_EQ(AServiceManager_addService(nesting->asBinder().get(), AidlVaskInstance().c_str()), EX_NONE);
    auto nestingProxy =
        aidlvask::IVaskService::fromBinder(::ndk::SpAIBinder(AServiceManager_checkService(AidlVaskInstance().c_str())));
    ASSERT_NE(nestingProxy, nullptr);
    auto callback = ::ndk::SharedRefBase::make<RecordingCallback>();
    // The client is blocked in this call while its own callback is served, so success needs a
    // second thread to be free for the callback.
    EXPECT_TRUE(nestingProxy->RegisterCallback(callback).isOk());
    EXPECT_EQ(callback->served.Calls(), (std::vector<std::string>{"NotifyCompleteEvent nested"}));
}

class HidlCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Follows the same order as the AIDL fixture: declare, register, then look up. The HIDL
        // declaration also needs the interface descriptor, as the instance name alone does not
        // tell interfaces apart.
        ResetPlatform();
        kelvora::platform::testing::DeclareHidl(hidlvask::IVaskService::descriptor, HidlVaskInstance());
        ASSERT_EQ(service->registerAsService(HidlVaskInstance()), ::android::OK);
        proxy = hidlvask::IVaskService::getService(HidlVaskInstance());
        ASSERT_NE(proxy, nullptr);
    }
    void TearDown() override
    {
        service->served.Release();
        ResetPlatform();
    }

    ::android::sp<HidlTestVask> service = new HidlTestVask();
    ::android::sp<hidlvask::IVaskService> proxy;
};

TEST_F(HidlCallTest, CallRunsOnABinderThreadAndCarriesValueOrFailure)
{
    EXPECT_TRUE(proxy->isRemote());
    ::android::hardware::Return<int32_t> code = proxy->TriggerTask({5, "IMG_1", 0});
    ASSERT_TRUE(code.isOk());
    EXPECT_EQ(static_cast<int32_t>(code), 50);
    auto failed = proxy->ClearSerializeFiles();
    EXPECT_FALSE(failed.isOk());
    // A failure raised by a living service must stay distinct from a death, or a client would
    // reconnect for no reason.
    EXPECT_FALSE(failed.isDeadObject());
    EXPECT_TRUE(service->served.AllOnBinderThreads());
    EXPECT_EQ(hidlvask::IVaskService::getService(HidlVaskInstance(), true), nullptr);  // no passthrough
}

TEST_F(HidlCallTest, DeadServiceAnswersDeadObjectAlsoMidCall)
{
    service->served.Hold();
    // The Return is reduced to a bool on the calling thread, so only the plain answer passes
    // through the future.
    auto call = std::async(std::launch::async, [&] { return proxy->AbortTask().isDeadObject(); });
    ASSERT_TRUE(service->served.WaitFor(1));
    ASSERT_TRUE(kelvora::platform::testing::KillHidl(hidlvask::IVaskService::descriptor, HidlVaskInstance()));
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(call.get());
    // Ends the hold before the next call, so that call cannot be mistaken for one parked in the
    // service.
    service->served.Release();
    auto afterwards = proxy->TriggerTask({3, "IMG_2", 0});
    EXPECT_TRUE(afterwards.isDeadObject());
    // A failed Return carries no value, so withDefault hands back its argument.
    EXPECT_EQ(afterwards.withDefault(-1), -1);
    // The one recorded call is AbortTask, which got in before the kill; TriggerTask was never
    // served.
    EXPECT_EQ(service->served.Calls().size(), 1u);
}

}  // namespace
}  // namespace kelvora_test
