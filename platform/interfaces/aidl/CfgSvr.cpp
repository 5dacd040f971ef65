// Generated-code part of the AIDL capture service: descriptors, fromBinder and the proxies.
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/BpQvCamCfgSvr.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/BpRegistryPreloListener.h>

#include <memory>

#include "Marshal.h"

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

const char* IQvCamCfgSvr::descriptor = "vendor.orvel.hardware.camera.cfgsvr.IQvCamCfgSvr";
const char* IRegistryPreloListener::descriptor = "vendor.orvel.hardware.camera.cfgsvr.IRegistryPreloListener";

std::shared_ptr<IQvCamCfgSvr> IQvCamCfgSvr::fromBinder(const ::ndk::SpAIBinder& binder)
{
    return ::ndk::FromBinder<IQvCamCfgSvr, BpQvCamCfgSvr>(binder);
}

std::shared_ptr<IRegistryPreloListener> IRegistryPreloListener::fromBinder(const ::ndk::SpAIBinder& binder)
{
    return ::ndk::FromBinder<IRegistryPreloListener, BpRegistryPreloListener>(binder);
}

::ndk::ScopedAStatus BpQvCamCfgSvr::RegisterPreloListener(const std::shared_ptr<IRegistryPreloListener>& in_listener)
{
    // Converted before the call, so the service receives the converted listener and not the
    // caller's own pointer. The closure captures the shared_ptr by value and so holds its own
    // reference for as long as it exists.
    std::shared_ptr<IRegistryPreloListener> listener = ::ndk::internal::ToRemote(in_listener);
    return ::ndk::internal::Call<IQvCamCfgSvr>(
        asBinder(), [listener](IQvCamCfgSvr& service) { return service.RegisterPreloListener(listener); });
}

::ndk::ScopedAStatus BpQvCamCfgSvr::ReleasePreloListener()
{
    return ::ndk::internal::Call<IQvCamCfgSvr>(asBinder(),
                                               [](IQvCamCfgSvr& service) { return service.ReleasePreloListener(); });
}

::ndk::ScopedAStatus BpRegistryPreloListener::NotifyPreloStatus(PreloStatus in_status)
{
    // The status is a plain enum value, so capturing it by value is enough and nothing needs
    // marshalling.
    return ::ndk::internal::Call<IRegistryPreloListener>(
        asBinder(), [in_status](IRegistryPreloListener& listener) { return listener.NotifyPreloStatus(in_status); });
}

::ndk::ScopedAStatus BpRegistryPreloListener::RegisterAsset(const AssetInfo& in_info)
{
    // The deep copy duplicates the buffer descriptors, so the listener works on its own set and
    // the caller may close or change in_info afterwards. Holding the copy in a shared_ptr keeps
    // the closure copyable, which a direct capture of the move-only descriptors would not.
    auto info = std::make_shared<AssetInfo>(marshal::Copy(in_info));
    // The listener gets a reference into the shared copy, which lives only as long as something
    // holds `info`; the closure is what keeps it alive during the call.
    return ::ndk::internal::Call<IRegistryPreloListener>(
        asBinder(), [info](IRegistryPreloListener& listener) { return listener.RegisterAsset(*info); });
}

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
