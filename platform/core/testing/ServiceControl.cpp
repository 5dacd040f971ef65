/*
 * Turns test requests into calls on the shared service registry and the binder thread pool, and
 * keeps no state of its own. AIDL names are passed on as they are, while HIDL names are first
 * joined into a single key.
 */
#include "kelvora_platform/testing/ServiceControl.h"

#include "kelvora_platform/BinderThreadPool.h"
#include "kelvora_platform/ServiceRegistry.h"

namespace kelvora::platform::testing {

namespace {
std::string HidlName(const std::string& fqName, const std::string& instance) { return fqName + "/" + instance; }
ServiceRegistry& Registry() { return ServiceRegistry::Get(); }
}  // namespace

void DeclareAidl(const std::string& instance) { Registry().Declare(Flavour::kAidl, instance); }
void DeclareHidl(const std::string& fqName, const std::string& instance)
{
    Registry().Declare(Flavour::kHidl, HidlName(fqName, instance));
}
bool IsRegisteredAidl(const std::string& instance) { return Registry().Find(Flavour::kAidl, instance).has_value(); }
bool IsRegisteredHidl(const std::string& fqName, const std::string& instance)
{
    return Registry().Find(Flavour::kHidl, HidlName(fqName, instance)).has_value();
}
bool KillAidl(const std::string& instance) { return Registry().Kill(Flavour::kAidl, instance); }
bool KillHidl(const std::string& fqName, const std::string& instance)
{
    return Registry().Kill(Flavour::kHidl, HidlName(fqName, instance));
}
bool ReviveAidl(const std::string& instance) { return Registry().Revive(Flavour::kAidl, instance); }
bool ReviveHidl(const std::string& fqName, const std::string& instance)
{
    return Registry().Revive(Flavour::kHidl, HidlName(fqName, instance));
}
void SetServiceWaitBound(std::chrono::milliseconds bound) { Registry().SetWaitBound(bound); }
// A kill queues its death notices before it returns, so a wait started after the kill covers them
// too.
bool WaitBinderIdle(std::chrono::milliseconds timeout) { return BinderThreadPool::Get().WaitIdle(timeout); }
bool OnBinderThread() { return BinderThreadPool::OnBinderThread(); }
size_t BinderThreadCount() { return BinderThreadPool::Get().ThreadCount(); }
// Clears the registry only; binder threads and jobs already queued carry on.
void Reset() { Registry().Reset(); }

}  // namespace kelvora::platform::testing
