#include "app/CommandLine.h"

#include <CLI/CLI.hpp>
#include <map>
#include <string>

namespace KelvoraSim {

const char* ToText(Flavour flavour) { return flavour == Flavour::AIDL ? "aidl" : "hidl"; }

CommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    SimOptions options;
    CLI::App app{
        "kelvora-sim: runs a scenario against the deferred photo processing library on simulated "
        "camera and awareness services, and shows what the scheduler did.",
        "kelvora-sim"};
    const std::map<std::string, Flavour> flavours = {{"aidl", Flavour::AIDL}, {"hidl", Flavour::HIDL}};
    app.add_option("--config", options.config, "Configuration file (default: the embedded example)")
        ->check(CLI::ExistingFile);
    app.add_option("--scenario", options.scenario, "Scenario file (default: the embedded scenario)")
        ->check(CLI::ExistingFile);
    app.add_option("--root", options.root, "Directory the run works in; replaced each run")->capture_default_str();
    app.add_option("--prelo", options.prelo, "Flavour of the capture service: aidl or hidl")
        ->transform(CLI::CheckedTransformer(flavours, CLI::ignore_case));
    app.add_option("--vask", options.vask, "Flavour of the post-processing service: aidl or hidl")
        ->transform(CLI::CheckedTransformer(flavours, CLI::ignore_case));
    app.add_option("--summary-json", options.summaryJson, "Also write the summary as JSON to FILE");
    app.add_option("--log", options.log, "Write the library's log lines (logcat format) to FILE");
    app.add_flag("--quiet", options.quiet, "No progress lines, only the summary");
    app.add_option("--timeline", options.timeline, "Write the timeline picture of the run to FILE.svg");
    app.add_option("--time-limit", options.timeLimit,
                   "Wall-clock limit of the run in seconds (default: the scenario's length and waits plus 60)")
        ->check(CLI::PositiveNumber);
    app.add_option("--check-config", options.checkConfig,
                   "Only check FILE with the library's rules and explain its strategy tables");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return {std::nullopt, app.exit(e, out, err)};
    }
    return {options, 0};
}

}  // namespace KelvoraSim
