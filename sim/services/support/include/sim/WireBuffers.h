// The buffer lists of a capture or post-processing record, in each flavour's wire types: one
// shared-memory JPEG buffer (see JpegBuffer) and its description, with the fault applied (an empty
// buffer list, an empty description list, or a bent buffer). One name for both flavours, so the
// endpoints that share their code call it alike. Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include <aidl/vendor/orvel/hardware/camera/vask/QvBufferDesc.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvOutputBuffer.h>
#include <vendor/orvel/hardware/camera/vask/1.0/types.h>

#include "sim/JpegBuffer.h"

namespace KelvoraSim {

void FillBuffers(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height, BufferFault fault,
                 std::vector<::aidl::vendor::orvel::hardware::camera::vask::QvOutputBuffer>* buffers,
                 std::vector<::aidl::vendor::orvel::hardware::camera::vask::QvBufferDesc>* descs);

void FillBuffers(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height, BufferFault fault,
                 ::android::hardware::hidl_vec<::vendor::orvel::hardware::camera::vask::V1_0::QvOutputBuffer>* buffers,
                 ::android::hardware::hidl_vec<::vendor::orvel::hardware::camera::vask::V1_0::QvBufferDesc>* descs);

}  // namespace KelvoraSim
