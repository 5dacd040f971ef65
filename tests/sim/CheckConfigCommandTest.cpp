// kelvora-sim --check-config, run as a user runs it: what it prints, its exit code, and the --log
// file, which only the real executable's log sink writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SimProcess.h"
#include "TempDir.h"

namespace KelvoraSim {
namespace {

using testing::Outcome;
using testing::Quoted;
using testing::RunSim;

// The macro is joined to the path by the compiler, so it must expand to a string literal and not
// to a variable.
const std::string kExample = KELVORA_TEST_DATA_DIR "/config/example.json";

TEST(CheckConfigCommand, ExplainsTheExample)
{
    Outcome outcome = RunSim("--check-config " + Quoted(kExample));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find(": valid"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Asset types, in the order the scheduler considers them: common, aigc"),
              std::string::npos);
    EXPECT_NE(
        outcome.output.find("The device counts as hot at thermal level_3 (only there: a higher level does not count)."),
        std::string::npos);
    EXPECT_NE(outcome.output.find("Delays:"), std::string::npos);
}

TEST(CheckConfigCommand, TheLibrarysLinesGoToTheLogFile)
{
    testing::TempDir dir;
    Outcome outcome = RunSim("--check-config " + Quoted(kExample) + " --log " + Quoted(dir.File("check.log")));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    std::string log = testing::ReadText(dir.File("check.log"));
    // The text between the brackets is left open: one search ends at the opening bracket and the
    // next starts at the closing one.
    EXPECT_NE(log.find(" D Kelvora_Creator: ValidateConfig["), std::string::npos) << log;
    EXPECT_NE(log.find("]: [Create] Validate json config\n"), std::string::npos) << log;
    // The library's lines are not mixed into what the user reads.
    EXPECT_EQ(outcome.output.find("Kelvora_"), std::string::npos) << outcome.output;
}

TEST(CheckConfigCommand, TheShippedFaultyFilesAreRefusedWithTheLibrarysMessages)
{
    // Each pair is a run of its own, so a file with two expected messages is listed, and checked,
    // twice.
    const std::pair<const char*, const char*> cases[] = {
        {"syntax_error.json", "Kelvora_Json: Parse["},
        {"syntax_error.json", "failed"},
        {"unknown_type.json", "Kelvora_Creator: ValidateConfig["},
        {"unknown_type.json", "in json config[deferred_queue] not match in assetType"},
        {"wrong_kinds.json", "function Json::AsString const value format error"},
    };
    for (const auto& [file, message] : cases) {
        // std::string(file) is needed because the macro's literal and a plain char pointer cannot
        // be added.
        Outcome outcome = RunSim("--check-config " + Quoted(KELVORA_TEST_DATA_DIR "/config/" + std::string(file)));
        EXPECT_EQ(outcome.exitCode, 1) << file << "\n" << outcome.output;
        EXPECT_NE(outcome.output.find("the library refuses this configuration"), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find(message), std::string::npos) << file << "\n" << outcome.output;
    }
    Outcome missing = RunSim("--check-config /no/such/config.json");
    // A file that cannot be opened is a failed check with code 1, whereas a missing path after
    // --config is a usage error with code 2.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("open json /no/such/config.json failed"), std::string::npos) << missing.output;
}

// One change to the valid example, and a part of the message that the change must bring about.
struct Fault {
    const char* pointer;  // member of the example to replace, or to remove when `value` is discarded
    nlohmann::json value;
    const char* message;
};

TEST(CheckConfigCommand, NamesEachErrorOfTheFormat)
{
    // A discarded value serves as the mark for removal because null cannot: null is a JSON value
    // that a configuration may hold, as camera_open does in the example.
    const nlohmann::json kRemove = nlohmann::json::value_t::discarded;
    // A braced list of plain values, such as {1, 2, 3}, becomes a JSON array. A number at the end
    // of a pointer picks an array element counted from 0, so userBehavior_item/1 replaces the
    // second item.
    const Fault cases[] = {
        {"/deferred_queue",
         {"common", "aigc", "common"},
         "json config[deferred_queue] not match in json config[strategy]"},
        {"/strategy/aigc", kRemove, "json config[deferred_queue] not match in json config[strategy]"},
        {"/suffix/default", nlohmann::json::object(), "json config[deferred_queue] not match in json config[suffix]"},
        {"/deferred_queue", "common", "json config[deferred_queue] must be array, but format is"},
        {"/suffix/common/triple", nlohmann::json::object(), "publish mode not in ['single', 'double']"},
        {"/suffix/common/single/blurred", "_B", "publish state not in ['original', 'processed']"},
        {"/battery_range/level_1", 50, "battery value in json must be array"},
        {"/battery_range/level_1", {1, 2, 3}, "battery value in json must be array of size 2"},
        {"/strategy/common/userBehavior/defer/screen_off_idle/light", kRemove,
         "userbehavior value in json must be string/array"},
        {"/strategy/common/thermal/defer/level_0", "yes", "thermal value in json must be bool/int"},
        {"/strategy/common/battery/select/level_1", 1, "battery value in json must be bool/int"},
        {"/strategy/common/abort/camera_open", true, "abort value in json must be null/object"},
        {"/strategy/common/rollback", "3", "function Json::AsInt const value format error"},
        {"/strategy/common/thermal/defer/level_2/low", kRemove, "function Json::AsInt const value format error"},
        {"/strategy/default", kRemove, "Kelvora_Decision"},
        {"/strategy/common/userBehavior_item/1", "gallery", "gallery not in UserBehaviorItem"},
    };
    testing::TempDir dir;
    // No error handling here: an example that does not parse throws, which fails the test before a
    // case is tried.
    nlohmann::json example = nlohmann::json::parse(testing::ReadText(kExample));
    for (const Fault& c : cases) {
        // Each case starts from a fresh copy, so it holds exactly one fault and its message cannot
        // come from an earlier change.
        nlohmann::json config = example;
        nlohmann::json::json_pointer pointer(c.pointer);
        if (c.value.is_discarded()) {
            // A member can only be erased through the object that holds it. For "/strategy/aigc"
            // the parent is "/strategy" and the key to erase is "aigc".
            config[pointer.parent_pointer()].erase(pointer.back());
        } else {
            // Assigning through a pointer also adds a member that is not there yet, which is how
            // "triple" gets into /suffix/common.
            config[pointer] = c.value;
        }
        // The same file name is used for every case; that works because the cases run one after
        // another, each process having ended before the next write.
        std::string file = dir.Write("config.json", config.dump(2));
        Outcome outcome = RunSim("--check-config " + Quoted(file));
        EXPECT_EQ(outcome.exitCode, 1) << c.pointer << "\n" << outcome.output;
        // The pointer goes into the failure text, since the message alone does not tell the case:
        // several cases share one.
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.pointer << "\n" << outcome.output;
    }
    // A top level that is not an object.
    Outcome array = RunSim("--check-config " + Quoted(dir.Write("array.json", "[1, 2]")));
    EXPECT_EQ(array.exitCode, 1);
    EXPECT_NE(array.output.find("json config must be object, but format is"), std::string::npos) << array.output;
}

TEST(CheckConfigCommand, ARunWithAFaultyScenarioReportsItsLinesAndRunsNothing)
{
    testing::TempDir dir;
    std::string scenario = dir.Write("bad.scenario", "0 camera open\n1 capture IMG_1 hdr\n");
    Outcome outcome = RunSim("--root " + Quoted(dir.File("out")) + " --scenario " + Quoted(scenario));
    EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
    EXPECT_NE(outcome.output.find("line 2: capture takes aigc, double and broken once each after the name, not 'hdr'"),
              std::string::npos)
        << outcome.output;
    // The root is not even created, which shows that the scenario is read and refused before the
    // run writes anything there.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

}  // namespace
}  // namespace KelvoraSim
