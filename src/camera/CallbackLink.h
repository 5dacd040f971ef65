// Lets callback records and tasks reach an object only while it lives. The owner makes the link in
// its constructor and detaches it first thing in its destructor, which waits for the calls already
// inside; later calls do nothing. Thread-safe: calls come from any thread (binder threads, pool
// workers). A call must not destroy the owner it runs on.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "base/Mutex.h"

namespace KelvoraNative {

template <typename T>
class CallbackLink {
public:
    explicit CallbackLink(T* owner) : owner_(owner) {}
    CallbackLink(const CallbackLink&) = delete;
    CallbackLink& operator=(const CallbackLink&) = delete;

    // Runs fn(owner) and answers true, or answers false when the owner is gone.
    template <typename F>
    bool Call(F&& fn)
    {
        T* owner = nullptr;
        {
            MutexLock lock(mutex_);
            if (owner_ == nullptr) {
                return false;
            }
            owner = owner_;
            ++calls_;
        }
        Leave leave{*this};
        fn(*owner);
        return true;
    }

    bool Alive()
    {
        MutexLock lock(mutex_);
        return owner_ != nullptr;
    }

    // Cuts the link and waits until no call is inside.
    void Detach()
    {
        MutexLock lock(mutex_);
        owner_ = nullptr;
        idle_.wait(lock.Unique(), [this] {
            mutex_.AssertHeld();
            return calls_ == 0;
        });
    }

private:
    // Leaves the call also when fn throws.
    struct Leave {
        CallbackLink& link;
        ~Leave()
        {
            MutexLock lock(link.mutex_);
            if (--link.calls_ == 0) {
                link.idle_.notify_all();
            }
        }
    };

    Mutex mutex_;
    T* owner_ GUARDED_BY(mutex_);
    int32_t calls_ GUARDED_BY(mutex_) = 0;
    std::condition_variable idle_;
};

}  // namespace KelvoraNative
