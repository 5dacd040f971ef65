#define LOG_TAG "HidlSupport"

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlTransport.h>
#include <hidl/Status.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "HidlFaults.h"
#include "HidlRemote.h"
#include "base/Log.h"
#include "kelvora_platform/BinderThreadPool.h"
#include "kelvora_platform/ServiceRegistry.h"

namespace android {

namespace hidl::base::V1_0 {

const char* IBase::descriptor = "android.hidl.base@1.0::IBase";

// A local object is never linked to: it dies with this process.
hardware::Return<bool> IBase::linkToDeath(const sp<hardware::hidl_death_recipient>&, uint64_t) { return false; }
hardware::Return<bool> IBase::unlinkToDeath(const sp<hardware::hidl_death_recipient>&) { return false; }
hardware::Return<void> IBase::ping() { return hardware::Void(); }

}  // namespace hidl::base::V1_0

namespace hardware {

// Builds the text in parts: exception -3 with the message "bad" reads "Status(-3): 'bad'". The
// transport error is added only for a failed transaction.
std::string Status::description() const
{
    if (exception_ == EX_NONE) return "No error";
    std::string text = "Status(" + std::to_string(exception_) + ")";
    if (exception_ == EX_TRANSACTION_FAILED) {
        text += error_ == DEAD_OBJECT ? ": DEAD_OBJECT" : ": transaction error " + std::to_string(error_);
    }
    if (!message_.empty()) text += ": '" + message_ + "'";
    return text;
}

namespace details {

using kelvora::platform::BinderThreadPool;
using kelvora::platform::Flavour;
using kelvora::platform::Node;
using kelvora::platform::Registration;
using kelvora::platform::ServiceRegistry;

namespace {
// Registration and lookup share this key format, and the HIDL test controls build the same one.
// The descriptor must not be null; callers check it first.
std::string Key(const char* descriptor, const std::string& instance)
{
    return std::string(descriptor) + "/" + instance;
}

// The object as a shared pointer whose last owner drops the strong reference `keep`.
std::shared_ptr<void> Hold(const sp<RefBase>& keep, void* object)
{
    // The strong reference is put in a shared box so that a shared_ptr count decides when it is
    // dropped, which also lets Node watch the object through a weak_ptr.
    auto box = std::make_shared<sp<RefBase>>(keep);
    return std::shared_ptr<void>(box, object);  // shares the box's ownership, points at the object
}
}  // namespace

// Reports to both the log and stderr, then ends the process; it does not return to the caller.
void AbortUncheckedReturn(const Status& status, const char* what)
{
    std::string text = status.description();
    __android_log_print(ANDROID_LOG_FATAL, LOG_TAG, "%s: %s", what, text.c_str());
    fprintf(stderr, "HIDL: %s: %s\n", what, text.c_str());
    abort();
}

status_t RegisterService(const char* descriptor, const std::string& instance, const sp<RefBase>& keep, void* object)
{
    if (descriptor == nullptr || keep == nullptr || object == nullptr) return BAD_VALUE;
    std::shared_ptr<void> held = Hold(keep, object);
    // The node keeps only a weak reference. The registration and the proxies made from it own the
    // object, so it can outlive its registration while a proxy remains.
    auto node = std::make_shared<Node>(descriptor, held);
    bool added = ServiceRegistry::Get().Add(Flavour::kHidl, Key(descriptor, instance), Registration{node, held});
    return added ? OK : BAD_VALUE;
}

std::shared_ptr<HidlRemote> GetService(const char* descriptor, const std::string& instance)
{
    if (descriptor == nullptr) return nullptr;
    // May block the caller up to the registry's wait bound when the service is declared but
    // absent; an undeclared one gives null at once.
    std::optional<Registration> found = ServiceRegistry::Get().Wait(Flavour::kHidl, Key(descriptor, instance));
    if (!found) return nullptr;
    // Proxies of one registration share its node, so one kill reaches them all, but each proxy
    // keeps its own list of links.
    return std::make_shared<HidlRemote>(found->node, found->object);
}

std::shared_ptr<HidlRemote> TryGetService(const char* descriptor, const std::string& instance)
{
    if (descriptor == nullptr) return nullptr;
    std::optional<Registration> found = ServiceRegistry::Get().Find(Flavour::kHidl, Key(descriptor, instance));
    if (!found) return nullptr;
    return std::make_shared<HidlRemote>(found->node, found->object);
}

std::shared_ptr<HidlRemote> NewRemote(const char* descriptor, const sp<RefBase>& keep, void* object)
{
    if (descriptor == nullptr || keep == nullptr || object == nullptr) return nullptr;
    std::shared_ptr<void> held = Hold(keep, object);
    // This node is not entered in the registry, so no lookup finds it and killing a service by
    // name does not reach it.
    return std::make_shared<HidlRemote>(std::make_shared<Node>(descriptor, held), held);
}

status_t Transact(const std::shared_ptr<HidlRemote>& remote, std::function<void(void* object)> call)
{
    if (remote == nullptr) return DEAD_OBJECT;
    // The job gets its own reference to the object and its own copy of the call. If the target
    // dies midway, the caller returns DEAD_OBJECT while the job may still be running.
    std::shared_ptr<void> object = remote->GetObject();
    bool answered =
        BinderThreadPool::Get().Call(remote->GetNode(), [object, call = std::move(call)] { call(object.get()); });
    return answered ? OK : DEAD_OBJECT;
}

Return<bool> LinkToDeath(const std::shared_ptr<HidlRemote>& remote, const sp<hidl_death_recipient>& recipient,
                         uint64_t cookie, const wp<::android::hidl::base::V1_0::IBase>& who)
{
    // Taken before the arguments are checked, so a set fault is used up by this call even if the
    // remote or recipient is null.
    if (status_t forced = TakeLinkFault(); forced != OK) {
        KLOGE("linkToDeath transport fails as set for testing: %d", forced);
        return Status::fromStatusT(forced);
    }
    if (remote == nullptr || recipient == nullptr) return false;
    // A dead node gives an ordinary false result, unlike the forced fault above, which gives a
    // failed transport status.
    return remote->Link(recipient, cookie, who);
}

Return<bool> UnlinkToDeath(const std::shared_ptr<HidlRemote>& remote, const sp<hidl_death_recipient>& recipient)
{
    if (remote == nullptr || recipient == nullptr) return false;
    return remote->Unlink(recipient);
}

}  // namespace details
}  // namespace hardware
}  // namespace android
