// Access to the HIDL service manager. Thread-safe.
#pragma once

#include <android/hidl/manager/1.2/IServiceManager.h>
#include <utils/StrongPointer.h>

namespace android::hardware {

// The process's service manager, or nullptr while it is unavailable (tests can make it so).
sp<::android::hidl::manager::V1_2::IServiceManager> defaultServiceManager1_2();

}  // namespace android::hardware
