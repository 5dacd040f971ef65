// Client of the capture-side camera configuration service (either flavour). Used by the asset
// generator on the host's thread; death notices arrive on binder threads.
#pragma once

#include <memory>

#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class IPreloClient {
public:
    virtual ~IPreloClient() = default;
    virtual bool ConnectService() = 0;
    virtual void ReleaseService() = 0;
    virtual void DealServiceDied() = 0;
    virtual bool RegisterServiceCallback() = 0;
    virtual void RegisterListener(const std::shared_ptr<AssetGeneratorCB>& cb) = 0;
};

}  // namespace KelvoraNative
