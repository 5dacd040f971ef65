/*
 * Checks the scenario language: which lines are accepted, what event each one becomes, and which
 * message a bad line gives. ParseScenario takes the whole text and returns either a scenario with
 * its events or a list of errors, each with a line number counted from 1. Two large tables drive
 * most of the checks, one of good lines and one of bad ones, so a new verb or limit is covered by
 * adding rows. Since names are checked against the whole text, the loops add capture lines around
 * a row where it needs them. The last test reads real scenario files from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenario/ScenarioParser.h"

namespace KelvoraSim {
namespace {

// Each good line with the event it must give, as the scenario's own words and the fields that matter.
struct GoodLine {
    const char* line;
    Verb verb;
    // What Describe gives back, in its own fixed order and not as typed: "capture A double aigc"
    // becomes "capture A aigc double".
    std::string described;
};

TEST(ScenarioParser, EveryVerbReadsItsArguments)
{
    // Where a number is limited, the rows include the limits themselves: thermal 0 and 4, battery
    // 0 and 100. A scene may be negative, as the row with -1 shows.
    const GoodLine cases[] = {
        {"0 camera open", Verb::CAMERA, "camera open"},
        {"0 camera close", Verb::CAMERA, "camera close"},
        {"0 hal open", Verb::HAL, "hal open"},
        {"0 hal close", Verb::HAL, "hal close"},
        {"0 prelo busy", Verb::PRELO, "prelo busy"},
        {"0 prelo idle", Verb::PRELO, "prelo idle"},
        {"0 screen on", Verb::SCREEN, "screen on"},
        {"0 screen off", Verb::SCREEN, "screen off"},
        {"0 photos open", Verb::PHOTOS, "photos open"},
        {"0 photos close", Verb::PHOTOS, "photos close"},
        {"0 wechat open", Verb::WECHAT, "wechat open"},
        {"0 wechat close", Verb::WECHAT, "wechat close"},
        {"0 thermal 0", Verb::THERMAL, "thermal 0"},
        {"0 thermal 4", Verb::THERMAL, "thermal 4"},
        {"0 battery 0", Verb::BATTERY, "battery 0"},
        {"0 battery 100", Verb::BATTERY, "battery 100"},
        {"0 scene 2", Verb::SCENE, "scene 2"},
        {"0 scene -1", Verb::SCENE, "scene -1"},
        {"0 capture A", Verb::CAPTURE, "capture A"},
        {"0 capture A double aigc", Verb::CAPTURE, "capture A aigc double"},
        {"0 capture A time=20250101120000000 double", Verb::CAPTURE, "capture A double time=20250101120000000"},
        {"0 capture A broken", Verb::CAPTURE, "capture A broken"},
        {"0 open A", Verb::OPEN, "open A"},
        {"0 open A B hq", Verb::OPEN, "open A B hq"},
        {"0 delete A B", Verb::DELETE, "delete A B"},
        {"0 kill prelo", Verb::KILL, "kill prelo"},
        {"0 kill vask", Verb::KILL, "kill vask"},
        {"0 revive sentio", Verb::REVIVE, "revive sentio"},
        {"0 vask latency 0", Verb::VASK_LATENCY, "vask latency 0"},
        {"0 vask latency 2500", Verb::VASK_LATENCY, "vask latency 2500"},
        {"0 vask fail A 12", Verb::VASK_FAIL, "vask fail A 12"},
        {"0 restart", Verb::RESTART, "restart"},
        {"0 dump", Verb::DUMP, "dump"},
        {"0 wait idle 30", Verb::WAIT_IDLE, "wait idle 30"},
        {"0 wait idle 0.5", Verb::WAIT_IDLE, "wait idle 0.5"},
        {"0 wait saved A 30", Verb::WAIT_FOR, "wait saved A 30"},
        {"0 wait processing A 60", Verb::WAIT_FOR, "wait processing A 60"},
        {"0 wait published A 0.5", Verb::WAIT_FOR, "wait published A 0.5"},
        {"0 expect published A", Verb::EXPECT, "expect published A"},
        {"0 expect original A", Verb::EXPECT, "expect original A"},
        {"0 expect escaped A", Verb::EXPECT, "expect escaped A"},
        {"0 expect waiting A", Verb::EXPECT, "expect waiting A"},
    };
    for (const GoodLine& c : cases) {
        // The names used must be captured somewhere in the scenario.
        std::string text = std::string(c.line) + "\n0 capture B\n";
        // A row that is itself a capture must not get this line, because capturing A twice is an
        // error. The capture of B comes after the row in either case, which is allowed: a name may
        // be used on an earlier line than its capture. All lines use time 0, since times must not
        // go backwards.
        if (c.verb != Verb::CAPTURE) {
            text = "0 capture A\n" + text;
        }
        ScenarioParseResult result = ParseScenario(text);
        // Must stop the test here: a failed parse leaves no events, and the index below would run
        // past the end. The message is built only on failure, when there is a first error to show.
        ASSERT_TRUE(result.Ok()) << c.line << ": " << ToText(result.errors.front());
        // The row is the first event when it is a capture and otherwise the second, behind the
        // added capture of A.
        const ScenarioEvent& event = result.scenario.events[c.verb == Verb::CAPTURE ? 0 : 1];
        EXPECT_EQ(event.verb, c.verb) << c.line;
        EXPECT_EQ(Describe(event), c.described) << c.line;
    }
}

TEST(ScenarioParser, FieldsOfTheEvents)
{
    // Mixes in what the parser has to skip or tolerate: a comment line, an empty line, leading
    // spaces, a tab as separator and a trailing comment. Two events share the time 5, as only
    // going backwards is refused.
    ScenarioParseResult result = ParseScenario(
        "# a comment line\n"
        "\n"
        "  1.25\tcapture IMG_1 double   # trailing comment\n"
        "2 open IMG_1 hq\n"
        "3 thermal 3\n"
        "4 vask fail IMG_1 7\n"
        "5 wait idle 12.5\n"
        "5 expect escaped IMG_1\n"
        "6 kill sentio\n");
    ASSERT_TRUE(result.Ok());
    const auto& e = result.scenario.events;
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0].line, 3);
    EXPECT_DOUBLE_EQ(e[0].seconds, 1.25);
    EXPECT_EQ(e[0].names, std::vector<std::string>{"IMG_1"});
    EXPECT_TRUE(e[0].doublePublish);
    EXPECT_FALSE(e[0].aigc);
    EXPECT_TRUE(e[1].highQuality);
    // Whole-number arguments share the field `value`, whether a thermal level or a failure status,
    // while the limit of a wait goes into `bound`, which can hold a fraction.
    EXPECT_EQ(e[2].value, 3);
    EXPECT_EQ(e[3].value, 7);
    EXPECT_EQ(e[3].names, std::vector<std::string>{"IMG_1"});
    EXPECT_DOUBLE_EQ(e[4].bound, 12.5);
    EXPECT_EQ(e[5].expectation, Expectation::ESCAPED);
    EXPECT_EQ(e[6].service, Service::SENTIO);
    EXPECT_EQ(e[6].line, 9);
}

struct BadLine {
    // May span two lines, for faults that need an earlier line to exist.
    const char* text;
    int line;
    // A part of the expected message, not all of it, so rows can check just the piece that
    // matters.
    const char* message;
};

TEST(ScenarioParser, FaultsAreReportedWithTheirLineAndNothingRuns)
{
    // Numbers are tried just outside their range: thermal 5, battery 101, failure status 0 and 14.
    // Times must be plain decimals, so a sign, an exponent as in 1e3 and a bare trailing dot as in
    // "1." are each refused. Verbs are case-sensitive, and an extra word after a complete line is
    // an error too.
    const BadLine cases[] = {
        {"0 jump", 1, "unknown verb 'jump'"},
        {"0 Camera open", 1, "unknown verb 'Camera'"},
        {"camera open", 1, "must start with the time"},
        {"-1 camera open", 1, "must start with the time"},
        {"1e3 camera open", 1, "must start with the time"},
        {"1. camera open", 1, "must start with the time"},
        {"5", 1, "a verb must follow the time"},
        {"0 camera", 1, "camera takes open or close"},
        {"0 camera opened", 1, "camera takes open or close"},
        {"0 camera open now", 1, "camera takes open or close"},
        {"0 prelo open", 1, "prelo takes busy or idle"},
        {"0 screen open", 1, "screen takes on or off"},
        {"0 thermal 5", 1, "thermal takes a level from 0 to 4"},
        {"0 thermal hot", 1, "thermal takes a level from 0 to 4"},
        {"0 battery 101", 1, "battery takes a percentage from 0 to 100"},
        {"0 battery 50%", 1, "battery takes a percentage from 0 to 100"},
        {"0 scene", 1, "scene takes a whole number"},
        {"0 scene 99999999999", 1, "scene takes a whole number"},
        {"0 capture", 1, "capture takes a name"},
        {"10000000000 camera open", 1, "time 10000000000 is later than the latest a scenario can play"},
        {"0 wait idle 1000000001", 1, "wait takes idle and a bound in seconds greater than 0 and at most"},
        {"0 capture A hdr", 1, "capture takes aigc, double and broken once each after the name, not 'hdr'"},
        {"0 capture A aigc aigc", 1, "not 'aigc'"},
        {"0 capture A time=", 1, "capture takes time= once, with 1 to 32 digits"},
        {"0 capture A time=2026-01-01", 1, "not 'time=2026-01-01'"},
        {"0 capture A time=1 time=2", 1, "not 'time=2'"},
        {"0 capture ../A", 1, "asset name '../A' may hold only"},
        {"0 capture ..", 1, "asset name '..' may hold only"},
        {"0 capture A\n1 capture A", 2, "'A' is already captured on line 1"},
        {"0 open hq", 1, "open takes one or more names"},
        {"0 delete", 1, "delete takes one or more names"},
        {"0 open Z", 1, "'Z' is never captured in this scenario"},
        {"0 expect published Z", 1, "'Z' is never captured"},
        {"0 kill camera", 1, "kill takes prelo, vask or sentio"},
        {"0 revive", 1, "revive takes prelo, vask or sentio"},
        {"0 vask latency -5", 1, "vask latency takes milliseconds"},
        {"0 vask fail A 0", 1, "vask fail takes a name and a failure status from 1 to 13"},
        {"0 vask fail A 14", 1, "from 1 to 13"},
        {"0 vask reboot", 1, "vask takes latency MS or fail NAME STATUS"},
        {"0 restart now", 1, "restart takes no arguments"},
        {"0 dump all", 1, "dump takes no arguments"},
        {"0 wait idle", 1, "wait takes idle and a bound"},
        {"0 wait idle 0", 1, "wait takes idle and a bound"},
        {"0 wait busy 5", 1, "wait takes idle and a bound"},
        {"0 wait processing 5", 1, "or saved, processing or published, one name and such a bound"},
        {"0 wait published A", 1, "or saved, processing or published, one name and such a bound"},
        {"0 wait saved A 0", 1, "or saved, processing or published, one name and such a bound"},
        {"0 wait escaped A 5", 1, "or saved, processing or published, one name and such a bound"},
        {"0 wait saved Z 5", 1, "'Z' is never captured"},
        {"0 expect processed A", 1, "expect takes published, original, escaped or waiting"},
        {"0 expect published", 1, "expect takes published"},
        {"5 screen on\n4 screen off", 2, "time 4 is earlier than the event before it"},
    };
    for (const BadLine& c : cases) {
        std::string text = std::string(c.text) + "\n";
        // Gives rows that mention A a capture to refer to, so that the fault under test is not
        // joined by a missing name. Rows with a capture of their own are left alone, as a second
        // capture of A would be an error.
        if (std::string(c.text).find("capture") == std::string::npos) {
            text += "9 capture A\n";
        }
        ScenarioParseResult result = ParseScenario(text);
        ASSERT_FALSE(result.Ok()) << c.text;
        // One bad line withholds the whole scenario, even though the added capture line is good,
        // so a run cannot start on half a file.
        EXPECT_TRUE(result.scenario.events.empty()) << c.text;
        // Only the first error is checked. That matters for the row with time 10000000000, after
        // which the added line at 9 lies earlier.
        EXPECT_EQ(result.errors.front().line, c.line) << c.text;
        EXPECT_NE(result.errors.front().message.find(c.message), std::string::npos)
            << c.text << " gave: " << result.errors.front().message;
    }
}

TEST(ScenarioParser, EveryFaultOfAFileIsListedInLineOrder)
{
    ScenarioParseResult result = ParseScenario(
        "0 open LATER\n"
        "1 fly away\n"
        "2 camera open\n"
        "3 thermal 9\n");
    ASSERT_EQ(result.errors.size(), 3u);
    EXPECT_EQ(ToText(result.errors[0]), "line 1: 'LATER' is never captured in this scenario");
    EXPECT_EQ(ToText(result.errors[1]), "line 2: unknown verb 'fly'");
    EXPECT_EQ(ToText(result.errors[2]), "line 4: thermal takes a level from 0 to 4");
}

TEST(ScenarioParser, TheShippedScenariosRead)
{
    // Both paths are macros set outside the code. Each entry directly inside the directory is read
    // as a scenario, so any other kind of file put there fails this test.
    std::vector<std::filesystem::path> files = {KELVORA_SIM_DEFAULT_SCENARIO};
    for (const auto& entry : std::filesystem::directory_iterator(KELVORA_SIM_TEST_SCENARIOS)) {
        files.push_back(entry.path());
    }
    // Guards against a wrong or nearly empty directory, which would let the loop pass with little
    // to check: beside the default scenario at least six entries are needed.
    EXPECT_GE(files.size(), 7u);
    for (const auto& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        ScenarioParseResult result = ParseScenario(text.str());
        ASSERT_TRUE(result.Ok()) << file << ": " << ToText(result.errors.front());
        // Also catches a file that could not be opened: its text is empty and cannot give more
        // than five events.
        EXPECT_GT(result.scenario.events.size(), 5u) << file;
    }
}

}  // namespace
}  // namespace KelvoraSim
