// The asset's category (AIDL flavour only).
// toString gives the name, or the decimal value for a value without one.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

enum class AssetCategory : int32_t {
    Common = 0,
    Aigc = 1,
};

[[nodiscard]] static inline std::string toString(AssetCategory val)
{
    switch (val) {
        case AssetCategory::Common: return "Common";
        case AssetCategory::Aigc: return "Aigc";
        default: return std::to_string(static_cast<int32_t>(val));
    }
}

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
