// The part of libbinder's IBinder that the awareness clients use: the binder object of a remote
// service and the recipient of its death notice. A service's IBinder is made by whoever hosts it;
// binderDied runs on a binder thread of the process, once per registered recipient.
#pragma once

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {

class IBinder : public virtual RefBase {
public:
    class DeathRecipient : public virtual RefBase {
    public:
        // `who` is the binder object of the service that died.
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

protected:
    IBinder() = default;
    ~IBinder() override = default;
};

}  // namespace android
