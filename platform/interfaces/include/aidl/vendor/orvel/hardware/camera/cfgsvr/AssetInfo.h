// One delivery of the capture service about an asset: its registration, its unprocessed JPEG (in
// the first buffer) or its serialization notice. Move-only (its buffers own descriptors).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <aidl/vendor/orvel/hardware/camera/cfgsvr/AssetCategory.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/AssetKind.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/AssetSource.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/CaptureStatus.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvBufferDesc.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvOutputBuffer.h>

namespace aidl::vendor::orvel::hardware::camera::cfgsvr {

class AssetInfo {
public:
    int32_t id = 0;  // the service's own record number; clients do not read it
    std::string createTime;
    AssetSource source = AssetSource::PRELO;
    CaptureStatus status = CaptureStatus::SUCCESS;
    AssetKind kind = AssetKind::AssetGenerative;
    std::vector<::aidl::vendor::orvel::hardware::camera::vask::QvOutputBuffer> buffers;
    std::vector<::aidl::vendor::orvel::hardware::camera::vask::QvBufferDesc> bufferDescs;
    std::string name;
    AssetCategory category = AssetCategory::Common;
    bool doublePublish = false;
};

}  // namespace aidl::vendor::orvel::hardware::camera::cfgsvr
