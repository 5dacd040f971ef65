// Generated-code part of the AIDL post-processing service: descriptors, fromBinder and the proxies.
#include <aidl/vendor/orvel/hardware/camera/vask/BpVaskPostProcCallback.h>
#include <aidl/vendor/orvel/hardware/camera/vask/BpVaskService.h>

#include <memory>

#include "Marshal.h"

namespace aidl::vendor::orvel::hardware::camera::vask {

// These strings are the interface names; a change here must be matched wherever the same interface
// is named.
const char* IVaskService::descriptor = "vendor.orvel.hardware.camera.vask.IVaskService";
const char* IVaskPostProcCallback::descriptor = "vendor.orvel.hardware.camera.vask.IVaskPostProcCallback";

std::shared_ptr<IVaskService> IVaskService::fromBinder(const ::ndk::SpAIBinder& binder)
{
    return ::ndk::FromBinder<IVaskService, BpVaskService>(binder);
}

std::shared_ptr<IVaskPostProcCallback> IVaskPostProcCallback::fromBinder(const ::ndk::SpAIBinder& binder)
{
    return ::ndk::FromBinder<IVaskPostProcCallback, BpVaskPostProcCallback>(binder);
}

::ndk::ScopedAStatus BpVaskService::TriggerTask(const VaskTaskRequest& in_request, int32_t* _aidl_return)
{
    // The service writes its code into this shared integer instead of through the caller's
    // pointer. The closure co-owns it, so the address passed to TriggerTask stays valid even if
    // the closure outlives this function. The request is captured as a plain copy for the same
    // reason.
    auto code = std::make_shared<int32_t>(0);
    ::ndk::ScopedAStatus status = ::ndk::internal::Call<IVaskService>(
        asBinder(),
        [request = in_request, code](IVaskService& service) { return service.TriggerTask(request, code.get()); });
    // The code is handed over only on success: if the service sets 5 and returns ok, the caller
    // reads 5, while after a failed status the caller's variable keeps its old value. A null
    // _aidl_return just drops the code.
    if (status.isOk() && _aidl_return != nullptr) *_aidl_return = *code;
    return status;
}

::ndk::ScopedAStatus BpVaskService::AbortTask()
{
    return ::ndk::internal::Call<IVaskService>(asBinder(), [](IVaskService& service) { return service.AbortTask(); });
}

::ndk::ScopedAStatus BpVaskService::ClearSerializeFiles()
{
    return ::ndk::internal::Call<IVaskService>(asBinder(),
                                               [](IVaskService& service) { return service.ClearSerializeFiles(); });
}

::ndk::ScopedAStatus BpVaskService::RegisterCallback(const std::shared_ptr<IVaskPostProcCallback>& in_callback)
{
    // The service is given the converted callback, and the closure's own reference keeps it alive
    // until the closure is gone.
    std::shared_ptr<IVaskPostProcCallback> callback = ::ndk::internal::ToRemote(in_callback);
    return ::ndk::internal::Call<IVaskService>(
        asBinder(), [callback](IVaskService& service) { return service.RegisterCallback(callback); });
}

::ndk::ScopedAStatus BpVaskPostProcCallback::NotifyCompleteEvent(const QvPostProcResult& in_result)
{
    // Duplicates the descriptors in the result, so the receiver's set is independent of in_result.
    // The shared_ptr lets the closure be copied without copying the move-only record again.
    auto result = std::make_shared<QvPostProcResult>(marshal::Copy(in_result));
    return ::ndk::internal::Call<IVaskPostProcCallback>(
        asBinder(), [result](IVaskPostProcCallback& callback) { return callback.NotifyCompleteEvent(*result); });
}

}  // namespace aidl::vendor::orvel::hardware::camera::vask
