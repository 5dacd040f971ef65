// kelvora-sim's commands over many runs, each run its own process: --batch, --compare and
// --speed, and the trace and the report of a real run.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "SimProcess.h"
#include "TempDir.h"

namespace KelvoraSim {
namespace {

using testing::Outcome;
using testing::Quoted;
using testing::RunSim;

// The macro names the folder with the test inputs; each use appends a path that starts with a
// slash, such as "/batch".
const std::string kSources = KELVORA_SIM_TEST_SOURCES;

// Passing, failing and hanging scenarios: a line each with its verdict, a total, and JUnit XML
// that says the same; the hanging one is killed at its time-out.
TEST(Batch, RunsEveryScenarioOfTheDirectoryAndGivesEachItsVerdict)
{
    testing::TempDir dir;
    // Three jobs for three scenarios, so the hanging one can hold a job until the 4 s limit
    // without keeping the others from a job of their own.
    Outcome outcome = RunSim("--batch " + Quoted(kSources + "/batch") + " -j 3 --time-limit 4 --speed 5 --root " +
                             Quoted(dir.File("out")) + " --junit " + Quoted(dir.File("junit.xml")));
    // One scenario that does not pass is enough to spoil the batch, even though another passed.
    // The code is 1, as 2 stands for bad input in the next test.
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    const std::string& out = outcome.output;
    // Each verdict is searched for on its own, so the lines may come in whatever order the jobs
    // finish. The (^|\n) lets a verdict be the very first line of the output or start a later one.
    EXPECT_TRUE(
        std::regex_search(out, std::regex("(^|\n)PASS +passes\\.scenario  [0-9.]+ s  1 captured: 1 processed\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)FAIL +fails\\.scenario .* exit 1: FAILED: expect published "
                                                  "IMG_1 \\(line 4\\) \\(see .*/fails/output.txt\\)\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)TIME-OUT +hangs\\.scenario .* no end after 4.0 s; killed")))
        << out;
    // The total is matched in two pieces, around the elapsed seconds, which differ from run to
    // run.
    EXPECT_NE(out.find("Total: 3 scenarios in "), std::string::npos) << out;
    EXPECT_NE(out.find(" s: 1 passed, 1 failed, 1 timed out, 0 not run\n"), std::string::npos) << out;
    // Each under its own root, with its outputs beside it.
    for (const char* name : {"passes", "fails", "hangs"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.Path() / "out" / name / "root" / ".kelvora-sim-root")) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "out" / "passes" / "report.html"));

    std::string junit = testing::ReadText(dir.File("junit.xml"));
    // A time-out counts as an error and not as a failure here, so the three tests split into one
    // failure, one error and one pass.
    EXPECT_NE(junit.find("<testsuites name=\"kelvora-sim\" tests=\"3\" failures=\"1\" errors=\"1\""), std::string::npos)
        << junit;
    // The pass is an element that closes itself, with no child to tell of a problem. [^>]* keeps
    // the match inside one tag, so the name and the "/>" must belong to the same testcase.
    EXPECT_TRUE(std::regex_search(junit, std::regex("<testcase [^>]*name=\"passes.scenario\"[^>]*/>"))) << junit;
    EXPECT_TRUE(std::regex_search(
        junit, std::regex("name=\"fails.scenario\"[^>]*>\\s*<failure type=\"FAIL\" message=\"exit 1: FAILED")))
        << junit;
    EXPECT_TRUE(std::regex_search(junit, std::regex("name=\"hangs.scenario\"[^>]*>\\s*<error type=\"TIME-OUT\"")))
        << junit;
}

TEST(Batch, ADirectoryWithoutScenariosIsBadInput)
{
    testing::TempDir dir;
    // The directory exists and is not empty, so the refusal is about the missing scenarios and not
    // about the path.
    dir.Write("empty/notes.txt", "no scenario here\n");
    Outcome outcome = RunSim("--batch " + Quoted(dir.File("empty")) + " --root " + Quoted(dir.File("out")));
    EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
    EXPECT_NE(outcome.output.find("holds no *.scenario file"), std::string::npos) << outcome.output;
}

