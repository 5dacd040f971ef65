// Gives CaptureEndpointOf its AIDL side: a binder object that receives the library's calls, and a
// set of static hooks that create, register, kill and revive it. A listener registration is judged
// and recorded by the shared CaptureCalls and, if accepted, kept in the object's slot. Scripted
// deliveries later read the listener back from that slot.
#define LOG_TAG "SimCaptureAidl"

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/BnQvCamCfgSvr.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IRegistryPreloListener.h>
#include <android/binder_manager.h>

#include "CaptureEndpointOf.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/PeerSlot.h"

namespace KelvoraSim {

namespace cfgsvr = ::aidl::vendor::orvel::hardware::camera::cfgsvr;

std::string CaptureAidlInstance() { return std::string(cfgsvr::IQvCamCfgSvr::descriptor) + "/default"; }

namespace {

::ndk::ScopedAStatus Answer(bool ok)
{
    // A refusal travels as a binder exception, so the caller's status is not ok although the
    // transaction itself arrived.
    return ok ? ::ndk::ScopedAStatus::ok() : ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
}

// The service object the library reaches through its proxy.
class AidlCfgSvr : public cfgsvr::BnQvCamCfgSvr {
public:
    explicit AidlCfgSvr(std::weak_ptr<CaptureCalls> calls) : calls_(std::move(calls)) {}

    ::ndk::ScopedAStatus RegisterPreloListener(const std::shared_ptr<cfgsvr::IRegistryPreloListener>& listener) override
    {
        // The local shared_ptr keeps CaptureCalls alive until the call is answered; if it is
        // already gone, the call fails and is recorded nowhere.
        auto calls = calls_.lock();
        return Answer(calls != nullptr && calls->AcceptListener(listener_, listener));
    }

    ::ndk::ScopedAStatus ReleasePreloListener() override
    {
        auto calls = calls_.lock();
        return Answer(calls != nullptr && calls->DropListener(listener_));
    }

    // Returned by value, so a delivery under way holds its own reference even if the library
    // releases the listener meanwhile.
    std::shared_ptr<cfgsvr::IRegistryPreloListener> Listener() { return listener_.Get(); }
    void Forget() { listener_.Forget(); }

private:
    // Weak because binder references can keep this object alive longer than the simulated service
    // that made it.
    const std::weak_ptr<CaptureCalls> calls_;
    PeerSlot<std::shared_ptr<cfgsvr::IRegistryPreloListener>> listener_;
};

struct AidlCapture {
    using ServicePtr = std::shared_ptr<AidlCfgSvr>;
    using PreloStatus = cfgsvr::PreloStatus;
    using AssetInfo = cfgsvr::AssetInfo;
    static constexpr cfgsvr::AssetKind kRealJpeg = cfgsvr::AssetKind::RealJpeg;

    static ServicePtr Make(const std::shared_ptr<CaptureCalls>& calls)
    {
        // NDK binder objects have to be created through SharedRefBase::make, which sets up the
        // self-reference that asBinder() relies on.
        return ::ndk::SharedRefBase::make<AidlCfgSvr>(calls);
    }
    static bool Register(const ServicePtr& service)
    {
        return AServiceManager_addService(service->asBinder().get(), CaptureAidlInstance().c_str()) == EX_NONE;
    }
    static bool Kill() { return kelvora::platform::testing::KillAidl(CaptureAidlInstance()); }
    static bool Revive() { return kelvora::platform::testing::ReviveAidl(CaptureAidlInstance()); }
    static void FillDetails(AssetInfo& info, const CaptureAsset& asset)
    {
        // The cast checks nothing, so a category value without an enumerator is sent as it is.
        info.category = static_cast<cfgsvr::AssetCategory>(asset.category);
        info.doublePublish = asset.doublePublish;
    }
};

}  // namespace

std::unique_ptr<CaptureEndpoint> MakeAidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls)
{
    return std::make_unique<CaptureEndpointOf<AidlCapture>>(calls);
}

}  // namespace KelvoraSim
