// Control surface of the in-process service managers and binder threads, for tests and the
// simulator (never the library): the device manifest, the bound of waits for declared but absent
// services, killing and reviving a registered service, and waiting for the binder threads to be
// idle. AIDL names are instance names ("<descriptor>/default"); HIDL names are an interface's
// fully qualified name ("pkg@1.0::IFoo") and an instance. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kelvora::platform::testing {

void DeclareAidl(const std::string& instance);
void DeclareHidl(const std::string& fqName, const std::string& instance);
bool IsRegisteredAidl(const std::string& instance);
bool IsRegisteredHidl(const std::string& fqName, const std::string& instance);

// Kill: unregisters the service, fails every later call with DEAD_OBJECT and tells each live
// death link once on a binder thread. False when nothing is registered under the name.
bool KillAidl(const std::string& instance);
bool KillHidl(const std::string& fqName, const std::string& instance);
// Revive: a kill, then a new node for the same object under the same name.
bool ReviveAidl(const std::string& instance);
bool ReviveHidl(const std::string& fqName, const std::string& instance);

// How long a lookup waits for a declared but absent service (both flavours); 0 answers at once.
void SetServiceWaitBound(std::chrono::milliseconds bound);

// Waits until no binder job is queued or running; false after `timeout`, or on a binder thread.
bool WaitBinderIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));
bool OnBinderThread();
size_t BinderThreadCount();

// Forgets every declaration and registration (without deaths) and restores the default bound.
void Reset();

}  // namespace kelvora::platform::testing
