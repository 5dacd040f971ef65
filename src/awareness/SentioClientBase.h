// What the two awareness clients share: the connection to the awareness service (death recipient,
// then the client's own callback), its release, and the reconnection after a service death. The
// clients differ in their callback object and in their log texts. ConnectService runs on the
// assembling thread or in the reconnection task (a pool worker), DealServiceDied on a binder thread;
// members are guarded by mutex_, which is held across each connection and release so the two never
// interleave. No SDK call made under it calls back into the client on the calling thread.
#pragma once

#include <binder/IBinder.h>

#include <cstdint>
#include <memory>

#include "awareness/ISentioDeathRecipient.h"
#include "base/Mutex.h"
#include "concurrency/CallGate.h"
#include "concurrency/Reconnector.h"
#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class SentioClientBase {
public:
    // The texts that differ between the clients; all are string literals.
    struct Texts {
        const char* tag;             // log tag of the client
        const char* prefix;          // "[SentioScene]" or "[SentioHost]"
        const char* callbackFailed;  // ConnectService's line when the callback registration fails
    };

    virtual ~SentioClientBase();
    SentioClientBase(const SentioClientBase&) = delete;
    SentioClientBase& operator=(const SentioClientBase&) = delete;

    virtual bool ConnectService();
    virtual void ReleaseService();
    virtual void DealServiceDied();
    virtual bool RegisterServiceCallback();
    // An empty record is logged and stored all the same.
    virtual void RegisterListener(const std::shared_ptr<AdviseGeneratorCB>& cb);

protected:
    explicit SentioClientBase(const Texts& texts);
    // First thing in each client's destructor, while the whole client still exists: waits for a
    // death notice or reconnection attempt in progress and lets no later one in.
    void CloseGate();

    // Makes the client's callback object with `cb`, stores it and registers it with the SDK.
    virtual bool RegisterServiceCallbackLocked() REQUIRES(mutex_) = 0;
    // Unregisters the client's callback object from the SDK and logs the result.
    virtual void ReleaseServiceCallbackLocked() REQUIRES(mutex_) = 0;

    Mutex mutex_;
    std::shared_ptr<AdviseGeneratorCB> cb GUARDED_BY(mutex_);
    android::sp<ISentioDeathRecipient<SentioClientBase>> deathRecipient GUARDED_BY(mutex_);

private:
    // One reconnection attempt (numbered from 0); true when the client is connected again.
    bool Reconnect(int32_t attempt);

    const Texts texts_;
    // Open while the client lives: the death recipient and the reconnection pass through it.
    const std::shared_ptr<CallGate> gate_;
    Reconnector reconnector_;
};

}  // namespace KelvoraNative
