// The session's way to the post-processing service (IImageGenerator): keeps the service's state
// under VASK_STATE in the status manager, connects and loads the service on demand, sends one asset
// at a time and turns every outcome into PROCESS_RESULT followed by one wake-up of the session.
// Called by the session on its serial-executor thread and pool threads, and, through the callback
// record it registers with the client, by the result listener and the death notice on binder
// threads. Created with std::make_shared by the facade; the status manager and the client are
// shared, and the record it registers stays valid after the generator is gone (calls through it
// then do nothing). The binder threads never read the record the session publishes under
// ASSET_MSG (the session may free it meanwhile): they read a copy through copyAsset. The processed
// picture is written under a hidden output name (OutputPathOf) that the session renames when it
// publishes; a picture written for a request that ended before its answer is removed here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "concurrency/CallGate.h"
#include "kelvora/IImageGenerator.h"
#include "kelvora/IStatusMgr.h"
#include "kelvora/IVaskClient.h"

namespace KelvoraNative {

class ImageGenerator : public IImageGenerator {
public:
    ImageGenerator(const std::shared_ptr<IStatusMgr>& statusMgr, const std::shared_ptr<IVaskClient>& client);
    ~ImageGenerator() override;

    void RegisterDeferredCB(const std::shared_ptr<DeferredGeneratorCB>& cb) override;
    bool ConnectService() override;
    void ReleaseService() override;
    void LoadResource() override;
    void ReleaseResource() override;
    void ProcessAsset(const std::string& name, AssetPriority priority) override;
    void EscapeAsset(const std::string& name) override;
    void SkipAsset(bool cancelled) override;
    ProcessResult QuickEscape(const std::string& name, PublishState state) override;
    void AbortProcess(bool report) override;
    void ClearTempFiles(const std::string& name) override;
    void ClearTempFiles() override;
    void ProviderDependencies() override;
    void HandleServiceDead() override;
    // Ends the outstanding request only if `name` is its asset's; any other answer is dropped.
    void NotifyCBResult(ProcessResult result, const std::string& name) override;
    bool IsAssetCancel() override;

    bool Publish(const std::string& name, PublishState state);

private:
    std::shared_ptr<DeferredGeneratorCB> DeferredCB();
    VaskState ReadState(bool entryLog);
    void WriteState(VaskState state);
    void Report(ProcessResult result);
    // Notes the asset the session hands over (ProcessAsset, EscapeAsset): the one it publishes
    // under ASSET_MSG until it takes the next.
    void HandOver(const std::string& name);
    // A copy of the asset in process, read by the handed-over name through the session's
    // copyAsset; false when the session publishes none or the store no longer has it. Safe on any
    // thread: the published record itself is never read.
    bool AssetInProcess(AssetMsg& copy);
    // The output path of the outstanding request's picture: the hidden output file beside its
    // published place (OutputPathOf), noted in `outputs`; empty for any other name.
    void OutputPath(const std::string& name, std::string& path);
    // Removes the picture written for `name` under the output path handed out for it, when no
    // request claimed it (the answer came after its request ended).
    void DropUnclaimedOutput(const std::string& name);

    // The outstanding process request: set before the request is sent, cleared when it ends (its
    // result, its refusal, an abort or time-out, or the service's death), whoever comes first.
    enum class RequestMatch : uint8_t { NONE, OTHER, ENDED };
    bool EndRequest();
    // Ends the request if `name` is its name; `current` gets the outstanding name; `pathGiven`
    // whether the request's picture was handed an output path (the service reported success and
    // delivered a buffer).
    RequestMatch EndRequestFor(const std::string& name, std::string& current, bool& pathGiven);

    // A process request being prepared (its service looked up, its resources started), from the
    // start of ProcessAsset until it is sent: an abort meanwhile answers for it at once
    // (AbortPreparing) without waiting for those calls, and the request is then not sent.
    // BeginRequestUnlessAborted ends the preparation and marks the request outstanding in one
    // step, unless it was aborted; EndPreparing ends it on the other paths and tells whether it was.
    enum class Preparing : uint8_t { NONE, RUNNING, ABORTED };
    void BeginPreparing();
    bool AbortPreparing();
    bool PreparingAborted();
    bool EndPreparing();
    bool BeginRequestUnlessAborted(const std::string& name);

    // Starts the service's resources from `state`, read just before; releases the service when
    // the state allows no start or the start fails.
    void StartResource(VaskState state);

    // The wait the session arms for reaching the service: asked for by every connection attempt
    // (the session starts one unless its wait still runs), released once the service is obtained
    // and the callback registered.
    void ArmCommWait();
    void ReleaseCommWait();

    const std::shared_ptr<IStatusMgr> statusMgr;
    const std::shared_ptr<IVaskClient> client;

    Mutex cbMutex;
    std::shared_ptr<DeferredGeneratorCB> deferredCB GUARDED_BY(cbMutex);

    // Held by ProcessAsset, ReleaseResource, ClearTempFiles(name) and the abort request until their
    // remote calls have returned, so one request runs at a time; never across a service lookup.
    Mutex mutex;

    // Guards the request and connection markers below; held only for their reads and writes, so
    // every thread (binder threads included) may take it.
    Mutex requestMutex;
    std::optional<std::string> outstanding GUARDED_BY(requestMutex);
    bool pathGiven GUARDED_BY(requestMutex) = false;
    bool commWaitArmed GUARDED_BY(requestMutex) = false;
    Preparing preparing GUARDED_BY(requestMutex) = Preparing::NONE;
    // The published path of each picture handed an output path and not yet claimed by its request's
    // result, by asset name.
    std::map<std::string, std::string> outputs GUARDED_BY(requestMutex);
    std::string handedOver GUARDED_BY(requestMutex);

    // Lets the record registered with the client reach this generator; closed by the destructor.
    const std::shared_ptr<CallGate> gate;
};

}  // namespace KelvoraNative
