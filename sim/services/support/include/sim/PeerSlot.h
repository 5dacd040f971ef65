// The one peer a simulated service object holds: the listener or callback the library registered
// with it. Set by the service object on a binder thread, read by the endpoint that sends through
// it on the test's or the run's thread, dropped when the service is killed or revived. `Ptr` is
// the flavour's strong pointer (std::shared_ptr for AIDL, sp for HIDL). Thread-safe.
#pragma once

#include <utility>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace KelvoraSim {

template <typename Ptr>
class PeerSlot {
public:
    void Set(Ptr peer)
    {
        KelvoraNative::MutexLock lock(mutex_);
        peer_ = std::move(peer);
    }
    // The peer, or null when none is registered.
    Ptr Get()
    {
        KelvoraNative::MutexLock lock(mutex_);
        return peer_;
    }
    void Forget() { Set(nullptr); }

private:
    KelvoraNative::Mutex mutex_;
    Ptr peer_ GUARDED_BY(mutex_);
};

}  // namespace KelvoraSim
