// Client of the post-processing camera service (either flavour). Used only by the image generator;
// results and death notices arrive on binder threads.
#pragma once

#include <memory>
#include <string>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Enums.h"
#include "kelvora/Export.h"

namespace KelvoraNative {

class KELVORA_EXPORT IVaskClient {
public:
    virtual ~IVaskClient() = default;
    // Registers a new result listener on the kept record with the service GetService found; false
    // when there is none, no record, or the service refused. Looks nothing up itself.
    virtual bool ConnectService() = 0;
    // Drops the service; later calls fail as COMM_FAIL until GetService finds it again.
    virtual void ReleaseService() = 0;
    // A death notice (binder thread): forwarded to the record's handleServiceDead.
    virtual void DealServiceDied() = 0;
    // As ConnectService, without its lines.
    virtual bool RegisterServiceCallback() = 0;
    // Looks the service up without waiting and links to its death: false when it is not there or the
    // link failed (the service is kept then).
    virtual bool GetService() = 0;
    // Keeps the image generator's record (shared) for listeners and death notices; a null one is kept too.
    virtual void RegisterListener(const std::shared_ptr<ImageGeneratorCB>& cb) = 0;
    // One remote call, serialised with the others: SUCCESS, FAIL when the service refused it, COMM_FAIL
    // when there is no service or the call did not get through.
    virtual VaskResult TriggerVaskProcess(VaskTask task, const std::string& name, AssetPriority priority) = 0;
    // Asks the service to abort its task; true when the call got through.
    virtual bool AbortVaskProcess() = 0;
    // Asks the service to delete every serialized file; the outcome is only logged.
    virtual void ClearVaskSerializeFile() = 0;
};

}  // namespace KelvoraNative
