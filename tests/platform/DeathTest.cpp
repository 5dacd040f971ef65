// Death links of both flavours: which links are refused, deaths told once per live link on a
// binder thread, and never after the recipient is deleted or unlinked.
#include <gtest/gtest.h>

#include <android/binder_auto_utils.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "TestServices.h"
#include "base/Mutex.h"
#include "kelvora_platform/testing/BinderNdkControl.h"
#include "kelvora_platform/testing/HidlControl.h"

namespace kelvora_test {
namespace {

using namespace std::chrono_literals;
using kelvora::platform::testing::KillAidl;
using kelvora::platform::testing::KillHidl;
using kelvora::platform::testing::WaitBinderIdle;

// Counts deliveries per cookie and where they ran. Thread-safe.
struct DeathLog {
    KelvoraNative::Mutex mutex;
    std::condition_variable changed;
    std::vector<uintptr_t> cookies GUARDED_BY(mutex);
    // Starts true and is only ever and-ed, so one delivery off a binder thread leaves it false for
    // good. With no deliveries it stays true, so the tests check the cookies beside it.
    bool allOnBinder GUARDED_BY(mutex) = true;

    // Returns a sorted copy, so a test can compare the whole set without relying on the order in
    // which separate links are told. Duplicates stay in: a link told twice would give {1, 1, 3}
    // instead of {1, 3}.
    std::vector<uintptr_t> SortedCookies()
    {
        KelvoraNative::MutexLock lock(mutex);
        std::vector<uintptr_t> sorted = cookies;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    bool AllOnBinder()
    {
        KelvoraNative::MutexLock lock(mutex);
        return allOnBinder;
    }

    // Runs on the delivering thread, which is why the binder-thread question is asked here and not
    // by the test afterwards.
    void Died(uintptr_t cookie)
    {
        KelvoraNative::MutexLock lock(mutex);
        cookies.push_back(cookie);
        allOnBinder = allOnBinder && kelvora::platform::testing::OnBinderThread();
        changed.notify_all();
    }
    size_t Count()
    {
        KelvoraNative::MutexLock lock(mutex);
        return cookies.size();
    }
};

// OnDied gets nothing but the cookie, so it reaches the running test's log through this global. It
// must be set before any link can fire.
DeathLog* g_log = nullptr;
// The cookie is a small integer carried in a pointer and is never dereferenced; a null cookie is
// logged as 0.
void OnDied(void* cookie) { g_log->Died(reinterpret_cast<uintptr_t>(cookie)); }

class AidlDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetPlatform();
        g_log = &log;
        kelvora::platform::testing::DeclareAidl(AidlVaskInstance());
        ASSERT_EQ(AServiceManager_addService(service->asBinder().get(), AidlVaskInstance().c_str()), EX_NONE);
        proxy = ::ndk::SpAIBinder(AServiceManager_waitForService(AidlVaskInstance().c_str()));
        ASSERT_TRUE(proxy);
    }
    void TearDown() override
    {
        // The reset comes before the global is cleared, because OnDied uses g_log without a null
        // check.
        ResetPlatform();
        g_log = nullptr;
    }

    // Declared first, so destroyed last, after the proxy and the service.
    DeathLog log;
    std::shared_ptr<AidlTestVask> service = ::ndk::SharedRefBase::make<AidlTestVask>();
    ::ndk::SpAIBinder proxy;
};

TEST_F(AidlDeathTest, LinkStatusFollowsTheBinder)
{
    ::ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
    ::ndk::SpAIBinder local = service->asBinder();
    ::ndk::SpAIBinder dead(AServiceManager_checkService(AidlVaskInstance().c_str()));
    // `dead` was looked up before this kill, since the kill also takes the name out of the
    // registry.
    ASSERT_TRUE(KillAidl(AidlVaskInstance()));

    struct Case {
        const char* label;
        AIBinder* binder;
        AIBinder_DeathRecipient* recipient;
        binder_status_t expected;
    };
    // The last row pairs a null recipient with a dead proxy and still expects the null error, so
    // the null check must win over STATUS_DEAD_OBJECT.
    const Case cases[] = {
        {"local binder", local.get(), recipient.get(), STATUS_INVALID_OPERATION},
        {"dead proxy", dead.get(), recipient.get(), STATUS_DEAD_OBJECT},
        {"null binder", nullptr, recipient.get(), STATUS_UNEXPECTED_NULL},
        {"null recipient", dead.get(), nullptr, STATUS_UNEXPECTED_NULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AIBinder_linkToDeath(c.binder, c.recipient, nullptr), c.expected) << c.label;
    }
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(AidlDeathTest, InjectedLinkFailureAnswersOnceThenLinksAgain)
{
    ::ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
    // The fault is used up by one call: the same link with the same arguments succeeds right
    // after.
    kelvora::platform::testing::FailNextLinkToDeath(STATUS_UNKNOWN_ERROR);
    EXPECT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), nullptr), STATUS_UNKNOWN_ERROR);
    EXPECT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), nullptr), STATUS_OK);
}

