// Pixel formats of graphic buffers (values of <system/graphics.h>).
#pragma once

#include <cstdint>

namespace android {

using PixelFormat = int32_t;

enum {
    PIXEL_FORMAT_UNKNOWN = 0,
    PIXEL_FORMAT_RGBA_8888 = 1,
    PIXEL_FORMAT_BLOB = 0x21,  // HAL_PIXEL_FORMAT_BLOB: a byte stream such as a JPEG
};

}  // namespace android
