// One flavour's side of the simulated capture service: the registered service object, the
// listener the library registered with it, and the conversion of scripted deliveries into that
// flavour's records. The service object answers the library on binder threads and consults the
// shared CaptureCalls for what to record and which calls to fail. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "sim/PeerSlot.h"
#include "sim/SimCaptureService.h"

namespace KelvoraSim {

// What the service objects of both flavours record and how they answer.
class CaptureCalls {
public:
    // Records a RegisterPreloListener; false when the call is to fail.
    bool OnRegister();
    // Records a ReleasePreloListener; false when the call is to fail.
    bool OnRelease();
    void FailRegister(int times);
    void FailRelease(bool fail);
    void NoteListener();
    bool WaitForListener(std::chrono::milliseconds timeout, const std::function<bool()>& hasListener);
    CaptureRecord Record();

    // A RegisterPreloListener that reached a service object: recorded, and unless it is to fail
    // the listener is stored in the object's slot and the waiters woken. False when it fails.
    template <typename Ptr>
    bool AcceptListener(PeerSlot<Ptr>& slot, const Ptr& listener)
    {
        if (!OnRegister()) return false;
        slot.Set(listener);
        NoteListener();
        return true;
    }
    // A ReleasePreloListener: recorded, and unless it is to fail the listener is dropped.
    template <typename Ptr>
    bool DropListener(PeerSlot<Ptr>& slot)
    {
        if (!OnRelease()) return false;
        slot.Forget();
        return true;
    }

private:
    KelvoraNative::Mutex mutex_;
    std::condition_variable changed_;
    CaptureRecord record_ GUARDED_BY(mutex_);
    int failRegister_ GUARDED_BY(mutex_) = 0;
    bool failRelease_ GUARDED_BY(mutex_) = false;
};

class CaptureEndpoint {
public:
    virtual ~CaptureEndpoint() = default;
    virtual bool Register() = 0;
    virtual bool Kill() = 0;
    virtual bool Revive() = 0;
    virtual bool HasListener() = 0;
    virtual bool SendStatus(int32_t status) = 0;
    virtual bool SendAsset(const CaptureAsset& asset, int32_t kind, const DeliveryOptions& options, int32_t id) = 0;
};

std::unique_ptr<CaptureEndpoint> MakeAidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls);
std::unique_ptr<CaptureEndpoint> MakeHidlCaptureEndpoint(const std::shared_ptr<CaptureCalls>& calls);

}  // namespace KelvoraSim