TEST_F(AidlDeathTest, KillTellsEachLiveLinkOnceOnABinderThread)
{
    ::ndk::ScopedAIBinder_DeathRecipient first(AIBinder_DeathRecipient_new(OnDied));
    ::ndk::ScopedAIBinder_DeathRecipient second(AIBinder_DeathRecipient_new(OnDied));
    // A link is the pair of recipient and cookie. `first` is linked under 1 and 2 and `second`
    // under 3, so removing (first, 2) must leave (first, 1) in place.
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), first.get(), reinterpret_cast<void*>(1)), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), first.get(), reinterpret_cast<void*>(2)), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), second.get(), reinterpret_cast<void*>(3)), STATUS_OK);
    ASSERT_EQ(AIBinder_unlinkToDeath(proxy.get(), first.get(), reinterpret_cast<void*>(2)), STATUS_OK);
    EXPECT_EQ(AIBinder_unlinkToDeath(proxy.get(), first.get(), reinterpret_cast<void*>(2)), STATUS_NAME_NOT_FOUND);

    ASSERT_TRUE(KillAidl(AidlVaskInstance()));
    EXPECT_FALSE(KillAidl(AidlVaskInstance()));  // nothing registered any more
    // Deliveries run on other threads, so the log may be incomplete until the pool is idle.
    ASSERT_TRUE(WaitBinderIdle());
    EXPECT_EQ(log.SortedCookies(), (std::vector<uintptr_t>{1, 3}));
    EXPECT_TRUE(log.AllOnBinder());
    EXPECT_FALSE(AIBinder_isAlive(proxy.get()));
}

TEST_F(AidlDeathTest, DeletedRecipientNeverFires)
{
    // A raw pointer lets the test delete the recipient before the kill; the scoped wrapper would
    // hold it until the end of the test.
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(OnDied);
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient, nullptr), STATUS_OK);
    AIBinder_DeathRecipient_delete(recipient);
    ASSERT_TRUE(KillAidl(AidlVaskInstance()));
    // Gives a wrong delivery time to arrive; without the wait a count of 0 would prove nothing.
    ASSERT_TRUE(WaitBinderIdle());
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(AidlDeathTest, LinksEndWithTheirProxy)
{
    ::ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), nullptr), STATUS_OK);
    // The recipient stays alive here, so it is the loss of the proxy alone that must silence the
    // link.
    proxy.set(nullptr);
    ASSERT_TRUE(KillAidl(AidlVaskInstance()));
    ASSERT_TRUE(WaitBinderIdle());
    EXPECT_EQ(log.Count(), 0u);
}

// The recipient is deleted from another thread while its callback runs.
struct BlockingDeath {
    // A two-way handshake on one condition variable: the callback sets `entered`, the test sets
    // `deleted`, and each side waits with a predicate on the other's flag.
    KelvoraNative::Mutex mutex;
    std::condition_variable changed;
    bool entered GUARDED_BY(mutex) = false;
    bool deleted GUARDED_BY(mutex) = false;
};
BlockingDeath* g_blocking = nullptr;

void OnDiedBlocking(void*)
{
    KelvoraNative::MutexLock lock(g_blocking->mutex);
    g_blocking->entered = true;
    g_blocking->changed.notify_all();
    // The wait gives up the mutex while it sleeps. Otherwise the test could neither see `entered`
    // nor set `deleted`, and both threads would be stuck.
    g_blocking->changed.wait(lock.Unique(), [] {
        // Thread-safety analysis treats the lambda as a function of its own, so it has to be told
        // that the mutex is held.
        g_blocking->mutex.AssertHeld();
        return g_blocking->deleted;
    });
}

