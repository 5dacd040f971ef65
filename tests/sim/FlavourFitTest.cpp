/*
 * Parses scenario text, passes it to FitToFlavour and checks both results of that call: the
 * scenario, which is changed in place, and one returned note for each line played differently or
 * left out. HIDL must lose doubles, aigc and the expectation that needs a double, while AIDL must
 * change nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scenario/FlavourFit.h"
#include "scenario/ScenarioParser.h"

namespace KelvoraSim {
namespace {

Scenario Parse(const std::string& text)
{
    ScenarioParseResult parsed = ParseScenario(text);
    // Not an ASSERT, since gtest's fatal checks can only return from a void function.
    EXPECT_TRUE(parsed.Ok());
    return parsed.scenario;
}

// The default scenario's double-publish photo and its expectation, under the HIDL capture service.
TEST(FlavourFit, TheHidlCaptureServicePlaysDoublesAsSinglesAndLeavesOutTheirOriginalExpectation)
{
    std::ifstream in(KELVORA_SIM_DEFAULT_SCENARIO);
    std::stringstream text;
    text << in.rdbuf();
    Scenario scenario = Parse(text.str());
    // Taken before the call, because FitToFlavour edits the same scenario.
    const size_t before = scenario.events.size();
    std::vector<std::string> notes = FitToFlavour(scenario, Flavour::HIDL);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0],
              "line 12: 'capture IMG_0003 double' is played as 'capture IMG_0003' (the HIDL capture service has "
              "no double publish and no category)");
    EXPECT_NE(notes[1].find("line 14: 'capture IMG_0005 aigc' is played as 'capture IMG_0005'"), std::string::npos);
    EXPECT_EQ(notes[2], "line 16: 'expect original IMG_0003' is left out (without double publish it cannot hold)");
    // Three notes but one event fewer: the two captures stay without their options, and only the
    // expectation is removed.
    EXPECT_EQ(scenario.events.size(), before - 1);
    for (const ScenarioEvent& event : scenario.events) {
        EXPECT_FALSE(event.doublePublish || event.aigc) << Describe(event);
        EXPECT_FALSE(event.verb == Verb::EXPECT && event.expectation == Expectation::ORIGINAL) << Describe(event);
    }
}

TEST(FlavourFit, AidlPlaysEveryLineAsWritten)
{
    Scenario scenario = Parse("0 capture A double aigc\n1 expect original A\n");
    EXPECT_TRUE(FitToFlavour(scenario, Flavour::AIDL).empty());
    ASSERT_EQ(scenario.events.size(), 2u);
    EXPECT_TRUE(scenario.events[0].doublePublish && scenario.events[0].aigc);
}

}  // namespace
}  // namespace KelvoraSim
