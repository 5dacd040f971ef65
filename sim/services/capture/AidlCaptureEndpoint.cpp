#define LOG_TAG "SimCaptureAidl"

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/BnQvCamCfgSvr.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/IRegistryPreloListener.h>
#include <android/binder_manager.h>

#include "CaptureEndpoint.h"
#include "base/Log.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/WireBuffers.h"

namespace kelvora::sim {

namespace cfgsvr = ::aidl::vendor::orvel::hardware::camera::cfgsvr;

std::string CaptureAidlInstance() { return std::string(cfgsvr::IQvCamCfgSvr::descriptor) + "/default"; }

namespace {

// The service object the library reaches through its proxy.
class AidlCfgSvr : public cfgsvr::BnQvCamCfgSvr {
public:
    explicit AidlCfgSvr(std::weak_ptr<CaptureCalls> calls) : calls_(std::move(calls)) {}

    ::ndk::ScopedAStatus RegisterPreloListener(const std::shared_ptr<cfgsvr::IRegistryPreloListener>& listener) override
    {
        auto calls = calls_.lock();
        if (calls == nullptr || !calls->OnRegister()) {
            return ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
        }
        {
            KelvoraNative::MutexLock lock(mutex_);
            listener_ = listener;
        }
        calls->NoteListener();
        return ::ndk::ScopedAStatus::ok();
    }

    ::ndk::ScopedAStatus ReleasePreloListener() override
    {
        auto calls = calls_.lock();
        if (calls == nullptr || !calls->OnRelease()) {
            return ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
        }
        KelvoraNative::MutexLock lock(mutex_);
        listener_ = nullptr;
        return ::ndk::ScopedAStatus::ok();
    }

    std::shared_ptr<cfgsvr::IRegistryPreloListener> Listener()
    {
        KelvoraNative::MutexLock lock(mutex_);
        return listener_;
    }
    void Forget()
    {
        KelvoraNative::MutexLock lock(mutex_);
        listener_ = nullptr;
    }

private:
    const std::weak_ptr<CaptureCalls> calls_;
    KelvoraNative::Mutex mutex_;
    std::shared_ptr<cfgsvr::IRegistryPreloListener> listener_ GUARDED_BY(mutex_);
};

class AidlCaptureEndpoint : public CaptureEndpoint {
public:
    explicit AidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls)
        : service_(::ndk::SharedRefBase::make<AidlCfgSvr>(calls))
    {
    }

    bool Register() override
    {
        if (service_ == nullptr) return false;
        return AServiceManager_addService(service_->asBinder().get(), CaptureAidlInstance().c_str()) == EX_NONE;
    }
    bool Kill() override
    {
        service_->Forget();
        return kelvora::platform::testing::KillAidl(CaptureAidlInstance());
    }
    bool Revive() override
    {
        service_->Forget();
        return kelvora::platform::testing::ReviveAidl(CaptureAidlInstance());
    }
    bool HasListener() override { return service_->Listener() != nullptr; }

    bool SendStatus(int32_t status) override
    {
        auto listener = ListenerOrLog("NotifyPreloStatus");
        return listener != nullptr && listener->NotifyPreloStatus(static_cast<cfgsvr::PreloStatus>(status)).isOk();
    }

    bool SendAsset(const CaptureAsset& asset, int32_t kind, const DeliveryOptions& options, int32_t id) override
    {
        auto listener = ListenerOrLog("RegisterAsset");
        if (listener == nullptr) return false;
        cfgsvr::AssetInfo info;
        info.id = id;
        info.createTime = asset.createTime;
        info.source = static_cast<cfgsvr::AssetSource>(asset.source);
        info.status = static_cast<cfgsvr::CaptureStatus>(options.status);
        info.kind = static_cast<cfgsvr::AssetKind>(kind);
        info.name = asset.name;
        info.category = static_cast<cfgsvr::AssetCategory>(asset.category);
        info.doublePublish = asset.doublePublish;
        if (kind == static_cast<int32_t>(cfgsvr::AssetKind::RealJpeg)) {
            FillAidlBuffers(SimCaptureService::UnprocessedJpeg(asset), asset.width, asset.height, options.fault,
                            &info.buffers, &info.bufferDescs);
        }
        return listener->RegisterAsset(info).isOk();
    }

private:
    std::shared_ptr<cfgsvr::IRegistryPreloListener> ListenerOrLog(const char* what)
    {
        auto listener = service_->Listener();
        if (listener == nullptr) KLOGE("%s: no listener is registered; nothing sent", what);
        return listener;
    }

    const std::shared_ptr<AidlCfgSvr> service_;
};

}  // namespace

std::unique_ptr<CaptureEndpoint> MakeAidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls)
{
    return std::make_unique<AidlCaptureEndpoint>(calls);
}

}  // namespace kelvora::sim
