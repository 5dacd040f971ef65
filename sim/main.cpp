// kelvora-sim: plays the host of the deferred photo processing library, with simulated camera and
// awareness services, runs a scenario and shows what the scheduler did. See docs/scenarios.md.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/CommandLine.h"
#include "app/SimDriver.h"
#include "run/LibraryRunner.h"

int main(int argc, char** argv)
{
    try {
        KelvoraSim::CommandLine commandLine = KelvoraSim::ParseCommandLine(argc, argv, std::cout, std::cerr);
        if (!commandLine.options) {
            return commandLine.exitCode;
        }
        KelvoraSim::LibraryRunner runner;
        KelvoraSim::SimDriver driver(runner, std::cout, std::cerr);
        int code = driver.Run(*commandLine.options);
        if (driver.MustEndAtOnce()) {
            std::cout.flush();
            std::cerr.flush();
            std::_Exit(code);
        }
        return code;
    } catch (const std::exception& e) {
        std::cerr << "kelvora-sim: " << e.what() << "\n";
        return KelvoraSim::kExitFailed;
    }
}