// Reads one cell of the comparison's table of seconds: column 1 is configuration A, 2 is B and 3
// the signed change from A to B. `row` goes into the pattern as it is, so a caller must escape its
// parentheses. Rows of plain counts have no " s" after the numbers and cannot be read with it.
double Seconds(const std::string& text, const std::string& row, int column)
{
    std::smatch match;
    std::regex pattern("\n  " + row + " +([-+0-9.]+) s +([-+0-9.]+) s +([-+0-9.]+) s\n");
    if (!std::regex_search(text, match, pattern)) {
        // A missing row marks the test as failed but does not end it; the 0 only lets the caller
        // go on.
        ADD_FAILURE() << "no row '" << row << "' in\n" << text;
        return 0;
    }
    return std::stod(match[column].str());
}

// Two configurations that differ only in whether thermal level_3 allows processing: under A the
// photos wait until the device cools down at 4 s, under B they are processed at once, while hot.
TEST(Compare, OneThermalLevelMakesTheExpectedDifference)
{
    testing::TempDir dir;
    Outcome outcome = RunSim("--compare " + Quoted(kSources + "/compare/cool_only.json") + " " +
                             Quoted(kSources + "/compare/hot_allowed.json") + " --scenario " +
                             Quoted(kSources + "/compare/hot_then_cool.scenario") + " -j 2 --speed 2 --root " +
                             Quoted(dir.File("out")) + " --report " + Quoted(dir.File("compare.html")));
    // The checks below need the table and the page, so a failed run ends the test here.
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string& out = outcome.output;
    double p50A = Seconds(out, "capture to publication p50", 1);
    double p50B = Seconds(out, "capture to publication p50", 2);
    // The waits are 4 - 0.5 = 3.5 s and 4 - 0.7 = 3.3 s before any processing, so the median is
    // above 3.0 whichever of the two it leans to.
    EXPECT_GT(p50A, 3.0) << out;  // captured at 0.5 s and 0.7 s, cool at 4 s
    EXPECT_LT(p50B, 1.5) << out;
    // Negative means that B is faster: 3.5 s under A and 0.5 s under B, say, would be shown as
    // -3.0 s.
    EXPECT_LT(Seconds(out, "capture to publication max", 3), -2.0) << out;
    // An exact comparison works because the number is read back from printed text, where zero is
    // exactly 0. The 0 of a missing row cannot pass for it, as that has already been counted as a
    // failure.
    EXPECT_EQ(Seconds(out, "processed while hot \\(thermal 3 or more\\)", 1), 0.0) << out;
    EXPECT_GT(Seconds(out, "processed while hot \\(thermal 3 or more\\)", 2), 0.0) << out;
    // Both configurations process both photos: the thermal level changes when they are published
    // and not whether they are.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n  processed +2 +2 +\\+0\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\n  escaped +0 +0 +\\+0\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("hot_then_cool.scenario IMG_1 +processed [0-9.]+ s +processed "
                                                  "[0-9.]+ s +-[0-9.]+ s\n")))
        << out;

    std::string html = testing::ReadText(dir.File("compare.html"));
    EXPECT_NE(html.find("<table class=\"totals\">"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"side-by-side\"><div class=\"run run-a\"><h2>A: hot_then_cool.scenario under"),
              std::string::npos);
    EXPECT_NE(html.find("<div class=\"run run-b\"><h2>B: hot_then_cool.scenario under"), std::string::npos);
    // A std::string can hold NUL characters and the searches above would not notice them, so they
    // are counted over the whole page.
    EXPECT_EQ(std::count(html.begin(), html.end(), '\0'), 0);
}

