/*
 * Runs SimDriver with a fake runner and checks its exit code, its console text and the files it
 * writes. A test builds a Rig, sets options on it and passes a runner to Rig::Run, which makes a
 * SimDriver over the rig's two string streams. The runner receives the request, and what it plays
 * into the RunRecord decides whether the driver reports success, so a test sets the outcome
 * without playing a scenario. The log sink, unlike the rig, is shared by the whole process, so it
 * can hold lines from outside a run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "RecordFixture.h"
#include "TempDir.h"
#include "app/LogSink.h"
#include "app/OutputRoot.h"
#include "app/SimDriver.h"

namespace KelvoraSim {
namespace {

// Stands for the library run: keeps what it was asked and records a run given by the test.
class FakeRunner : public ScenarioRunner {
public:
    explicit FakeRunner(std::function<void(RunRecord&)> play) : play_(std::move(play)) {}

    // Counts the call and copies the request before play_ runs, so a play that throws still leaves
    // both to check. The result says that the run took place whatever was played; a failed run is
    // expressed through the record.
    RunResult Run(const RunRequest& request, RunRecord& record) override
    {
        calls++;
        last = request;
        // Looked up during the call: afterwards a test could not tell whether the driver marked
        // the root before or after the run.
        rootMarkedWhenRun = std::filesystem::exists(request.root / kOutputRootMark);
        play_(record);
        return {true, {}, testing::kRunEnd};
    }

    int calls = 0;
    RunRequest last;
    bool rootMarkedWhenRun = false;

private:
    std::function<void(RunRecord&)> play_;
};

// The smallest run that the driver counts as a success: one photo, registered at 1 s and published
// at 2 s.
void PublishOne(RunRecord& record)
{
    record.Asset(1, "A", AssetEventKind::REGISTERED);
    record.Asset(2, "A", AssetEventKind::PUBLISHED_PROCESSED, "A_ENHANCE.jpg");
}

// The root is a path inside the temporary directory that does not exist until the driver makes it.
// Run builds a new SimDriver each time, but the streams keep the text of earlier calls, so after a
// second Run they hold both outputs.
struct Rig {
    testing::TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
    SimOptions options;
    Rig() { options.root = dir.File("out"); }
    int Run(ScenarioRunner& runner) { return SimDriver(runner, out, err).Run(options); }
};

// The runner's reason must reach stderr, and no summary may be printed, since the record of a run
// that did not take place says nothing.
TEST(SimDriver, ARunThatDidNotTakePlaceSaysWhyAndFails)
{
    struct NotRun : ScenarioRunner {
        RunResult Run(const RunRequest&, RunRecord&) override { return {false, "the library did not assemble", 0}; }
    };
    Rig rig;
    NotRun runner;
    EXPECT_EQ(rig.Run(runner), kExitFailed);
    EXPECT_NE(rig.err.str().find("the library did not assemble"), std::string::npos) << rig.err.str();
    EXPECT_EQ(rig.out.str().find("Summary"), std::string::npos);
}

TEST(SimDriver, HandsTheDefaultsToTheRunnerAndWritesEveryOutput)
{
    Rig rig;
    rig.options.summaryJson = rig.dir.File("summary.json");
    rig.options.timeline = rig.dir.File("timeline.svg");
    FakeRunner runner(PublishOne);
    EXPECT_EQ(rig.Run(runner), kExitOk) << rig.err.str();

    ASSERT_EQ(runner.calls, 1);
    // The default configuration must arrive byte for byte as the example file has it, so a change
    // to one needs the same change to the other.
    EXPECT_EQ(runner.last.configText, testing::ReadText(KELVORA_TEST_DATA_DIR "/config/example.json"));
    // Only a lower bound on the events, so the default scenario can be edited without breaking
    // this test.
    EXPECT_GT(runner.last.scenario.events.size(), 10u);
    EXPECT_EQ(runner.last.root, rig.options.root);
    EXPECT_TRUE(runner.rootMarkedWhenRun);

    std::string out = rig.out.str();
    EXPECT_NE(out.find("    1.000 s  A registered\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Result: every captured photo was published"), std::string::npos) << out;
    EXPECT_NE(out.find("Timeline: " + rig.options.timeline), std::string::npos) << out;
    nlohmann::json summary = nlohmann::json::parse(testing::ReadText(rig.options.summaryJson));
    EXPECT_TRUE(summary["succeeded"].get<bool>());
    EXPECT_EQ(summary["assets"][0]["name"], "A");
    EXPECT_NE(testing::ReadText(rig.options.timeline).find("class=\"mark mark-published\""), std::string::npos);
}

// At --speed N the runner plays N times faster, and the delays it is given are N times shorter.
TEST(SimDriver, HandsTheSpeedAndTheShortenedDelaysToTheRunner)
{
    Rig rig;
    rig.options.speed = 10;
    FakeRunner runner(PublishOne);
    EXPECT_EQ(rig.Run(runner), kExitOk) << rig.err.str();
    EXPECT_EQ(runner.last.speed, 10);
    nlohmann::json config = nlohmann::json::parse(runner.last.configText);
    // 15 s at speed 10 is 1.5 s, rounded to 2 whole seconds; the spin of 0.5 s may be a fraction
    // and becomes exactly 0.05 s.
    EXPECT_EQ(config["delay"]["process"], 2);
    EXPECT_DOUBLE_EQ(config["delay"]["spin"].get<double>(), 0.05);
    EXPECT_NE(rig.out.str().find("kelvora-sim: at --speed 10, delay process: 15 s is played as 2 s"), std::string::npos)
        << rig.out.str();
}

// A line late by more than the drift threshold of wall time at the run's speed: the machine did not
// keep up, and the run says so; less than that is a late line, and no more.
TEST(SimDriver, WarnsWhenTheMachineCannotKeepUpWithTheSpeed)
{
    // The lateness is in scenario seconds: at speed 10, 2.0 s is 0.2 s of wall time and must warn,
    // while 0.5 s is 0.05 s and must not. The exit code is kExitOk in both cases.
    for (const auto& [late, warned] : {std::pair{2.0, true}, {0.5, false}}) {
        Rig rig;
        rig.options.speed = 10;
        // The init-capture copies the value because a structured binding cannot be captured by
        // name before C++20.
        FakeRunner runner([late = late](RunRecord& record) {
            record.LineLate(1, testing::Event("0.5 camera open"), late);
            PublishOne(record);
        });
        EXPECT_EQ(rig.Run(runner), kExitOk) << rig.err.str();
        EXPECT_EQ(rig.err.str().find("warning: the machine did not keep up with --speed 10: line 1 ran 2.000 s of "
                                     "scenario time late") != std::string::npos,
                  warned)
            << late << ": " << rig.err.str();
    }
}

// The report keeps the log lines of the run, not those from before it.
TEST(SimDriver, TheReportHoldsTheRunsOwnLogLines)
{
    Rig rig;
    rig.options.report = rig.dir.File("report.html");
    rig.options.trace = rig.dir.File("trace.json");
    // Written to the shared sink before the driver starts, so it is the line the report must leave
    // out.
    LogSink::Get().Write(4, "Before", "a line from before the run");
    FakeRunner runner([](RunRecord& record) {
        LogSink::Get().Write(4, "Kelvora_Creator", "Init[12]: assembled");
        PublishOne(record);
    });
    EXPECT_EQ(rig.Run(runner), kExitOk) << rig.err.str();
    std::string html = testing::ReadText(rig.options.report);
    EXPECT_NE(html.find("I Kelvora_Creator: Init[12]: assembled"), std::string::npos);
    EXPECT_EQ(html.find("a line from before the run"), std::string::npos);
    EXPECT_NE(html.find("<section class=\"config\">"), std::string::npos);
    EXPECT_NE(rig.out.str().find("Report: " + rig.options.report), std::string::npos);
    // With exceptions turned off, a malformed trace parses to a discarded value, and the
    // expectation fails instead of the test ending on a throw.
    EXPECT_FALSE(nlohmann::json::parse(testing::ReadText(rig.options.trace), nullptr, false).is_discarded());
}

TEST(SimDriver, QuietKeepsTheSummaryOnly)
{
    Rig rig;
    rig.options.quiet = true;
    FakeRunner runner(PublishOne);
    EXPECT_EQ(rig.Run(runner), kExitOk);
    EXPECT_EQ(rig.out.str().find("A registered"), std::string::npos) << rig.out.str();
    EXPECT_NE(rig.out.str().find("Summary after"), std::string::npos);
}

// The runner reports that the run took place, so the failing exit code comes from the contents of
// the record alone.
TEST(SimDriver, AnUnpublishedPhotoOrAFailedExpectationFailsTheRun)
{
    Rig rig;
    FakeRunner runner(testing::RecordSampleRun);
    EXPECT_EQ(rig.Run(runner), kExitFailed);
    EXPECT_NE(rig.out.str().find("Result: FAILED"), std::string::npos);
}

TEST(SimDriver, AFaultyScenarioRunsNothing)
{
    Rig rig;
    // Two faults on separate lines: reading must go on after the first one, so that both are
    // reported in a single attempt.
    rig.options.scenario = rig.dir.Write("bad.scenario", "0 camera open\n1 teleport\n2 thermal 7\n");
    FakeRunner runner(PublishOne);
    EXPECT_EQ(rig.Run(runner), kExitBadInput);
    EXPECT_EQ(runner.calls, 0);
    // The scenario is checked before the output root is touched, so bad input creates no
    // directory.
    EXPECT_FALSE(std::filesystem::exists(rig.options.root));
    std::string err = rig.err.str();
    EXPECT_NE(err.find("bad.scenario: line 2: unknown verb 'teleport'"), std::string::npos) << err;
    EXPECT_NE(err.find("bad.scenario: line 3: thermal takes a level from 0 to 4"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was run"), std::string::npos) << err;
}

// An endless or oversized input is refused after a bounded read, with nothing run.
TEST(SimDriver, InputsLargerThanTheirBoundAreRefused)
{
    // 5 MiB, above the 4 MiB bound, for the case of a regular file. /dev/zero covers the input
    // that never ends, where a read without a bound would not return.
    const std::string big(size_t{5} << 20, '#');
    struct Case {
        const char* what;
        std::string SimOptions::*option;
        const char* path;  // empty: a big file of the test's own
    };
    const Case cases[] = {
        {"scenario", &SimOptions::scenario, "/dev/zero"},
        {"configuration", &SimOptions::config, ""},
        {"configuration", &SimOptions::checkConfig, "/dev/zero"},
    };
    for (const Case& c : cases) {
        Rig rig;
        // The member pointer selects which option this case fills; the expression reads as
        // rig.options.*(c.option), since the plain dot binds tighter.
        rig.options.*c.option = *c.path != '\0' ? std::string(c.path) : rig.dir.Write("big", big);
        FakeRunner runner(PublishOne);
        EXPECT_EQ(rig.Run(runner), kExitBadInput) << c.path;
        EXPECT_EQ(runner.calls, 0);
        EXPECT_NE(rig.err.str().find(std::string("the ") + c.what), std::string::npos) << rig.err.str();
        EXPECT_NE(rig.err.str().find("is larger than 4 MiB"), std::string::npos) << rig.err.str();
    }
}

TEST(SimDriver, TheRootIsReplacedOnlyWhenTheSimulatorMadeIt)
{
    Rig rig;
    FakeRunner runner(PublishOne);
    ASSERT_EQ(rig.Run(runner), kExitOk);
    // Added to a root that the first run made and marked. Its absence after the second run shows
    // that the whole directory was replaced and not merely written over.
    std::string leftover = rig.dir.Write("out/old-photo.jpg", "old");
    ASSERT_EQ(rig.Run(runner), kExitOk);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(rig.options.root) / kOutputRootMark));

    // Someone's own directory is left alone and nothing runs.
    rig.options.root = rig.dir.File("mine");
    std::string precious = rig.dir.Write("mine/precious.txt", "keep");
    EXPECT_EQ(rig.Run(runner), kExitBadInput);
    EXPECT_EQ(testing::ReadText(precious), "keep");
    // Still the two earlier runs: the third is refused before the runner is called.
    EXPECT_EQ(runner.calls, 2);
    EXPECT_NE(rig.err.str().find("was not made by kelvora-sim"), std::string::npos) << rig.err.str();
}

// Both runs write the same line to a log that lies inside the directory being replaced. The log
// must hold the line of the second run only.
TEST(SimDriver, ALogFileInsideTheRootSurvivesItsReplacement)
{
    Rig rig;
    rig.options.log = rig.options.root + "/library.log";
    FakeRunner runner([](RunRecord& record) {
        PublishOne(record);
        LogSink::Get().Write(4, "Kelvora_Creator", "written during the run");
    });
    ASSERT_EQ(rig.Run(runner), kExitOk) << rig.err.str();
    ASSERT_EQ(rig.Run(runner), kExitOk) << rig.err.str();
    std::string log = testing::ReadText(rig.options.log);
    // The first and last positions are equal when the line occurs once, but also when it is
    // missing, so the next check is needed to prove that it is there.
    EXPECT_EQ(log.find("written during the run"), log.rfind("written during the run")) << log;
    EXPECT_NE(log.find(" I Kelvora_Creator: written during the run\n"), std::string::npos) << log;
}

// The exception must not leave SimDriver::Run: it becomes a failed exit code with its message on
// stderr.
TEST(SimDriver, ARunnerThatThrowsEndsTheRunAsFailed)
{
    Rig rig;
    FakeRunner runner([](RunRecord&) { throw std::runtime_error("simulated services did not start"); });
    EXPECT_EQ(rig.Run(runner), kExitFailed);
    EXPECT_NE(rig.err.str().find("the run stopped: simulated services did not start"), std::string::npos)
        << rig.err.str();
}

// The run itself succeeds here, so the failure comes only from the summary's parent directory,
// which does not exist and is not created.
TEST(SimDriver, UnwritableOutputsFailTheRun)
{
    Rig rig;
    rig.options.summaryJson = rig.dir.File("no/such/dir/summary.json");
    FakeRunner runner(PublishOne);
    EXPECT_EQ(rig.Run(runner), kExitFailed);
    EXPECT_NE(rig.err.str().find("cannot write the JSON summary"), std::string::npos) << rig.err.str();
}

}  // namespace
}  // namespace KelvoraSim
