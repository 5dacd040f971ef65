// What kelvora-sim does with its options: check a configuration; run many scenarios or compare two
// configurations (BatchCommands, each run a process of its own); or read the configuration and the
// scenario, shorten the configuration's delays to the run's speed, prepare the run's root, have the
// runner play the scenario, then print the summary and write the JSON summary, the timeline
// picture, the trace and the report. Runs on the main thread; progress lines are printed from
// whichever thread records them, one whole line at a time.
#pragma once

#include <ostream>

#include "app/ExitCodes.h"
#include "app/ScenarioRunner.h"
#include "app/SimOptions.h"
#include "base/Mutex.h"
#include "scenario/ScenarioEvent.h"

namespace KelvoraSim {

class SimDriver {
public:
    // The runner and both streams must outlive the driver.
    SimDriver(ScenarioRunner& runner, std::ostream& out, std::ostream& err);

    // The exit code of the invocation.
    int Run(const SimOptions& options);
    // After Run: a call into the library never returned, so the process must end at once
    // (std::_Exit) rather than take down what still runs.
    bool MustEndAtOnce() const { return mustEndAtOnce_; }

private:
    int RunScenario(const SimOptions& options);
    bool OpenLog(const SimOptions& options);
    int CheckConfig(const std::string& path);
    int WriteOutputs(const SimOptions& options, const RunReport& report, const std::string& title,
                     const std::string& configText);

    ScenarioRunner& runner_;
    std::ostream& out_;
    std::ostream& err_;
    KelvoraNative::Mutex outMutex_;  // one progress line at a time on out_
    bool mustEndAtOnce_ = false;
};

// The wall-clock limit of a run: the one asked for, else the scenario's last time and the bounds
// of its waits (which may each run out), at the run's speed, with a minute to spare.
double TimeLimit(const SimOptions& options, const Scenario& scenario);

}  // namespace KelvoraSim
