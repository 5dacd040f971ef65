#define LOG_TAG "Kelvora_PreloCBAidl"

#include "camera/PreloAidlListener.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "camera/BufferRecord.h"
#include "camera/PreloAssetReport.h"

namespace KelvoraNative {

namespace cfgsvr = aidl::vendor::orvel::hardware::camera::cfgsvr;

PreloAidlListener::PreloAidlListener(const std::shared_ptr<AssetGeneratorCB>& cb) : preloCallback(cb)
{
    KLOGD_PLAIN("[Create] PreloAidlListener Create %p", this);
}

PreloAidlListener::~PreloAidlListener() { KLOGD_PLAIN("[Create] PreloAidlListener Destroy %p", this); }

ndk::ScopedAStatus PreloAidlListener::NotifyPreloStatus(PreloStatus status)
{
    KLOGI_PLAIN("[PreloService] param %s", cfgsvr::toString(status).c_str());
    if (!preloCallback || !preloCallback->onPreloStateChange) {
        KLOGE_PLAIN("preloCallback is nullptr");
        return ndk::ScopedAStatus::ok();
    }
    preloCallback->onPreloStateChange(ConvertAidlType(status));
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus PreloAidlListener::RegisterAsset(const AssetInfo& info)
{
    if (!preloCallback) {
        KLOGE_PLAIN("preloCallback is nullptr");
        return ndk::ScopedAStatus::ok();
    }
    KLOGI_PLAIN("[PreloService] %s,%s, %s, %s, %s, %d", info.name.c_str(), cfgsvr::toString(info.source).c_str(),
                cfgsvr::toString(info.kind).c_str(), cfgsvr::toString(info.status).c_str(),
                cfgsvr::toString(info.category).c_str(), info.doublePublish ? 1 : 0);
    const int32_t source = static_cast<int32_t>(info.source);
    if (source < 0 || source > 2) {
        KLOGE_PLAIN("assetInfo source %d from cfgService[prelo] is unknown", source);
    }
    PreloAssetReport report;
    report.name = info.name;
    report.createTime = info.createTime;
    report.status = static_cast<int32_t>(info.status);
    report.kind = static_cast<int32_t>(info.kind);
    report.type = ConvertAidlType(info.category);
    if (report.type == AssetType::UNKNOWN) {
        KLOGE_PLAIN("assetInfo category %s from cfgService[prelo] is unknown", cfgsvr::toString(info.category).c_str());
    }
    report.isDoublePublish = info.doublePublish;
    report.hasBuffer = !info.buffers.empty() && !info.bufferDescs.empty();
    try {
        HandlePreloAsset(
            LOG_TAG, *preloCallback, report, [&info](const std::string& path, std::vector<uint8_t>& unsaved) {
                BufferRecord record =
                    BufferRecordFromAidl(info.buffers.front(), info.bufferDescs.front(), info.name, path, true);
                unsaved = std::move(record.unsaved);
                return record.isWritten;
            });
    } catch (const std::exception& e) {
        KLOGE_PLAIN("assetInfo %s from cfgService[prelo] not handled: %s", info.name.c_str(), e.what());
    }
    return ndk::ScopedAStatus::ok();
}

PreloState PreloAidlListener::ConvertAidlType(PreloStatus status)
{
    return ConvertPreloStatus(static_cast<int32_t>(status));
}

AssetType PreloAidlListener::ConvertAidlType(AssetCategory category)
{
    switch (category) {
        case AssetCategory::Common: return AssetType::COMMON;
        case AssetCategory::Aigc: return AssetType::AIGC;
        // Also catches numbers outside the enumerators, which an AIDL enum can carry when the
        // service knows more categories than this library.
        default: return AssetType::UNKNOWN;
    }
}

}  // namespace KelvoraNative
