#define LOG_TAG "SimVaskAidl"

#include <aidl/vendor/orvel/hardware/camera/vask/BnVaskService.h>
#include <android/binder_manager.h>

#include "VaskEndpoint.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/WireBuffers.h"

namespace kelvora::sim {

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
        if (calls == nullptr || !calls->OnTrigger(VaskTask{request.task, request.name, request.priority}, code)) {
            return Failed();
        }
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus AbortTask() override
    {
        auto calls = calls_.lock();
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
        if (calls == nullptr || !calls->OnRegisterCallback()) return Failed();
        {
            KelvoraNative::MutexLock lock(mutex_);
            callback_ = callback;
        }
        calls->NoteCallback();
        return ::ndk::ScopedAStatus::ok();
    }

    std::shared_ptr<vask::IVaskPostProcCallback> Callback()
    {
        KelvoraNative::MutexLock lock(mutex_);
        return callback_;
    }
    void Forget()
    {
        KelvoraNative::MutexLock lock(mutex_);
        callback_ = nullptr;
    }

private:
    const std::weak_ptr<VaskCalls> calls_;
    KelvoraNative::Mutex mutex_;
    std::shared_ptr<vask::IVaskPostProcCallback> callback_ GUARDED_BY(mutex_);
};

class AidlVaskEndpoint : public VaskEndpoint {
public:
    explicit AidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls)
        : service_(::ndk::SharedRefBase::make<AidlVaskService>(calls))
    {
    }

    bool Register() override
    {
        return service_ != nullptr &&
               AServiceManager_addService(service_->asBinder().get(), VaskAidlInstance().c_str()) == EX_NONE;
    }
    bool Kill() override
    {
        service_->Forget();
        return kelvora::platform::testing::KillAidl(VaskAidlInstance());
    }
    bool Revive() override
    {
        service_->Forget();
        return kelvora::platform::testing::ReviveAidl(VaskAidlInstance());
    }
    bool HasCallback() override { return service_->Callback() != nullptr; }

    bool SendAnswer(const std::string& name, const VaskAnswer& answer, int32_t jobId) override
    {
        auto callback = service_->Callback();
        if (callback == nullptr) {
            KLOGE("no callback is registered; the answer for %s is dropped", name.c_str());
            return false;
        }
        vask::QvPostProcResult result;
        result.jobId = jobId;
        result.kStatus = static_cast<vask::PostProcStatus>(answer.kStatus);
        result.name = name;
        FillAidlBuffers(SimVaskService::AnswerJpeg(answer), answer.width, answer.height, answer.fault, &result.buffers,
                        &result.bufferDescs);
        return callback->NotifyCompleteEvent(result).isOk();
    }

private:
    const std::shared_ptr<AidlVaskService> service_;
};

}  // namespace

std::unique_ptr<VaskEndpoint> MakeAidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls)
{
    return std::make_unique<AidlVaskEndpoint>(calls);
}

}  // namespace kelvora::sim
