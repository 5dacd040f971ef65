// What generated HIDL interface code builds on: registration and lookup through the in-process
// service manager, and the proxy base whose calls run the implementation on a binder thread while
// the caller waits (a two-way call). A call to a dead node fails with DEAD_OBJECT without running.
// Not for the library's own code. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

namespace android::hardware::details {

// The node behind one proxy object, with the death links made through that proxy (dropped with it).
class HidlRemote;

// Registers `object` (a local object of interface `descriptor`) as `instance`; OK or BAD_VALUE.
status_t RegisterService(const char* descriptor, const std::string& instance, const sp<RefBase>& keep, void* object);
// The node registered as `instance` of `descriptor`: at once when registered, nullptr at once when
// the manifest does not declare it, else after waiting up to the process's bound.
std::shared_ptr<HidlRemote> GetService(const char* descriptor, const std::string& instance);
// The node registered as `instance` of `descriptor` now; nullptr at once when there is none.
std::shared_ptr<HidlRemote> TryGetService(const char* descriptor, const std::string& instance);
// A new node for a local object handed to another side as an interface argument.
std::shared_ptr<HidlRemote> NewRemote(const char* descriptor, const sp<RefBase>& keep, void* object);
// Runs call(object) on a binder thread and waits; DEAD_OBJECT when the node is or goes dead first.
status_t Transact(const std::shared_ptr<HidlRemote>& remote, std::function<void(void* object)> call);
Return<bool> LinkToDeath(const std::shared_ptr<HidlRemote>& remote, const sp<hidl_death_recipient>& recipient,
                         uint64_t cookie, const wp<::android::hidl::base::V1_0::IBase>& who);
Return<bool> UnlinkToDeath(const std::shared_ptr<HidlRemote>& remote, const sp<hidl_death_recipient>& recipient);

// Base of the generated proxies BpHw<I>: I's calls go through Call(), death links through the node.
template <class I>
class BpHwInterface : public I {
public:
    explicit BpHwInterface(std::shared_ptr<HidlRemote> remote) : remote_(std::move(remote)) {}

    bool isRemote() const override { return true; }
    Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) override
    {
        return LinkToDeath(remote_, recipient, cookie, wp<::android::hidl::base::V1_0::IBase>(this));
    }
    Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient) override
    {
        return UnlinkToDeath(remote_, recipient);
    }
    Return<void> ping() override
    {
        return CallVoid([](I&) { return Void(); });
    }

protected:
    // One two-way call whose implementation returns Return<void>; `fn` must own what it captures.
    template <class Fn>
    Return<void> CallVoid(Fn fn)
    {
        auto reply = std::make_shared<Status>(Status::fromStatusT(UNKNOWN_ERROR));
        status_t status = Transact(remote_, [reply, fn = std::move(fn)](void* object) mutable {
            Return<void> ret = fn(*static_cast<I*>(object));
            ret.isOk();
            *reply = ret.status();
        });
        if (status != OK) return Status::fromStatusT(status);
        return *reply;
    }
    // Same for an implementation that returns Return<T>.
    template <class T, class Fn>
    Return<T> CallValue(Fn fn)
    {
        struct Reply {
            Status status = Status::fromStatusT(UNKNOWN_ERROR);
            T value{};
        };
        auto reply = std::make_shared<Reply>();
        status_t status = Transact(remote_, [reply, fn = std::move(fn)](void* object) mutable {
            Return<T> ret = fn(*static_cast<I*>(object));
            if (ret.isOk()) reply->value = static_cast<T>(ret);
            reply->status = ret.status();
        });
        if (status != OK) return Status::fromStatusT(status);
        if (!reply->status.isOk()) return reply->status;
        return Return<T>(std::move(reply->value));
    }

private:
    std::shared_ptr<HidlRemote> remote_;
};

// A local object of interface I as the receiving side sees it: a proxy (calls arrive on binder
// threads). Null stays null; a proxy passes as it is.
template <class I, class BP>
sp<I> ToRemote(const sp<I>& object)
{
    if (object == nullptr || object->isRemote()) return object;
    std::shared_ptr<HidlRemote> remote = NewRemote(I::descriptor, sp<RefBase>(object.get()), object.get());
    if (remote == nullptr) return nullptr;
    return sp<I>(new (std::nothrow) BP(std::move(remote)));
}

// The body of a generated I::getService.
template <class I, class BP>
sp<I> GetServiceAs(const std::string& instance)
{
    std::shared_ptr<HidlRemote> remote = GetService(I::descriptor, instance);
    if (remote == nullptr) return nullptr;
    return sp<I>(new (std::nothrow) BP(std::move(remote)));
}

// The body of a generated I::tryGetService.
template <class I, class BP>
sp<I> TryGetServiceAs(const std::string& instance)
{
    std::shared_ptr<HidlRemote> remote = TryGetService(I::descriptor, instance);
    if (remote == nullptr) return nullptr;
    return sp<I>(new (std::nothrow) BP(std::move(remote)));
}

}  // namespace android::hardware::details
