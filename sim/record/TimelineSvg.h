// The timeline picture of a run (--timeline FILE.svg): one self-contained SVG with a lane for the
// session's state over time, one bar per asset from capture to publication coloured by stage, and
// a marker for each scenario event that changes the device's world (camera, screen, thermal,
// battery, service deaths, ...). Every shape carries a class naming what it shows and a <title>
// with its details. Pure function of a report.
#pragma once

#include <string>

#include "record/RunReport.h"

namespace KelvoraSim {

std::string TimelineSvg(const RunReport& report);

}  // namespace KelvoraSim
