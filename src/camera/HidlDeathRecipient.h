// Death recipient of a HIDL camera-service client: tells its client T that the service died, on the
// binder thread that delivers the notice. Created by T (through sp<...>(new (std::nothrow) ...)) and
// owned by it. The notice passes T's gate before it touches T: T closes the gate first thing in its
// destructor, which waits for a notice already inside and turns later ones away, so a death
// delivered while T goes (the service's process ending beside the host's exit) never reaches freed
// memory (the death-notice rule of concurrency/CallGate.h).
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>

#include <cinttypes>
#include <memory>
#include <utility>

#include "base/Log.h"
#include "concurrency/CallGate.h"

namespace KelvoraNative {

template <typename T>
class HidlDeathRecipient : public android::hardware::hidl_death_recipient {
public:
    HidlDeathRecipient(T* client, std::shared_ptr<CallGate> gate) : client_(client), gate_(std::move(gate)) {}

    void serviceDied(uint64_t cookie, const android::wp<android::hidl::base::V1_0::IBase>& who) override
    {
        KLOG_PRINT(ANDROID_LOG_ERROR, nullptr, "%s Kelvora_ service[%p] died, cookie is %" PRIu64, "serviceDied",
                   static_cast<const void*>(who.unsafe_get()), cookie);
        if (client_ == nullptr || gate_ == nullptr) {
            return;
        }
        CallGate::Pass pass = gate_->Enter();
        if (pass) {
            client_->DealServiceDied();
        }
    }

private:
    T* const client_;
    const std::shared_ptr<CallGate> gate_;
};

}  // namespace KelvoraNative
