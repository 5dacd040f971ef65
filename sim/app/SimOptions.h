// The options of one kelvora-sim invocation, as the command line gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KelvoraSim {

// Which flavour of a camera service the simulated device declares.
enum class Flavour : uint8_t {
    AIDL,
    HIDL,
};

const char* ToText(Flavour flavour);

struct SimOptions {
    std::string config;                    // empty: the embedded default configuration
    std::string scenario;                  // empty: the embedded default scenario
    std::string root = "kelvora-sim-out";  // the run's filesystem root, replaced each run
    Flavour prelo = Flavour::AIDL;
    Flavour vask = Flavour::AIDL;
    std::string summaryJson;  // empty: no JSON summary
    std::string log;          // empty: the library's log lines are not kept
    std::string timeline;     // empty: no timeline picture
    std::string checkConfig;  // not empty: only check and explain this configuration
    bool quiet = false;       // no progress lines, only the summary
    bool resume = false;      // keep the root as an earlier run left it
    // The run's wall-clock limit in seconds; 0: the scenario's last time plus its waits' bounds
    // plus a minute.
    double timeLimit = 0;
    std::string trace;   // empty: no trace (JSON trace-event format, for Perfetto's UI)
    std::string report;  // empty: no HTML report
    double speed = 1;    // scenario seconds per wall second
    // Batch: every "*.scenario" of this directory, `jobs` at a time, each in a process of its own
    // under --root/<name>; --time-limit is each one's time-out.
    std::string batch;
    int jobs = 1;
    std::string junit;  // batch or compare: also write the verdicts as JUnit XML
    // Compare: two configurations, run on --scenario or on every scenario of --batch.
    std::vector<std::string> compare;
};

}  // namespace KelvoraSim
