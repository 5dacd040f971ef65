// Which part of the camera produced an asset.
// toString gives the name, or the decimal value for a value without one.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

enum class AssetSource : int32_t {
    PRELO = 0,
    OSTREL = 1,
    VASK = 2,
};

[[nodiscard]] static inline std::string toString(AssetSource val)
{
    switch (val) {
        case AssetSource::PRELO: return "PRELO";
        case AssetSource::OSTREL: return "OSTREL";
        case AssetSource::VASK: return "VASK";
        default: return std::to_string(static_cast<int32_t>(val));
    }
}

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
