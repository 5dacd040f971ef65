/*
 * Checks how ValidateConfig compares the asset types listed in "deferred_queue" with the member
 * names of "strategy" and "suffix", and what it logs when they disagree. Configs are loaded from
 * data files, and the table test edits copies of the example to break one rule at a time. Results
 * are read from the returned flag and type list and from the shared LogCapture, which has to be
 * cleared before the lines of interest are written.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/ConfigValidator.h"
#include "config/Json.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

const std::string kDataDir = KELVORA_TEST_DATA_DIR "/config/";

// Uses EXPECT because gtest's ASSERT macros need a void function; after a failed load the caller
// still gets a Json back.
Json LoadData(const std::string& name)
{
    Json config;
    EXPECT_TRUE(config.Load(kDataDir + name)) << name;
    return config;
}

using Types = std::vector<std::string>;

constexpr const char kStrategyMismatch[] = "json config[deferred_queue] not match in json config[strategy]";
constexpr const char kSuffixMismatch[] = "json config[deferred_queue] not match in json config[suffix]";

}  // namespace

TEST(ConfigValidator, ExampleFileLoadsAndValidates)
{
    LogCapture::Get().Clear();
    const Json config = LoadData("example.json");
    auto [ok, types] = ValidateConfig(config);
    EXPECT_TRUE(ok);
    // Here "aigc" comes before "common", the reverse of what Keys() gives below, and "default" is
    // left out.
    EXPECT_EQ(types, (Types{"aigc", "common"}));
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Creator", "[Create] Validate json config"), 1u);

    // The readers' view of the file: the first asset type in key order is "common".
    EXPECT_EQ(config["strategy"].Keys(), (Types{"default", "common", "aigc"}));
    EXPECT_EQ(config["strategy"]["common"]["rollback"].AsInt(), 3);
    EXPECT_EQ(config["delay"]["spin"].AsDouble(), 0.5);
    EXPECT_TRUE(config["suffix"]["aigc"]["single"].IsNull());
    EXPECT_EQ(config["battery_range"]["level_3"].arrayValue[0].AsInt(), -1);
    EXPECT_TRUE(config["strategy"]["aigc"]["abort"]["camera_open"].IsNull());
}

TEST(ConfigValidator, SectionsMustAgree)
{
    // A failing case expects one line, the first disagreement found. A second "common" gives three
    // queue entries against two types in strategy and two in suffix, yet only the strategy line is
    // expected, because strategy is compared first.
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool ok;
        Types types;
        std::string error;  // the one error line under Kelvora_Creator, if any
    };
    // clang-format off
    const Case cases[] = {
        {"example as it is", [](Json&) {}, true, {"aigc", "common"}, ""},
        {"default of another kind is not a type",
         [](Json& c) { c["strategy"]["default"] = 5; }, true, {"aigc", "common"}, ""},
        {"strategy members whose values are not objects still count",
         [](Json& c) { c["strategy"]["aigc"] = 1; }, true, {"aigc", "common"}, ""},
        {"unknown asset type",
         [](Json& c) { c["deferred_queue"].append("portrait"); }, false, {},
         "portrait in json config[deferred_queue] not match in assetType"},
        {"asset type text is case-sensitive",
         [](Json& c) { c["deferred_queue"] = Json(Json::Format::Array).append("Common"); }, false, {},
         "Common in json config[deferred_queue] not match in assetType"},
        {"duplicate type makes the lists differ in length",
         [](Json& c) { c["deferred_queue"].append("common"); }, false, {}, kStrategyMismatch},
        {"strategy without a type",
         [](Json& c) { c["strategy"].objectValue.erase("aigc"); }, false, {}, kStrategyMismatch},
        {"strategy with an extra type",
         [](Json& c) { c["strategy"]["extra"] = Json(Json::Format::Object); }, false, {}, kStrategyMismatch},
        {"default is excluded only from strategy",
         [](Json& c) { c["suffix"]["default"] = Json(); }, false, {}, kSuffixMismatch},
        {"suffix without a type",
         [](Json& c) { c["suffix"].objectValue.erase("common"); }, false, {}, kSuffixMismatch},
        {"missing strategy",
         [](Json& c) { c.objectValue.erase("strategy"); }, false, {}, kStrategyMismatch},
        {"missing suffix",
         [](Json& c) { c.objectValue.erase("suffix"); }, false, {}, kSuffixMismatch},
        {"all three missing validates with no types",
         [](Json& c) {
             // A missing list counts as empty, so three missing ones agree at zero types, while
             // erasing strategy or suffix alone leaves zero against two.
             c.objectValue.erase("deferred_queue");
             c.objectValue.erase("strategy");
             c.objectValue.erase("suffix");
         },
         true, {}, ""},
        {"only default in strategy and no types",
         [](Json& c) {
             c["deferred_queue"] = Json(Json::Format::Array);
             c["strategy"] = Json(Json::Format::Object);
             // Leaving "default" out takes strategy from one member to none, which matches the
             // empty queue and suffix.
             c["strategy"]["default"] = "common";
             c["suffix"] = Json(Json::Format::Object);
         },
         true, {}, ""},
        {"deferred_queue of another kind",
         [](Json& c) { c["deferred_queue"] = "common"; }, false, {},
         "json config[deferred_queue] must be array, but format is 4"},
        {"a document that is not an object",
         [](Json& c) { c = Json(Json::Format::Array); }, false, {}, "json config must be object, but format is 5"},
    };
    // clang-format on
    const Json example = LoadData("example.json");
    for (const auto& c : cases) {
        // A deep copy, so an edit cannot leak into the next case.
        Json config = example;
        c.edit(config);
        // Cleared after the edit, so what is captured comes from ValidateConfig alone.
        LogCapture::Get().Clear();
        auto [ok, types] = ValidateConfig(config);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(types, c.types) << c.name;
        std::vector<std::string> errors;
        for (const auto& line : LogCapture::Get().Lines()) {
            if (line.tag == "Kelvora_Creator" && line.priority == ANDROID_LOG_ERROR) {
                // Drops the "ValidateConfig[...]: " prefix. The expected messages contain "] " but
                // no "]: ", so the first match is the end of the prefix.
                errors.push_back(line.text.substr(line.text.find("]: ") + 3));
                // rfind with position 0 can match only at the start, so this is a prefix test.
                EXPECT_EQ(line.text.rfind("ValidateConfig[", 0), 0u) << line.text;
            }
        }
        // Comparing whole lists also catches a second error line or an unexpected one.
        EXPECT_EQ(errors, c.error.empty() ? Types{} : Types{c.error}) << c.name;
    }
}

TEST(ConfigValidator, WrongKindsAreReportedAndFail)
{
    LogCapture::Get().Clear();
    const Json config = LoadData("wrong_kinds.json");  // "deferred_queue": ["common", 2]
    // Must exist before the validation, since it notices mismatches from its construction on.
    JsonKindCheck check;
    auto [ok, types] = ValidateConfig(config);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(types.empty());
    EXPECT_TRUE(check.Failed());
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Json", "function Json::AsString const value format error"), 1u);
    // The entry 2 read as a string gives "", so nothing stands before " in json": the first of the
    // two spaces ends the "]: " prefix, the second begins the rest of the message.
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Creator", "]:  in json config[deferred_queue] not match in assetType"),
              1u);

    // A reader of a section finds its wrong kinds the same way: "rollback": "3".
    JsonKindCheck readerCheck;
    // A new check is needed because `check` has already failed. The string "3" is not converted,
    // so the read gives 0.
    EXPECT_EQ(config["strategy"]["common"]["rollback"].AsInt(), 0);
    EXPECT_TRUE(readerCheck.Failed());
}

TEST(ConfigValidator, FilesThatFailEarlier)
{
    LogCapture::Get().Clear();
    Json config;
    EXPECT_FALSE(config.Load(kDataDir + "syntax_error.json"));
    EXPECT_TRUE(config.IsNull());
    // "process": 1.5e1 ends the number at the exponent, which the object then refuses.
    EXPECT_EQ(LogCapture::Get().Count("Kelvora_Json", "expected ',' in object"), 1u);

    // This file parses, so LoadData passes and the failure comes from the validation itself.
    auto [ok, types] = ValidateConfig(LoadData("unknown_type.json"));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(LogCapture::Get().Contains("portrait in json config[deferred_queue] not match in assetType"));
}
