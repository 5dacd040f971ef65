// Fault switches of the NDK binder stand-in, set through its testing surface. Thread-safe.
#pragma once

#include <android/binder_status.h>

namespace kelvora::platform::ndk {

// The status that the next AIBinder_linkToDeath is to answer instead of linking (STATUS_OK: none);
// taking it clears it.
binder_status_t TakeLinkFault();

}  // namespace kelvora::platform::ndk
