// The run's summary as JSON (--summary-json): counts per outcome, one object per asset with its
// events and waits, the session's states, the waits, the scenario's events, the published files,
// the diagnostic records and the expectations. Pure function of a report.
#pragma once

#include <nlohmann/json.hpp>

#include "record/RunReport.h"

namespace KelvoraSim {

nlohmann::json SummaryJson(const RunReport& report);

}  // namespace KelvoraSim
