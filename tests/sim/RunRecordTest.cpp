/*
 * Checks how a RunRecord turns a stream of timed facts into a RunReport. Facts go in through calls
 * such as Asset, WaitBegan and ScenarioPlayed, each with its time, and Report(end) derives
 * outcomes, stages, waits and reasons as they stand at that end. Several tests replay the same
 * sample run of photos A to E, so a change to that fixture shifts expected values in many places
 * here. The others record a few facts of their own to isolate one rule, and the last one records
 * from several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "RecordFixture.h"

namespace KelvoraSim {
namespace {

// The reference points into the report, so the report must outlive it. An unknown name fails the
// test but does not stop it.
const AssetReport& Find(const RunReport& report, const std::string& name)
{
    for (const AssetReport& asset : report.assets) {
        if (asset.name == name) {
            return asset;
        }
    }
    // Static, so that the reference returned for a missing asset stays valid after the function
    // ends.
    static const AssetReport kNone;
    ADD_FAILURE() << "no asset " << name;
    return kNone;
}

TEST(RunRecord, OutcomesTimesAndRollbacksPerAsset)
{
    RunRecord record;
    testing::RecordSampleRun(record);
    RunReport report = record.Report(testing::kRunEnd);

    struct Expected {
        const char* name;
        AssetOutcome outcome;
        std::optional<Seconds> publishedAt;
        int rollbacks;
        size_t files;
    };
    const Expected cases[] = {
        {"A", AssetOutcome::PROCESSED, 12.0, 1, 1},
        {"B", AssetOutcome::PROCESSED, 14.0, 0, 2},  // the original at once, the processed one later
        {"C", AssetOutcome::CANCELLED, std::nullopt, 0, 0},
        {"D", AssetOutcome::WAITING, std::nullopt, 0, 0},
        {"E", AssetOutcome::ESCAPED, 13.1, 0, 1},
    };
    // The lookups by name below would not notice an extra or a repeated asset, so the number is
    // fixed first.
    ASSERT_EQ(report.assets.size(), 5u);
    for (const Expected& c : cases) {
        const AssetReport& asset = Find(report, c.name);
        EXPECT_EQ(asset.outcome, c.outcome) << c.name;
        // Compared as optionals: an asset without a publication matches nullopt alone, not a time
        // of 0. For B the time is that of the processed file, 14, and not that of the original,
        // 1.3.
        EXPECT_EQ(asset.publishedAt, c.publishedAt) << c.name;
        EXPECT_EQ(asset.rollbacks, c.rollbacks) << c.name;
        EXPECT_EQ(asset.files.size(), c.files) << c.name;
    }
    // Kept in a non-const map because operator[] inserts a 0 for an outcome that is absent, which
    // lets the ORIGINAL check pass whether the report lists a zero or omits it.
    std::map<AssetOutcome, int> counts = report.Counts();
    EXPECT_EQ(counts[AssetOutcome::PROCESSED], 2);
    EXPECT_EQ(counts[AssetOutcome::ORIGINAL], 0);
    EXPECT_EQ(counts[AssetOutcome::ESCAPED], 1);
    EXPECT_EQ(counts[AssetOutcome::CANCELLED], 1);
    EXPECT_EQ(counts[AssetOutcome::WAITING], 1);
    // The sample run contains an expectation that fails, published D, since D is still waiting at
    // the end.
    EXPECT_FALSE(report.Succeeded());
}

TEST(RunRecord, ExpectationsAgainstTheOutcomes)
{
    RunRecord record;
    testing::RecordSampleRun(record);
    RunReport report = record.Report(testing::kRunEnd);
    struct Case {
        Expectation expectation;
        const char* name;
        bool holds;
    };
    // PUBLISHED asks for the processed photo, ORIGINAL for an original that got out. B therefore
    // meets both, A only the first and E, which escaped, only the second of the two. WAITING needs
    // a photo that was captured and is still pending, which rules out both the deleted C and the
    // unknown Z.
    const Case cases[] = {
        {Expectation::PUBLISHED, "A", true},  {Expectation::ORIGINAL, "A", false},
        {Expectation::PUBLISHED, "B", true},  {Expectation::ORIGINAL, "B", true},
        {Expectation::WAITING, "B", false},   {Expectation::WAITING, "C", false},  // deleted
        {Expectation::PUBLISHED, "C", false}, {Expectation::WAITING, "D", true},
        {Expectation::ESCAPED, "E", true},    {Expectation::PUBLISHED, "E", false},
        {Expectation::ORIGINAL, "E", true},   {Expectation::WAITING, "E", false},
        {Expectation::PUBLISHED, "Z", false}, {Expectation::WAITING, "Z", false},  // never captured
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report.Holds(c.expectation, c.name), c.holds) << ToText(c.expectation) << " " << c.name;
    }
    // A double-publish asset whose original alone is out still waits for its processing.
    RunRecord early;
    early.Asset(0, "B", AssetEventKind::REGISTERED);
    early.Asset(1, "B", AssetEventKind::PUBLISHED_ORIGINAL, "B_ORIGIN.jpg");
    RunReport now = early.Report(2);
    EXPECT_TRUE(now.Holds(Expectation::WAITING, "B"));
    EXPECT_TRUE(now.Holds(Expectation::ORIGINAL, "B"));
    EXPECT_FALSE(now.Holds(Expectation::PUBLISHED, "B"));
}

TEST(RunRecord, StagesRunFromCaptureToPublication)
{
    RunRecord record;
    testing::RecordSampleRun(record);
    RunReport report = record.Report(testing::kRunEnd);

    // Flattens the spans into tuples so that a whole bar is compared at once, including its order
    // and length.
    auto spans = [](const AssetReport& asset) {
        std::vector<std::tuple<Stage, Seconds, Seconds>> out;
        for (const StageSpan& s : asset.stages) {
            out.emplace_back(s.stage, s.from, s.to);
        }
        return out;
    };
    using T = std::tuple<Stage, Seconds, Seconds>;
    // An abort lasts until the next dispatch, here 8 to 10, and is a stage of its own instead of
    // going back to WAITING. PUBLISHED is a moment, so it begins and ends at the same time.
    EXPECT_EQ(spans(Find(report, "A")), (std::vector<T>{{Stage::WAITING, 1, 7},
                                                        {Stage::PROCESSING, 7, 8},
                                                        {Stage::ABORTED, 8, 10},
                                                        {Stage::PROCESSING, 10, 12},
                                                        {Stage::PUBLISHED, 12, 12}}));
    // B's original is published at once and marked on its way to processing.
    EXPECT_EQ(spans(Find(report, "B")), (std::vector<T>{{Stage::WAITING, 1.2, 1.3},
                                                        {Stage::PUBLISHED, 1.3, 1.3},
                                                        {Stage::WAITING, 1.3, 12.5},
                                                        {Stage::PROCESSING, 12.5, 14},
                                                        {Stage::PUBLISHED, 14, 14}}));
    // A deletion ends the bar at 4 without a closing stage, while D, still pending, is drawn up to
    // the end of the report.
    EXPECT_EQ(spans(Find(report, "C")), (std::vector<T>{{Stage::WAITING, 3, 4}}));
    EXPECT_EQ(spans(Find(report, "D")), (std::vector<T>{{Stage::WAITING, 9, testing::kRunEnd}}));
    EXPECT_EQ(spans(Find(report, "E")),
              (std::vector<T>{{Stage::WAITING, 9.5, 13}, {Stage::ESCAPED, 13, 13.1}, {Stage::PUBLISHED, 13.1, 13.1}}));
}

TEST(RunRecord, APhotoPublishedTheMomentItIsCapturedStillHasABar)
{
    RunRecord record;
    record.Asset(2, "A", AssetEventKind::REGISTERED);
    record.Asset(2, "A", AssetEventKind::ESCAPED);
    record.Asset(2, "A", AssetEventKind::PUBLISHED_ORIGINAL, "A.jpg");
    RunReport report = record.Report(5);
    // The three facts share the time 2. The empty WAITING stage is kept so that the bar has a
    // beginning, the empty ESCAPED stage is dropped, and the outcome below is still ESCAPED, so it
    // cannot be read off the stages.
    ASSERT_EQ(report.assets[0].stages.size(), 2u);
    EXPECT_EQ(report.assets[0].stages[0].stage, Stage::WAITING);
    EXPECT_EQ(report.assets[0].stages[1].stage, Stage::PUBLISHED);
    EXPECT_EQ(report.assets[0].outcome, AssetOutcome::ESCAPED);
    EXPECT_EQ(report.assets[0].publishedAt, 2.0);
}

TEST(RunRecord, WaitsAreChargedToTheAssetsThatWaitedThrough)
{
    RunRecord record;
    testing::RecordSampleRun(record);
    RunReport report = record.Report(testing::kRunEnd);

    // A waited 2..5 and 8..10 for the user, 5..7 for the temperature; never while it was processed.
    const AssetReport& a = Find(report, "A");
    // Separate waits for the same reason add up: 3 s from the first and 2 s from the second. Using
    // at() makes a missing reason fail by exception instead of reading as 0.
    EXPECT_DOUBLE_EQ(a.waited.at(WaitReason::USER_BEHAVIOR), 5.0);
    EXPECT_DOUBLE_EQ(a.waited.at(WaitReason::TEMPERATURE), 2.0);
    EXPECT_EQ(a.waited.count(WaitReason::BATTERY), 0u);
    // D came at 9, during the second wait for the user.
    EXPECT_DOUBLE_EQ(Find(report, "D").waited.at(WaitReason::USER_BEHAVIOR), 1.0);
    ASSERT_EQ(report.waits.size(), 3u);
    EXPECT_EQ(report.waits[0].to, 5.0);  // the temperature wait closed the first one
}

// Every second of a photo's bar belongs to exactly one reason: its own processing, the photo it
// was queued behind, the library's refusal, or nothing the library said.
TEST(RunRecord, EverySecondOfAPhotoHasExactlyOneReason)
{
    RunRecord record;
    testing::RecordSampleRun(record);
    RunReport report = record.Report(testing::kRunEnd);
    for (const AssetReport& asset : report.assets) {
        Seconds sum = 0;
        Seconds at = asset.capturedAt;
        // Walks the spans with `at` as the end of the previous one, starting from the capture, so
        // each span must begin exactly where the last one stopped.
        for (const ReasonSpan& span : asset.reasons) {
            EXPECT_DOUBLE_EQ(span.from, at) << asset.name;  // no gap, no overlap
            at = span.to;
            sum += span.to - span.from;
        }
        // The reasons must end where the stages end, because both describe the same bar.
        EXPECT_DOUBLE_EQ(at, asset.stages.back().to) << asset.name;
        Seconds waited = 0;
        // The totals per reason are a second view of the same spans and must add up to the same
        // length.
        for (const auto& [reason, seconds] : asset.waited) {
            waited += seconds;
        }
        EXPECT_DOUBLE_EQ(waited, sum) << asset.name;
    }
    // A: nothing said until the first refusal, then the user, the temperature, its processing,
    // the user again after the abort, its processing.
    std::vector<std::pair<WaitReason, Seconds>> a;
    // Only the end of each span is kept: the loop above has shown that it starts where the one
    // before it ended.
    for (const ReasonSpan& span : Find(report, "A").reasons) {
        a.emplace_back(span.reason, span.to);
    }
    EXPECT_EQ(a, (std::vector<std::pair<WaitReason, Seconds>>{{WaitReason::UNEXPLAINED, 2},
                                                              {WaitReason::USER_BEHAVIOR, 5},
                                                              {WaitReason::TEMPERATURE, 7},
                                                              {WaitReason::PROCESSING, 8},
                                                              {WaitReason::USER_BEHAVIOR, 10},
                                                              {WaitReason::PROCESSING, 12}}));
    // D, captured at 9, waited for the user, then behind A while A was processed, then for the
    // rest of the busy round (to 15).
    const AssetReport& d = Find(report, "D");
    // From 10 to 12 it is queued behind A and from 12 to 15 behind the rest of the round, 2 + 3 =
    // 5. Its first reason, at index 0, is the user from 9 to 10.
    EXPECT_DOUBLE_EQ(d.waited.at(WaitReason::QUEUED), 5.0);
    EXPECT_EQ(d.reasons[1].detail, "behind A");
}

// A restart ends the processing of the process that died; until the new one decides, the time is
// the restart's.
TEST(RunRecord, ARestartEndsTheProcessingUntilTheNewLibraryDecides)
{
    RunRecord record;
    record.Asset(1, "A", AssetEventKind::REGISTERED);
    record.Asset(2, "A", AssetEventKind::DISPATCHED);
    // No abort is recorded for A: the restart line alone has to close the processing begun at 2.
    record.ScenarioPlayed(3, testing::Event("3 restart"));
    record.Asset(5, "A", AssetEventKind::DISPATCHED);
    record.Asset(6, "A", AssetEventKind::PUBLISHED_PROCESSED, "A.jpg");
    RunReport report = record.Report(8);
    const AssetReport& a = report.assets.at(0);
    // The three figures add up to 5 s, the whole bar from the capture at 1 to the publication at
    // 6.
    EXPECT_DOUBLE_EQ(a.waited.at(WaitReason::PROCESSING), 2.0);   // 2..3 and 5..6
    EXPECT_DOUBLE_EQ(a.waited.at(WaitReason::RESTART), 2.0);      // 3..5
    EXPECT_DOUBLE_EQ(a.waited.at(WaitReason::UNEXPLAINED), 1.0);  // 1..2
}

TEST(RunRecord, AWaitStillOpenEndsWithTheReport)
{
    RunRecord record;
    record.Asset(1, "A", AssetEventKind::REGISTERED);
    record.WaitBegan(2, WaitReason::BATTERY, "battery level_3");
    RunReport report = record.Report(6);
    ASSERT_EQ(report.waits.size(), 1u);
    // The end of the report closes the open wait in the report only, giving 6 - 2 = 4 s for A. The
    // record keeps it open, so the real end at 7 shows up in the next report.
    EXPECT_EQ(report.waits[0].to, 6.0);
    EXPECT_DOUBLE_EQ(report.assets[0].waited.at(WaitReason::BATTERY), 4.0);
    // The record goes on after a report.
    record.WaitEnded(7);
    EXPECT_EQ(record.Report(8).waits[0].to, 7.0);
}

TEST(RunRecord, OneProgressLinePerFactWithTheTimeSinceStart)
{
    // Declared before the record, whose callback holds a reference to it, so that it is destroyed
    // after it.
    std::vector<std::string> lines;
    RunRecord record([&](const std::string& line) { lines.push_back(line); });
    testing::RecordSampleRun(record);
    // Pins one line per fact over the whole sample run: a new fact in the fixture or a second line
    // for an old one changes this number.
    EXPECT_EQ(lines.size(), 31u);
    // The time is padded to nine characters with three decimals, which keeps the lines aligned
    // from 0.000 to 16.000.
    EXPECT_EQ(lines[0], "    0.000 s  session idle");
    EXPECT_EQ(lines[1], "    0.500 s  > camera open");
    EXPECT_EQ(lines[3], "    1.000 s  A registered");
    EXPECT_EQ(lines[6], "    1.300 s  B published original (DCIM/Camera/B_ORIGIN.jpg)");
    EXPECT_EQ(lines[7], "    2.000 s  session waits: user behaviour (camera open)");
    EXPECT_EQ(lines.back(), "   16.000 s  expect published D: FAILED (line 6)");
}

TEST(RunRecord, RecordsFromManyThreadsAtOnce)
{
    RunRecord record;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The record is shared by reference, but t is copied, since the loop goes on changing it
        // while the threads run.
        threads.emplace_back([&record, t] {
            for (int i = 0; i < 200; i++) {
                std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                // Names differ between threads, but times do not: one thread may record 199 before
                // another records 0, so facts can reach the record out of time order.
                record.Asset(i, name, AssetEventKind::REGISTERED);
                record.Asset(i + 0.5, name, AssetEventKind::PUBLISHED_PROCESSED, name + ".jpg");
                record.StateChanged(i, KelvoraNative::KelvoraState::BUSY);
            }
        });
    }
    // All threads must be done before the report is taken, or the totals below would depend on
    // timing.
    for (std::thread& thread : threads) {
        thread.join();
    }
    RunReport report = record.Report(300);
    EXPECT_EQ(report.assets.size(), 800u);
    EXPECT_EQ(report.Counts()[AssetOutcome::PROCESSED], 800);
    // 4 threads times 200 rounds: equal BUSY states in a row are each kept and not merged into
    // one.
    EXPECT_EQ(report.session.size(), 800u);
}

}  // namespace
}  // namespace KelvoraSim
