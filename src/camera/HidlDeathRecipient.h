// Death recipient of a HIDL camera-service client: tells its client T that the service died, on the
// binder thread that delivers the notice. Created by T (through sp<...>(new (std::nothrow) ...)) and
// owned by it; the plain pointer to T is valid because T replaces or drops the recipient before it
// goes and the clients live as long as the library.
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>

#include <android/log.h>

#include <cinttypes>

namespace KelvoraNative {

template <typename T>
class HidlDeathRecipient : public android::hardware::hidl_death_recipient {
public:
    explicit HidlDeathRecipient(T* client) : client_(client) {}

    void serviceDied(uint64_t cookie, const android::wp<android::hidl::base::V1_0::IBase>& who) override
    {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s Kelvora_ service[%p] died, cookie is %" PRIu64,
                            "serviceDied", static_cast<const void*>(who.unsafe_get()), cookie);
        if (client_ != nullptr) {
            client_->DealServiceDied();
        }
    }

private:
    T* const client_;
};

}  // namespace KelvoraNative
