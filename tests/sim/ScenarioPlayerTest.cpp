/*
 * Checks that the player carries out a parsed scenario at the right times and records what
 * happened. Play sends device events to ScenarioActions::Apply and waits to WaitIdle or WaitFor,
 * while expectations are checked against the record without reaching the phone. FakePhone stands
 * in for the device and shares one RunRecord and one FakeClock with the player, so captures and
 * waits move time on without real delays. Each test parses a short text, plays it, and then
 * compares the phone's own log and the report taken at the returned end time.
 */
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "scenario/ScenarioParser.h"
#include "scenario/ScenarioPlayer.h"

namespace KelvoraSim {
namespace {

using testing::FakeClock;

// A phone whose library registers every capture at once and publishes everything when the screen
// goes off; its waits take one second, or run out when `idle` (`reached` for a photo's) is false.
class FakePhone : public ScenarioActions {
public:
    // Keeps references only, so the record and the clock must be created before the phone and
    // outlive it.
    FakePhone(RunRecord& record, FakeClock& clock) : record_(record), clock_(clock) {}

    void Apply(const ScenarioEvent& event) override
    {
        // Noted before a capture moves the clock, so the entry shows when the event began.
        // to_string prints six decimals, hence "at 3.000000".
        applied.push_back(Describe(event) + " at " + std::to_string(clock_.now.load()));
        clock_.now = clock_.now + (event.verb == Verb::CAPTURE ? captureTakes : 0);
        if (event.verb == Verb::CAPTURE) {
            // Uses the clock after it has moved: with captureTakes at 0.25, a capture begun at 0
            // is registered at 0.25.
            record_.Asset(clock_.now, event.names[0], AssetEventKind::REGISTERED);
            waiting.push_back(event.names[0]);
        }
        if (event.verb == Verb::SCREEN && !event.on) {
            for (const std::string& name : waiting) {
                record_.Asset(clock_.now, name, AssetEventKind::PUBLISHED_PROCESSED, name + ".jpg");
            }
            // Emptied so that a second screen off does not publish the same photos again.
            waiting.clear();
        }
    }

    bool WaitIdle(double bound) override
    {
        // A wait that fails uses up its whole bound, as a real timeout would: begun at 1 with a
        // bound of 30, it ends at 31.
        clock_.now = clock_.now + (idle ? 1 : bound);
        return idle;
    }

    bool WaitFor(Milestone milestone, const std::string& name, double bound) override
    {
        waitedFor.push_back(std::string(ToText(milestone)) + " " + name);
        clock_.now = clock_.now + (reached ? 1 : bound);
        return reached;
    }

    // Set these switches before Play, as they are read at the moment a wait is carried out.
    bool idle = true;
    bool reached = true;
    std::vector<std::string> waitedFor;
    double captureTakes = 0;  // how long the player's clock moves on in a capture
    std::vector<std::string> applied;
    std::vector<std::string> waiting;

private:
    RunRecord& record_;
    FakeClock& clock_;
};

Scenario Parse(const std::string& text)
{
    ScenarioParseResult result = ParseScenario(text);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a bad text the test goes on with a scenario without events.
    EXPECT_TRUE(result.Ok()) << (result.Ok() ? "" : ToText(result.errors.front()));
    return result.scenario;
}

TEST(ScenarioPlayer, PlaysEachEventAtItsTimeAndChecksExpectationsThen)
{
    RunRecord record;
    FakeClock clock;
    FakePhone phone(record, clock);
    Seconds end = ScenarioPlayer(phone, record, clock)
                      .Play(Parse("0 capture A\n"
                                  "0 capture B\n"
                                  "2 expect waiting A\n"
                                  "3 screen off\n"
                                  "4 wait idle 10\n"
                                  "5 expect published A\n"
                                  "5 expect escaped B\n"));
    // Only three of the seven lines reach Apply: the wait has its own call, and the three
    // expectations are the player's to check.
    EXPECT_EQ(phone.applied,
              (std::vector<std::string>{"capture A at 0.000000", "capture B at 0.000000", "screen off at 3.000000"}));
    // The wait begins at 4 and takes one second, so the last two lines are played on time at 5.
    EXPECT_DOUBLE_EQ(end, 5);
    RunReport report = record.Report(end);
    ASSERT_EQ(report.expectations.size(), 3u);
    EXPECT_TRUE(report.expectations[0].held);
    EXPECT_DOUBLE_EQ(report.expectations[0].at, 2);
    EXPECT_TRUE(report.expectations[1].held);
    EXPECT_FALSE(report.expectations[2].held);
    EXPECT_EQ(report.expectations[2].line, 7);
    // Every event but the expectations is a mark of the run.
    ASSERT_EQ(report.scenario.size(), 4u);
    EXPECT_EQ(report.scenario[3].event.verb, Verb::WAIT_IDLE);
    // B was published processed and did not escape, so its expectation failed, but that is kept
    // with the expectations and not listed among the failures.
    EXPECT_TRUE(report.failures.empty());
}

TEST(ScenarioPlayer, AWaitThatRunsOutFailsTheRunAndLateEventsFollowAtOnce)
{
    RunRecord record;
    FakeClock clock;
    FakePhone phone(record, clock);
    phone.idle = false;
    Seconds end = ScenarioPlayer(phone, record, clock).Play(Parse("0 capture A\n1 wait idle 30\n2 screen off\n"));
    // The wait runs from 1 to 31. The line due at 2 is not skipped but played once the wait is
    // over, so a failed wait does not end the run.
    EXPECT_EQ(phone.applied.back(), "screen off at 31.000000");
    EXPECT_DOUBLE_EQ(end, 31);
    RunReport report = record.Report(end);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], "the library was not idle after 30 s (wait idle on line 2)");
    EXPECT_FALSE(report.Succeeded());
    EXPECT_TRUE(report.lateLines.empty()) << "a line due during a wait idle is not late";
}

