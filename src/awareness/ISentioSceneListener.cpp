#define LOG_TAG "Kelvora_SentioSceneCB"

#include "awareness/ISentioSceneListener.h"

#include <tuple>
#include <utility>

#include "base/Log.h"

namespace KelvoraNative {

ISentioSceneListener::ISentioSceneListener(std::shared_ptr<AdviseGeneratorCB> cb) : cb(std::move(cb))
{
    KLOGD("[Create] ISentioSceneListener Create %p", static_cast<void*>(this));
}

ISentioSceneListener::~ISentioSceneListener()
{
    KLOGD("[Create] ISentioSceneListener Destroy %p", static_cast<void*>(this));
}

void ISentioSceneListener::notifySceneChanged(int32_t sceneId, int32_t second)
{
    if (cb && cb->onSystemStatusChange) {
        cb->onSystemStatusChange(std::make_tuple(sceneId, second));
    }
}

}  // namespace KelvoraNative
