// The lines belong to the client that owns the slot: the log macros take its tag from `tag`.
#define LOG_TAG tag

#include "camera/PreloCallbackSlot.h"

#include "base/Log.h"

namespace KelvoraNative {

void PreloCallbackSlot::Set(const std::shared_ptr<AssetGeneratorCB>& cb)
{
    if (!cb) {
        KLOGE_PLAIN("[PreloService] AssetGeneratorCB is nullptr");
    }
    MutexLock lock(mutex);
    callback = cb;
}

std::shared_ptr<AssetGeneratorCB> PreloCallbackSlot::Get()
{
    MutexLock lock(mutex);
    return callback;
}

std::shared_ptr<AssetGeneratorCB> PreloCallbackSlot::ForRegistration(bool hasService)
{
    if (!hasService) {
        KLOGE_PLAIN("cfgService[Prelo] is nullptr");
        return nullptr;
    }
    std::shared_ptr<AssetGeneratorCB> cb = Get();
    if (!cb) {
        KLOGE_PLAIN("AssetGeneratorCB is nullptr");
    }
    return cb;
}

void PreloCallbackSlot::ForwardDeath()
{
    KLOGI_PLAIN("[PreloService] start to DealServiceDied");
    std::shared_ptr<AssetGeneratorCB> cb = Get();
    if (cb && cb->handleServiceDead) {
        cb->handleServiceDead();
    }
}

}  // namespace KelvoraNative
