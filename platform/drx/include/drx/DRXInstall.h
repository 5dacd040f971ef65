// Installs the process-wide reporting client (what a device's client library does by itself).
// The client must stay alive until the process ends: callers on other threads may hold the
// pointer they got from GetDRXInstance. Thread-safe.
#pragma once

#include "drx/DRXClient.h"

namespace DRX {

// nullptr removes the client; GetDRXInstance then answers nullptr.
void SetDRXInstance(DRXClient* client);

}  // namespace DRX
