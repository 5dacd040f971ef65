// The C++ base classes that generated NDK interface code builds on. SharedRefBase objects are made
// with SharedRefBase::make<T>() and always held by std::shared_ptr. A Bn (service-side) object
// makes its one local binder lazily on the first asBinder(); a Bp object wraps a proxy, and each of
// its calls runs the implementation on a binder thread while the caller waits (a two-way call); a
// call to a dead node answers STATUS_DEAD_OBJECT and leaves out-parameters untouched.
// Thread-safe as the objects they reach are.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

namespace ndk {

class SharedRefBase {
public:
    SharedRefBase() = default;
    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;
    virtual ~SharedRefBase() = default;

    // A shared owner of this object; empty when the object is not owned by make<T>() any more.
    template <class T>
    std::shared_ptr<T> ref()
    {
        return std::static_pointer_cast<T>(thisWeak_.lock());
    }

    // The one way to create a SharedRefBase object; null when memory ran out (never throws).
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args)
    {
        T* object = new (std::nothrow) T(std::forward<Args>(args)...);
        if (object == nullptr) return nullptr;
        try {
            std::shared_ptr<T> owner(object);
            object->thisWeak_ = owner;
            return owner;
        } catch (...) {
            return nullptr;  // shared_ptr deleted the object
        }
    }

private:
    std::weak_ptr<SharedRefBase> thisWeak_;
};

class ICInterface : public SharedRefBase {
public:
    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
};

namespace internal {

// The local node of an object of this process, for its Bn class. The binder refers to the object
// weakly (the object holds its binder), so neither keeps the other alive in a cycle.
SpAIBinder NewLocalBinder(const char* descriptor, const std::weak_ptr<void>& object);
// The object behind a local binder of that descriptor, or null (not local, other descriptor, gone).
std::shared_ptr<void> LocalObject(AIBinder* binder, const char* descriptor);
// True when `binder` is a proxy whose node carries `descriptor`.
bool IsProxyOf(AIBinder* binder, const char* descriptor);
// A new proxy of the node behind `binder` (local or proxy); empty for a null binder.
SpAIBinder NewProxy(const SpAIBinder& binder);
// Runs call(object) on a binder thread as one two-way transaction through the proxy `binder` and
// waits for it. STATUS_DEAD_OBJECT when the node is dead, without running the call, and also when
// the node dies before the call returned (the call then finishes on its own); STATUS_OK otherwise.
binder_status_t Transact(AIBinder* binder, std::function<void(void* object)> call);

// One two-way call through a proxy of interface I; `fn(I&)` returns the call's ScopedAStatus.
// Whatever `fn` captures must own its data: it may outlive the caller's wait.
template <class I, class Fn>
ScopedAStatus Call(const SpAIBinder& binder, Fn fn)
{
    auto reply = std::make_shared<ScopedAStatus>();
    binder_status_t status = Transact(
        binder.get(), [reply, fn = std::move(fn)](void* object) mutable { *reply = fn(*static_cast<I*>(object)); });
    if (status != STATUS_OK) return ScopedAStatus::fromStatus(status);
    return std::move(*reply);
}

// An interface argument as the receiving side sees it: a proxy of the caller's object (so calls
// through it arrive on binder threads). Null stays null; a proxy passes as it is.
template <class I>
std::shared_ptr<I> ToRemote(const std::shared_ptr<I>& object)
{
    if (object == nullptr || object->isRemote()) return object;
    return I::fromBinder(NewProxy(object->asBinder()));
}

}  // namespace internal

template <class INTERFACE>
class BnCInterface : public INTERFACE {
public:
    SpAIBinder asBinder() override
    {
        std::call_once(binderOnce_, [this] {
            binder_ = internal::NewLocalBinder(INTERFACE::descriptor, this->template ref<INTERFACE>());
        });
        return binder_;
    }
    bool isRemote() override { return false; }

private:
    std::once_flag binderOnce_;
    SpAIBinder binder_;  // written once under binderOnce_
};

template <class INTERFACE>
class BpCInterface : public INTERFACE {
public:
    explicit BpCInterface(const SpAIBinder& binder) : binder_(binder) {}
    SpAIBinder asBinder() override { return binder_; }
    bool isRemote() override { return true; }

private:
    SpAIBinder binder_;
};

// The body of a generated I::fromBinder: null for null or a foreign descriptor; the object itself
// for a local binder; a new Bp for a proxy.
template <class I, class BP>
std::shared_ptr<I> FromBinder(const SpAIBinder& binder)
{
    if (!binder) return nullptr;
    if (std::shared_ptr<void> local = internal::LocalObject(binder.get(), I::descriptor)) {
        return std::static_pointer_cast<I>(local);
    }
    if (!internal::IsProxyOf(binder.get(), I::descriptor)) return nullptr;
    return SharedRefBase::make<BP>(binder);
}

}  // namespace ndk
