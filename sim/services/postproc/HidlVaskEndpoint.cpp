#define LOG_TAG "SimVaskHidl"

#include <vendor/orvel/hardware/camera/vask/1.0/IVaskService.h>

#include <new>

#include "VaskEndpoint.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/WireBuffers.h"

namespace kelvora::sim {

namespace vask = ::vendor::orvel::hardware::camera::vask::V1_0;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Status;

std::string VaskHidlFqName() { return vask::IVaskService::descriptor; }

namespace {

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
        if (calls == nullptr || !calls->OnRegisterCallback()) return Failed();
        {
            KelvoraNative::MutexLock lock(mutex_);
            callback_ = callback;
        }
        calls->NoteCallback();
        return ::android::hardware::Void();
    }

    sp<vask::IVaskPostProcCallback> Callback()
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
    sp<vask::IVaskPostProcCallback> callback_ GUARDED_BY(mutex_);
};

class HidlVaskEndpoint : public VaskEndpoint {
public:
    explicit HidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls)
        : service_(new (std::nothrow) HidlVaskService(calls))
    {
    }

    bool Register() override
    {
        return service_ != nullptr && service_->registerAsService(VaskHidlInstance()) == ::android::OK;
    }
    bool Kill() override
    {
        service_->Forget();
        return kelvora::platform::testing::KillHidl(VaskHidlFqName(), VaskHidlInstance());
    }
    bool Revive() override
    {
        service_->Forget();
        return kelvora::platform::testing::ReviveHidl(VaskHidlFqName(), VaskHidlInstance());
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
        FillHidlBuffers(SimVaskService::AnswerJpeg(answer), answer.width, answer.height, answer.fault, &result.buffers,
                        &result.bufferDescs);
        return callback->NotifyCompleteEvent(result).isOk();
    }

private:
    const sp<HidlVaskService> service_;
};

}  // namespace

std::unique_ptr<VaskEndpoint> MakeHidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls)
{
    return std::make_unique<HidlVaskEndpoint>(calls);
}

}  // namespace kelvora::sim
