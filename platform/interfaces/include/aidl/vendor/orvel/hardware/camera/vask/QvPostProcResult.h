// The answer to one accepted process task: the processed picture's buffer and its status.
// Move-only (its buffers own descriptors).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <aidl/vendor/orvel/hardware/camera/vask/PostProcStatus.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvBufferDesc.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvOutputBuffer.h>

namespace aidl::vendor::orvel::hardware::camera::vask {

class QvPostProcResult {
public:
    std::vector<QvOutputBuffer> buffers;
    std::vector<QvBufferDesc> bufferDescs;
    int32_t jobId = 0;  // the service's own task number; clients do not read it
    PostProcStatus kStatus = PostProcStatus::KS_SUCCEEDED;
    std::string name;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
