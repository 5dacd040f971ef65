#define LOG_TAG "SimCaptureHidl"

#include <vendor/orvel/hardware/camera/cfgsvr/1.4/IQvCamCfgSvr.h>

#include <new>

#include "CaptureEndpoint.h"
#include "base/Log.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/WireBuffers.h"

namespace kelvora::sim {

namespace cfgsvr = ::vendor::orvel::hardware::camera::cfgsvr::V1_4;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Status;

std::string CaptureHidlFqName() { return cfgsvr::IQvCamCfgSvr::descriptor; }

namespace {

Return<void> Failed() { return Status::fromStatusT(::android::UNKNOWN_ERROR); }

class HidlCfgSvr : public cfgsvr::IQvCamCfgSvr {
public:
    explicit HidlCfgSvr(std::weak_ptr<CaptureCalls> calls) : calls_(std::move(calls)) {}

    Return<void> RegisterPreloListener(const sp<cfgsvr::IRegistryPreloListener>& listener) override
    {
        auto calls = calls_.lock();
        if (calls == nullptr || !calls->OnRegister()) return Failed();
        {
            KelvoraNative::MutexLock lock(mutex_);
            listener_ = listener;
        }
        calls->NoteListener();
        return ::android::hardware::Void();
    }

    Return<void> ReleasePreloListener() override
    {
        auto calls = calls_.lock();
        if (calls == nullptr || !calls->OnRelease()) return Failed();
        KelvoraNative::MutexLock lock(mutex_);
        listener_ = nullptr;
        return ::android::hardware::Void();
    }

    sp<cfgsvr::IRegistryPreloListener> Listener()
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
    sp<cfgsvr::IRegistryPreloListener> listener_ GUARDED_BY(mutex_);
};

class HidlCaptureEndpoint : public CaptureEndpoint {
public:
    explicit HidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls)
        : service_(new (std::nothrow) HidlCfgSvr(calls))
    {
    }

    bool Register() override
    {
        return service_ != nullptr && service_->registerAsService(CaptureHidlInstance()) == ::android::OK;
    }
    bool Kill() override
    {
        service_->Forget();
        return kelvora::platform::testing::KillHidl(CaptureHidlFqName(), CaptureHidlInstance());
    }
    bool Revive() override
    {
        service_->Forget();
        return kelvora::platform::testing::ReviveHidl(CaptureHidlFqName(), CaptureHidlInstance());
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
        if (kind == static_cast<int32_t>(cfgsvr::AssetKind::RealJpeg)) {
            FillHidlBuffers(SimCaptureService::UnprocessedJpeg(asset), asset.width, asset.height, options.fault,
                            &info.buffers, &info.bufferDescs);
        }
        return listener->RegisterAsset(info).isOk();
    }

private:
    sp<cfgsvr::IRegistryPreloListener> ListenerOrLog(const char* what)
    {
        auto listener = service_->Listener();
        if (listener == nullptr) KLOGE("%s: no listener is registered; nothing sent", what);
        return listener;
    }

    const sp<HidlCfgSvr> service_;
};

}  // namespace

std::unique_ptr<CaptureEndpoint> MakeHidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls)
{
    return std::make_unique<HidlCaptureEndpoint>(calls);
}

}  // namespace kelvora::sim
