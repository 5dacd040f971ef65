// The runner kelvora-sim has until the library's facade exists: it runs nothing and says so.
#pragma once

#include "app/ScenarioRunner.h"

namespace KelvoraSim {

class UnavailableRunner : public ScenarioRunner {
public:
    RunResult Run(const RunRequest& request, RunRecord& record) override;
};

}  // namespace KelvoraSim
