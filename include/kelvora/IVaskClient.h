// Client of the post-processing camera service (either flavour). Used only by the image generator;
// results and death notices arrive on binder threads.
#pragma once

#include <memory>
#include <string>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Enums.h"

namespace KelvoraNative {

class IVaskClient {
public:
    virtual ~IVaskClient() = default;
    virtual bool ConnectService() = 0;
    virtual void ReleaseService() = 0;
    virtual void DealServiceDied() = 0;
    virtual bool RegisterServiceCallback() = 0;
    virtual bool GetService() = 0;
    virtual void RegisterListener(const std::shared_ptr<ImageGeneratorCB>& cb) = 0;
    virtual VaskResult TriggerVaskProcess(VaskTask task, const std::string& name, AssetPriority priority) = 0;
    virtual bool AbortVaskProcess() = 0;
    virtual void ClearVaskSerializeFile() = 0;
};

}  // namespace KelvoraNative
