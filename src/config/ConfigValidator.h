// Validation of the configuration document before anything is built from it: the asset types of
// "deferred_queue" must be known and must match the member names of "strategy" (without "default")
// and of "suffix". Called by the facade during assembly and by configuration checkers, on the
// caller's thread; it keeps no state. Lines go under the facade's tag "Kelvora_Creator".
//
// Errors found after validation. Each component that reads a section (the asset manager "suffix",
// the deferred session "battery_range" and "delay", the smart decision and strategy engine
// "strategy") reads it once in its constructor, under a JsonKindCheck, logs the section's own error
// line for what it finds wrong, and reports the outcome through `bool IsValid() const`. A wrong kind
// where a value is required (the Json mismatch lines) makes the section invalid as well; an optional
// member of the wrong kind ("delay") keeps its default. The facade checks IsValid() right after it
// creates each reader; on false it drops that reader and everything created after validation that
// would use it, writes "[Create] invalid config section %s, kelvoraNative not created" (error, the
// section's name) and ends Init. The library then stays unassembled: no session exists,
// GetAwareCapability() is empty and RegisterPublishCapability() logs "kelvoraNative not created".
// The host process goes on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/Json.h"

namespace KelvoraNative {

// True with the configured asset types sorted ascending (duplicates kept) when the document is an
// object whose "deferred_queue", "strategy" and "suffix" agree; false with an empty list otherwise.
// Missing sections count as empty, so a document without all three validates with no asset types.
std::pair<bool, std::vector<std::string>> ValidateConfig(const Json& config);

}  // namespace KelvoraNative
