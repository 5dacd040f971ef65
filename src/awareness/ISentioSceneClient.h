// Client of the awareness service's scenes: subscribes to scene changes with an ISentioSceneListener
// and reads the current scene. Owned by the AdviseGenerator; connected on the assembling thread and
// again by its reconnection task after a service death. Destroying it unregisters nothing with the
// SDK (only ReleaseService does); notices that still arrive then reach nothing.
#pragma once

#include <cstdint>
#include <utility>

#include "awareness/ISentioSceneListener.h"
#include "awareness/SentioClientBase.h"

namespace KelvoraNative {

class ISentioSceneClient : public SentioClientBase {
public:
    ISentioSceneClient();
    ~ISentioSceneClient() override;

    // Scene id and second value; (-1, -1) when the read fails.
    virtual std::pair<int32_t, int32_t> GetSystemStatus();

private:
    bool RegisterServiceCallbackLocked() override REQUIRES(mutex_);
    void ReleaseServiceCallbackLocked() override REQUIRES(mutex_);

    android::sp<ISentioSceneListener> listener GUARDED_BY(mutex_);
};

}  // namespace KelvoraNative
