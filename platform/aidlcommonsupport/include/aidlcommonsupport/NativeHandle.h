// Conversions between the AIDL NativeHandle and the platform's native_handle_t. Stateless and
// thread-safe.
#pragma once

#include <aidl/android/hardware/common/NativeHandle.h>
#include <cutils/native_handle.h>

namespace android {

// A new native handle with a duplicate (close-on-exec) of each descriptor and a copy of the
// integers; the caller closes and deletes it. nullptr when a descriptor cannot be duplicated.
native_handle_t* dupFromAidl(const ::aidl::android::hardware::common::NativeHandle& handle);
// The AIDL form with duplicates of the handle's descriptors; empty for a null handle. A descriptor
// that cannot be duplicated is carried as -1.
::aidl::android::hardware::common::NativeHandle dupToAidl(const native_handle_t* handle);

}  // namespace android
