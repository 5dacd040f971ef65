// The lines belong to the listener that delivers the report: the log macros take its tag from the
// `tag` parameter of HandlePreloAsset.
#define LOG_TAG tag

#include "camera/PreloAssetReport.h"

#include <fstream>
#include <iterator>

#include "asset/AssetMgr.h"
#include "asset/CommonUtils.h"
#include "base/Log.h"

namespace KelvoraNative {

namespace {

// Fills the fields that all outgoing messages share. COMMON is a starting value which only the
// new-asset path at the end of HandlePreloAsset overwrites.
AssetMsg Message(const std::string& name, AssetQuality quality)
{
    AssetMsg msg;
    msg.name = name;
    msg.type = AssetType::COMMON;
    msg.quality = quality;
    msg.priority = AssetPriority::REGULAR_SPEED;
    return msg;
}

// The bytes of the picture file `path`; empty when it cannot be read.
std::vector<uint8_t> ReadPicture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

PreloState ConvertPreloStatus(int32_t status)
{
    switch (status) {
        case 0: return PreloState::BUSY;
        case 1: return PreloState::IDLE;
        case 2: return PreloState::HAL_OPEN;
        case 3: return PreloState::HAL_CLOSE;
        default: return PreloState::INVALID;
    }
}

void HandlePreloAsset(
    const char* tag, const AssetGeneratorCB& cb, const PreloAssetReport& report,
    const std::function<bool(const std::string& path, std::vector<uint8_t>& unsaved)>& saveFirstBuffer)
{
    if (report.status != PreloAssetReport::kSuccess) {
        AssetMsg failed = Message("", AssetQuality::ERROR);
        cb.onAssetRegister(failed);
        return;
    }
    const bool known = report.kind == PreloAssetReport::kAssetGenerative ||
                       report.kind == PreloAssetReport::kSerialization || report.kind == PreloAssetReport::kRealJpeg;
    if (!known) {
        KLOGE_PLAIN("assetInfo from cfgService[prelo] is not match Kelvora");
        return;
    }
    // The name becomes a file name in the library's directories.
    if (!IsSafeAssetName(report.name)) {
        KLOGE_PLAIN("assetInfo name [%s] from cfgService[prelo] is not a plain file name, dropped",
                    report.name.c_str());
        return;
    }

    if (report.kind == PreloAssetReport::kRealJpeg) {
        std::string first;
        std::string second;
        bool isDouble = false;
        cb.generateAssetPath(report.name, first, second, isDouble);
        bool written = false;
        std::vector<uint8_t> unsaved;
        if (first.empty()) {
            KLOGE_PLAIN("asset %s from cfgService[prelo] is not registered, no path for its returnBuffer",
                        report.name.c_str());
        } else if (!report.hasBuffer) {
            KLOGE_PLAIN("asset %s from cfgService[prelo] has no returnBuffer", report.name.c_str());
        } else {
            written = saveFirstBuffer(first, unsaved);
        }
        if (written) {
            ReportCaptureWritten(tag, cb, report.name, first, second, isDouble);
            return;
        }
        if (!unsaved.empty() && cb.keepUnsavedCapture &&
            cb.keepUnsavedCapture(report.name, first, second, isDouble, unsaved)) {
            return;
        }
        KLOGE_PLAIN("save prelo returnBuffer failed");
        AssetMsg low = Message(report.name, AssetQuality::LOW);
        cb.onAssetRegister(low);
        return;
    }
    if (report.kind == PreloAssetReport::kSerialization) {
        AssetMsg serialized = Message(report.name, AssetQuality::HIGH_WITHOUT_ESCAPE);
        cb.onAssetRegister(serialized);
        return;
    }
    AssetMsg fresh = Message(report.name, AssetQuality::EMPTY);
    fresh.createTime = report.createTime;
    fresh.type = report.type;
    fresh.isDoublePublish = report.isDoublePublish;
    cb.onAssetRegister(fresh);
}

void ReportCaptureWritten(const char* tag, const AssetGeneratorCB& cb, const std::string& name,
                          const std::string& first, const std::string& second, bool isDouble)
{
    bool kept = false;
    if (isDouble) {
        if (!CopyFile(first, second)) {
            KLOGE_PLAIN("copy prelo %s to %s failed", first.c_str(), second.c_str());
            // The capture file is written later from the picture, as if it had come so.
            std::vector<uint8_t> jpeg = ReadPicture(first);
            kept = !jpeg.empty() && cb.keepUnsavedCapture && cb.keepUnsavedCapture(name, second, "", false, jpeg);
        }
        // The original is in its published place either way.
        cb.onAssetQuickPublish(name);
    }
    if (!kept) {
        AssetMsg low = Message(name, AssetQuality::LOW);
        cb.onAssetRegister(low);
    }
    if (cb.onCaptureWritten) {
        cb.onCaptureWritten();
    }
}

}  // namespace KelvoraNative
