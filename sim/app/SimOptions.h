// The options of one kelvora-sim invocation, as the command line gives them.
#pragma once

#include <cstdint>
#include <string>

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
};

}  // namespace KelvoraSim
