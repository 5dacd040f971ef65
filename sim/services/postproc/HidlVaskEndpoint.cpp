#define LOG_TAG "SimVaskHidl"

#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

#include <new>

#include "VaskEndpointOf.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/PeerSlot.h"

namespace KelvoraSim {

namespace vask = ::vendor::orvel::hardware::camera::vask::V1_0;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Status;

std::string VaskHidlFqName() { return vask::IVaskService::descriptor; }

namespace {

// Returns a plain Status because it converts both to the Return<int32_t> of TriggerTask and to the
// Return<void> of the other methods.
Status Failed() { return Status::fromStatusT(::android::UNKNOWN_ERROR); }

class HidlVaskService : public vask::IVaskService {
public:
    explicit HidlVaskService(std::weak_ptr<VaskCalls> calls) : calls_(std::move(calls)) {}

    Return<int32_t> TriggerTask(const vask::VaskTaskRequest& request) override
    {
        auto calls = calls_.lock();
        int32_t code = 0;
        if (calls == nullptr || !calls->OnTrigger(VaskTask{request.task, request.name, request.priority}, &code)) {
            return Failed();
        }
        return code;
    }
    Return<void> AbortTask() override
    {
        auto calls = calls_.lock();
        if (calls == nullptr || !calls->OnAbort()) return Failed();
        return ::android::hardware::Void();
    }
    Return<void> ClearSerializeFiles() override
    {
        auto calls = calls_.lock();
        if (calls == nullptr || !calls->OnClear()) return Failed();
        return ::android::hardware::Void();
    }
    Return<void> RegisterCallback(const sp<vask::IVaskPostProcCallback>& callback) override
    {
        auto calls = calls_.lock();
        if (calls == nullptr || !calls->AcceptCallback(callback_, callback)) return Failed();
        return ::android::hardware::Void();
    }

    sp<vask::IVaskPostProcCallback> Callback() { return callback_.Get(); }
    void Forget() { callback_.Forget(); }

private:
    const std::weak_ptr<VaskCalls> calls_;
    PeerSlot<sp<vask::IVaskPostProcCallback>> callback_;
};

struct HidlVask {
    using ServicePtr = sp<HidlVaskService>;
    using Result = vask::QvPostProcResult;

    static ServicePtr Make(const std::weak_ptr<VaskCalls>& calls) { return new (std::nothrow) HidlVaskService(calls); }
    static bool Register(const ServicePtr& service)
    {
        return service->registerAsService(VaskHidlInstance()) == ::android::OK;
    }
    static bool Kill() { return kelvora::platform::testing::KillHidl(VaskHidlFqName(), VaskHidlInstance()); }
    static bool Revive() { return kelvora::platform::testing::ReviveHidl(VaskHidlFqName(), VaskHidlInstance()); }
};

}  // namespace

std::unique_ptr<VaskEndpoint> MakeHidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls)
{
    return std::make_unique<VaskEndpointOf<HidlVask>>(calls);
}

}  // namespace KelvoraSim
