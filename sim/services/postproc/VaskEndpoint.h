// One flavour's side of the simulated post-processing service: the registered service object, the
// callback the library registered with it, and the conversion of answers into that flavour's
// records. The service object hands every call to the shared VaskCalls, which decides the answer
// and records it. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/PeerSlot.h"
#include "sim/SimVaskService.h"

namespace KelvoraSim {

// What the service objects of both flavours forward; implemented by the service's state. A call
// answers false when its transaction is to fail.
class VaskCalls {
public:
    virtual ~VaskCalls() = default;
    virtual bool OnTrigger(const VaskTask& task, int32_t* code) = 0;
    virtual bool OnAbort() = 0;
    virtual bool OnClear() = 0;
    virtual bool OnRegisterCallback() = 0;
    // Wakes the waiters once a registered callback is stored.
    virtual void NoteCallback() = 0;

    // A RegisterCallback that reached a service object: forwarded, and unless it is to fail the
    // callback is stored in the object's slot and the waiters woken. False when it fails.
    template <typename Ptr>
    bool AcceptCallback(PeerSlot<Ptr>& slot, const Ptr& callback)
    {
        if (!OnRegisterCallback()) return false;
        slot.Set(callback);
        NoteCallback();
        return true;
    }
};

class VaskEndpoint {
public:
    virtual ~VaskEndpoint() = default;
    virtual bool Register() = 0;
    virtual bool Kill() = 0;
    virtual bool Revive() = 0;
    virtual bool HasCallback() = 0;
    virtual bool SendAnswer(const std::string& name, const VaskAnswer& answer, int32_t jobId) = 0;
};

std::unique_ptr<VaskEndpoint> MakeAidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls);
std::unique_ptr<VaskEndpoint> MakeHidlVaskEndpoint(const std::weak_ptr<VaskCalls>& calls);

}  // namespace KelvoraSim
