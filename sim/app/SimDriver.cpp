/*
 * Carries out one command: a comparison, a batch, a single run or a configuration check. A single
 * run reads and checks its inputs before it touches the root, then opens the log, plays the
 * scenario through the ScenarioRunner under a RunWatchdog, and writes its outputs from the
 * finished record. The process-wide LogSink is shared by these steps: it is opened before the run,
 * emptied into the report and closed when Run ends.
 */
#include "app/SimDriver.h"

#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "app/BatchCommands.h"
#include "app/LogSink.h"
#include "app/OutputRoot.h"
#include "app/RunWatchdog.h"
#include "app/SpeedUp.h"
#include "check/ConfigExplainer.h"
#include "check/ConfigLint.h"
#include "check/JsonPositions.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "record/ReportHtml.h"
#include "record/SummaryJson.h"
#include "record/SummaryTable.h"
#include "record/TimelineSvg.h"
#include "record/TraceJson.h"
#include "scenario/FlavourFit.h"
#include "scenario/ScenarioParser.h"
#include "scenario/ScenarioPlayer.h"

namespace KelvoraSim {

// The embedded defaults (generated from tests/data/config/example.json and sim/scenarios/).
extern const char kDefaultConfig[];
extern const char kDefaultScenario[];

namespace {

// The largest configuration or scenario file read.
constexpr size_t kMaxInputBytes = size_t{4} << 20;
// The most log lines a report keeps (the latest).
constexpr size_t kReportLogLines = 20000;

// The contents of a file of at most kMaxInputBytes; none when it cannot be read or is larger
// (`tooLarge` says which).
std::optional<std::string> ReadFile(const std::string& path, bool* tooLarge = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read whole: a file of 4194304 bytes passes, and one that yields 4194305 is too large.
    std::string text(kMaxInputBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as a failure, because a file shorter than the buffer, the normal case,
    // sets eofbit and failbit.
    if (in.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxInputBytes) {
        if (tooLarge != nullptr) {
            *tooLarge = true;
        }
        return std::nullopt;
    }
    return text;
}

// Reads an input file of the run, or says on `err` why it cannot be used.
std::optional<std::string> ReadInput(const std::string& what, const std::string& path, std::ostream& err)
{
    bool tooLarge = false;
    std::optional<std::string> text = ReadFile(path, &tooLarge);
    if (tooLarge) {
        err << "kelvora-sim: the " << what << " " << path << " is larger than " << (kMaxInputBytes >> 20)
            << " MiB; it cannot be one\n";
    } else if (!text) {
        err << "kelvora-sim: cannot read the " << what << " " << path << "\n";
    }
    return text;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails only then, on a full disk for instance,
    // still shows in the state returned.
    out.close();
    return static_cast<bool>(out);
}

// The explanation of a configuration, for the report; empty when it is not JSON.
std::string Explained(const std::string& configText)
{
    // The false turns exceptions off; text that is not JSON gives a discarded value instead.
    nlohmann::json config = nlohmann::json::parse(configText, nullptr, false);
    if (config.is_discarded()) {
        return {};
    }
    std::ostringstream out;
    ExplainConfig(config, out);
    return out.str();
}

}  // namespace

// The limit in wall seconds. One given by the user is taken as it is; otherwise the scenario's
// time is divided by the speed and 60 s, which the speed does not shrink, are added. With a last
// event at 100 s, one wait bounded at 30 s and speed 10, that is 60 + 130 / 10 = 73 s.
double TimeLimit(const SimOptions& options, const Scenario& scenario)
{
    if (options.timeLimit > 0) {
        return options.timeLimit;
    }
    double scenarioSeconds = 0;
    for (const ScenarioEvent& event : scenario.events) {
        // A wait can hold the run back for as long as its bound, so the bounds come on top of the
        // scenario's length; other events add nothing.
        scenarioSeconds += event.verb == Verb::WAIT_IDLE || event.verb == Verb::WAIT_FOR ? event.bound : 0;
    }
    // Takes the last event's time as the length, which relies on the events being in time order.
    scenarioSeconds += scenario.events.empty() ? 0 : scenario.events.back().seconds;
    return std::min(60 + scenarioSeconds / options.speed, 2 * kMaxScenarioSeconds);
}

SimDriver::SimDriver(ScenarioRunner& runner, std::ostream& out, std::ostream& err)
    : runner_(runner), out_(out), err_(err)
{
}

int SimDriver::Run(const SimOptions& options)
{
    // Stands when the log file of a configuration check cannot be opened, as no branch below then
    // sets a code.
    int code = kExitBadInput;
    // Tested before --batch because the two may be given together, and the comparison then covers
    // the batch's scenarios.
    if (!options.compare.empty()) {
        code = RunCompare(options, out_, err_);
    } else if (!options.batch.empty()) {
        code = RunBatch(options, out_, err_);
    } else if (options.checkConfig.empty()) {
        code = RunScenario(options);
    } else if (OpenLog(options)) {
        code = CheckConfig(options.checkConfig);
    }
    LogSink::Get().CloseFile();
    return code;
}

bool SimDriver::OpenLog(const SimOptions& options)
{
    if (!options.log.empty() && !LogSink::Get().OpenFile(options.log)) {
        err_ << "kelvora-sim: cannot write the log file " << options.log << "\n";
        return false;
    }
    return true;
}

int SimDriver::RunScenario(const SimOptions& options)
{
    std::optional<std::string> config =
        options.config.empty() ? std::string(kDefaultConfig) : ReadInput("configuration", options.config, err_);
    if (!config) {
        return kExitBadInput;
    }
    std::string scenarioName = options.scenario.empty() ? "default scenario" : options.scenario;
    std::optional<std::string> scenarioText =
        options.scenario.empty() ? std::string(kDefaultScenario) : ReadInput("scenario", options.scenario, err_);
    if (!scenarioText) {
        return kExitBadInput;
    }
    std::vector<CapturedPhoto> earlier;
    if (options.resume) {
        // Checked this early because the parser below needs the names of the photos that earlier
        // runs left on the root.
        if (std::string error = ResumeOutputRoot(options.root); !error.empty()) {
            err_ << "kelvora-sim: " << error << "\n";
            return kExitBadInput;
        }
        earlier = ReadCapturedList(options.root);
    }
    std::set<std::string> earlierNames;
    for (const CapturedPhoto& photo : earlier) {
        earlierNames.insert(photo.name);
    }
    ScenarioParseResult parsed = ParseScenario(*scenarioText, earlierNames);
    if (!parsed.Ok()) {
        for (const ScenarioError& error : parsed.errors) {
            err_ << scenarioName << ": " << ToText(error) << "\n";
        }
        err_ << "kelvora-sim: the scenario has faults; nothing was run\n";
        return kExitBadInput;
    }
    for (const std::string& note : FitToFlavour(parsed.scenario, options.prelo)) {
        out_ << "kelvora-sim: with --prelo hidl, " << scenarioName << " " << note << "\n";
    }
    ScaledConfig scaled = ScaleConfigDelays(*config, options.speed);
    for (const std::string& note : scaled.notes) {
        out_ << "kelvora-sim: at --speed " << SpeedText(options.speed) << ", " << note << "\n";
    }
    if (options.speed != 1) {
        out_ << "kelvora-sim: at --speed " << SpeedText(options.speed) << ", " << kUnscaledWaits << "\n";
    }
    // Replaced only after the configuration has been read and the scenario parsed, so a faulty
    // scenario leaves the output of the previous run in place. A resumed root was checked above
    // and is kept.
    if (std::string error = options.resume ? std::string() : ReplaceOutputRoot(options.root); !error.empty()) {
        err_ << "kelvora-sim: " << error << "\n";
        return kExitBadInput;
    }
    // After the root is replaced: the log file may be inside it.
    if (!OpenLog(options)) {
        return kExitBadInput;
    }
    RunRecord::Progress progress;
    if (!options.quiet) {
        // A runner may record from several threads, so the lock keeps progress lines whole; the
        // flush shows each one at once.
        progress = [this](const std::string& line) {
            KelvoraNative::MutexLock lock(outMutex_);
            out_ << line << "\n" << std::flush;
        };
    }
    RunRecord record(progress);
    // The values follow the order of RunRequest's fields. The scenario and the earlier photos are
    // moved out of their locals here, so code below must use the request's.
    RunRequest request{
        scaled.text,  std::move(parsed.scenario), options.root, std::move(earlier), options.prelo, options.vask,
        options.speed};
    // Set before the run so that its first lines count as well; without a report nothing is kept
    // in memory.
    if (!options.report.empty()) {
        LogSink::Get().KeepLines(kReportLogLines);
    }
    RunResult result;
    {
        // The inner scope ends the watchdog as soon as the run is over, so writing the outputs
        // does not count against the limit.
        RunWatchdog watchdog(std::chrono::duration<double>(TimeLimit(options, request.scenario)), err_);
        try {
            result = runner_.Run(request, record);
        } catch (const std::exception& e) {
            // An exception becomes a run that did not take place, reported below like any other;
            // callsHeld stays false.
            result = {false, std::string("the run stopped: ") + e.what(), 0};
        }
    }
    // Stored before the return below, so it holds for a run that failed as well.
    mustEndAtOnce_ = result.callsHeld;
    if (!result.ran) {
        err_ << "kelvora-sim: " << result.why << "\n";
        return kExitFailed;
    }
    RunReport report = record.Report(result.end);
    // max_element returns end() for an empty list, hence the test against end() before worst is
    // used.
    auto worst = std::max_element(report.lateLines.begin(), report.lateLines.end(),
                                  [](const LateLine& a, const LateLine& b) { return a.late < b.late; });
    // Lateness is in scenario seconds and the threshold in wall seconds, so the threshold is
    // scaled up: if it were 0.1 s, a run at speed 20 could be 2 s of scenario time late without a
    // warning.
    if (options.speed != 1 && worst != report.lateLines.end() && worst->late > kDriftThreshold * options.speed) {
        // More than the drift threshold of wall time: the machine cannot play the scenario that fast.
        char late[32];
        std::snprintf(late, sizeof(late), "%.3f", worst->late);
        err_ << "kelvora-sim: warning: the machine did not keep up with --speed " << SpeedText(options.speed) << ": "
             << "line " << worst->line << " ran " << late << " s of scenario time late; the outcomes may differ "
             << "from a run at --speed 1\n";
    }
    std::string title =
        scenarioName + " under " + (options.config.empty() ? "the default configuration" : options.config);
    // Explains the configuration as the user wrote it, not the scaled text the run used; the notes
    // added below tell what the speed changed.
    std::string configText = Explained(*config);
    for (const std::string& note : scaled.notes) {
        configText += "At --speed " + SpeedText(options.speed) + ": " + note + "\n";
    }
    return WriteOutputs(options, report, title, configText);
}

// Each output is tried even if an earlier one failed. A failed write turns the code into
// kExitFailed and nothing turns it back, so a run whose photos all succeeded can still end with 1.
int SimDriver::WriteOutputs(const SimOptions& options, const RunReport& report, const std::string& title,
                            const std::string& configText)
{
    WriteSummaryTable(report, out_);
    int code = report.Succeeded() ? kExitOk : kExitFailed;
    if (!options.trace.empty()) {
        if (WriteFile(options.trace, TraceJson(report).dump() + "\n")) {
            out_ << "Trace: " << options.trace << " (open it in Perfetto's UI)\n";
        } else {
            err_ << "kelvora-sim: cannot write the trace " << options.trace << "\n";
            code = kExitFailed;
        }
    }
    if (!options.report.empty()) {
        // Taking the lines empties the sink. Of 20500 logged lines the page gets the latest 20000,
        // with 500 counted as left out.
        LogSink::KeptLines lines = LogSink::Get().TakeKeptLines();
        RunPage page{title,      SummaryJson(report),    TimelineSvg(report),
                     configText, std::move(lines.lines), lines.leftOut};
        if (WriteFile(options.report, RunReportHtml(page))) {
            out_ << "Report: " << options.report << "\n";
        } else {
            err_ << "kelvora-sim: cannot write the report " << options.report << "\n";
            code = kExitFailed;
        }
    }
    if (!options.summaryJson.empty() && !WriteFile(options.summaryJson, SummaryJson(report).dump(2) + "\n")) {
        err_ << "kelvora-sim: cannot write the JSON summary " << options.summaryJson << "\n";
        code = kExitFailed;
    }
    if (!options.timeline.empty()) {
        if (WriteFile(options.timeline, TimelineSvg(report))) {
            out_ << "Timeline: " << options.timeline << "\n";
        } else {
            err_ << "kelvora-sim: cannot write the timeline " << options.timeline << "\n";
            code = kExitFailed;
        }
    }
    return code;
}

int SimDriver::CheckConfig(const std::string& path)
{
    bool tooLarge = false;
    // Read only to learn the size. A file that cannot be read is not reported here but goes on to
    // the library's check.
    static_cast<void>(ReadFile(path, &tooLarge));
    if (tooLarge) {
        // Not handed to the library: its reader would take it whole.
        static_cast<void>(ReadInput("configuration", path, err_));
        return kExitBadInput;
    }
    KelvoraNative::ConfigCheckResult verdict = KelvoraNative::KelvoraNativeCreator::CheckConfigFile(path);
    std::optional<std::string> text = ReadFile(path);
    if (!verdict.valid) {
        err_ << path << ": the library refuses this configuration:\n";
        for (const std::string& message : verdict.messages) {
            err_ << "  " << message << "\n";
        }
        try {
            // Parsed only for the position of a syntax error. When the text is JSON and was
            // refused for another reason, nothing is thrown and the library's messages stand
            // alone.
            nlohmann::json parsed = nlohmann::json::parse(text.value_or(""));
            static_cast<void>(parsed);
        } catch (const nlohmann::json::parse_error& e) {
            // The parser counts bytes from 1 and PositionOf is given an offset from 0, so byte 12
            // becomes 11; the test keeps 0 from wrapping round.
            TextPosition at = PositionOf(text.value_or(""), e.byte > 0 ? e.byte - 1 : 0);
            err_ << "  " << path << ":" << at.line << ":" << at.column << ": not JSON: " << e.what() << "\n";
        }
        return kExitFailed;
    }
    nlohmann::json config = nlohmann::json::parse(text.value_or(""), nullptr, false);
    // Also catches a file that could not be read this time, since the empty text is no JSON; past
    // this point text holds a value and may be dereferenced.
    if (config.is_discarded()) {
        err_ << path << ": the library accepts it, but it cannot be read again for the explanation\n";
        return kExitFailed;
    }
    std::vector<ConfigFinding> findings = LintConfig(config);
    JsonPositions positions(*text);
    bool fatal = false;
    for (const ConfigFinding& finding : findings) {
        TextPosition at = positions.Of(finding.pointer);
        (finding.error ? err_ : out_) << path << ":" << at.line << ":" << at.column << ": "
                                      << (finding.error ? "error" : "warning") << ": " << finding.pointer << ": "
                                      << finding.message << "\n";
        // Goes on after an error so that all findings are printed; a single error is enough to
        // fail the check.
        fatal = fatal || finding.error;
    }
    if (fatal) {
        err_ << path << ": the library accepts it, but no photo could ever be processed under it\n";
        return kExitFailed;
    }
    // Errors have returned above, so the findings counted here are warnings only.
    out_ << path << ": valid"
         << (findings.empty() ? std::string() : ", with " + std::to_string(findings.size()) + " warning(s) above")
         << "\n\n";
    ExplainConfig(config, out_);
    return kExitOk;
}

}  // namespace KelvoraSim
