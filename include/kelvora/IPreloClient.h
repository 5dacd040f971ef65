// Client of the capture-side camera configuration service (either flavour). Used by the asset
// generator on the host's thread (and on pool workers when it reconnects); death notices arrive on
// binder threads.
#pragma once

#include <memory>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Export.h"

namespace KelvoraNative {

class KELVORA_EXPORT IPreloClient {
public:
    virtual ~IPreloClient() = default;
    // Looks the service up without waiting, links to its death and registers a new listener (AIDL: ten
    // tries 200 ms apart); true once registered. One at a time: host thread, or pool workers reconnecting.
    virtual bool ConnectService() = 0;
    // Asks the service to drop the library's listener (host thread, or the serial executor before an
    // escape); the service and the death link stay.
    virtual void ReleaseService() = 0;
    // A death notice (binder thread): forwarded to the record's handleServiceDead.
    virtual void DealServiceDied() = 0;
    // Registers a new listener on the kept record with the service found last; false when there is
    // none, no record, or the service refused.
    virtual bool RegisterServiceCallback() = 0;
    // Keeps the asset generator's record (shared) for listeners and death notices; a null one is kept too.
    virtual void RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) = 0;
};

}  // namespace KelvoraNative
