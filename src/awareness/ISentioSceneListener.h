// The scene client's binder callback object: the SDK calls notifySceneChanged on a binder thread
// and it hands the scene to the advise generator's callback record. Held by the client and the SDK.
#pragma once

#include <sentio/SentioSdk.h>

#include <cstdint>
#include <memory>

#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class ISentioSceneListener : public ISceneChangeCallback {
public:
    explicit ISentioSceneListener(std::shared_ptr<AdviseGeneratorCB> cb);
    ~ISentioSceneListener() override;

    void notifySceneChanged(int32_t sceneId, int32_t second) override;

private:
    const std::shared_ptr<AdviseGeneratorCB> cb;
};

}  // namespace KelvoraNative
