// The session's way to the post-processing service: connects it, loads its resources, sends one
// asset at a time and turns every outcome into PROCESS_RESULT. Called by the session (serial
// executor and pool threads) and by the result listener (binder threads).
#pragma once

#include <memory>
#include <string>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Enums.h"

namespace KelvoraNative {

class IImageGenerator {
public:
    virtual ~IImageGenerator() = default;
    virtual void RegisterDeferredCB(const std::shared_ptr<DeferredGeneratorCB>& cb) = 0;
    virtual bool ConnectService() = 0;
    virtual void ReleaseService() = 0;
    virtual void LoadResource() = 0;
    virtual void ReleaseResource() = 0;
    virtual void ProcessAsset(const std::string& name, AssetPriority priority) = 0;
    virtual void EscapeAsset(const std::string& name) = 0;
    virtual void SkipAsset(bool cancelled) = 0;
    virtual ProcessResult QuickEscape(const std::string& name, PublishState state) = 0;
    virtual void AbortProcess(bool report) = 0;
    virtual void ClearTempFiles(const std::string& name) = 0;
    virtual void ClearTempFiles() = 0;
    virtual void ProviderDependencies() = 0;
    virtual void HandleServiceDead() = 0;
    virtual void NotifyCBResult(ProcessResult result, const std::string& name) = 0;
    virtual bool IsAssetCancel() = 0;
};

}  // namespace KelvoraNative