TEST_F(AidlDeathTest, RecipientDeletedWhileItsNoticeRuns)
{
    BlockingDeath blocking;
    g_blocking = &blocking;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(OnDiedBlocking);
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient, nullptr), STATUS_OK);
    ASSERT_TRUE(KillAidl(AidlVaskInstance()));
    {
        KelvoraNative::MutexLock lock(blocking.mutex);
        // The time limit turns a notice that never comes into a failure instead of a hang.
        ASSERT_TRUE(blocking.changed.wait_for(lock.Unique(), 30s, [&] {
            blocking.mutex.AssertHeld();
            return blocking.entered;
        }));
    }
    AIBinder_DeathRecipient_delete(recipient);  // returns while the callback still runs
    {
        // Set only after the delete has returned. A delete that waited for the running callback
        // would never get here, as the callback waits for this flag.
        KelvoraNative::MutexLock lock(blocking.mutex);
        blocking.deleted = true;
        blocking.changed.notify_all();
    }
    // The callback uses `blocking`, which lives in this stack frame, so it must have finished
    // before the global is cleared and the frame ends.
    ASSERT_TRUE(WaitBinderIdle());
    g_blocking = nullptr;
}

TEST_F(AidlDeathTest, RevivedServiceIsFoundAgainAndAnswers)
{
    // No kill comes first: the revival itself leaves the old proxy dead, and a new lookup is
    // needed to get a live one.
    ASSERT_TRUE(kelvora::platform::testing::ReviveAidl(AidlVaskInstance()));
    EXPECT_FALSE(AIBinder_isAlive(proxy.get()));
    ::ndk::SpAIBinder fresh(AServiceManager_waitForService(AidlVaskInstance().c_str()));
    auto vask = aidlvask::IVaskService::fromBinder(fresh);
    ASSERT_NE(vask, nullptr);
    EXPECT_TRUE(vask->AbortTask().isOk());
}

TEST_F(AidlDeathTest, ServiceRegisteringAgainAfterItsDeathIsLinkedAndToldOfItsNextDeath)
{
    ASSERT_TRUE(KillAidl(AidlVaskInstance()));
    ASSERT_TRUE(WaitBinderIdle());
    // A client looks the service up again while it is away, as a reconnection does.
    ::ndk::SpAIBinder waited;
    // The lookup may block until the name is registered, so it runs on its own thread while this
    // one registers. Either order works, and `waited` is read only after the join.
    std::thread waiter([&] { waited.set(AServiceManager_waitForService(AidlVaskInstance().c_str())); });
    // The service's object registers itself again, as a restarted service does.
    ASSERT_EQ(AServiceManager_addService(service->asBinder().get(), AidlVaskInstance().c_str()), EX_NONE);
    waiter.join();
    ::ndk::SpAIBinder found(AServiceManager_waitForService(AidlVaskInstance().c_str()));
    ::ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
    uintptr_t cookie = 1;
    // cookie++ links `waited` under 1 and `found` under 2, so the log shows whether each proxy was
    // told. The list's copies end with the loop; the two outer variables keep the proxies, and
    // with them the links, alive.
    for (const ::ndk::SpAIBinder& binder : {waited, found}) {
        ASSERT_TRUE(AIBinder_isAlive(binder.get()));
        ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), reinterpret_cast<void*>(cookie++)), STATUS_OK);
        EXPECT_TRUE(aidlvask::IVaskService::fromBinder(binder)->AbortTask().isOk());
    }
    // Registering the same object again does not bring a proxy from before its death back to life.
    EXPECT_FALSE(AIBinder_isAlive(proxy.get()));
    ASSERT_TRUE(KillAidl(AidlVaskInstance()));
    ASSERT_TRUE(WaitBinderIdle());
    EXPECT_EQ(log.SortedCookies(), (std::vector<uintptr_t>{1, 2}));
}

// HIDL: the recipient is held weakly and told through serviceDied(cookie, who).
class CountingRecipient : public ::android::hardware::hidl_death_recipient {
public:
    // Logs first and stores `who` second, under a different mutex, so a delivery can be counted
    // before LastWho shows it. Read LastWho only once the binder threads are idle.
    void serviceDied(uint64_t cookie, const ::android::wp<::android::hidl::base::V1_0::IBase>& who) override
    {
        log.Died(static_cast<uintptr_t>(cookie));
        KelvoraNative::MutexLock lock(mutex);
        // Takes the bare address without promoting the weak pointer; it is only compared, never
        // dereferenced.
        lastWho = who.unsafe_get();
    }
    const void* LastWho()
    {
        KelvoraNative::MutexLock lock(mutex);
        return lastWho;
    }

