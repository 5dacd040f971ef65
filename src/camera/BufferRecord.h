// The buffer step shared by the camera listeners: cuts the JPEG out of a graphic buffer that a
// camera service delivered (import with the graphic buffer mapper, read the trailing blob record)
// and writes it to the asset's file. The bytes go from the buffer's descriptor to the file inside
// the kernel (SaveFdToFile); a descriptor that cannot be read is mapped and written from the
// mapping instead. On request, a JPEG that could not be written is handed back as bytes (read
// the same way) so that the caller can keep it. Stateless; called on binder threads by the
// post-processing listeners and the capture-service listeners of both flavours. The imported buffer
// is freed and any mapping unmapped on every path; every failure is one error line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <aidl/vendor/orvel/hardware/camera/vask/QvBufferDesc.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvOutputBuffer.h>
#include <vendor/orvel/hardware/camera/vask/1.0/types.h>

namespace KelvoraNative {

// What the buffer step did for one asset.
struct BufferRecord {
    bool isWritten = false;
    std::string name;
    // With `keepUnsaved`: the JPEG, when it was read from the buffer but could not be written.
    std::vector<uint8_t> unsaved;
};

BufferRecord BufferRecordFromAidl(const aidl::vendor::orvel::hardware::camera::vask::QvOutputBuffer& buffer,
                                  const aidl::vendor::orvel::hardware::camera::vask::QvBufferDesc& desc,
                                  const std::string& name, const std::string& path, bool keepUnsaved = false);
BufferRecord BufferRecordFromHidl(const vendor::orvel::hardware::camera::vask::V1_0::QvOutputBuffer& buffer,
                                  const vendor::orvel::hardware::camera::vask::V1_0::QvBufferDesc& desc,
                                  const std::string& name, const std::string& path, bool keepUnsaved = false);

}  // namespace KelvoraNative
