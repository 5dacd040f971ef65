/*
 * Turns the options into a list of child runs, has BatchRunner execute them in parallel, and
 * reports the outcome as text, exit code, JUnit file and, for a comparison, an HTML page. Scenario
 * files are collected and the output root replaced before the first run starts; if either fails,
 * the command ends with kExitBadInput. Runs and results share their index throughout, and a
 * comparison also relies on the A run of a scenario standing directly before its B run.
 */
#include "app/BatchCommands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "app/BatchRunner.h"
#include "app/ExitCodes.h"
#include "app/OutputRoot.h"
#include "app/SimDriver.h"
#include "check/ConfigExplainer.h"
#include "record/ReportHtml.h"
#include "record/RunComparison.h"
#include "scenario/ScenarioParser.h"

namespace KelvoraSim {

namespace {

namespace fs = std::filesystem;

// The stream is closed before it is tested, so an error that shows only when the buffer is
// flushed, such as a full disk, also gives false.
bool WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// This very program, which each run starts again.
std::string OwnProgram()
{
    std::error_code error;
    // The link names the running executable whatever the working directory or PATH. If it cannot
    // be read, the path is empty, execv fails in each child and those runs end as NOT_RUN.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

// The scenario files a batch or a comparison runs, in name order; empty with a line on `err` when
// there are none.
std::vector<fs::path> ScenarioFiles(const SimOptions& options, std::ostream& err)
{
    std::vector<fs::path> files;
    // --batch takes precedence: --scenario is looked at only when no directory is given.
    if (options.batch.empty()) {
        if (options.scenario.empty()) {
            err << "kelvora-sim: --compare needs --scenario FILE or --batch DIR\n";
        } else {
            files.emplace_back(options.scenario);
        }
        return files;
    }
    std::error_code error;
    // Subdirectories are not entered.
    for (const fs::directory_entry& entry : fs::directory_iterator(options.batch, error)) {
        if (entry.is_regular_file(error) && entry.path().extension() == ".scenario") {
            files.push_back(entry.path());
        }
    }
    // A directory is listed in no particular order; sorting makes the order of runs and reports
    // repeatable.
    std::sort(files.begin(), files.end());
    if (error) {
        err << "kelvora-sim: cannot read the directory " << options.batch << ": " << error.message() << "\n";
        files.clear();
    } else if (files.empty()) {
        err << "kelvora-sim: " << options.batch << " holds no *.scenario file\n";
    }
    return files;
}

// Each run's time-out: --time-limit, else what the run would give itself.
double TimeOut(const SimOptions& options, const fs::path& scenario)
{
    ScenarioParseResult parsed = ParseScenario(ReadAll(scenario));
    return TimeLimit(options, parsed.scenario);
}

// Replaces --root, under which every run gets its directory; false with a line on `err` when it
// cannot be used.
bool Prepare(const SimOptions& options, std::ostream& err)
{
    if (std::string error = ReplaceOutputRoot(options.root); !error.empty()) {
        err << "kelvora-sim: " << error << "\n";
        return false;
    }
    return true;
}

// runs[i] and results[i] belong together. The seconds are wall-clock time for the whole batch, not
// the sum of the runs: four runs of 3 s on four jobs count as about 3.
struct Batch {
    std::vector<ChildRun> runs;
    std::vector<ChildResult> results;
    double seconds = 0;
};

Batch RunAll(const SimOptions& options, std::vector<ChildRun> runs, std::ostream& out)
{
    Batch batch{std::move(runs), {}, 0};
    auto started = std::chrono::steady_clock::now();
    BatchRunner runner(OwnProgram(), options);
    // The lines appear in the order in which runs end, not in list order. Run makes these calls
    // one at a time, so `out` needs no lock here. batch.results is assigned only after Run
    // returns, which is why the result comes in as a parameter.
    batch.results = runner.Run(batch.runs, options.jobs, [&](size_t index, const ChildResult& result) {
        out << ResultLine(batch.runs[index], result) << "\n" << std::flush;
    });
    batch.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return batch;
}

// "3 scenario runs in 7.2 s: 1 passed, 1 failed, 1 timed out"; the exit code of a batch.
int Total(const Batch& batch, const char* what, std::ostream& out)
{
    // Indexed by the verdict's numeric value, so the verdicts must stay numbered 0 to 3; a fifth
    // one needs a larger array.
    int counts[4] = {0, 0, 0, 0};
    for (const ChildResult& result : batch.results) {
        counts[static_cast<int>(result.verdict)]++;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", batch.seconds);
    out << "Total: " << batch.runs.size() << " " << what << " in " << seconds
        << " s: " << counts[static_cast<int>(ChildVerdict::PASSED)] << " passed, "
        << counts[static_cast<int>(ChildVerdict::FAILED)] << " failed, "
        << counts[static_cast<int>(ChildVerdict::TIMED_OUT)] << " timed out, "
        << counts[static_cast<int>(ChildVerdict::NOT_RUN)] << " not run\n";
    // Of three runs, three not run give kExitBadInput, three passed give kExitOk, and any mixture,
    // such as two passed and one timed out, gives kExitFailed.
    if (counts[static_cast<int>(ChildVerdict::NOT_RUN)] == static_cast<int>(batch.runs.size())) {
        return kExitBadInput;
    }
    return counts[static_cast<int>(ChildVerdict::PASSED)] == static_cast<int>(batch.runs.size()) ? kExitOk
                                                                                                 : kExitFailed;
}

bool WriteJunit(const SimOptions& options, const std::string& suite, const Batch& batch, std::ostream& err)
{
    // Without --junit this is true at once and no XML is built.
    if (options.junit.empty() || WriteAll(options.junit, JunitXml(suite, batch.runs, batch.results, batch.seconds))) {
        return true;
    }
    err << "kelvora-sim: cannot write the JUnit file " << options.junit << "\n";
    return false;
}

std::string ExplainFile(const std::string& path)
{
    // Parsing with exceptions off gives a discarded value for a missing or malformed file, which
    // becomes an empty explanation instead of ending the command.
    nlohmann::json config = nlohmann::json::parse(ReadAll(path), nullptr, false);
    if (config.is_discarded()) {
        return {};
    }
    std::ostringstream out;
    ExplainConfig(config, out);
    return out.str();
}

// Works for a run that was killed or never started as well: ReadAll gives empty text for files the
// child did not write, and a summary that is not an object is replaced by an empty one.
RunPage PageOf(const ChildRun& run, const ChildResult& result, const std::string& configText)
{
    RunPage page;
    page.title = fs::path(run.scenario).filename().string() + " under " + run.config;
    page.summary = result.summary.is_object() ? result.summary : nlohmann::json::object();
    page.timelineSvg = ReadAll(TimelineFile(run));
    page.configText = configText;
    std::istringstream lines(ReadAll(LogFile(run)));
    for (std::string line; std::getline(lines, line);) {
        page.logLines.push_back(line);
    }
    return page;
}

}  // namespace

int RunBatch(const SimOptions& options, std::ostream& out, std::ostream& err)
{
    std::vector<fs::path> files = ScenarioFiles(options, err);
    // The order matters: Prepare replaces the root, so with no scenario to run the earlier output
    // stays untouched.
    if (files.empty() || !Prepare(options, err)) {
        return kExitBadInput;
    }
    std::vector<ChildRun> runs;
    for (const fs::path& file : files) {
        // The directory is the file name without its extension. The files of one directory all end
        // in ".scenario", so no two runs share a stem.
        runs.push_back({file.filename().string(), file.string(), options.config, fs::path(options.root) / file.stem(),
                        TimeOut(options, file)});
    }
    Batch batch = RunAll(options, std::move(runs), out);
    int code = Total(batch, "scenarios", out);
    // A JUnit file that cannot be written overrides the batch's own code, even when every scenario
    // passed.
    return WriteJunit(options, "kelvora-sim batch " + fs::path(options.batch).filename().string(), batch, err)
               ? code
               : kExitFailed;
}

int RunCompare(const SimOptions& options, std::ostream& out, std::ostream& err)
{
    std::vector<fs::path> files = ScenarioFiles(options, err);
    if (files.empty() || !Prepare(options, err)) {
        return kExitBadInput;
    }
    // Needs two configurations; at() throws when one is absent.
    const std::string& configA = options.compare.at(0);
    const std::string& configB = options.compare.at(1);
    std::vector<ChildRun> runs;
    for (const fs::path& file : files) {
        // Worked out once per scenario, so both configurations get the same limit.
        double timeOut = TimeOut(options, file);
        runs.push_back({"A: " + file.filename().string(), file.string(), configA,
                        fs::path(options.root) / "A" / file.stem(), timeOut});
        runs.push_back({"B: " + file.filename().string(), file.string(), configB,
                        fs::path(options.root) / "B" / file.stem(), timeOut});
    }
    out << "A: " << configA << "\nB: " << configB << "\n";
    Batch batch = RunAll(options, std::move(runs), out);
    std::vector<ScenarioComparison> compared;
    // Each step takes one A/B pair. With files x and y the runs are x under A, x under B, y under
    // A, y under B, so i = 2 belongs to files[1].
    for (size_t i = 0; i + 1 < batch.runs.size(); i += 2) {
        compared.push_back({files[i / 2].filename().string(), FiguresOf(batch.results[i].summary),
                            FiguresOf(batch.results[i + 1].summary)});
    }
    out << ComparisonText(compared);
    int code = Total(batch, "runs", out);
    // A run that failed is a finding of the comparison; one that did not end is not.
    bool allEnded = std::all_of(batch.results.begin(), batch.results.end(), [](const ChildResult& result) {
        return result.verdict == ChildVerdict::PASSED || result.verdict == ChildVerdict::FAILED;
    });
    // Of Total's code only kExitBadInput is kept. One passed and one failed run make Total answer
    // kExitFailed, yet both ended, so the comparison gives kExitOk.
    code = code == kExitBadInput ? code : allEnded ? kExitOk : kExitFailed;
    if (!WriteJunit(options, "kelvora-sim compare", batch, err)) {
        code = kExitFailed;
    }
    if (!options.report.empty()) {
        // Each configuration is explained once and the text shared by all pages of its side.
        std::string explainedA = ExplainFile(configA);
        std::string explainedB = ExplainFile(configB);
        std::vector<std::pair<RunPage, RunPage>> pages;
        for (size_t i = 0; i + 1 < batch.runs.size(); i += 2) {
            pages.emplace_back(PageOf(batch.runs[i], batch.results[i], explainedA),
                               PageOf(batch.runs[i + 1], batch.results[i + 1], explainedB));
        }
        if (WriteAll(options.report,
                     CompareReportHtml(configA + " against " + configB, ComparisonHtml(compared), pages))) {
            out << "Report: " << options.report << "\n";
        } else {
            err << "kelvora-sim: cannot write the report " << options.report << "\n";
            code = kExitFailed;
        }
    }
    return code;
}

}  // namespace KelvoraSim
