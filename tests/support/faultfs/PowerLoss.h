// The parent's half of the fault-injection layer's power-loss mode (FaultFs.h): after the process
// that ran with KELVORA_FAULTFS_ROOT=ROOT and KELVORA_FAULTFS_SHADOW=SHADOW has died, replaces
// what ROOT holds by what a power cut at that moment would have left of it, as SHADOW records.
// Called from the test's own thread while no process uses ROOT.
#pragma once

#include <string>

namespace kelvora_test::faultfs {

// True when ROOT now holds exactly the durable state; `error` says why not otherwise. SHADOW is
// left as it is (a new life makes a new one).
bool RestoreDurable(const std::string& root, const std::string& shadow, std::string& error);

}  // namespace kelvora_test::faultfs