    DeathLog log;
    KelvoraNative::Mutex mutex;
    const void* lastWho GUARDED_BY(mutex) = nullptr;
};

// Needs no global, unlike the AIDL fixture, because each recipient is an object that carries its
// own log.
class HidlDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetPlatform();
        kelvora::platform::testing::DeclareHidl(hidlvask::IVaskService::descriptor, HidlVaskInstance());
        ASSERT_EQ(service->registerAsService(HidlVaskInstance()), ::android::OK);
        proxy = hidlvask::IVaskService::getService(HidlVaskInstance());
        ASSERT_NE(proxy, nullptr);
    }
    void TearDown() override { ResetPlatform(); }
    bool Kill() { return KillHidl(hidlvask::IVaskService::descriptor, HidlVaskInstance()); }

    ::android::sp<HidlTestVask> service = new HidlTestVask();
    ::android::sp<hidlvask::IVaskService> proxy;
};

TEST_F(HidlDeathTest, LinkAnswersTrueLiveFalseDeadAndFailsWhenInjected)
{
    ::android::sp<CountingRecipient> recipient = new CountingRecipient();
    // Return<bool> answers on two levels: isOk says whether the call went through, the bool
    // whether the link was made. The injected fault fails the first level, while a dead proxy
    // passes it and answers false.
    kelvora::platform::testing::FailNextHidlLinkToDeath(::android::DEAD_OBJECT);
    auto failed = proxy->linkToDeath(recipient, 0);
    EXPECT_FALSE(failed.isOk());
    EXPECT_TRUE(failed.isDeadObject());

    auto live = proxy->linkToDeath(recipient, 0);
    ASSERT_TRUE(live.isOk());
    EXPECT_TRUE(static_cast<bool>(live));

    ASSERT_TRUE(Kill());
    auto dead = proxy->linkToDeath(recipient, 0);
    ASSERT_TRUE(dead.isOk());
    EXPECT_FALSE(static_cast<bool>(dead));
    EXPECT_FALSE(static_cast<bool>(service->linkToDeath(recipient, 0)));  // a local object is never linked
}

TEST_F(HidlDeathTest, KillTellsEachLinkOnceWithCookieAndProxy)
{
    ::android::sp<CountingRecipient> recipient = new CountingRecipient();
    // One recipient linked under two cookies makes two links, so one kill must give two
    // deliveries, 7 and 8.
    ASSERT_TRUE(proxy->linkToDeath(recipient, 7).isOk());
    ASSERT_TRUE(proxy->linkToDeath(recipient, 8).isOk());
    ASSERT_TRUE(Kill());
    ASSERT_TRUE(WaitBinderIdle());
    EXPECT_EQ(recipient->log.SortedCookies(), (std::vector<uintptr_t>{7, 8}));
    EXPECT_TRUE(recipient->log.AllOnBinder());
    // `who` is the proxy the link was made through, not the service object behind it.
    EXPECT_EQ(recipient->LastWho(), static_cast<const void*>(proxy.get()));
    EXPECT_TRUE(proxy->AbortTask().isDeadObject());
}

TEST_F(HidlDeathTest, DroppedOrUnlinkedRecipientNeverFires)
{
    ::android::sp<CountingRecipient> kept = new CountingRecipient();
    ::android::sp<CountingRecipient> dropped = new CountingRecipient();
    ASSERT_TRUE(proxy->linkToDeath(kept, 1).isOk());
    ASSERT_TRUE(proxy->linkToDeath(dropped, 2).isOk());
    // Each recipient is silenced by one cause only: `kept` stays alive but is unlinked, `dropped`
    // stays linked but loses its last strong reference.
    ASSERT_TRUE(static_cast<bool>(proxy->unlinkToDeath(kept)));
    ::android::wp<CountingRecipient> weak = dropped;
    dropped.clear();
    ASSERT_EQ(weak.promote(), nullptr);  // gone: nothing may call it
    ASSERT_TRUE(Kill());
    ASSERT_TRUE(WaitBinderIdle());
    // Only this log can still be read; the one in `dropped` went with its object.
    EXPECT_EQ(kept->log.Count(), 0u);
}

}  // namespace
}  // namespace kelvora_test