TEST(ScenarioPlayer, AWaitForAPhotoBlocksTheLinesAfterItAndFailsTheRunNamingThePhotoWhenItRunsOut)
{
    // The wait starts at 1: reached, it ends at 2; not reached, it uses its bound of 20 and ends
    // at 21.
    for (bool reached : {true, false}) {
        RunRecord record;
        FakeClock clock;
        FakePhone phone(record, clock);
        phone.reached = reached;
        Seconds end =
            ScenarioPlayer(phone, record, clock).Play(Parse("0 capture A\n1 wait processing A 20\n1.5 camera open\n"));
        EXPECT_EQ(phone.waitedFor, std::vector<std::string>{"processing A"});
        // Due during the wait, the line after it is played as soon as the wait ends, and is not late.
        EXPECT_EQ(phone.applied.back(), reached ? "camera open at 2.000000" : "camera open at 21.000000");
        RunReport report = record.Report(end);
        EXPECT_TRUE(report.lateLines.empty());
        if (reached) {
            EXPECT_TRUE(report.failures.empty());
        } else {
            ASSERT_EQ(report.failures.size(), 1u);
            EXPECT_EQ(report.failures[0], "A was not processing after 20 s (wait processing on line 2)");
        }
    }
}

TEST(ScenarioPlayer, LinesPlayedMoreThanATenthOfASecondLateAreRecorded)
{
    RunRecord record;
    FakeClock clock;
    FakePhone phone(record, clock);
    phone.captureTakes = 0.25;
    Seconds end = ScenarioPlayer(phone, record, clock)
                      .Play(Parse("0 capture A\n0.05 camera open\n0.1 capture B\n0.2 screen off\n1 screen on\n"));
    RunReport report = record.Report(end);
    // Each capture holds the clock a quarter of a second: the three lines after the first fall behind.
    ASSERT_EQ(report.lateLines.size(), 3u);
    // The line due at 0.05 is played at 0.25, 0.2 late. Capture B, due at 0.1, also starts at 0.25
    // and holds the clock until 0.5, so the line due at 0.2 is 0.3 late. By 1 the player has
    // caught up, and the last line is not listed.
    const std::pair<int, double> expected[] = {{2, 0.2}, {3, 0.15}, {4, 0.3}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(report.lateLines[i].line, expected[i].first);
        // Differences such as 0.25 - 0.05 are not exact in binary, so a small tolerance is needed.
        EXPECT_NEAR(report.lateLines[i].late, expected[i].second, 1e-9);
    }
    EXPECT_EQ(report.lateLines[1].text, "capture B");
}

}  // namespace
}  // namespace KelvoraSim
