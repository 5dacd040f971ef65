// The death recipient an awareness client registers with the SDK. The SDK holds it strongly and may
// tell it after the client is gone, so it reaches the client only through the client's CallGate;
// the plain pointer is valid for as long as that gate is open (the death-notice rule of
// concurrency/CallGate.h). binderDied runs on a binder thread.
#pragma once

#include <binder/IBinder.h>

#include <memory>
#include <utility>

#include "concurrency/CallGate.h"

namespace KelvoraNative {

template <typename Client>
class ISentioDeathRecipient : public android::IBinder::DeathRecipient {
public:
    ISentioDeathRecipient(Client* client, std::shared_ptr<CallGate> gate) : client_(client), gate_(std::move(gate)) {}

    void binderDied(const android::wp<android::IBinder>& /*who*/) override
    {
        if (CallGate::Pass pass = gate_->Enter()) {
            client_->DealServiceDied();
        }
    }

private:
    Client* const client_;
    const std::shared_ptr<CallGate> gate_;
};

}  // namespace KelvoraNative
