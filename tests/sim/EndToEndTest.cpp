// kelvora-sim against the real library: each scenario of tests/sim/scenarios checks one behaviour a
// device maker relies on with its own expect lines, and the run only succeeds when they all held
// and every captured photo was published. Each run is its own process, as a user starts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "SimProcess.h"
#include "TempDir.h"

namespace KelvoraSim {
namespace {

using testing::Outcome;
using testing::Quoted;
using testing::RunSim;

struct Case {
    const char* scenario;  // a file of tests/sim/scenarios
    const char* args;      // --prelo and --vask, and whatever else the case needs
    const char* shows;     // a progress line the run must print, or empty
};

class ScenarioRun : public ::testing::TestWithParam<Case> {};

TEST_P(ScenarioRun, EveryExpectationHoldsAndEveryPhotoIsPublished)
{
    testing::TempDir dir;
    std::string scenario = std::string(KELVORA_SIM_TEST_SCENARIOS) + "/" + GetParam().scenario;
    Outcome outcome = RunSim("--root " + Quoted(dir.File("out")) + " --scenario " + Quoted(scenario) + " " +
                             GetParam().args + " --summary-json " + Quoted(dir.File("summary.json")));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find(GetParam().shows), std::string::npos) << GetParam().shows << "\n" << outcome.output;
    nlohmann::json summary = nlohmann::json::parse(testing::ReadText(dir.File("summary.json")), nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << outcome.output;
    EXPECT_TRUE(summary.value("succeeded", false)) << summary.dump(2);
    // Every second from capture to publication has one reason.
    for (const nlohmann::json& asset : summary["assets"]) {
        if (asset["capture_to_publication_s"].is_null()) {
            continue;
        }
        double waited = 0;
        for (const auto& [reason, seconds] : asset["waited_s"].items()) {
            waited += seconds.get<double>();
        }
        EXPECT_NEAR(waited, asset["capture_to_publication_s"].get<double>(), 1e-6) << asset.dump(2);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioRun, ::testing::Values(
    Case{"conditions_first.scenario", "", ""},
    Case{"opened_first.scenario", "", "IMG_1 opened (hq: to be processed first)"},
    Case{"abort_on_camera_open.scenario", "", "IMG_1 aborted and requeued"},
    Case{"escape_after_failure.scenario", "", "IMG_BAD escaping (its processing failed (ProcessResult::VASK_FAIL))"},
    Case{"vask_unreachable.scenario", "", "IMG_1 escaping (the post-processing service is unreachable)"},
    Case{"opened_without_hq.scenario", "", "IMG_1 escaping (opened without hq: its unprocessed picture is the result)"},
    Case{"restart_rebuilds.scenario", "", ""},
    Case{"restart_rebuilds.scenario", "--prelo hidl --vask hidl", ""},
    Case{"abort_on_camera_open.scenario", "--prelo hidl --vask aidl", ""},
    Case{"hq_open_while_capture_busy.scenario", "--time-limit 60", "'open IMG_1 hq' returned from the library after"},
    Case{"prelo_revived_late.scenario", "", ""},
    Case{"prelo_revived_late.scenario", "--prelo hidl", ""}));
// clang-format on

// Each photo has its own creation time, so the library processes them newest first.
TEST(Dump, ADumpLinePrintsTheLibrarysDumpIntoTheOutput)
{
    testing::TempDir dir;
    std::string scenario = std::string(KELVORA_SIM_TEST_SCENARIOS) + "/dump_while_hot.scenario";
    Outcome outcome = RunSim("--root " + Quoted(dir.File("out")) + " --scenario " + Quoted(scenario));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    for (const char* shown : {"  library dump (line 6)\n  | kelvora_native dump at ", "\n  | library: assembled\n",
                              "\n  |   thermal: level_3\n", "\n  | queued photos: 1\n",
                              "common Thermal not allow to process\"\n  | last events: "}) {
        EXPECT_NE(outcome.output.find(shown), std::string::npos) << shown << "\n" << outcome.output;
    }
    EXPECT_NE(outcome.output.find("\n  |   IMG_1: common, GENERATIVE, "), std::string::npos) << outcome.output;
}

TEST(CaptureTimes, PhotosArePublishedNewestFirst)
{
    testing::TempDir dir;
    std::string scenario = std::string(KELVORA_SIM_TEST_SCENARIOS) + "/newest_first.scenario";
    Outcome outcome = RunSim("--quiet --root " + Quoted(dir.File("out")) + " --scenario " + Quoted(scenario) +
                             " --summary-json " + Quoted(dir.File("summary.json")));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    nlohmann::json summary = nlohmann::json::parse(testing::ReadText(dir.File("summary.json")), nullptr, false);
    std::vector<std::string> order;
    for (const nlohmann::json& file : summary["published_files"]) {
        order.push_back(file["asset"].get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"IMG_3", "IMG_2", "IMG_1", "IMG_OLD"})) << summary.dump(2);
}

// A photo the library could not save is shown as it went: not saved, escape failed, lost; the run fails.
TEST(Failures, ALostPhotoIsReportedAsLostAndFailsTheRun)
{
    testing::TempDir dir;
    std::string scenario = std::string(KELVORA_SIM_TEST_SCENARIOS) + "/lost_photo.scenario";
    Outcome outcome = RunSim("--root " + Quoted(dir.File("out")) + " --scenario " + Quoted(scenario) +
                             " --summary-json " + Quoted(dir.File("summary.json")));
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    for (const char* line : {"IMG_BROKEN picture NOT saved", "IMG_BROKEN escape FAILED", "IMG_BROKEN LOST"}) {
        EXPECT_NE(outcome.output.find(line), std::string::npos) << line << "\n" << outcome.output;
    }
    EXPECT_EQ(outcome.output.find("IMG_BROKEN picture saved"), std::string::npos) << outcome.output;
    nlohmann::json summary = nlohmann::json::parse(testing::ReadText(dir.File("summary.json")), nullptr, false);
    EXPECT_EQ(summary["counts"]["lost"], 1) << summary.dump(2);
    EXPECT_EQ(summary["counts"]["processed"], 1) << summary.dump(2);
}

// A later run on the same root goes on from what the earlier one left: its database and photos.
TEST(Resume, ALaterRunProcessesWhatTheEarlierOneLeftWaiting)
{
    testing::TempDir dir;
    std::string root = " --root " + Quoted(dir.File("out"));
    std::string first = dir.Write("first.scenario", "0 camera open\n0.2 capture IMG_1\n0.5 expect waiting IMG_1\n");
    std::string later = dir.Write("later.scenario", "0 screen off\n0.2 wait idle 20\n0.2 expect published IMG_1\n");
    Outcome earlier = RunSim("--quiet" + root + " --scenario " + Quoted(first));
    EXPECT_EQ(earlier.exitCode, 1) << earlier.output;  // IMG_1 still waits
    Outcome fresh = RunSim("--quiet" + root + " --scenario " + Quoted(later));
    EXPECT_EQ(fresh.exitCode, 2) << fresh.output;
    EXPECT_NE(fresh.output.find("'IMG_1' is never captured in this scenario"), std::string::npos) << fresh.output;
    Outcome resumed = RunSim("--quiet --resume" + root + " --scenario " + Quoted(later));
    EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("IMG_1_ENHANCE001.jpg (IMG_1, processed)"), std::string::npos) << resumed.output;
    Outcome elsewhere =
        RunSim("--quiet --resume --root " + Quoted(dir.Path().string()) + " --scenario " + Quoted(later));
    EXPECT_EQ(elsewhere.exitCode, 2) << elsewhere.output;
    EXPECT_NE(elsewhere.output.find("--resume needs a root an earlier run made"), std::string::npos)
        << elsewhere.output;
}

// A call the library still holds when the scenario ends fails the run, and is let go at the end.
TEST(HeldCalls, ACallStillHeldWhenTheRunEndsFailsIt)
{
    testing::TempDir dir;
    std::string scenario = dir.Write(
        "held.scenario", "0 camera open\n0.2 capture IMG_1\n0.5 prelo busy\n0.7 open IMG_1 hq\n1.5 camera close\n");
    Outcome outcome =
        RunSim("--quiet --root " + Quoted(dir.File("out")) + " --scenario " + Quoted(scenario) + " --time-limit 60");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("FAILED: 'open IMG_1 hq' was still held in the library when the run ended"),
              std::string::npos)
        << outcome.output;
}

// A run that outlasts its wall-clock limit ends with one line and exit code 1, whatever it waits for.
TEST(RunLimit, EndsARunPastItsWallClockLimit)
{
    testing::TempDir dir;
    std::string scenario = dir.Write("long.scenario", "0 camera open\n0 capture IMG_1\n0 wait idle 600\n");
    Outcome outcome =
        RunSim("--quiet --root " + Quoted(dir.File("out")) + " --scenario " + Quoted(scenario) + " --time-limit 1");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("did not end within its wall-clock limit of 1 s"), std::string::npos)
        << outcome.output;
}

// The defaults a new user gets from `make demo`: progress, a summary, the timeline picture.
TEST(DefaultRun, PrintsProgressAndSummaryAndWritesTheTimeline)
{
    testing::TempDir dir;
    Outcome outcome = RunSim("--root " + Quoted(dir.File("out")) + " --timeline " + Quoted(dir.File("timeline.svg")));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("IMG_0001 published processed"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Result: every captured photo was published"), std::string::npos);
    EXPECT_NE(testing::ReadText(dir.File("timeline.svg")).find("<svg"), std::string::npos);
}

}  // namespace
}  // namespace KelvoraSim
