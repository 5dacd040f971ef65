// Gives VaskEndpointOf its AIDL side: a binder object for the library's task, abort, clear and
// callback calls, plus the static hooks that create, register, kill and revive it. Each incoming
// call promotes a weak pointer to the shared VaskCalls, which decides the outcome; an accepted
// callback can then be read back through Callback().
#define LOG_TAG "SimVaskAidl"

#include <aidl/vendor/orvel/hardware/camera/vask/BnVaskService.h>
#include <android/binder_manager.h>

#include "VaskEndpointOf.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/PeerSlot.h"

namespace KelvoraSim {

namespace vask = ::aidl::vendor::orvel::hardware::camera::vask;

std::string VaskAidlInstance() { return std::string(vask::IVaskService::descriptor) + "/default"; }

namespace {

::ndk::ScopedAStatus Failed() { return ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE); }

class AidlVaskService : public vask::BnVaskService {
public:
    explicit AidlVaskService(std::weak_ptr<VaskCalls> calls) : calls_(std::move(calls)) {}

    ::ndk::ScopedAStatus TriggerTask(const vask::VaskTaskRequest& request, int32_t* code) override
    {
        auto calls = calls_.lock();
        // There are two levels of answer: false here becomes a binder exception and the caller
        // gets no code, while true sends back an ok status together with the value in *code.
        if (calls == nullptr || !calls->OnTrigger(VaskTask{request.task, request.name, request.priority}, code)) {
            return Failed();
        }
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus AbortTask() override
    {
        auto calls = calls_.lock();
        // The && binds tighter than the ?:, so a missing VaskCalls and a refused abort both end in
        // Failed().
        return calls != nullptr && calls->OnAbort() ? ::ndk::ScopedAStatus::ok() : Failed();
    }
    ::ndk::ScopedAStatus ClearSerializeFiles() override
    {
        auto calls = calls_.lock();
        return calls != nullptr && calls->OnClear() ? ::ndk::ScopedAStatus::ok() : Failed();
    }
    ::ndk::ScopedAStatus RegisterCallback(const std::shared_ptr<vask::IVaskPostProcCallback>& callback) override
    {
        auto calls = calls_.lock();
        // The object's own slot is passed along with the callback, so the new callback belongs to
        // this service object alone.
        if (calls == nullptr || !calls->AcceptCallback(callback_, callback)) return Failed();
        return ::ndk::ScopedAStatus::ok();
    }

    // The caller gets its own reference, which outlasts a Forget() on another thread.
    std::shared_ptr<vask::IVaskPostProcCallback> Callback() { return callback_.Get(); }
    void Forget() { callback_.Forget(); }

private:
    // A binder reference held elsewhere can outlive the simulator's state, so this pointer must
    // not be assumed to be set.
    const std::weak_ptr<VaskCalls> calls_;
    PeerSlot<std::shared_ptr<vask::IVaskPostProcCallback>> callback_;
};

struct AidlVask {
    using ServicePtr = std::shared_ptr<AidlVaskService>;
    using Result = vask::QvPostProcResult;

    static ServicePtr Make(const std::weak_ptr<VaskCalls>& calls)
    {
        return ::ndk::SharedRefBase::make<AidlVaskService>(calls);
    }
    static bool Register(const ServicePtr& service)
    {
        // Reports a binder exception code, so success is EX_NONE and not a true value.
        return AServiceManager_addService(service->asBinder().get(), VaskAidlInstance().c_str()) == EX_NONE;
    }
    static bool Kill() { return kelvora::platform::testing::KillAidl(VaskAidlInstance()); }
    static bool Revive() { return kelvora::platform::testing::ReviveAidl(VaskAidlInstance()); }
};

}  // namespace

// Takes no ownership: the caller must keep the VaskCalls alive, or every call from the library is
// answered with a failure.
std::unique_ptr<VaskEndpoint> MakeAidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls)
{
    return std::make_unique<VaskEndpointOf<AidlVask>>(calls);
}

}  // namespace KelvoraSim
