// The parameters for importing a QvOutputBuffer.
#pragma once

#include <cstdint>

namespace aidl::vendor::orvel::hardware::camera::vask {

class QvBufferDesc {
public:
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    int32_t stride = 0;
    int64_t usage = 0;

    friend bool operator==(const QvBufferDesc&, const QvBufferDesc&) = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
