// The NDK service manager: services register by instance name and clients wait for them.
// Thread-safe. A lookup of an instance that the device manifest does not declare answers nullptr
// at once; a declared instance that is not registered yet is waited for up to a bound that the
// host or test sets (a device waits without limit), then nullptr with an error line.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

// Registers `binder` under `instance`, replacing an earlier registration, and wakes the waiters.
// EX_ILLEGAL_ARGUMENT for a null binder or name.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// A proxy with one reference the caller owns, or nullptr (see above).
AIBinder* AServiceManager_waitForService(const char* instance);
// Like waitForService, without waiting: nullptr unless registered now.
AIBinder* AServiceManager_checkService(const char* instance);
// True when the device manifest declares `instance`.
bool AServiceManager_isDeclared(const char* instance);
