// The base of every HIDL interface. A local object (a service implemented in this process) cannot
// be linked to; a proxy (what getService and interface arguments hand out) links to its node:
// linkToDeath on a live proxy answers true, on a dead one false with an ok transport. The recipient
// is held weakly and told once, on a binder thread, when the node dies. Thread-safe.
#pragma once

#include <cstdint>

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android::hidl::base::V1_0 {

struct IBase : virtual public RefBase {
    static const char* descriptor;

    virtual bool isRemote() const { return false; }
    virtual ::android::hardware::Return<bool> linkToDeath(
        const sp<::android::hardware::hidl_death_recipient>& recipient, uint64_t cookie);
    virtual ::android::hardware::Return<bool> unlinkToDeath(
        const sp<::android::hardware::hidl_death_recipient>& recipient);
    virtual ::android::hardware::Return<void> ping();
};

}  // namespace android::hidl::base::V1_0
