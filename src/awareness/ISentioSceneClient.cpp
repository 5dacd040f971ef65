#define LOG_TAG "Kelvora_SentioScene"

#include "awareness/ISentioSceneClient.h"

#include <sentio/SentioSdk.h>

#include <new>

#include "base/Log.h"

namespace KelvoraNative {

ISentioSceneClient::ISentioSceneClient()
    : SentioClientBase({LOG_TAG, "[SentioScene]", "[SentioScene] register SceneChange callback failed"})
{
    KLOGD("[Create] SentioSceneClient Create: %p", static_cast<void*>(this));
}

// A reconnection may call this class's overrides, so the gate closes before the listener is
// destroyed.
ISentioSceneClient::~ISentioSceneClient() { CloseGate(); }

std::pair<int32_t, int32_t> ISentioSceneClient::GetSystemStatus()
{
    KLOGI("[SentioHost] get system status");
    int32_t sceneId = -1;
    int32_t second = -1;
    if (SentioSdkGetCurrentSceneInfo(&sceneId, &second) != 0) {
        KLOGE("GetCurrentSceneInfo failed");
        return {-1, -1};
    }
    return {sceneId, second};
}

bool ISentioSceneClient::RegisterServiceCallbackLocked()
{
    if (!cb) {
        KLOGE("AdviseGeneratorCB is nullptr");
        return false;
    }
    // A new listener is made for each registration, and this member is what the later release
    // unregisters.
    listener = android::sp<ISentioSceneListener>(new (std::nothrow) ISentioSceneListener(cb));
    if (SentioSdkRegisterSceneChangeCallback(listener) != 0) {
        KLOGE("[SentioScene] register SceneChange callback failed");
        return false;
    }
    return true;
}

void ISentioSceneClient::ReleaseServiceCallbackLocked()
{
    int32_t result = SentioSdkUnregisterSceneChangeCallback(listener);
    KLOGI("[SentioScene] unregisterSceneChange callback %d", result);
}

}  // namespace KelvoraNative
