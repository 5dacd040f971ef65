// Outcome of a capture-side delivery; only SUCCESS carries usable data.
// toString gives the name, or the decimal value for a value without one.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

// Numbers the outcomes of a capture-side delivery and turns them into text. The values match those
// of the cfgsvr 1.4 enum, so a number means the same in both flavours and renumbering one side
// would break that. AssetInfo starts at SUCCESS, so a failure has to be set explicitly.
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

[[nodiscard]] static inline std::string toString(CaptureStatus val)
{
    switch (val) {
        case CaptureStatus::SUCCESS: return "SUCCESS";
        case CaptureStatus::FAILED: return "FAILED";
        case CaptureStatus::TIMEOUT: return "TIMEOUT";
        case CaptureStatus::RET_ERR_SER_OPEN_FILE: return "RET_ERR_SER_OPEN_FILE";
        case CaptureStatus::RET_ERR_SER_MEMORY_NOT_ENOUGH: return "RET_ERR_SER_MEMORY_NOT_ENOUGH";
        case CaptureStatus::RET_ERR_SER_STORAGE_NOT_ENOUGH: return "RET_ERR_SER_STORAGE_NOT_ENOUGH";
        case CaptureStatus::RET_ERR_SER_CODE: return "RET_ERR_SER_CODE";
        case CaptureStatus::RET_ERR_SER_ADD_LIST_FILE: return "RET_ERR_SER_ADD_LIST_FILE";
        case CaptureStatus::RET_ERR_SER_INVALID_JPEGNAME: return "RET_ERR_SER_INVALID_JPEGNAME";
        // Reachable because the fixed int32_t base lets the enum hold unlisted values: 9 gives "9"
        // here, whereas the 1.4 version prints hexadecimal.
        default: return std::to_string(static_cast<int32_t>(val));
    }
}

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
