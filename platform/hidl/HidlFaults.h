// Fault switches of the HIDL stand-in, set through its testing surface. Thread-safe.
#pragma once

#include <utils/Errors.h>

namespace android::hardware::details {

// The transport error the next linkToDeath of a proxy is to fail with (OK: none); taking clears it.
status_t TakeLinkFault();
bool ServiceManagerAvailable();

}  // namespace android::hardware::details
