// The runner that plays a scenario against the real library, as a device's host would: on a fresh
// root it starts the simulated capture, post-processing and awareness services in the flavours
// asked for, constructs KelvoraNativeCreator over the host's status manager, gives it the publish
// function and reports user behaviour, temperature, battery, opened and deleted photos through
// the library's ISentio view. Every asset event and session state change goes into the run
// record. A restart abandons the running library as a crashed process would leave it (its status
// manager goes silent, nothing of it publishes any more) and starts a new one on the same root;
// the abandoned instances are destroyed only when the run is over.
// Run is called once, from the driver's thread, which also plays the scenario; each line's calls
// into the library and the services run on a thread of their own (HostCalls), so a call the
// library holds cannot stop the scenario; the library's threads call the publish function and the
// status listeners. A call still held at the end is reported, and when it never returns the run
// is left standing (RunResult::callsHeld) rather than taken down under it.
#pragma once

#include <memory>

#include "app/ScenarioRunner.h"

namespace KelvoraSim {

class LibraryRunner : public ScenarioRunner {
public:
    RunResult Run(const RunRequest& request, RunRecord& record) override;
};

}  // namespace KelvoraSim
