// One call that gives a test or a simulator run clean platform stand-ins: it waits for the binder
// threads to be idle, forgets every declaration and registration, restores the default wait
// bound and clears the fault switches of the binder, HIDL and mapper stand-ins. Import counts
// stay (leak checks compare before and after). Thread-safe; not from a binder thread.
#pragma once

#include <chrono>

namespace KelvoraSim {

// False when the binder threads did not become idle within `idleTimeout` (the reset happens anyway).
bool ResetPlatform(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30));

}  // namespace KelvoraSim
