// Types of vendor.orvel.hardware.camera.cfgsvr@1.4. The buffer records are those of vask@1.0.
#pragma once

#include <cstdint>
#include <string>

#include <hidl/HidlSupport.h>
#include <vendor/orvel/hardware/camera/vask/1.0/types.h>

namespace vendor::orvel::hardware::camera::cfgsvr::V1_4 {

// The capture pipeline's state, as the capture service reports it.
enum class PreloStatus : int32_t {
    BUSY = 0,
    IDLE = 1,
    HALCameraOpen = 2,
    HALCameraClose = 3,
};

// The name, or "0x" and the value in hexadecimal for a value without one.
static inline std::string toString(PreloStatus o)
{
    if (o == PreloStatus::BUSY) return "BUSY";
    if (o == PreloStatus::IDLE) return "IDLE";
    if (o == PreloStatus::HALCameraOpen) return "HALCameraOpen";
    if (o == PreloStatus::HALCameraClose) return "HALCameraClose";
    return ::android::hardware::details::toHexString(static_cast<int32_t>(o));
}

// Which part of the camera produced an asset.
enum class AssetSource : int32_t {
    PRELO = 0,
    OSTREL = 1,
    VASK = 2,
};

// The name, or "0x" and the value in hexadecimal for a value without one.
static inline std::string toString(AssetSource o)
{
    if (o == AssetSource::PRELO) return "PRELO";
    if (o == AssetSource::OSTREL) return "OSTREL";
    if (o == AssetSource::VASK) return "VASK";
    return ::android::hardware::details::toHexString(static_cast<int32_t>(o));
}

// Outcome of a capture-side delivery; only SUCCESS carries usable data.
enum class CaptureStatus : int32_t {
    SUCCESS = 0,
    FAILED = 1,
    TIMEOUT = 2,
    RET_ERR_SER_OPEN_FILE = 3,
    RET_ERR_SER_MEMORY_NOT_ENOUGH = 4,
    RET_ERR_SER_STORAGE_NOT_ENOUGH = 5,
    RET_ERR_SER_CODE = 6,
    RET_ERR_SER_ADD_LIST_FILE = 7,
    RET_ERR_SER_INVALID_JPEGNAME = 8,
};

// The name, or "0x" and the value in hexadecimal for a value without one.
static inline std::string toString(CaptureStatus o)
{
    if (o == CaptureStatus::SUCCESS) return "SUCCESS";
    if (o == CaptureStatus::FAILED) return "FAILED";
    if (o == CaptureStatus::TIMEOUT) return "TIMEOUT";
    if (o == CaptureStatus::RET_ERR_SER_OPEN_FILE) return "RET_ERR_SER_OPEN_FILE";
    if (o == CaptureStatus::RET_ERR_SER_MEMORY_NOT_ENOUGH) return "RET_ERR_SER_MEMORY_NOT_ENOUGH";
    if (o == CaptureStatus::RET_ERR_SER_STORAGE_NOT_ENOUGH) return "RET_ERR_SER_STORAGE_NOT_ENOUGH";
    if (o == CaptureStatus::RET_ERR_SER_CODE) return "RET_ERR_SER_CODE";
    if (o == CaptureStatus::RET_ERR_SER_ADD_LIST_FILE) return "RET_ERR_SER_ADD_LIST_FILE";
    if (o == CaptureStatus::RET_ERR_SER_INVALID_JPEGNAME) return "RET_ERR_SER_INVALID_JPEGNAME";
    return ::android::hardware::details::toHexString(static_cast<int32_t>(o));
}

// What one delivery of an asset carries.
enum class AssetKind : int32_t {
    AssetGenerative = 0,
    Thumbnail = 1,
    Serialization = 2,
    RealJpeg = 3,
};

// The name, or "0x" and the value in hexadecimal for a value without one.
static inline std::string toString(AssetKind o)
{
    if (o == AssetKind::AssetGenerative) return "AssetGenerative";
    if (o == AssetKind::Thumbnail) return "Thumbnail";
    if (o == AssetKind::Serialization) return "Serialization";
    if (o == AssetKind::RealJpeg) return "RealJpeg";
    return ::android::hardware::details::toHexString(static_cast<int32_t>(o));
}

// One delivery of the capture service about an asset: its registration, its unprocessed JPEG (in
// the first buffer) or its serialization notice.
struct AssetInfo {
    int32_t id = 0;  // the service's own record number; clients do not read it
    ::android::hardware::hidl_string createTime;
    AssetSource source = AssetSource::PRELO;
    CaptureStatus status = CaptureStatus::SUCCESS;
    AssetKind kind = AssetKind::AssetGenerative;
    ::android::hardware::hidl_vec<::vendor::orvel::hardware::camera::vask::V1_0::QvOutputBuffer> buffers;
    ::android::hardware::hidl_vec<::vendor::orvel::hardware::camera::vask::V1_0::QvBufferDesc> bufferDescs;
    ::android::hardware::hidl_string name;
};

}  // namespace vendor::orvel::hardware::camera::cfgsvr::V1_4
