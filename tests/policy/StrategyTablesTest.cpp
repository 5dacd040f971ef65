/*
 * Turns JSON strategy sections into lookup tables and checks both the tables and the rules applied
 * to a single entry. The first four tests construct StrategyTables from JSON text and read the
 * outcome in two ways: through the accessors, and through the log lines that construction writes
 * into the shared LogCapture. Since that capture outlives a test, it is cleared before each test
 * and again before each row whose log is examined. The last two tests need no configuration: they
 * call the static helpers ExtractStr, ToStr and ExecPolicyInner with plain values.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "PolicyFixture.h"
#include "policy/StrategyTables.h"

using namespace KelvoraNative;
using namespace policy_test;
using kelvora_test::LogCapture;

namespace {

using Tables = StrategyTables;

class StrategyTablesTest : public ::testing::Test {
protected:
    // The capture is one object shared by the whole test program, so lines left by an earlier test
    // would otherwise spoil the exact lists and counts compared here.
    void SetUp() override { LogCapture::Get().Clear(); }
};

// The whole log is compared as one list, so a line added, dropped or moved in the construction
// fails this test, not just a wrong value.
TEST_F(StrategyTablesTest, ExampleConfigurationBuildsTheTablesInOrder)
{
    const Tables tables(ParseJson(kStrategy));
    // An ASSERT, because the accessors and the long comparison below say little once the
    // configuration itself was refused.
    ASSERT_TRUE(tables.IsValid());
    EXPECT_EQ(tables.DefaultType(), "common");
    EXPECT_EQ(tables.AssetTypes(), (std::vector<std::string>{"common", "aigc"}));

    // The order is the default type, then "common" before "aigc". Within a type come behaviour,
    // thermal and battery, each with defer before select, then abort and rollback. The four
    // "common" select keys come from two words for photos times two for light, and the item listed
    // earlier changes fastest: photos goes open, close while light stays on, then again while
    // light is off. A heading with no row under it marks a table that is empty.
    const std::vector<std::string> expected = {
        "decision default type: common",
        "[Json] common userBehavior defer Strategy",
        "strategy: camera_close##photos_close##light_off##camera_hal_close##IDLE",
        "[Json] common userBehavior select Strategy",
        "strategy: camera_close##photos_open##light_on##camera_hal_close##IDLE",
        "strategy: camera_close##photos_close##light_on##camera_hal_close##IDLE",
        "strategy: camera_close##photos_open##light_off##camera_hal_close##IDLE",
        "strategy: camera_close##photos_close##light_off##camera_hal_close##IDLE",
        "[Json] common thermal defer Strategy",
        "key: level_0, res: pass, high thres: 0, low thres: 0",
        "key: level_1, res: pass, high thres: 0, low thres: 0",
        "key: level_2, res: judge_by_number, high thres: 3, low thres: 2",
        "key: level_3, res: stop, high thres: 0, low thres: 0",
        "[Json] common thermal select Strategy",
        "key: level_0, res: pass, high thres: 0, low thres: 0",
        "key: level_1, res: pass, high thres: 0, low thres: 0",
        "key: level_2, res: pass, high thres: 0, low thres: 0",
        "key: level_3, res: stop, high thres: 0, low thres: 0",
        "[Json] common battery defer Strategy",
        "key: level_1, res: pass, high thres: 0, low thres: 0",
        "key: level_2, res: judge_by_number, high thres: 5, low thres: 0",
        "key: level_3, res: stop, high thres: 0, low thres: 0",
        "[Json] common battery select Strategy",
        "key: level_1, res: pass, high thres: 0, low thres: 0",
        "key: level_2, res: pass, high thres: 0, low thres: 0",
        "key: level_3, res: stop, high thres: 0, low thres: 0",
        "[Json] common abortStrategy",
        "current: camera_open, not background",
        "current: photos_open,  strategy: camera_close##photos_open##light_on##",
        "[Json] common rollback thres: 3",
        "[Json] aigc userBehavior defer Strategy",
        "strategy: camera_close##light_off##camera_hal_close##IDLE",
        "[Json] aigc userBehavior select Strategy",
        "[Json] aigc thermal defer Strategy",
        "key: level_0, res: pass, high thres: 0, low thres: 0",
        "key: level_1, res: stop, high thres: 0, low thres: 0",
        "[Json] aigc thermal select Strategy",
        "[Json] aigc battery defer Strategy",
        "key: level_1, res: pass, high thres: 0, low thres: 0",
        "[Json] aigc battery select Strategy",
        "key: level_1, res: pass, high thres: 0, low thres: 0",
        "[Json] aigc abortStrategy",
        "[Json] aigc rollback thres: 2",
    };
    // The comparison takes in the headings of empty tables too, so an absent section must still
    // announce itself in its usual place.
    EXPECT_EQ(Messages("Kelvora_Decision"), expected);
    // The absent "select" tables and "abort" of "aigc" are looked up and reported, not errors.
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Json", "function Json::Keys const value format error"), 3u);
}

// What the decisions look up: every table of every policy object, an absent one empty rather than
// missing, so a lookup by a configured type always finds its table.
TEST_F(StrategyTablesTest, TablesHoldTheSectionForEveryType)
{
    using R = Tables::PolicyRes;
    const Tables tables(ParseJson(kStrategy));
    // The lookups use at(), which throws for a key that is not there, so an absent type or level
    // fails the test instead of quietly creating a default entry.
    const Tables::PolicyEntry judged = tables.ThermalDefer().at("common").at("level_2");
    EXPECT_EQ(judged.result, R::JUDGE_BY_NUMBER);
    EXPECT_EQ(judged.high, 3);
    EXPECT_EQ(judged.low, 2);
    EXPECT_EQ(tables.ThermalDefer().at("common").at("level_3").result, R::STOP);
    EXPECT_EQ(tables.BatterySelect().at("common").at("level_2").result, R::PASS);
    // One level only: "aigc" defines level_1 for battery, and nothing is filled in from the
    // "common" policy.
    EXPECT_EQ(tables.BatteryDefer().at("aigc").size(), 1u);
    EXPECT_EQ(tables.UserBehaviorItems().at("aigc"), (std::vector<std::string>{"camera", "light"}));
    // The key carries camera_hal_close and IDLE after the words of the listed items. A lookup key
    // has to be composed with the same ending and the same item order, as the match is on the
    // whole string.
    EXPECT_EQ(tables.UserBehaviorDefer().at("common"),
              Tables::KeySet{"camera_close##photos_close##light_off##camera_hal_close##IDLE"});
    // Two photos words times two light words, with camera fixed to one word, make four different
    // keys.
    EXPECT_EQ(tables.UserBehaviorSelect().at("common").size(), 4u);
    // An absent section still gets an entry for its type, which is why at() succeeds and the
    // emptiness can be tested at all.
    EXPECT_TRUE(tables.UserBehaviorSelect().at("aigc").empty());
    EXPECT_TRUE(tables.ThermalSelect().at("aigc").empty());
    EXPECT_TRUE(tables.AbortStrategies().at("aigc").empty());
    // A scene mapped to null has no keys: it aborts whatever the behaviour.
    const Tables::KeyTables& scenes = tables.AbortStrategies().at("common");
    EXPECT_TRUE(scenes.at("camera_open").empty());
    // Abort keys end after the last item with its ## separator and lack the camera_hal_close##IDLE
    // ending of the defer and select keys, so the two sorts of key never match each other.
    EXPECT_EQ(scenes.at("photos_open"), Tables::KeySet{"camera_close##photos_open##light_on##"});
    EXPECT_EQ(tables.RollbackThres(), (std::map<std::string, int32_t>{{"aigc", 2}, {"common", 3}}));

    // Two strategies that name the same combination give one key.
    const Tables twice(ParseJson(R"({"default": "common", "common": {"userBehavior_item": ["camera"],
        "userBehavior": {"defer": {"a": {"camera": "close"}, "b": {"camera": ["close"]}}}, "thermal": {},
        "battery": {}, "rollback": 1}})"));
    ASSERT_TRUE(twice.IsValid());
    // The bare word "close" and the one-element list ["close"] expand to the same text, and the
    // set keeps it once. The absent select and abort sections do not make the configuration
    // invalid.
    EXPECT_EQ(twice.UserBehaviorDefer().at("common"), Tables::KeySet{"camera_close##camera_hal_close##IDLE"});
}

// Expansion is checked through the log and not through the key set, because the log keeps the
// order in which the combinations were made and would show a repeated one.
TEST_F(StrategyTablesTest, StrategyObjectsStandForEveryCombinationOfTheirWords)
{
    struct Case {
        // JSON text of the item list. Its order decides the order of the words inside a key,
        // whatever order the strategy object uses.
        const char* items;
        const char* strategy;
        // The keys in the order they are logged, not sorted.
        std::vector<std::string> keys;
    };
    // In the second row camera has two words, light one and photos two, so 2 x 1 x 2 = 4 keys
    // result. The list grows item by item: open and close for camera, then light_on added to both,
    // then the pair written out once for photos_open and once for photos_close. That is why camera
    // alternates fastest.
    const Case cases[] = {
        {R"(["camera", "photos"])",
         R"({"camera": "close", "photos": ["open", "close"]})",
         {"camera_close##photos_open##camera_hal_close##IDLE", "camera_close##photos_close##camera_hal_close##IDLE"}},
        {R"(["camera", "light", "photos"])",
         R"({"camera": ["open", "close"], "light": "on", "photos": ["open", "close"]})",
         {"camera_open##light_on##photos_open##camera_hal_close##IDLE",
          "camera_close##light_on##photos_open##camera_hal_close##IDLE",
          "camera_open##light_on##photos_close##camera_hal_close##IDLE",
          "camera_close##light_on##photos_close##camera_hal_close##IDLE"}},
        // An empty word list empties the keys; the item after it starts a fresh list.
        {R"(["camera", "light"])", R"({"camera": [], "light": "on"})", {"light_on##camera_hal_close##IDLE"}},
        // Members for items that are not listed are ignored.
        {R"(["host"])", R"({"host": "stop", "camera": "open"})", {"host_stop##camera_hal_close##IDLE"}},
    };
    for (const Case& c : cases) {
        // Keys are collected from all captured messages, so those of the previous row must be gone
        // first.
        LogCapture::Get().Clear();
        // One defer strategy named "s" and no other behaviour or abort section, so the strategy
        // lines in the log can come from this row's object alone.
        std::string config = std::string(R"({"default": "common", "common": {"userBehavior_item": )") + c.items +
                             R"(, "userBehavior": {"defer": {"s": )" + c.strategy +
                             R"(}}, "thermal": {}, "battery": {}, "rollback": 1}})";
        const Tables tables(ParseJson(config));
        EXPECT_TRUE(tables.IsValid()) << c.strategy;
        std::vector<std::string> keys;
        for (const std::string& text : Messages("Kelvora_Decision")) {
            // Searching backwards from position 0 can match at position 0 only, so this is a
            // starts-with test. An abort line, which has "strategy: " in its middle, would not be
            // taken.
            if (text.rfind("strategy: ", 0) == 0) {
                // 10 is the length of the prefix "strategy: ", counting the blank.
                keys.push_back(text.substr(10));
            }
        }
        EXPECT_EQ(keys, c.keys) << c.strategy;
    }
}

// One bad policy is enough to make the whole object invalid, even though the "common" policy
// beside it is sound in each row that has one.
TEST_F(StrategyTablesTest, ConfigurationErrorsLeaveTheTablesInvalidWithAReason)
{
    // Each case replaces the "aigc" policy (or the whole section) of a valid configuration.
    const std::string valid = R"("common": {"userBehavior_item": ["camera"], "userBehavior": {"defer": {}},
        "thermal": {"defer": {"level_0": true}}, "battery": {}, "rollback": 1})";
    struct Case {
        std::string section;
        // Text that must turn up in the log, naming the reason for this particular row.
        const char* line;
    };
    // The rows go from the section as a whole to single values. A default must be a string naming
    // a policy that exists: the number 5 is reported as an empty name, "video" as an unknown one.
    // A threshold object needs both bounds, so {"high": 1} is refused for its absent low, and
    // rollback may not be left out either.
    const Case cases[] = {
        {R"({"default": 5, )" + valid + "}", "strategy default type [] is not an asset type"},
        {R"({"default": "video", )" + valid + "}", "strategy default type [video] is not an asset type"},
        {R"({"default": "common"})", "strategy has no asset type"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior_item": ["camera"], "userBehavior": {"defer": {"s": {"light": "on"}}},
             "thermal": {}, "battery": {}, "rollback": 1}})",
         "userbehavior value in json must be string/array"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {"defer": {"level_0": "yes"}}, "battery": {}, "rollback": 1}})",
         "thermal value in json must be bool/int"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {}, "battery": {"select": {"level_1": 1}}, "rollback": 1}})",
         "battery value in json must be bool/int"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {}, "battery": {}, "abort": {"camera_open": 1}, "rollback": 1}})",
         "abort value in json must be null/object"},
        {R"({"default": "common", )" + valid + R"(, "aigc": {"userBehavior": {}, "thermal": {}, "battery": {}}})",
         "function Json::AsInt const value format error"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {"defer": {"level_0": {"high": 1}}}, "battery": {}, "rollback": 1}})",
         "function Json::AsInt const value format error"},
        {R"({"default": "common", )" + valid + R"(, "aigc": {"thermal": {}, "battery": {}, "rollback": 1}})",
         "requires object value"},
        // Optional tables given as another kind are mistakes, not absent tables.
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {}, "battery": {}, "abort": 1, "rollback": 1}})",
         "aigc abort in json must be object"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {"defer": "x"}, "thermal": {}, "battery": {}, "rollback": 1}})",
         "aigc userBehavior defer in json must be object"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {"select": []}, "battery": {}, "rollback": 1}})",
         "aigc thermal select in json must be object"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {}, "battery": {"defer": 3}, "rollback": 1}})",
         "aigc battery defer in json must be object"},
        // A limit below 1 would publish every asset of the type unprocessed.
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {}, "battery": {}, "rollback": 0}})",
         "strategy.aigc.rollback 0 refused, need 1 or more"},
        {R"({"default": "common", )" + valid +
             R"(, "aigc": {"userBehavior": {}, "thermal": {}, "battery": {}, "rollback": -2}})",
         "strategy.aigc.rollback -2 refused, need 1 or more"},
    };
    for (const Case& c : cases) {
        LogCapture::Get().Clear();
        const Tables tables(ParseJson(c.section));
        EXPECT_FALSE(tables.IsValid()) << c.section;
        // The reasons must also be available to the caller as data, not just in the log.
        EXPECT_FALSE(tables.ConfigErrors().empty()) << c.section;
        EXPECT_TRUE(LogCapture::Get().Contains(c.line)) << c.line;
        // The closing line is expected besides the specific reason, whatever part of the section
        // was refused.
        EXPECT_TRUE(LogCapture::Get().Contains("strategy config invalid")) << c.section;
    }
}

// The search takes the first opening and the first closing bracket, so "a[b]c[d]" gives b, and
// "a]b[c" gives nothing because the closing one comes first.
TEST_F(StrategyTablesTest, ExtractStrTakesTheTextBetweenTheFirstBrackets)
{
    struct Case {
        const char* text;
        // Asks for ## after the word. It is added only when there is a word, so "[]" and a text
        // without brackets stay empty instead of becoming a lone separator.
        bool separator;
        const char* word;
    };
    const Case cases[] = {
        {"UserBehaviorState[camera_open]", true, "camera_open##"},
        {"UserBehaviorState[camera_open]", false, "camera_open"},
        {"a[b]c[d]", false, "b"},
        {"a]b[c", false, ""},
        {"no brackets", true, ""},
        {"open[only", false, ""},
        {"[]", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tables::ExtractStr(c.text, c.separator), c.word) << c.text;
    }
    // Empty input gives the same empty result as a text without brackets, but it is logged as
    // well.
    EXPECT_EQ(Tables::ExtractStr("", true), "");
    EXPECT_TRUE(LogCapture::Get().Contains("[Decision] splite str is empty"));
    // A number outside the enumeration gets a fallback name. The spelling is part of the logged
    // text, so changing it breaks the comparison here and in the entry test below.
    EXPECT_EQ(Tables::ToStr(static_cast<Tables::PolicyRes>(9)), "invalied");
    EXPECT_EQ(Tables::ToStr(Tables::PolicyType::BATTERY), "battery");
}

TEST_F(StrategyTablesTest, PolicyEntryRulesByResultAndUse)
{
    using R = Tables::PolicyRes;
    using U = Tables::PolicyUseFor;
    // The entry is filled as result, high, low. A null error means that the log is not looked at
    // for that row.
    struct Case {
        Tables::PolicyEntry entry;
        U useFor;
        int32_t taskCount;
        bool allowed;
        const char* error;
    };
    // PASS and STOP ignore the count. For a judged entry with high 3 and low 2, dispatch compares
    // with the sum 5: a count of 4 goes on, 5 does not. Processing is stricter and already refuses
    // 3. In 32 bits INT32_MAX + 1 would wrap to a negative limit and refuse 100, while INT32_MIN -
    // 1 would wrap to a large one and allow 0, so both rows would turn round. An unknown use or
    // result is refused.
    const Case cases[] = {
        {{R::PASS, 0, 0}, U::FOR_PROCESS, 100, true, nullptr},
        {{R::STOP, 0, 0}, U::FOR_DISPATCH, 0, false, nullptr},
        {{R::JUDGE_BY_NUMBER, 3, 2}, U::FOR_DISPATCH, 4, true, nullptr},
        {{R::JUDGE_BY_NUMBER, 3, 2}, U::FOR_DISPATCH, 5, false, nullptr},
        {{R::JUDGE_BY_NUMBER, 3, 2}, U::FOR_PROCESS, 2, true, nullptr},
        {{R::JUDGE_BY_NUMBER, 3, 2}, U::FOR_PROCESS, 3, false, nullptr},
        {{R::JUDGE_BY_NUMBER, 3, 2}, U::FOR_DISPATCH, -1, true, nullptr},
        // Thresholds whose sum leaves the 32-bit range are summed without overflow.
        {{R::JUDGE_BY_NUMBER, INT32_MAX, 1}, U::FOR_DISPATCH, 100, true, nullptr},
        {{R::JUDGE_BY_NUMBER, INT32_MIN, -1}, U::FOR_DISPATCH, 0, false, nullptr},
        {{R::JUDGE_BY_NUMBER, 3, 2}, static_cast<U>(7), 0, false, "judge_by_number not in PolicyRes"},
        {{static_cast<R>(9), 3, 2}, U::FOR_DISPATCH, 0, false, "invalied not in PolicyRes"},
    };
    for (const Case& c : cases) {
        LogCapture::Get().Clear();
        QueueMsg queue;
        // The count is the one queue field these rows vary; the others keep their defaults.
        queue.taskCount = c.taskCount;
        EXPECT_EQ(Tables::ExecPolicyInner(c.entry, queue, c.useFor), c.allowed)
            << Tables::ToStr(c.entry.result) << " " << c.entry.high << " " << c.taskCount;
        if (c.error) {
            EXPECT_TRUE(LogCapture::Get().Contains(c.error)) << c.error;
        }
    }
}

}  // namespace
