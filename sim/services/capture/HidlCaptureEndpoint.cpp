// Gives CaptureEndpointOf its HIDL side, with the same route as the AIDL one: calls from the
// library go through CaptureCalls, and the accepted listener waits in the object's slot for
// scripted deliveries. It differs in how failures are expressed, in the sp reference counting, and
// in needing both an interface name and an instance name to find the service.
#define LOG_TAG "SimCaptureHidl"

#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IQvCamCfgSvr.h>

#include <new>

#include "CaptureEndpointOf.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/PeerSlot.h"

namespace KelvoraSim {

namespace cfgsvr = ::vendor::orvel::hardware::camera::cfgsvr::V1_4;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Status;

std::string CaptureHidlFqName() { return cfgsvr::IQvCamCfgSvr::descriptor; }

namespace {

Return<void> Answer(bool ok)
{
    // These methods return void and have no result code, so a refusal can only be shown as a
    // failed transport status, which makes isOk() false at the caller.
    return ok ? ::android::hardware::Void() : Status::fromStatusT(::android::UNKNOWN_ERROR);
}

class HidlCfgSvr : public cfgsvr::IQvCamCfgSvr {
public:
    explicit HidlCfgSvr(std::weak_ptr<CaptureCalls> calls) : calls_(std::move(calls)) {}

    Return<void> RegisterPreloListener(const sp<cfgsvr::IRegistryPreloListener>& listener) override
    {
        // Promoted once per call, so the null test and AcceptListener see the same object, and it
        // cannot be destroyed between them.
        auto calls = calls_.lock();
        return Answer(calls != nullptr && calls->AcceptListener(listener_, listener));
    }

    Return<void> ReleasePreloListener() override
    {
        auto calls = calls_.lock();
        return Answer(calls != nullptr && calls->DropListener(listener_));
    }

    sp<cfgsvr::IRegistryPreloListener> Listener() { return listener_.Get(); }
    void Forget() { listener_.Forget(); }

private:
    // Does not keep CaptureCalls alive; once its owners are gone, both methods answer a failure.
    const std::weak_ptr<CaptureCalls> calls_;
    PeerSlot<sp<cfgsvr::IRegistryPreloListener>> listener_;
};

struct HidlCapture {
    using ServicePtr = sp<HidlCfgSvr>;
    using PreloStatus = cfgsvr::PreloStatus;
    using AssetInfo = cfgsvr::AssetInfo;
    static constexpr cfgsvr::AssetKind kRealJpeg = cfgsvr::AssetKind::RealJpeg;

    // The raw pointer becomes an sp on return, which takes the first strong reference; when memory
    // runs out, the result is a null sp instead of an exception.
    static ServicePtr Make(const std::shared_ptr<CaptureCalls>& calls) { return new (std::nothrow) HidlCfgSvr(calls); }
    static bool Register(const ServicePtr& service)
    {
        return service->registerAsService(CaptureHidlInstance()) == ::android::OK;
    }
    // Kill and revive address the service by name, so both strings must match those it was
    // registered under.
    static bool Kill() { return kelvora::platform::testing::KillHidl(CaptureHidlFqName(), CaptureHidlInstance()); }
    static bool Revive() { return kelvora::platform::testing::ReviveHidl(CaptureHidlFqName(), CaptureHidlInstance()); }
    // The HIDL record carries no category and no double-publish flag.
    static void FillDetails(AssetInfo&, const CaptureAsset&) {}
};

}  // namespace

std::unique_ptr<CaptureEndpoint> MakeHidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls)
{
    return std::make_unique<CaptureEndpointOf<HidlCapture>>(calls);
}

}  // namespace KelvoraSim
