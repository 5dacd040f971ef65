// The buffer step shared by the camera listeners: cuts the JPEG out of a graphic buffer that a
// camera service delivered (import with the graphic buffer mapper, map, read the trailing blob
// record) and writes it to the asset's file. Stateless; called on binder threads by the
// post-processing listeners and the capture-service listeners of both flavours. The imported buffer
// is freed and the mapping unmapped on every path; every failure is one error line.
#pragma once

#include <cstdint>
#include <string>

#include <aidl/vendor/orvel/hardware/camera/vask/QvBufferDesc.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvOutputBuffer.h>
#include <vendor/orvel/hardware/camera/vask/1.0/types.h>

namespace KelvoraNative {

// What the buffer step did for one asset.
struct BufferRecord {
    bool isWritten = false;
    std::string name;
};

// Why a buffer was or was not written. A buffer that could not be read is the sender's fault; a
// file that could not be written (a full disk) is ours, and callers may want to keep the asset.
enum class BufferOutcome : uint8_t {
    WRITTEN = 0,
    UNREADABLE = 1,
    NOT_SAVED = 2,
};

BufferRecord BufferRecordFromAidl(const aidl::vendor::orvel::hardware::camera::vask::QvOutputBuffer& buffer,
                                  const aidl::vendor::orvel::hardware::camera::vask::QvBufferDesc& desc,
                                  const std::string& name, const std::string& path);
BufferRecord BufferRecordFromHidl(const vendor::orvel::hardware::camera::vask::V1_0::QvOutputBuffer& buffer,
                                  const vendor::orvel::hardware::camera::vask::V1_0::QvBufferDesc& desc,
                                  const std::string& name, const std::string& path);

// The same steps, telling a buffer that could not be read from a file that could not be written.
BufferOutcome SaveBufferFromAidl(const aidl::vendor::orvel::hardware::camera::vask::QvOutputBuffer& buffer,
                                 const aidl::vendor::orvel::hardware::camera::vask::QvBufferDesc& desc,
                                 const std::string& name, const std::string& path);
BufferOutcome SaveBufferFromHidl(const vendor::orvel::hardware::camera::vask::V1_0::QvOutputBuffer& buffer,
                                 const vendor::orvel::hardware::camera::vask::V1_0::QvBufferDesc& desc,
                                 const std::string& name, const std::string& path);

}  // namespace KelvoraNative
