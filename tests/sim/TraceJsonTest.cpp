#include <gtest/gtest.h>

#include <set>

#include "RecordFixture.h"
#include "record/TraceJson.h"

namespace KelvoraSim {
namespace {

// The sample run, with a service's death, its revival and a host restart played on top.
RunReport ScriptedReport()
{
    RunRecord record;
    testing::RecordSampleRun(record);
    record.ScenarioPlayed(17, testing::Event("17 kill vask"));
    record.ScenarioPlayed(18, testing::Event("18 revive vask"));
    record.ScenarioPlayed(19, testing::Event("19 restart"));
    return record.Report(testing::kRunEnd);
}

// The events of the track named `name`.
std::vector<nlohmann::json> Track(const nlohmann::json& trace, const std::string& name)
{
    int tid = -1;
    for (const nlohmann::json& event : trace["traceEvents"]) {
        if (event["ph"] == "M" && event["name"] == "thread_name" && event["args"]["name"] == name) {
            tid = event["tid"].get<int>();
        }
    }
    std::vector<nlohmann::json> events;
    for (const nlohmann::json& event : trace["traceEvents"]) {
        if (event["ph"] != "M" && event.value("tid", -2) == tid) {
            events.push_back(event);
        }
    }
    return events;
}

TEST(TraceJson, HoldsTheSessionThePhotosAndTheScenarioAsTracks)
{
    // Through text and back, as Perfetto's UI reads the file.
    nlohmann::json trace = nlohmann::json::parse(TraceJson(ScriptedReport()).dump());
    ASSERT_TRUE(trace["traceEvents"].is_array());
    for (const nlohmann::json& event : trace["traceEvents"]) {
        ASSERT_TRUE(event.contains("ph") && event.contains("pid") && event.contains("name")) << event.dump();
        if (event["ph"] != "M") {
            EXPECT_TRUE(event["ts"].is_number_integer()) << event.dump();
        }
    }

    std::vector<nlohmann::json> session = Track(trace, "session");
    ASSERT_EQ(session.size(), 3u);
    EXPECT_EQ(session[1]["name"], "busy");
    EXPECT_EQ(session[1]["ph"], "X");
    EXPECT_EQ(session[1]["ts"], 7000000);
    EXPECT_EQ(session[1]["dur"], 8000000);

    std::vector<nlohmann::json> waits = Track(trace, "session waits");
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[1]["name"], "temperature");
    EXPECT_EQ(waits[1]["args"]["detail"], "thermal level_3");

    // A photo's track: its time split by reason, slices that tile capture to publication, and
    // its moments as instants.
    std::vector<nlohmann::json> a = Track(trace, "A");
    int64_t covered = 0;
    std::set<std::string> slices;
    std::set<std::string> instants;
    for (const nlohmann::json& event : a) {
        if (event["ph"] == "X") {
            covered += event["dur"].get<int64_t>();
            slices.insert(event["name"].get<std::string>());
        } else {
            EXPECT_EQ(event["ph"], "i");
            instants.insert(event["name"].get<std::string>());
        }
    }
    EXPECT_EQ(covered, 11000000);  // captured at 1 s, published at 12 s
    EXPECT_TRUE(slices.count("processing") && slices.count("temperature") && slices.count("user behaviour"));
    EXPECT_TRUE(instants.count("registered") && instants.count("aborted and requeued") &&
                instants.count("published processed"));
    EXPECT_EQ(Track(trace, "E").back()["name"], "published original");

    // The scenario's lines as instants; deaths, revivals and restarts drawn across every track.
    std::vector<nlohmann::json> scenario = Track(trace, "scenario");
    std::map<std::string, std::string> scopes;
    for (const nlohmann::json& event : scenario) {
        scopes[event["name"].get<std::string>()] =
            event["s"].get<std::string>() + " " + event["cat"].get<std::string>();
    }
    EXPECT_EQ(scopes["camera open"], "t scenario");
    EXPECT_EQ(scopes["thermal 3"], "t scenario");
    EXPECT_EQ(scopes["kill vask"], "g service");
    EXPECT_EQ(scopes["revive vask"], "g service");
    EXPECT_EQ(scopes["restart"], "g service");
    EXPECT_EQ(scopes["expect published D: FAILED"], "t expect");
}

}  // namespace
}  // namespace KelvoraSim
