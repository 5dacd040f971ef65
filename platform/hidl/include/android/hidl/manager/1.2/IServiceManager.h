// The HIDL service manager (version 1.2), as far as clients use it: the instances that the device
// manifest declares for an interface. Thread-safe; callbacks run synchronously on the caller's thread.
#pragma once

#include <functional>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>

namespace android::hidl::manager::V1_2 {

struct IServiceManager : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;

    using listManifestByInterface_cb =
        std::function<void(const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& instanceNames)>;
    // Calls `callback` once with the declared instances of `fqName`, registered or not.
    virtual ::android::hardware::Return<void> listManifestByInterface(const ::android::hardware::hidl_string& fqName,
                                                                      listManifestByInterface_cb callback) = 0;
};

}  // namespace android::hidl::manager::V1_2
