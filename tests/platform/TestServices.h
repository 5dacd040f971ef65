// Small implementations of the post-processing service interface in both flavours, for the
// stand-in tests: they record which thread served each call and can hold a call until released.
// Thread-safe.
#pragma once

#include <aidl/vendor/orvel/hardware/camera/vask/BnVaskService.h>
#include <android/binder_manager.h>
#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "kelvora_platform/testing/ServiceControl.h"

namespace kelvora_test {

namespace aidlvask = ::aidl::vendor::orvel::hardware::camera::vask;
namespace hidlvask = ::vendor::orvel::hardware::camera::vask::V1_0;

// What both flavours' test services share: the record of calls and the hold.
class ServedCalls {
public:
    // Records a call on this thread; blocks while held (until Release).
    void Serve(const std::string& what);
    void Hold();
    void Release();
    // Waits until `count` calls arrived.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<std::string> Calls();
    // True when every call ran on a pool thread named like a device's binder threads.
    bool AllOnBinderThreads();

private:
    KelvoraNative::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
    bool held_ GUARDED_BY(mutex_) = false;
    bool allOnBinder_ GUARDED_BY(mutex_) = true;
};

class AidlTestVask : public aidlvask::BnVaskService {
public:
    ::ndk::ScopedAStatus TriggerTask(const aidlvask::VaskTaskRequest& request, int32_t* code) override;
    ::ndk::ScopedAStatus AbortTask() override;
    ::ndk::ScopedAStatus ClearSerializeFiles() override;
    ::ndk::ScopedAStatus RegisterCallback(const std::shared_ptr<aidlvask::IVaskPostProcCallback>& callback) override;

    ServedCalls served;
    std::shared_ptr<aidlvask::IVaskPostProcCallback> callback;  // written on a binder thread before `served` records
};

class HidlTestVask : public hidlvask::IVaskService {
public:
    ::android::hardware::Return<int32_t> TriggerTask(const hidlvask::VaskTaskRequest& request) override;
    ::android::hardware::Return<void> AbortTask() override;
    ::android::hardware::Return<void> ClearSerializeFiles() override;
    ::android::hardware::Return<void> RegisterCallback(
        const ::android::sp<hidlvask::IVaskPostProcCallback>& callback) override;

    ServedCalls served;
    ::android::sp<hidlvask::IVaskPostProcCallback> callback;
};

inline std::string AidlVaskInstance() { return std::string(aidlvask::IVaskService::descriptor) + "/default"; }
inline const char* HidlVaskInstance() { return "cameravaskservice"; }

// Starts each test with empty managers and no fault switches.
void ResetPlatform();

}  // namespace kelvora_test
