// Fits a scenario to the flavour of the capture service a run declares. The HIDL capture service
// has no double publish and no asset category: a `capture ... double` line is played without
// double, `aigc` makes a "common" photo, and an `expect original` about a photo that was to be
// published twice can no longer hold, so it is left out. Each change is said in one line, which
// the driver prints at the start of the run. Pure function, callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "app/SimOptions.h"
#include "scenario/ScenarioEvent.h"

namespace KelvoraSim {

// Changes `scenario` as `prelo` can play it; the lines saying what changed ("line 5: ..."), in
// line order, none when it plays as written.
std::vector<std::string> FitToFlavour(Scenario& scenario, Flavour prelo);

}  // namespace KelvoraSim