// Each photo's outcome in a run's JSON summary.
std::map<std::string, std::string> Outcomes(const std::string& summaryFile)
{
    // With exceptions turned off, a missing or broken summary gives a discarded value, which is
    // reported below with the file's name.
    nlohmann::json summary = nlohmann::json::parse(testing::ReadText(summaryFile), nullptr, false);
    std::map<std::string, std::string> outcomes;
    if (summary.is_discarded()) {
        ADD_FAILURE() << "no summary in " << summaryFile;
        return outcomes;
    }
    for (const nlohmann::json& asset : summary["assets"]) {
        // The map sorts by name, so two runs compare equal even if their summaries list the photos
        // in a different order. Of two entries with one name the later would win.
        outcomes[asset["name"].get<std::string>()] = asset["outcome"].get<std::string>();
    }
    return outcomes;
}

TEST(Speed, TenTimesFasterEndsTheSameWay)
{
    testing::TempDir dir;
    std::string scenario = kSources + "/scenarios/processed_escaped_cancelled.scenario";
    // at[0] gets the outcomes at normal speed and at[1] those at ten times the speed, in the order
    // of the loop.
    std::map<std::string, std::string> at[2];
    int i = 0;
    for (const char* speed : {"1", "10"}) {
        // The speed is part of the summary's and the root's names, so the second run cannot be
        // judged by files of the first.
        std::string summary = dir.File(std::string("summary-") + speed + ".json");
        Outcome outcome =
            RunSim("--quiet --speed " + std::string(speed) + " --scenario " + Quoted(scenario) + " --root " +
                   Quoted(dir.File(std::string("out-") + speed)) + " --summary-json " + Quoted(summary));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        if (std::string(speed) == "10") {
            // A tenth of 3 s would be 0.3 s, but the delay is played as 1 s, and the run has to
            // tell the user about the difference.
            EXPECT_NE(outcome.output.find("at --speed 10, delay dispatch: 3 s is played as 1 s"), std::string::npos)
                << outcome.output;
            EXPECT_NE(outcome.output.find("at --speed 10, not scaled: "), std::string::npos) << outcome.output;
        }
        at[i++] = Outcomes(summary);
    }
    // The first run is held against fixed outcomes, so two empty maps, as two unreadable summaries
    // would give, cannot pass as the same ending.
    EXPECT_EQ(at[0], (std::map<std::string, std::string>{
                         {"IMG_1", "processed"}, {"IMG_BAD", "escaped"}, {"IMG_DEL", "cancelled"}}));
    EXPECT_EQ(at[1], at[0]);
}

// A real run's trace and report: the photos' tracks and the library's own log lines.
TEST(Outputs, ARealRunWritesItsTraceAndItsReport)
{
    testing::TempDir dir;
    Outcome outcome =
        RunSim("--quiet --speed 5 --scenario " + Quoted(kSources + "/scenarios/processed_escaped_cancelled.scenario") +
               " --root " + Quoted(dir.File("out")) + " --trace " + Quoted(dir.File("trace.json")) + " --report " +
               Quoted(dir.File("report.html")));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Trace: " + dir.File("trace.json") + " (open it in Perfetto's UI)"),
              std::string::npos);
    nlohmann::json trace = nlohmann::json::parse(testing::ReadText(dir.File("trace.json")), nullptr, false);
    ASSERT_FALSE(trace.is_discarded());
    // A set, as neither the order of the tracks nor a repeated name matters. The comparison below
    // is exact, though, so an additional track fails the test as much as a missing one.
    std::set<std::string> tracks;
    for (const nlohmann::json& event : trace["traceEvents"]) {
        // In the trace event format a track gets its name from a metadata event called
        // thread_name, which carries the name to show in args.name.
        if (event["name"] == "thread_name") {
            tracks.insert(event["args"]["name"].get<std::string>());
        }
    }
    EXPECT_EQ(tracks, (std::set<std::string>{"session", "session waits", "scenario", "IMG_1", "IMG_BAD", "IMG_DEL"}));
    std::string html = testing::ReadText(dir.File("report.html"));
    EXPECT_NE(html.find("Kelvora_Creator: "), std::string::npos) << "the library's log lines are on the page";
    EXPECT_NE(html.find("<section class=\"config\">"), std::string::npos);
}

}  // namespace
}  // namespace KelvoraSim
