// The exit codes of kelvora-sim (docs/scenarios.md).
#pragma once

namespace KelvoraSim {

inline constexpr int kExitOk = 0;        // every photo published and every expectation held
inline constexpr int kExitFailed = 1;    // the run failed, or the configuration is refused
inline constexpr int kExitBadInput = 2;  // bad flags, an unreadable file, a faulty scenario, an unusable root

}  // namespace KelvoraSim
