/*
 * Turns configurations into the plain-language explanation and searches that text for expected
 * passages. The tests start from the shipped example, parsed anew for each use, and either explain
 * it as it stands or change it in memory first. The changes pin down how unusual values are read,
 * such as empty lists, numbers of the wrong kind and levels that are not listed. The explainer is
 * called directly, so nothing here depends on a process or an exit code.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "TempDir.h"
#include "check/ConfigExplainer.h"

namespace KelvoraSim {
namespace {

// Parsed from the file at each call, so a test may change its copy without touching another's.
nlohmann::json Example()
{
    return nlohmann::json::parse(testing::ReadText(KELVORA_TEST_DATA_DIR "/config/example.json"));
}

std::string Explained(const nlohmann::json& config)
{
    std::ostringstream out;
    ExplainConfig(config, out);
    return out.str();
}

TEST(ConfigExplainer, TheExampleInWords)
{
    std::string text = Explained(Example());
    // The four select combinations come from one camera state times two photos states times two
    // screen states. The battery ranges leave out their lower bound and include the upper: 50 % is
    // level_2 and 51 % is level_1, and the -1 of level_3 is what lets 0 % belong to it.
    // Neighbouring literals in parentheses are one passage, so their lines must follow each other
    // directly.
    const char* expected[] = {
        "Asset types, in the order the scheduler considers them: common, aigc\n",
        "Default type: common",
        "Processed on its own (defer): 1 combination\n    - camera closed, photos closed, screen off\n",
        ("Processed while the user views photos (select): 4 combinations\n"
         "    - camera closed, photos open, screen on\n"
         "    - camera closed, photos closed, screen on\n"
         "    - camera closed, photos open, screen off\n"
         "    - camera closed, photos closed, screen off\n"),
        "Each combination also needs the camera hardware closed and the capture service idle.",
        ("  Temperature (defer):\n    level_0: yes\n    level_1: yes\n"
         "    level_2: taken out for processing while fewer than 5 assets were taken out since the count was cleared; "
         "processed fully while fewer than 3, otherwise published unprocessed\n"
         "    level_3: no\n    level_4: no (not listed)\n"),
        "    - camera_open: always (the camera hardware opening counts as camera_open)\n",
        "    - photos_open: only when camera closed, photos open, screen on\n",
        "Rollback limit: 3;",
        "a serialized-only one (no picture to escape with) is kept, with its row, and tried again",
        "The device counts as hot at thermal level_3 (only there: a higher level does not count).",
        "The device counts as low on battery at battery level_3.",
        ("  level_1: more than 50 % and at most 100 %\n  level_2: more than 20 % and at most 50 %\n"
         "  level_3: more than -1 % and at most 20 %\n"),
        "  process: 15 s, wait for the result of one processing request\n",
        "  spin: 500 ms, between two polls of the capture service\n",
    };
    for (const char* part : expected) {
        // Each passage is looked up in the whole text, so the order of the sections is not
        // checked.
        EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << text;
    }
}

// One member of the example set to another value, and the words that must then appear.
struct Variant {
    const char* name;
    const char* pointer;  // JSON pointer of the member to set
    // The kind of number counts as much as its size: 15.0 is not taken as whole seconds, and 1 is
    // not taken as a fraction.
    nlohmann::json value;
    const char* expected;
};

TEST(ConfigExplainer, FollowsTheLibrarysReadingOfEachTable)
{
    // A listed level counts as hot even with the value false, since the greatest listed level
    // decides. For the delays, 0.25 becomes 250 ms, while a whole 1 falls back to the default 500
    // ms. The place of an empty list matters too: as the last item, with nothing to combine, it
    // makes the abort unconditional, but before other items it makes a match impossible.
    const Variant cases[] = {
        {"hot level is the greatest defer level of the first type", "/strategy/common/thermal/defer/level_4", false,
         "The device counts as hot at thermal level_4."},
        {"only the first type's table counts", "/strategy/aigc/thermal/defer/level_4", false,
         "The device counts as hot at thermal level_3 (only there: a higher level does not count)."},
        {"empty defer table: never hot", "/strategy/common/thermal/defer", nlohmann::json::object(),
         "The device counts as hot never (no thermal defer levels)."},
        {"integer seconds only", "/delay/process", 15.0,
         "process: 15 s (default: the file's value is not a whole number)"},
        {"spin in milliseconds", "/delay/spin", 0.25, "spin: 250 ms, between two polls"},
        {"an integer spin is ignored", "/delay/spin", 1, "spin: 500 ms (default: the file's value is not a fraction"},
        {"spin of zero polls without pause", "/delay/spin", 0.0,
         "spin: 0 ms, the capture service is polled without pause"},
        {"no abort scenes", "/strategy/aigc/abort", nlohmann::json::object(), "Abort scenes: none"},
        {"an abort object without combinations always aborts", "/strategy/common/abort/photos_open",
         nlohmann::json{{"camera", "close"}, {"photos", "open"}, {"light", nlohmann::json::array()}},
         "    - photos_open: always\n"},
        {"an empty list before other items never matches", "/strategy/common/abort/photos_open",
         nlohmann::json{{"camera", nlohmann::json::array()}, {"photos", "open"}, {"light", "on"}},
         "    - photos_open: never"},
        {"a defer strategy with an empty list never lets it run",
         "/strategy/common/userBehavior/defer/screen_off_idle/camera", nlohmann::json::array(),
         "Processed on its own (defer): never."},
        {"a battery range of another name", "/battery_range/level_9", nlohmann::json::array({0, 5}),
         "level_9: more than 0 % and at most 5 % (not a battery level"},
        {"no defer strategy: never on its own", "/strategy/common/userBehavior/defer", nlohmann::json::object(),
         "Processed on its own (defer): never."},
        {"a level the device never reports", "/strategy/common/battery/select/level_0", true,
         "(level_0: not a level the device reports, never used)"},
    };
    for (const Variant& c : cases) {
        nlohmann::json config = Example();
        // Sets the member, or adds it if the example lacks it, as with level_9 among the battery
        // ranges.
        config[nlohmann::json::json_pointer(c.pointer)] = c.value;
        std::string text = Explained(config);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << "\n" << text;
    }
}

TEST(ConfigExplainer, OtherItemsAndTheTypeOrder)
{
    nlohmann::json config = Example();
    config["strategy"]["aigc"]["userBehavior_item"] = {"sysLoad", "wechatAlbum", "host"};
    // Braced name and value pairs become JSON objects, and a list of plain words becomes an array.
    // Only sysLoad has two values, so there are 2 x 1 x 1 = 2 combinations.
    config["strategy"]["aigc"]["userBehavior"]["defer"] = {
        {"busy", {{"sysLoad", {"normal", "resource_limit"}}, {"wechatAlbum", "close"}, {"host", "start"}}}};
    // Another default type must not change the order in which the types are considered: common
    // still comes first below.
    config["strategy"]["default"] = "aigc";
    std::string text = Explained(config);
    EXPECT_NE(text.find("considers them: common, aigc"), std::string::npos) << text;
    EXPECT_NE(text.find("Default type: aigc"), std::string::npos) << text;
    // Both lines are one passage, so the combinations must appear in the order in which the values
    // are listed.
    EXPECT_NE(text.find("    - system load normal, WeChat album closed, host started\n"
                        "    - system load resource-limited, WeChat album closed, host started\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace KelvoraSim
