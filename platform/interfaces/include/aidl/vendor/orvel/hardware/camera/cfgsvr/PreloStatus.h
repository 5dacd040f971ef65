// The capture pipeline's state, as the capture service reports it.
// toString gives the name, or the decimal value for a value without one.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

enum class PreloStatus : int32_t {
    BUSY = 0,
    IDLE = 1,
    HALCameraOpen = 2,
    HALCameraClose = 3,
};

[[nodiscard]] static inline std::string toString(PreloStatus val)
{
    switch (val) {
        case PreloStatus::BUSY: return "BUSY";
        case PreloStatus::IDLE: return "IDLE";
        case PreloStatus::HALCameraOpen: return "HALCameraOpen";
        case PreloStatus::HALCameraClose: return "HALCameraClose";
        default: return std::to_string(static_cast<int32_t>(val));
    }
}

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
