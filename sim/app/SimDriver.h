// What kelvora-sim does with its options: check a configuration, or read the configuration and the
// scenario, prepare the run's root, have the runner play the scenario, then print the summary and
// write the JSON summary and the timeline picture. Runs on the main thread; progress lines are
// printed from whichever thread records them, one whole line at a time.
#pragma once

#include <ostream>

#include "app/ScenarioRunner.h"
#include "app/SimOptions.h"
#include "common/Mutex.h"

namespace KelvoraSim {

inline constexpr int kExitOk = 0;        // every photo published and every expectation held
inline constexpr int kExitFailed = 1;    // the run failed, or the configuration is refused
inline constexpr int kExitBadInput = 2;  // an unreadable file, a faulty scenario, an unusable root

class SimDriver {
public:
    // The runner and both streams must outlive the driver.
    SimDriver(ScenarioRunner& runner, std::ostream& out, std::ostream& err);

    int Run(const SimOptions& options);

private:
    int RunScenario(const SimOptions& options);
    bool OpenLog(const SimOptions& options);
    int CheckConfig(const std::string& path);
    int WriteOutputs(const SimOptions& options, const RunReport& report);

    ScenarioRunner& runner_;
    std::ostream& out_;
    std::ostream& err_;
    KelvoraNative::Mutex outMutex_;  // one progress line at a time on out_
};

}  // namespace KelvoraSim
