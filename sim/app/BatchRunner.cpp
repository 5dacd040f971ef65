/*
 * Runs scenarios as child processes, several at a time, and turns what each leaves behind into a
 * verdict and a reason. Worker threads draw indexes from a shared counter; for each one RunOne
 * forks, executes the program, waits up to the time-out and kills the child's process group if it
 * is late. The exit status decides the verdict, while the summary and output files in the run's
 * directory supply the details. ResultLine and JunitXml then format finished results for the
 * console and for a JUnit file.
 */
#include "app/BatchRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/SpeedUp.h"
#include "base/Mutex.h"
#include "record/NumberText.h"
#include "record/XmlText.h"

namespace KelvoraSim {

namespace {

// A child's own watchdog is set this much later than its time-out, so the batch's kill decides.
constexpr double kOwnLimitMargin = 5;

// The photos of a run's summary that ended lost or still waiting: "IMG_1 lost, IMG_2 waiting".
std::string Unpublished(const nlohmann::json& summary)
{
    std::string text;
    if (!summary.is_object()) {
        return text;
    }
    for (const nlohmann::json& asset : summary["assets"]) {
        std::string outcome = asset.value("outcome", "");
        if (outcome == "lost" || outcome == "waiting") {
            text += (text.empty() ? "" : ", ") + asset.value("name", "") + " " + outcome;
        }
    }
    return text;
}

// The line of a child's output that says why it did not pass; else the photos it left
// unpublished; else its last line.
std::string WhyFrom(const std::string& output, const nlohmann::json& summary)
{
    std::istringstream lines(output);
    std::string line;
    std::string failed;  // the first "FAILED: ..." of the summary
    std::string said;    // the last line of kelvora-sim's own, or a fault of the scenario
    std::string last;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        // rfind with position 0 is a starts-with test. The first such line is kept, whereas `said`
        // and `last` are overwritten as reading goes on; a FAILED line wins even if other messages
        // follow it.
        if (failed.empty() && line.rfind("FAILED", 0) == 0) {
            failed = line;
        }
        // The notes a run starts with (--speed, --prelo hidl) say nothing about its end.
        bool note = line.rfind("kelvora-sim: at --speed", 0) == 0 || line.rfind("kelvora-sim: with --prelo", 0) == 0;
        if (!note && (line.rfind("kelvora-sim: ", 0) == 0 || line.find(": line ") != std::string::npos)) {
            said = line;
        }
        last = line;
    }
    std::string unpublished = Unpublished(summary);
    return !failed.empty()        ? failed
           : !said.empty()        ? said
           : !unpublished.empty() ? "not published: " + unpublished
                                  : last;
}

// Waits for `pid` at most `seconds`; false when it is still running then.
bool WaitForExit(pid_t pid, double seconds, int* status)
{
    // A pidfd becomes readable when the process exits, so poll can wait with a time limit and no
    // signal handler. It does not reap the child; waitpid below does.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int ready = 0;
        do {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The time left is computed anew after each interruption: with a limit of 10 s and a
            // signal after 4 s, the next poll gets about 6000 ms. It is held at 0 or above because
            // a negative time-out makes poll wait without end.
            ready = poll(&fd, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        close(pidfd);
        if (ready == 0) {
            // The child is still running and not reaped here, so the caller has to kill it and
            // wait for it.
            return false;
        }
    }
    // Without pidfd the child's own watchdog ends it.
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {}
    return true;
}

}  // namespace

// A missing or unreadable file gives empty text, not an error; callers count on this for runs that
// ended before writing their files.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* ToText(ChildVerdict verdict)
{
    switch (verdict) {
        case ChildVerdict::PASSED: return "PASS";
        case ChildVerdict::FAILED: return "FAIL";
        case ChildVerdict::TIMED_OUT: return "TIME-OUT";
        case ChildVerdict::NOT_RUN: return "NOT RUN";
    }
    return "unknown";
}

// The paths are shared by both sides: RunOne passes the first three to the child as options, and
// the same functions locate the files for reading afterwards.
std::filesystem::path SummaryFile(const ChildRun& run) { return run.dir / "summary.json"; }
std::filesystem::path TimelineFile(const ChildRun& run) { return run.dir / "timeline.svg"; }
std::filesystem::path LogFile(const ChildRun& run) { return run.dir / "log.txt"; }
std::filesystem::path OutputFile(const ChildRun& run) { return run.dir / "output.txt"; }

BatchRunner::BatchRunner(std::string program, const SimOptions& options)
    : program_(std::move(program)), options_(options)
{
}

std::vector<ChildResult> BatchRunner::Run(const std::vector<ChildRun>& runs, int jobs,
                                          const std::function<void(size_t index, const ChildResult& result)>& ended)
{
    // Sized before the threads start, so each can write its own element without a lock and nothing
    // is reallocated under them.
    std::vector<ChildResult> results(runs.size());
    std::atomic<size_t> next{0};
    KelvoraNative::Mutex endedMutex;
    auto work = [&] {
        // next++ hands out each index once. With three runs and two jobs the threads take 0 and 1,
        // whichever ends first takes 2, and then they draw 3 and 4 and stop.
        for (size_t i = next++; i < runs.size(); i = next++) {
            results[i] = RunOne(runs[i]);
            // Taken after RunOne, so children still run in parallel while the callbacks come one
            // at a time.
            KelvoraNative::MutexLock lock(endedMutex);
            if (ended) {
                ended(i, results[i]);
            }
        }
    };
    std::vector<std::thread> threads;
    // Starts no more threads than there are runs. `jobs` must be at least 1: with 0 nothing runs
    // and the results stay as constructed.
    for (int i = 0; i < jobs && static_cast<size_t>(i) < runs.size(); i++) {
        threads.emplace_back(work);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return results;
}

ChildResult BatchRunner::RunOne(const ChildRun& run) const
{
    ChildResult result;
    std::error_code error;
    // Needed before the fork, because the child opens its output file in this directory.
    std::filesystem::create_directories(run.dir, error);
    std::vector<std::string> args = {program_,         "--quiet",
                                     "--scenario",     run.scenario,
                                     "--root",         (run.dir / "root").string(),
                                     "--summary-json", SummaryFile(run).string(),
                                     "--timeline",     TimelineFile(run).string(),
                                     "--log",          LogFile(run).string(),
                                     "--trace",        (run.dir / "trace.json").string(),
                                     "--report",       (run.dir / "report.html").string(),
                                     "--prelo",        ToText(options_.prelo),
                                     "--vask",         ToText(options_.vask),
                                     "--speed",        SpeedText(options_.speed),
                                     "--time-limit",   FixedText(run.timeLimit + kOwnLimitMargin, 3)};
    if (!run.config.empty()) {
        args.insert(args.end(), {"--config", run.config});
    }
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here on. Both are built
    // before the fork, as is the output path: allocating in the child could hang on a heap lock
    // that another thread held at that moment.
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string output = OutputFile(run).string();
    auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Only what is safe between fork and exec in a process with threads.
        setpgid(0, 0);
        // O_CLOEXEC drops this descriptor at exec, while the copies made by dup2 do not inherit
        // the flag and stay open. Both streams share one file offset, so their output does not
        // overwrite each other.
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and 127 is later read as NOT_RUN.
        _exit(127);
    }
    if (pid < 0) {
        result.why = std::string("cannot start a process: ") + std::strerror(errno);
        return result;
    }
    // Once the child has reached exec this call fails, which does no harm: the child has set its
    // group itself by then.
    setpgid(pid, pid);  // also here, so the kill below never misses the group
    int status = 0;
    if (!WaitForExit(pid, run.timeLimit, &status)) {
        // The negative number addresses the whole group, so processes the child started are killed
        // with it.
        kill(-pid, SIGKILL);
        // Reaps the killed child; otherwise it would stay a zombie for as long as the batch runs.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        result.verdict = ChildVerdict::TIMED_OUT;
        result.why = "no end after " + FixedText(run.timeLimit, 1) + " s; killed";
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (result.verdict != ChildVerdict::TIMED_OUT) {
        // Death by a signal is given as 128 plus its number, as shells do: SIGSEGV, 11 on Linux,
        // becomes 139. Only 0 and 1 count as a finished scenario; 2, 127 or 139 all mean NOT_RUN.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.verdict = result.exitCode == 0   ? ChildVerdict::PASSED
                         : result.exitCode == 1 ? ChildVerdict::FAILED
                                                : ChildVerdict::NOT_RUN;
    }
    // Tried for timed-out runs too. A missing or half-written file is discarded and the summary
    // stays as constructed.
    nlohmann::json summary = nlohmann::json::parse(ReadAll(SummaryFile(run)), nullptr, false);
    if (!summary.is_discarded()) {
        result.summary = std::move(summary);
    }
    if (result.verdict == ChildVerdict::FAILED || result.verdict == ChildVerdict::NOT_RUN) {
        result.why = "exit " + std::to_string(result.exitCode) + ": " + WhyFrom(ReadAll(output), result.summary);
    }
    return result;
}

std::string ResultLine(const ChildRun& run, const ChildResult& result)
{
    char verdict[16];
    // The longest verdict, "TIME-OUT", has eight characters; shorter ones are padded to that width
    // so the names line up.
    std::snprintf(verdict, sizeof(verdict), "%-8s", ToText(result.verdict));
    std::string line = std::string(verdict) + "  " + run.name + "  " + FixedText(result.seconds, 1) + " s";
    if (result.summary.is_object()) {
        const nlohmann::json& counts = result.summary["counts"];
        line += "  " + counts.value("captured", nlohmann::json(0)).dump() + " captured:";
        std::string parts;
        // Zero counts are left out, and the captured one has already been printed. Captured 3,
        // lost 1, published 2 and waiting 0 give "3 captured: 1 lost, 2 published", the names in
        // alphabetical order as the JSON object keeps them.
        for (const auto& [name, count] : counts.items()) {
            if (name != "captured" && count.is_number() && count.get<int>() > 0) {
                parts += (parts.empty() ? " " : ", ") + count.dump() + " " + name;
            }
        }
        line += parts.empty() ? " none" : parts;
    }
    if (result.verdict != ChildVerdict::PASSED) {
        line += "  " + result.why + " (see " + OutputFile(run).string() + ")";
    }
    return line;
}

std::string JunitXml(const std::string& suite, const std::vector<ChildRun>& runs,
                     const std::vector<ChildResult>& results, double seconds)
{
    int failures = 0;
    int errors = 0;
    // The cases are collected in a stream of their own because the opening tags carry the failure
    // and error totals, which are known only after the loop.
    std::ostringstream cases;
    for (size_t i = 0; i < runs.size() && i < results.size(); i++) {
        const ChildResult& result = results[i];
        cases << "    <testcase classname=\"" << XmlEscaped(suite) << "\" name=\"" << XmlEscaped(runs[i].name)
              << "\" time=\"" << FixedText(result.seconds, 3) << "\"";
        if (result.verdict == ChildVerdict::PASSED) {
            cases << "/>\n";
            continue;
        }
        // A scenario that ran and failed is a JUnit failure; one that timed out or did not run is
        // an error.
        const char* element = result.verdict == ChildVerdict::FAILED ? "failure" : "error";
        (result.verdict == ChildVerdict::FAILED ? failures : errors)++;
        // The child's whole output is embedded for runs that did not pass, escaped because it may
        // hold characters such as < and &.
        cases << ">\n      <" << element << " type=\"" << ToText(result.verdict) << "\" message=\""
              << XmlEscaped(result.why) << "\">" << XmlEscaped(ReadAll(OutputFile(runs[i]))) << "</" << element
              << ">\n    </testcase>\n";
    }
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kelvora-sim\" tests=\"" << runs.size()
        << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" time=\"" << FixedText(seconds, 3)
        << "\">\n  <testsuite name=\"" << XmlEscaped(suite) << "\" tests=\"" << runs.size() << "\" failures=\""
        << failures << "\" errors=\"" << errors << "\" time=\"" << FixedText(seconds, 3) << "\">\n"
        << cases.str() << "  </testsuite>\n</testsuites>\n";
    return xml.str();
}

}  // namespace KelvoraSim
