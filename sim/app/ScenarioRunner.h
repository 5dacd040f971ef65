// The seam between the simulator's driver and the library: a runner assembles the library on the
// simulated services under the run's root, plays the scenario's events at their times and records
// everything that happens into the run record. The driver calls Run once, on its own thread; the
// runner may record from any thread (RunRecord is thread-safe) but must have stopped recording
// when Run returns. A runner carries out the events through its own ScenarioActions over the
// library and the simulated services and plays the scenario with a ScenarioPlayer.
#pragma once

#include <filesystem>
#include <string>

#include "app/OutputRoot.h"
#include "app/SimOptions.h"
#include "record/RunRecord.h"
#include "scenario/ScenarioEvent.h"

namespace KelvoraSim {

struct RunRequest {
    std::string configText;  // the configuration file's contents
    Scenario scenario;
    std::filesystem::path root;          // fresh and empty but for the simulator's mark, or resumed
    std::vector<CapturedPhoto> earlier;  // resumed: the photos earlier runs captured on the root
    Flavour prelo = Flavour::AIDL;
    Flavour vask = Flavour::AIDL;
    // Scenario seconds per wall second (--speed); the runner's clock, waits and the scenario's
    // service latencies follow it, and every time recorded is scenario time.
    double speed = 1;
};

struct RunResult {
    bool ran = false;  // false: no run took place, `why` says why
    std::string why;
    Seconds end = 0;  // the run's length, for the report
    // A call into the library never returned, so the library could not be taken down: the
    // process must end without its exit-time clean-up (the driver's caller does).
    bool callsHeld = false;
};

class ScenarioRunner {
public:
    virtual ~ScenarioRunner() = default;
    virtual RunResult Run(const RunRequest& request, RunRecord& record) = 0;
};

}  // namespace KelvoraSim
