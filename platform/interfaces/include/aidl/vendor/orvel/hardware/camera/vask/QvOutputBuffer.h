// One graphic buffer on the wire: its handle and the number of bytes to map. The buffer's bytes
// end with the camera's JPEG blob record. Move-only (it owns the handle's descriptors).
#pragma once

#include <cstdint>

#include <aidl/android/hardware/common/NativeHandle.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class QvOutputBuffer {
public:
    ::aidl::android::hardware::common::NativeHandle handle;
    int32_t size = 0;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
