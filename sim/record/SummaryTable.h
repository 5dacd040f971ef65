// The summary a run ends with, in text for a terminal: one row per asset (outcome, time from capture
// to publication, rollbacks, what it waited for), the counts per outcome, the published files, the
// diagnostic records and the expectations. Pure function of a report.
#pragma once

#include <ostream>

#include "record/RunReport.h"

namespace KelvoraSim {

void WriteSummaryTable(const RunReport& report, std::ostream& out);

}  // namespace KelvoraSim
