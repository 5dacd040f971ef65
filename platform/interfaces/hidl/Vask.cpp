// Generated-code part of the HIDL post-processing service (vask@1.0): descriptors, service lookup
// and registration, and the proxies.
#define LOG_TAG "vendor.orvel.hardware.camera.vask@1.0"

#include <vendor/orvel/hardware/camera/vask/1.0/BpHwVaskPostProcCallback.h>
#include <vendor/orvel/hardware/camera/vask/1.0/BpHwVaskService.h>

#include <memory>

#include "base/Log.h"

namespace vendor::orvel::hardware::camera::vask::V1_0 {

using ::android::sp;
using ::android::status_t;
using ::android::hardware::Return;
namespace details = ::android::hardware::details;

// Connects callers to the two vask interfaces and carries calls across to the implementing object.
// The lookup functions return an interface pointer from GetServiceAs, and the registration
// functions publish an object under the same descriptor string. Each proxy method packs its call
// into a lambda, which CallValue or CallVoid applies to the implementation.
const char* IVaskService::descriptor = "vendor.orvel.hardware.camera.vask@1.0::IVaskService";
const char* IVaskPostProcCallback::descriptor = "vendor.orvel.hardware.camera.vask@1.0::IVaskPostProcCallback";

sp<IVaskService> IVaskService::getService(const std::string& serviceName, bool getStub)
{
    if (getStub) {
        KLOGE("no passthrough implementation of %s/%s", descriptor, serviceName.c_str());
        return nullptr;
    }
    return details::GetServiceAs<IVaskService, BpHwVaskService>(serviceName);
}

sp<IVaskService> IVaskService::tryGetService(const std::string& serviceName, bool getStub)
{
    if (getStub) {
        KLOGE("no passthrough implementation of %s/%s", descriptor, serviceName.c_str());
        return nullptr;
    }
    return details::TryGetServiceAs<IVaskService, BpHwVaskService>(serviceName);
}

status_t IVaskService::registerAsService(const std::string& serviceName)
{
    // The sp takes a strong reference to this object, so it must be heap-allocated and owned
    // through sp: releasing the last reference deletes it.
    return details::RegisterService(descriptor, serviceName, sp<::android::RefBase>(this),
                                    static_cast<IVaskService*>(this));
}

sp<IVaskPostProcCallback> IVaskPostProcCallback::getService(const std::string& serviceName, bool getStub)
{
    if (getStub) {
        KLOGE("no passthrough implementation of %s/%s", descriptor, serviceName.c_str());
        return nullptr;
    }
    return details::GetServiceAs<IVaskPostProcCallback, BpHwVaskPostProcCallback>(serviceName);
}

status_t IVaskPostProcCallback::registerAsService(const std::string& serviceName)
{
    return details::RegisterService(descriptor, serviceName, sp<::android::RefBase>(this),
                                    static_cast<IVaskPostProcCallback*>(this));
}

Return<int32_t> BpHwVaskService::TriggerTask(const VaskTaskRequest& request)
{
    // The request is captured by value, so the lambda never refers to the caller's object.
    return CallValue<int32_t>([request](IVaskService& service) { return service.TriggerTask(request); });
}

Return<void> BpHwVaskService::AbortTask()
{
    return CallVoid([](IVaskService& service) { return service.AbortTask(); });
}

Return<void> BpHwVaskService::ClearSerializeFiles()
{
    return CallVoid([](IVaskService& service) { return service.ClearSerializeFiles(); });
}

Return<void> BpHwVaskService::RegisterCallback(const sp<IVaskPostProcCallback>& callback)
{
    // The service is handed the pointer ToRemote returns, not the caller's own, and the by-value
    // capture keeps a reference to it while the lambda exists.
    sp<IVaskPostProcCallback> remote = details::ToRemote<IVaskPostProcCallback, BpHwVaskPostProcCallback>(callback);
    return CallVoid([remote](IVaskService& service) { return service.RegisterCallback(remote); });
}

Return<void> BpHwVaskPostProcCallback::NotifyCompleteEvent(const QvPostProcResult& result)
{
    // Holding the clone in a shared_ptr means that copying the lambda does not clone the handles
    // again. The clone is freed with its last holder, so an implementation must copy whatever it
    // needs after returning.
    auto copy = std::make_shared<const QvPostProcResult>(result);  // clones the handles, as a parcel would
    return CallVoid([copy](IVaskPostProcCallback& callback) { return callback.NotifyCompleteEvent(*copy); });
}

}  // namespace vendor::orvel::hardware::camera::vask::V1_0
