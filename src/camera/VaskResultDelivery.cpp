#include "camera/VaskResultDelivery.h"

#include <android/log.h>

// The listeners' lines carry the caller's tag and the prefix of the service's method.
#define VLOG(prio, fmt, ...) \
    __android_log_print(prio, tag, "%s[%d]: " fmt, "NotifyCompleteEvent", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace KelvoraNative {
namespace {

void Notify(const ImageGeneratorCB& callback, ProcessResult result, const std::string& name)
{
    if (callback.notifyResult) {
        callback.notifyResult(result, name);
    }
}

}  // namespace

void DeliverVaskResult(const char* tag, const ImageGeneratorCB* callback, const VaskResultView& result)
{
    VLOG(ANDROID_LOG_INFO, "[VaskService]  param name::%s, kStatus::%s", result.name.c_str(),
         result.statusText.c_str());
    if (callback == nullptr) {
        VLOG(ANDROID_LOG_ERROR, "vaskCallback is nullptr");
        return;
    }
    if (callback->isAssetCancel && callback->isAssetCancel()) {
        VLOG(ANDROID_LOG_ERROR, "Asset has been cancel");
        Notify(*callback, ProcessResult::CANCEL_SKIP, result.name);
        return;
    }
    if (!result.succeeded) {
        VLOG(ANDROID_LOG_ERROR, "vask Process Failed");
        Notify(*callback, ProcessResult::VASK_FAIL, result.name);
        return;
    }
    if (!result.hasBuffer) {
        VLOG(ANDROID_LOG_ERROR, "vask Process Success, but buffer is nullptr");
        Notify(*callback, ProcessResult::VASK_FAIL, result.name);
        return;
    }
    bool written = false;
    std::string path;
    if (!result.hasBufferDesc) {
        VLOG(ANDROID_LOG_ERROR, "failed to import graphic buffer: the result has no buffer description");
    } else {
        if (callback->generateAssetPath) {
            callback->generateAssetPath(result.name, path);
        }
        if (result.save) {
            written = result.save(path).isWritten;
        }
    }
    if (written) {
        Notify(*callback, ProcessResult::VASK_SUCCESS, result.name);
        return;
    }
    Notify(*callback, ProcessResult::VASK_FAIL, result.name);
    // The write's own line says why; the photo is escaped or tried again later.
    VLOG(ANDROID_LOG_ERROR, "save vask returnBuffer failed: photo %s, file %s", result.name.c_str(),
         path.empty() ? "(none given)" : path.c_str());
}

}  // namespace KelvoraNative
