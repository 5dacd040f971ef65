#define LOG_TAG "libbinder_ndk"

#include <android/binder_manager.h>

#include "AIBinderInternal.h"
#include "base/Log.h"
#include "kelvora_platform/ServiceRegistry.h"

using kelvora::platform::Flavour;
using kelvora::platform::Registration;
using kelvora::platform::ServiceRegistry;

namespace {
AIBinder* ProxyOf(const std::optional<Registration>& registration)
{
    if (!registration) return nullptr;
    // Two lookups of one instance give two different handles, each with its own count of 1 and its
    // own death links.
    return kelvora::platform::ndk::NewProxy(registration->node, registration->object);
}
}  // namespace

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance)
{
    if (binder == nullptr || instance == nullptr) {
        KLOGE("addService: null %s", binder == nullptr ? "binder" : "instance name");
        return EX_ILLEGAL_ARGUMENT;
    }
    // For a local binder this takes a strong pointer to pass on; the node alone refers to the
    // object weakly.
    std::shared_ptr<void> object = binder->remote ? binder->object : binder->node->LocalObject();
    bool added = ServiceRegistry::Get().Add(Flavour::kAidl, instance, Registration{binder->node, object});
    return added ? EX_NONE : EX_ILLEGAL_ARGUMENT;
}

AIBinder* AServiceManager_waitForService(const char* instance)
{
    if (instance == nullptr) return nullptr;
    return ProxyOf(ServiceRegistry::Get().Wait(Flavour::kAidl, instance));
}

AIBinder* AServiceManager_checkService(const char* instance)
{
    if (instance == nullptr) return nullptr;
    return ProxyOf(ServiceRegistry::Get().Find(Flavour::kAidl, instance));
}

bool AServiceManager_isDeclared(const char* instance)
{
    return instance != nullptr && ServiceRegistry::Get().IsDeclared(Flavour::kAidl, instance);
}
