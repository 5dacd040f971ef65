// The session's way to the post-processing service: connects it, loads its resources, sends one
// asset at a time and turns every outcome into PROCESS_RESULT. Called by the session (serial
// executor and pool threads) and by the result listener (binder threads).
#pragma once

#include <memory>
#include <string>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Enums.h"
#include "kelvora/Export.h"

namespace KelvoraNative {

class KELVORA_EXPORT IImageGenerator {
public:
    virtual ~IImageGenerator() = default;
    // Keeps the session's record (shared) for publishing, paths and wake-ups; a null one is refused.
    virtual void RegisterDeferredCB(const std::shared_ptr<DeferredGeneratorCB>& cb) = 0;
    // Arms the session's wait for the service, looks it up without waiting and registers the result
    // listener: true once ONLINE (the wait is released); false leaves the wait to its time-out.
    virtual bool ConnectService() = 0;
    // Drops the service and sets VASK_STATE OFFLINE; nothing when it is OFFLINE already.
    virtual void ReleaseService() = 0;
    // Connects when OFFLINE, then starts the service's resources (ACTIVE); a failed start, or a state
    // other than ONLINE or PENDING, releases the service.
    virtual void LoadResource() = 0;
    // Stops the service's resources (PENDING); a call that does not get through releases the service.
    virtual void ReleaseResource() = 0;
    // Sends the asset; one PROCESS_RESULT and wake-up follow: from the service's answer, VASK_FAIL now
    // when refused, VASK_COMM_FAIL when unreachable, or from a reporting abort or a death meanwhile.
    virtual void ProcessAsset(const std::string& name, AssetPriority priority) = 0;
    // Moves the asset's temporary picture to its published place and publishes it; reports
    // ESCAPE_SUCCESS or ESCAPE_FAIL (PROCESS_RESULT and a wake-up) before it returns.
    virtual void EscapeAsset(const std::string& name) = 0;
    // Reports CANCEL_SKIP (cancelled) or ERROR_SKIP at once, with a wake-up.
    virtual void SkipAsset(bool cancelled) = 0;
    // Publishes the asset at once (PROCESSED moves its temporary picture first) and returns
    // ESCAPE_SUCCESS or ESCAPE_FAIL; reports nothing. Runs on the quick-escape queue's caller's thread.
    virtual ProcessResult QuickEscape(const std::string& name, PublishState state) = 0;
    // Any thread. Ends the outstanding request, aborts it at the service and releases the service; a
    // request still being prepared (its service looked up, its resources started) is never sent and
    // the abort does not wait for those calls. With `report`, VASK_ABORT when a request was ended.
    virtual void AbortProcess(bool report) = 0;
    // Asks the service to delete the asset's serialized files; nothing when OFFLINE, and a call that does
    // not get through releases the service.
    virtual void ClearTempFiles(const std::string& name) = 0;
    // Connects when OFFLINE and asks the service to delete all serialized files; nothing if unreachable.
    virtual void ClearTempFiles() = 0;
    // Only logs; the library never calls it.
    virtual void ProviderDependencies() = 0;
    // The service died (binder thread): OFFLINE; the outstanding request of the asset under ASSET_MSG
    // in PROCESS is ended and reported as VASK_SERVICE_DEAD.
    virtual void HandleServiceDead() = 0;
    // The service's answer (binder thread): ends the outstanding request only if `name` is its asset's
    // and reports the result (adjusted for a mismatch or a lost picture); any other answer is dropped.
    virtual void NotifyCBResult(ProcessResult result, const std::string& name) = 0;
    // Whether the asset under ASSET_MSG is cancelled; false when none is published.
    virtual bool IsAssetCancel() = 0;
};

}  // namespace KelvoraNative
