// The AIDL form of a native handle: owned descriptors and plain integers. Move-only.
#pragma once

#include <cstdint>
#include <vector>

#include <android/binder_auto_utils.h>

namespace aidl::android::hardware::common {

class NativeHandle {
public:
    std::vector<::ndk::ScopedFileDescriptor> fds;
    std::vector<int32_t> ints;

    NativeHandle() = default;
    NativeHandle(NativeHandle&&) = default;
    NativeHandle& operator=(NativeHandle&&) = default;
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;
};

}  // namespace aidl::android::hardware::common
