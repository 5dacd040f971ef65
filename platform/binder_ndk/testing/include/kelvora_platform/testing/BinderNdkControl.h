// Fault switches of the NDK binder stand-in, for tests and the simulator. Thread-safe.
#pragma once

#include <android/binder_status.h>

namespace kelvora::platform::testing {

// The next AIBinder_linkToDeath answers `status` without linking.
void FailNextLinkToDeath(binder_status_t status);
// Clears the switches above.
void ResetBinderNdkFaults();

}  // namespace kelvora::platform::testing
