/*
 * Records the calls that the two test services receive and lets a test hold them in flight. Each
 * service method goes through ServedCalls::Serve, which notes the call and its thread, wakes the
 * waiters and blocks while the hold is on. A test calls Hold before the call it wants to catch,
 * WaitFor to see it arrive and Release to let it answer.
 */
#include "TestServices.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include "sim/SimPlatform.h"

namespace kelvora_test {

void ServedCalls::Serve(const std::string& what)
{
    KelvoraNative::MutexLock lock(mutex_);
    calls_.push_back(what);
    // Linux limits a thread name to 16 bytes with its terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    allOnBinder_ =
        allOnBinder_ && kelvora::platform::testing::OnBinderThread() && std::string(name).rfind("binder:", 0) == 0;
    // Notifies before blocking, so WaitFor sees a call that is still held.
    changed_.notify_all();
    changed_.wait(lock.Unique(), [this] {
        mutex_.AssertHeld();
        return !held_;
    });
}

void ServedCalls::Hold()
{
    KelvoraNative::MutexLock lock(mutex_);
    held_ = true;
}

void ServedCalls::Release()
{
    KelvoraNative::MutexLock lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

// Counts all calls since construction, as the list is never cleared; returns false on timeout.
bool ServedCalls::WaitFor(size_t count, std::chrono::milliseconds timeout)
{
    KelvoraNative::MutexLock lock(mutex_);
    return changed_.wait_for(lock.Unique(), timeout, [&] {
        mutex_.AssertHeld();
        return calls_.size() >= count;
    });
}

std::vector<std::string> ServedCalls::Calls()
{
    KelvoraNative::MutexLock lock(mutex_);
    return calls_;
}

bool ServedCalls::AllOnBinderThreads()
{
    KelvoraNative::MutexLock lock(mutex_);
    return allOnBinder_;
}

::ndk::ScopedAStatus AidlTestVask::TriggerTask(const aidlvask::VaskTaskRequest& request, int32_t* code)
{
    served.Serve("TriggerTask " + request.name);
    *code = request.task * 10;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus AidlTestVask::AbortTask()
{
    served.Serve("AbortTask");
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus AidlTestVask::ClearSerializeFiles()
{
    served.Serve("ClearSerializeFiles");
    return ::ndk::ScopedAStatus::fromServiceSpecificError(7);
}

::ndk::ScopedAStatus AidlTestVask::RegisterCallback(const std::shared_ptr<aidlvask::IVaskPostProcCallback>& cb)
{
    // Stored before Serve records the call, so a test that has seen the call through WaitFor can
    // read the callback.
    callback = cb;
    served.Serve("RegisterCallback");
    return ::ndk::ScopedAStatus::ok();
}

::android::hardware::Return<int32_t> HidlTestVask::TriggerTask(const hidlvask::VaskTaskRequest& request)
{
    served.Serve("TriggerTask " + std::string(request.name));
    return request.task * 10;
}

::android::hardware::Return<void> HidlTestVask::AbortTask()
{
    served.Serve("AbortTask");
    return ::android::hardware::Void();
}

::android::hardware::Return<void> HidlTestVask::ClearSerializeFiles()
{
    served.Serve("ClearSerializeFiles");
    return ::android::hardware::Status::fromExceptionCode(::android::hardware::Status::EX_ILLEGAL_STATE);
}

::android::hardware::Return<void> HidlTestVask::RegisterCallback(
    const ::android::sp<hidlvask::IVaskPostProcCallback>& cb)
{
    callback = cb;
    served.Serve("RegisterCallback");
    return ::android::hardware::Void();
}

// A failed reset marks the test as failed but does not stop it.
void ResetPlatform() { EXPECT_TRUE(KelvoraSim::ResetPlatform()); }

}  // namespace kelvora_test
