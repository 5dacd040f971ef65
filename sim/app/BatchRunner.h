// Runs many scenarios (--batch, --compare), each in a kelvora-sim process of its own (the library
// and the simulated phone are process-wide), several at a time, each under its own root and with
// a wall-clock time-out after which its process group is killed. Each run's directory gets its
// root ("root/"), its output ("output.txt"), its JSON summary, timeline, trace, report and log.
// Called from the driver's thread; Run starts up to `jobs` threads of its own, each waiting on one
// child process at a time, and returns when every child has ended.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/SimOptions.h"

namespace KelvoraSim {

struct ChildRun {
    std::string name;           // how the lines name it: "abort.scenario", "B: abort.scenario"
    std::string scenario;       // the scenario file
    std::string config;         // the configuration file; empty: the embedded default
    std::filesystem::path dir;  // its directory, made by Run
    double timeLimit = 0;       // wall seconds before it is killed
};

enum class ChildVerdict : uint8_t {
    PASSED,     // exit 0
    FAILED,     // exit 1: a photo not published, an expectation that did not hold, ...
    TIMED_OUT,  // killed at its time limit
    NOT_RUN,    // exit 2 (bad input) or the process could not be started
};

const char* ToText(ChildVerdict verdict);  // "PASS", "FAIL", "TIME-OUT", "NOT RUN"

struct ChildResult {
    ChildVerdict verdict = ChildVerdict::NOT_RUN;
    int exitCode = -1;
    double seconds = 0;      // wall time
    std::string why;         // for a verdict other than PASSED: the line that says why
    nlohmann::json summary;  // its JSON summary; null when it wrote none
};

// The whole text of a file; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);

// The files of a run's directory.
std::filesystem::path SummaryFile(const ChildRun& run);
std::filesystem::path TimelineFile(const ChildRun& run);
std::filesystem::path LogFile(const ChildRun& run);
std::filesystem::path OutputFile(const ChildRun& run);

class BatchRunner {
public:
    // `program`: the kelvora-sim executable; `options`: the flavours and the speed every run gets.
    BatchRunner(std::string program, const SimOptions& options);

    // Runs all, `jobs` at a time; `ended` is called as each one ends (on a runner thread, one call
    // at a time), with its index. The results in the order of `runs`.
    std::vector<ChildResult> Run(const std::vector<ChildRun>& runs, int jobs,
                                 const std::function<void(size_t index, const ChildResult& result)>& ended);

private:
    ChildResult RunOne(const ChildRun& run) const;

    const std::string program_;
    const SimOptions options_;
};

// The line a batch prints for one run: "PASS  abort.scenario  2.1 s  2 captured: 2 processed".
std::string ResultLine(const ChildRun& run, const ChildResult& result);
// The verdicts as JUnit XML, one test case per run, in one test suite named `suite`.
std::string JunitXml(const std::string& suite, const std::vector<ChildRun>& runs,
                     const std::vector<ChildResult>& results, double seconds);

}  // namespace KelvoraSim
