// What one delivery of an asset carries.
// toString gives the name, or the decimal value for a value without one.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

enum class AssetKind : int32_t {
    AssetGenerative = 0,
    Thumbnail = 1,
    Serialization = 2,
    RealJpeg = 3,
};

[[nodiscard]] static inline std::string toString(AssetKind val)
{
    switch (val) {
        case AssetKind::AssetGenerative: return "AssetGenerative";
        case AssetKind::Thumbnail: return "Thumbnail";
        case AssetKind::Serialization: return "Serialization";
        case AssetKind::RealJpeg: return "RealJpeg";
        default: return std::to_string(static_cast<int32_t>(val));
    }
}

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
