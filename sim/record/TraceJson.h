// The run as a trace (--trace FILE) in the JSON trace-event format, which Perfetto's UI
// (ui.perfetto.dev, "Open trace file") and chrome://tracing open: one process "kelvora-sim run"
// with a track "session" for the session's states, a track "session waits" for the conditions
// that refused, one track per photo (its time split by reason, as slices, with instant events for
// its registration, aborts, escapes, publications, deletion or loss), and a track "scenario" with
// an instant event per scenario line; service kills, revivals and host restarts are instant events
// of the category "service" drawn across every track. Timestamps are microseconds of scenario
// time. Pure function of a report.
#pragma once

#include <nlohmann/json.hpp>

#include "record/RunReport.h"

namespace KelvoraSim {

nlohmann::json TraceJson(const RunReport& report);

}  // namespace KelvoraSim
