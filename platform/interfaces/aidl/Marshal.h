// Copies of AIDL records as a parcel delivers them to the other side: plain fields copied,
// descriptors duplicated (close-on-exec). A descriptor that cannot be duplicated (closed) arrives
// as -1, so the receiver sees an unusable handle instead of someone else's descriptor.
#pragma once

#include <vector>

#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/orvel/hardware/camera/cfgsvr/AssetInfo.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvOutputBuffer.h>
#include <aidl/vendor/orvel/hardware/camera/vask/QvPostProcResult.h>

namespace aidl::vendor::orvel::hardware::camera::marshal {

::aidl::android::hardware::common::NativeHandle Copy(const ::aidl::android::hardware::common::NativeHandle& handle);
std::vector<vask::QvOutputBuffer> Copy(const std::vector<vask::QvOutputBuffer>& buffers);
cfgsvr::AssetInfo Copy(const cfgsvr::AssetInfo& info);
vask::QvPostProcResult Copy(const vask::QvPostProcResult& result);

}  // namespace aidl::vendor::orvel::hardware::camera::marshal
