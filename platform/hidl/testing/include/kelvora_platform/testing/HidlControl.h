// Fault switches of the HIDL stand-in, for tests and the simulator. Thread-safe.
#pragma once

#include <utils/Errors.h>

namespace kelvora::platform::testing {

// The next linkToDeath through a proxy fails its transport with `error`.
void FailNextHidlLinkToDeath(android::status_t error);
// While unavailable, defaultServiceManager1_2() answers nullptr.
void SetHidlServiceManagerAvailable(bool available);
// Clears the switches above.
void ResetHidlFaults();

}  // namespace kelvora::platform::testing
