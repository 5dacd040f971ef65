// The commands that run many scenarios, each in a kelvora-sim process of its own (BatchRunner):
// --batch DIR (every "*.scenario" of DIR: one line per scenario and a total) and --compare A B
// (--scenario or every scenario of --batch, under both configurations, and the comparison). Both
// work under --root (replaced, as a run's root is), write --junit, and --compare writes --report.
// Called once from the driver, on its thread.
#pragma once

#include <ostream>

#include "app/SimOptions.h"

namespace KelvoraSim {

// The exit code: 0 when every scenario passed, 1 when one did not, 2 for unusable input.
int RunBatch(const SimOptions& options, std::ostream& out, std::ostream& err);
// The exit code: 0 when every run ended (passed or failed: the comparison shows it), 1 when one
// timed out or could not run, 2 for unusable input.
int RunCompare(const SimOptions& options, std::ostream& out, std::ostream& err);

}  // namespace KelvoraSim
