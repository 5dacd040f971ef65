// Control surface of the graphic buffer mapper stand-in, for tests and the simulator: imports not
// yet freed (leaks) and a failure switch. Thread-safe.
#pragma once

#include <cstddef>

#include <utils/Errors.h>

namespace kelvora::platform::testing {

// Handles imported and not freed.
size_t OutstandingImports();
// The next importBuffer answers `error` without importing.
void FailNextImport(android::status_t error);
// Clears the switch (outstanding imports stay counted).
void ResetMapperFaults();

}  // namespace kelvora::platform::testing
