#define LOG_TAG "Kelvora_PreloCBHidl"

#include "camera/PreloHidlListener.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "camera/BufferRecord.h"
#include "camera/PreloAssetReport.h"

namespace KelvoraNative {

namespace cfgsvr = vendor::orvel::hardware::camera::cfgsvr::V1_4;

PreloHidlListener::PreloHidlListener(const std::shared_ptr<AssetGeneratorCB>& cb) : preloCallback(cb)
{
    KLOGD_PLAIN("[Create] PreloHidlListener Create %p", this);
}

PreloHidlListener::~PreloHidlListener() { KLOGD_PLAIN("[Create] PreloHidlListener Destroy %p", this); }

android::hardware::Return<void> PreloHidlListener::NotifyPreloStatus(PreloStatus status)
{
    KLOGI_PLAIN("[PreloService] param %s", cfgsvr::toString(status).c_str());
    if (!preloCallback || !preloCallback->onPreloStateChange) {
        KLOGE_PLAIN("preloCallback is nullptr");
        return android::hardware::Void();
    }
    preloCallback->onPreloStateChange(ConvertHidlType(status));
    return android::hardware::Void();
}

android::hardware::Return<void> PreloHidlListener::RegisterAsset(const AssetInfo& info)
{
    if (!preloCallback) {
        KLOGE_PLAIN("preloCallback is nullptr");
        return android::hardware::Void();
    }
    const std::string name = info.name;
    KLOGI_PLAIN("[PreloService] %s,%s, %s, %s", name.c_str(), cfgsvr::toString(info.source).c_str(),
                cfgsvr::toString(info.kind).c_str(), cfgsvr::toString(info.status).c_str());
    const int32_t source = static_cast<int32_t>(info.source);
    if (source < 0 || source > 2) {
        KLOGE_PLAIN("assetInfo source 0x%x from cfgService[prelo] is unknown", static_cast<uint32_t>(source));
    }
    PreloAssetReport report;
    report.name = name;
    report.createTime = info.createTime;
    report.status = static_cast<int32_t>(info.status);
    report.kind = static_cast<int32_t>(info.kind);
    report.hasBuffer = info.buffers.size() > 0 && info.bufferDescs.size() > 0;
    try {
        HandlePreloAsset(
            LOG_TAG, *preloCallback, report, [&info, &name](const std::string& path, std::vector<uint8_t>& unsaved) {
                BufferRecord record = BufferRecordFromHidl(info.buffers[0], info.bufferDescs[0], name, path, true);
                unsaved = std::move(record.unsaved);
                return record.isWritten;
            });
    } catch (const std::exception& e) {
        KLOGE_PLAIN("assetInfo %s from cfgService[prelo] not handled: %s", name.c_str(), e.what());
    }
    return android::hardware::Void();
}

PreloState PreloHidlListener::ConvertHidlType(PreloStatus status)
{
    return ConvertPreloStatus(static_cast<int32_t>(status));
}

}  // namespace KelvoraNative
