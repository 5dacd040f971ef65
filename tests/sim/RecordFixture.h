// A small hand-made run: five assets that show every outcome, an abort, waits for two reasons, a
// diagnostic record and a failed expectation. Times are chosen so that every derived figure is
// easy to check by hand.
#pragma once

#include "record/RunRecord.h"
#include "scenario/ScenarioParser.h"

namespace KelvoraSim::testing {

// Turns one scenario line into its event. A line that refers to an asset, such as "16 expect
// published D", does not parse by itself because D is never captured, so it is parsed a second
// time behind captures of A to E.
inline ScenarioEvent Event(const std::string& line)
{
    // The line has to be tried alone first: "1 capture A" parses here, but behind the five
    // captures it would be a second capture of A and fail.
    ScenarioParseResult alone = ParseScenario(line);
    if (alone.Ok()) {
        return alone.scenario.events.back();
    }
    ScenarioParseResult parsed =
        ParseScenario("0 capture A\n0 capture B\n0 capture C\n0 capture D\n0 capture E\n" + line);
    EXPECT_TRUE(parsed.Ok()) << line;
    return parsed.Ok() ? parsed.scenario.events.back() : ScenarioEvent{};
}

constexpr Seconds kRunEnd = 20;

// The tests count and index the progress lines of these 31 calls, so adding, dropping or moving
// one changes their expected figures too.
inline void RecordSampleRun(RunRecord& record)
{
    using KelvoraNative::KelvoraState;
    record.StateChanged(0, KelvoraState::IDLE);
    record.ScenarioPlayed(0.5, Event("0.5 camera open"));
    record.ScenarioPlayed(1, Event("1 capture A"));
    record.Asset(1, "A", AssetEventKind::REGISTERED);
    record.Asset(1.1, "A", AssetEventKind::PICTURE_SAVED);
    record.Asset(1.2, "B", AssetEventKind::REGISTERED, "double");
    record.Asset(1.3, "B", AssetEventKind::PUBLISHED_ORIGINAL, "DCIM/Camera/B_ORIGIN.jpg");
    record.WaitBegan(2, WaitReason::USER_BEHAVIOR, "camera open");
    record.Asset(3, "C", AssetEventKind::REGISTERED);
    record.Asset(4, "C", AssetEventKind::CANCELLED);
    record.ScenarioPlayed(4.5, Event("4.5 thermal 3"));
    // No WaitEnded comes before this: beginning a wait closes the open one, here at 5.
    record.WaitBegan(5, WaitReason::TEMPERATURE, "thermal level_3");
    record.WaitEnded(7);
    record.StateChanged(7, KelvoraState::BUSY);
    record.Asset(7, "A", AssetEventKind::DISPATCHED);
    record.Asset(7.1, "A", AssetEventKind::PROCESSING);
    record.Asset(8, "A", AssetEventKind::ABORTED_REQUEUED, "camera open <abort>");
    record.WaitBegan(8, WaitReason::USER_BEHAVIOR, "camera open");
    record.DiagnosticPosted(8, "abort common camera_open");
    record.Asset(9, "D", AssetEventKind::REGISTERED);
    record.Asset(9.5, "E", AssetEventKind::REGISTERED);
    record.WaitEnded(10);
    record.Asset(10, "A", AssetEventKind::DISPATCHED);
    record.Asset(10.1, "A", AssetEventKind::PROCESSING);
    record.Asset(12, "A", AssetEventKind::PUBLISHED_PROCESSED, "DCIM/Camera/A_ENHANCE.jpg");
    record.Asset(12.5, "B", AssetEventKind::PROCESSING);
    record.Asset(13, "E", AssetEventKind::ESCAPED);
    record.Asset(13.1, "E", AssetEventKind::PUBLISHED_ORIGINAL, "DCIM/Camera/E.jpg");
    record.Asset(14, "B", AssetEventKind::PUBLISHED_PROCESSED, "DCIM/Camera/B_ENHANCE.jpg");
    record.StateChanged(15, KelvoraState::IDLE);
    record.ExpectationChecked(16, Event("16 expect published D"), false);
}

}  // namespace KelvoraSim::testing
