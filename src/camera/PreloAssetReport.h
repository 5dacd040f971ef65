// What both capture-service listeners do with one asset delivery once its fields are read into
// library types: the registration of a new asset, the save of its unprocessed JPEG (with the copy
// and the quick publish of a double-publish asset), the serialization notice, a failed capture.
// Stateless; runs on the binder thread of the delivery. Lines go out under the listener's tag.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

struct PreloAssetReport {
    // The capture service's AssetKind and CaptureStatus values, the same in both flavours.
    static constexpr int32_t kAssetGenerative = 0;
    static constexpr int32_t kSerialization = 2;
    static constexpr int32_t kRealJpeg = 3;
    static constexpr int32_t kSuccess = 0;

    std::string name;
    std::string createTime;
    int32_t status = kSuccess;
    int32_t kind = kAssetGenerative;
    AssetType type = AssetType::COMMON;
    bool isDoublePublish = false;
    // Both the buffer list and the description list have a first element.
    bool hasBuffer = false;
};

// The capture pipeline's PreloStatus value (the same in both flavours) as a PreloState: 0 BUSY,
// 1 IDLE, 2 HAL_OPEN, 3 HAL_CLOSE, INVALID for any other value.
PreloState ConvertPreloStatus(int32_t status);

// Passes the delivery on through `cb`. `saveFirstBuffer(path, unsaved)` writes the JPEG of the first
// buffer to `path` and answers whether it was written; when it was read but could not be written it
// leaves the JPEG in `unsaved`, which is handed to cb.keepUnsavedCapture (the photo is then
// reported only once the generator wrote it). It is called only when the report has a buffer and
// the asset is known. `tag` is the listener's log tag.
void HandlePreloAsset(
    const char* tag, const AssetGeneratorCB& cb, const PreloAssetReport& report,
    const std::function<bool(const std::string& path, std::vector<uint8_t>& unsaved)>& saveFirstBuffer);

// What follows the picture of `name` written to `first`: for a double-publish photo (`first` its
// published original) the copy to its capture file `second`, kept by cb.keepUnsavedCapture when it
// fails, and the quick publish of the original; then the LOW quality (its capture file is there;
// for a kept copy once that is written) and cb.onCaptureWritten.
void ReportCaptureWritten(const char* tag, const AssetGeneratorCB& cb, const std::string& name,
                          const std::string& first, const std::string& second, bool isDouble);

}  // namespace KelvoraNative
