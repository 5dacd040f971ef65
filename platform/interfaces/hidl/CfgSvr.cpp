// Generated-code part of the HIDL capture service (cfgsvr@1.4): descriptors, service lookup and
// registration, and the proxies.
#define LOG_TAG "vendor.orvel.hardware.camera.cfgsvr@1.4"

#include <vendor/orvel/hardware/camera/cfgsvr/1.4/BpHwQvCamCfgSvr.h>
#include <vendor/orvel/hardware/camera/cfgsvr/1.4/BpHwRegistryPreloListener.h>

#include <memory>

#include "base/Log.h"

namespace vendor::orvel::hardware::camera::cfgsvr::V1_4 {

using ::android::sp;
using ::android::status_t;
using ::android::hardware::Return;
namespace details = ::android::hardware::details;

// Registration, lookup and the creation of proxies for local objects all pass these same strings,
// so a service and its clients meet only while the strings agree.
const char* IQvCamCfgSvr::descriptor = "vendor.orvel.hardware.camera.cfgsvr@1.4::IQvCamCfgSvr";
const char* IRegistryPreloListener::descriptor = "vendor.orvel.hardware.camera.cfgsvr@1.4::IRegistryPreloListener";

sp<IQvCamCfgSvr> IQvCamCfgSvr::getService(const std::string& serviceName, bool getStub)
{
    // Refused before the lookup, so asking for a stub never waits for a registration.
    if (getStub) {
        KLOGE("no passthrough implementation of %s/%s", descriptor, serviceName.c_str());
        return nullptr;
    }
    // Can block: a declared but unregistered instance is waited for up to the process's bound. The
    // result is null when nothing was found, so callers must check it.
    return details::GetServiceAs<IQvCamCfgSvr, BpHwQvCamCfgSvr>(serviceName);
}

sp<IQvCamCfgSvr> IQvCamCfgSvr::tryGetService(const std::string& serviceName, bool getStub)
{
    if (getStub) {
        KLOGE("no passthrough implementation of %s/%s", descriptor, serviceName.c_str());
        return nullptr;
    }
    return details::TryGetServiceAs<IQvCamCfgSvr, BpHwQvCamCfgSvr>(serviceName);
}

status_t IQvCamCfgSvr::registerAsService(const std::string& serviceName)
{
    // The sp keeps the object alive as a RefBase, while the second pointer is what calls run on.
    // It must be cast to the interface type before it becomes void*, because the proxy casts it
    // straight back to IQvCamCfgSvr*, and the virtual RefBase base can sit at a different address.
    return details::RegisterService(descriptor, serviceName, sp<::android::RefBase>(this),
                                    static_cast<IQvCamCfgSvr*>(this));
}

sp<IRegistryPreloListener> IRegistryPreloListener::getService(const std::string& serviceName, bool getStub)
{
    if (getStub) {
        KLOGE("no passthrough implementation of %s/%s", descriptor, serviceName.c_str());
        return nullptr;
    }
    return details::GetServiceAs<IRegistryPreloListener, BpHwRegistryPreloListener>(serviceName);
}

status_t IRegistryPreloListener::registerAsService(const std::string& serviceName)
{
    // The cast must name this interface exactly, as the listener proxy casts the void* back to the
    // same type.
    return details::RegisterService(descriptor, serviceName, sp<::android::RefBase>(this),
                                    static_cast<IRegistryPreloListener*>(this));
}

Return<void> BpHwQvCamCfgSvr::RegisterPreloListener(const sp<IRegistryPreloListener>& listener)
{
    // Null and existing proxies pass through unchanged. A local listener gets a new node and proxy
    // on each call, so registering the same object twice gives the service two different pointers.
    sp<IRegistryPreloListener> remote = details::ToRemote<IRegistryPreloListener, BpHwRegistryPreloListener>(listener);
    return CallVoid([remote](IQvCamCfgSvr& service) { return service.RegisterPreloListener(remote); });
}

Return<void> BpHwQvCamCfgSvr::ReleasePreloListener()
{
    // A transport failure such as DEAD_OBJECT comes back in the Return, which the caller must
    // check, since destroying an unchecked failure aborts the process.
    return CallVoid([](IQvCamCfgSvr& service) { return service.ReleasePreloListener(); });
}

Return<void> BpHwRegistryPreloListener::NotifyPreloStatus(PreloStatus status)
{
    return CallVoid([status](IRegistryPreloListener& listener) { return listener.NotifyPreloStatus(status); });
}

Return<void> BpHwRegistryPreloListener::RegisterAsset(const AssetInfo& info)
{
    // Sharing one const copy means that copying the closure does not clone the handles again. A
    // handle whose clone failed reaches the listener as null.
    auto copy = std::make_shared<const AssetInfo>(info);  // clones the handles, as a parcel would
    return CallVoid([copy](IRegistryPreloListener& listener) { return listener.RegisterAsset(*copy); });
}

}  // namespace vendor::orvel::hardware::camera::cfgsvr::V1_4
