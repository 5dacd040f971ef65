/*
 * Turns argv into a SimOptions in two stages. CLI11 checks each flag by itself while it parses and
 * stores the values straight into the options bound to it; the checks after the parse then refuse
 * flags that contradict one another. The two flavour words pass through local strings and become
 * enum values only at the end. A caller gets either options to run with or an exit code to end
 * with at once.
 */
#include "app/CommandLine.h"

#include "app/ExitCodes.h"
#include "scenario/ScenarioParser.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

namespace KelvoraSim {

// The words are the ones --prelo and --vask accept.
const char* ToText(Flavour flavour) { return flavour == Flavour::AIDL ? "aidl" : "hidl"; }

CommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    SimOptions options;
    CLI::App app{
        "kelvora-sim: runs a scenario against the deferred photo processing library on simulated "
        "camera and awareness services, and shows what the scheduler did.",
        "kelvora-sim"};
    std::string prelo = "aidl";
    std::string vask = "aidl";
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error
    // text. The word is changed in place, so "HIDL" passes as "hidl". The cast to unsigned char
    // matters because tolower is undefined for negative char values.
    const CLI::Validator flavourWord(
        [](std::string& word) {
            std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
            return word == "aidl" || word == "hidl" ? std::string() : "takes aidl or hidl, not '" + word + "'";
        },
        "aidl|hidl");
    // The eof test demands that the number fill the whole word: "90" is accepted, while "90s"
    // stops at the "s" and is refused. Zero is refused too, since TimeLimit reads a limit of 0 as
    // none given.
    const CLI::Validator positiveSeconds(
        [](std::string& word) {
            double seconds = 0;
            std::istringstream in(word);
            return in >> seconds && in.eof() && seconds > 0 && seconds <= kMaxScenarioSeconds
                       ? std::string()
                       : "takes seconds greater than 0 and at most 1000000000, not '" + word + "'";
        },
        "SECONDS");
    app.add_option("--config", options.config, "Configuration file (default: the embedded example)")
        ->check(CLI::ExistingFile);
    app.add_option("--scenario", options.scenario, "Scenario file (default: the embedded scenario)")
        ->check(CLI::ExistingFile);
    app.add_option("--root", options.root, "Directory the run works in; replaced each run")->capture_default_str();
    // With transform the lower-cased word is written back into the string; with check the change
    // would be lost and the comparison at the end could miss "HIDL".
    app.add_option("--prelo", prelo, "Flavour of the capture service: aidl or hidl (default aidl)")
        ->transform(flavourWord);
    app.add_option("--vask", vask, "Flavour of the post-processing service: aidl or hidl (default aidl)")
        ->transform(flavourWord);
    app.add_option("--summary-json", options.summaryJson, "Also write the summary as JSON to FILE");
    app.add_option("--log", options.log, "Write the library's log lines (logcat format) to FILE");
    app.add_flag("--quiet", options.quiet, "No progress lines, only the summary");
    app.add_flag("--resume", options.resume,
                 "Go on from what an earlier run left in --root (its files, database and photos)");
    app.add_option("--timeline", options.timeline, "Write the timeline picture of the run to FILE.svg");
    app.add_option("--time-limit", options.timeLimit,
                   "Wall-clock limit of the run in seconds (default: the scenario's length and waits plus 60)")
        ->check(positiveSeconds);
    app.add_option("--trace", options.trace,
                   "Write the run as a trace (JSON trace-event format) that Perfetto's UI opens, to FILE");
    app.add_option("--report", options.report,
                   "Write the run (or the comparison) as one self-contained HTML page to FILE.html");
    // The lower bound also keeps out zero, by which TimeLimit would divide.
    app.add_option("--speed", options.speed,
                   "Play the scenario and the configuration's delays N times faster (1 to 100, default 1)")
        ->check(CLI::Range(1.0, 100.0));
    app.add_option("--batch", options.batch,
                   "Run every *.scenario file of DIR, each in a process of its own under --root/NAME")
        ->check(CLI::ExistingDirectory);
    app.add_option("-j,--jobs", options.jobs, "With --batch or --compare: run N scenarios at a time (default 1)")
        ->check(CLI::Range(1, 64));
    app.add_option("--junit", options.junit, "With --batch or --compare: also write the verdicts as JUnit XML to FILE");
    // One name alone is a usage error, so a non-empty compare holds both configurations in the
    // checks below.
    app.add_option("--compare", options.compare,
                   "Run --scenario (or every scenario of --batch) under configurations A and B and compare them")
        ->expected(2)
        ->check(CLI::ExistingFile);
    app.add_option("--check-config", options.checkConfig,
                   "Only check FILE with the library's rules and explain its strategy tables");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so it has to be caught first, or --help would end
        // as bad input. CLI11's exit prints the help and returns 0.
        return {std::nullopt, app.exit(e, out, err)};
    } catch (const CLI::ParseError& e) {
        // The line is written here rather than by CLI11's exit, which would return an exit code of
        // its own instead of kExitBadInput.
        err << "kelvora-sim: " << e.what() << " (see --help)\n";
        return {std::nullopt, kExitBadInput};
    }
    if (!options.compare.empty() && !options.config.empty()) {
        err << "kelvora-sim: --compare names both configurations; --config cannot be given with it (see --help)\n";
        return {std::nullopt, kExitBadInput};
    }
    if (!options.batch.empty() && !options.scenario.empty()) {
        err << "kelvora-sim: --batch runs the scenarios of its directory; --scenario cannot be given with it (see "
               "--help)\n";
        return {std::nullopt, kExitBadInput};
    }
    // The two may be given together: each scenario of the directory is then run under both
    // configurations.
    bool many = !options.batch.empty() || !options.compare.empty();
    // --report is the one file flag with an exception, because a comparison makes a single page.
    // "--batch DIR --report F" is refused, while the same with "--compare A B" added passes.
    if (many && (!options.summaryJson.empty() || !options.timeline.empty() || !options.log.empty() ||
                 !options.trace.empty() || (!options.report.empty() && options.compare.empty()))) {
        err << "kelvora-sim: with --batch or --compare each run writes its summary, timeline, trace, report and log "
               "into its directory under --root; --summary-json, --timeline, --log and --trace (and --report but "
               "with --compare) are for one run (see --help)\n";
        return {std::nullopt, kExitBadInput};
    }
    if (options.resume && many) {
        err << "kelvora-sim: --resume goes on from one run; it cannot be given with --batch or --compare (see "
               "--help)\n";
        return {std::nullopt, kExitBadInput};
    }
    // Each word is by now "aidl" or "hidl" in lower case, from its default or the validator, so
    // testing for one is enough.
    options.prelo = prelo == "hidl" ? Flavour::HIDL : Flavour::AIDL;
    options.vask = vask == "hidl" ? Flavour::HIDL : Flavour::AIDL;
    return {options, 0};
}

}  // namespace KelvoraSim
