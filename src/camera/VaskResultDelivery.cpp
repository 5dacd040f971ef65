/*
 * Takes one service result through checks in a fixed order: record, cancel, status, buffer,
 * description. Only a result that passes them all gets a path and has its save step run. With a
 * record present, each way out calls Notify once, and always with the result's own name.
 */
#include "camera/VaskResultDelivery.h"

#include "base/Log.h"

namespace KelvoraNative {
namespace {

// The listeners' lines carry the caller's tag and the prefix of the service's method.
constexpr const char* kMethod = "NotifyCompleteEvent";

void Notify(const ImageGeneratorCB& callback, ProcessResult result, const std::string& name)
{
    // An unset notifyResult is skipped, as calling an empty std::function would throw.
    if (callback.notifyResult) {
        callback.notifyResult(result, name);
    }
}

}  // namespace

void DeliverVaskResult(const char* tag, const ImageGeneratorCB* callback, const VaskResultView& result)
{
    KLOG_TAG_AT(ANDROID_LOG_INFO, tag, kMethod, "[VaskService]  param name::%s, kStatus::%s", result.name.c_str(),
                result.statusText.c_str());
    if (callback == nullptr) {
        KLOG_TAG_AT(ANDROID_LOG_ERROR, tag, kMethod, "vaskCallback is nullptr");
        return;
    }
    // Asked before the status, so a cancelled asset reports CANCEL_SKIP even when the service
    // failed. An unset isAssetCancel counts as not cancelled.
    if (callback->isAssetCancel && callback->isAssetCancel()) {
        KLOG_TAG_AT(ANDROID_LOG_ERROR, tag, kMethod, "Asset has been cancel");
        Notify(*callback, ProcessResult::CANCEL_SKIP, result.name);
        return;
    }
    if (!result.succeeded) {
        KLOG_TAG_AT(ANDROID_LOG_ERROR, tag, kMethod, "vask Process Failed");
        Notify(*callback, ProcessResult::VASK_FAIL, result.name);
        return;
    }
    if (!result.hasBuffer) {
        KLOG_TAG_AT(ANDROID_LOG_ERROR, tag, kMethod, "vask Process Success, but buffer is nullptr");
        Notify(*callback, ProcessResult::VASK_FAIL, result.name);
        return;
    }
    // Stays false when the description is missing, save is unset or the write fails, so all three
    // end in the same VASK_FAIL below.
    bool written = false;
    std::string path;
    if (!result.hasBufferDesc) {
        KLOG_TAG_AT(ANDROID_LOG_ERROR, tag, kMethod,
                    "failed to import graphic buffer: the result has no buffer description");
    } else {
        // Without a generator the path stays empty, yet save still runs with it.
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
    KLOG_TAG_AT(ANDROID_LOG_ERROR, tag, kMethod, "save vask returnBuffer failed: photo %s, file %s",
                result.name.c_str(), path.empty() ? "(none given)" : path.c_str());
}

}  // namespace KelvoraNative
