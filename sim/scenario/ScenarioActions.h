// What a scenario does to the simulated phone: the library runner implements it over the library,
// the simulated services and the host's status manager; the scenario player calls it, one event
// at a time, from the player's thread.
#pragma once

#include <string>

#include "scenario/ScenarioEvent.h"

namespace KelvoraSim {

class ScenarioActions {
public:
    virtual ~ScenarioActions() = default;

    // Carries out one event; never called for WAIT_IDLE, WAIT_FOR or EXPECT, which the player handles.
    virtual void Apply(const ScenarioEvent& event) = 0;
    // Blocks until the library has nothing left to do; false when `bound` seconds passed first.
    virtual bool WaitIdle(double bound) = 0;
    // Blocks until `milestone` has happened to photo `name` (at any time in the run so far); false
    // when `bound` seconds passed first.
    virtual bool WaitFor(Milestone milestone, const std::string& name, double bound) = 0;
};

}  // namespace KelvoraSim
