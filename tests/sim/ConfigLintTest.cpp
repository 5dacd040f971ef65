// The configuration check's warnings: words the library never matches, numbers and ranges that
// cannot mean what they seem to, each at the JSON pointer, line and column of the value; and a
// configuration under which no photo could be processed, refused.
#include <gtest/gtest.h>

#include <sstream>

#include "TempDir.h"
#include "app/SimDriver.h"
#include "check/JsonPositions.h"

namespace KelvoraSim {
namespace {

// The driver needs a runner, but a check must not run a scenario. Should it do so all the same,
// this one plays nothing and hands back a fixed result.
struct NoRun : ScenarioRunner {
    RunResult Run(const RunRequest&, RunRecord&) override { return {false, "not for checks", 0}; }
};

// The two streams are kept apart because the tests tell them apart: warnings are expected in `out`
// and errors in `err`.
struct Checked {
    int code = 0;
    std::string out;
    std::string err;
};

// The example with the first occurrence of `from` replaced by `to` (every one when `all`).
Checked CheckExampleWith(const std::string& from, const std::string& to, bool all = false)
{
    std::string text = testing::ReadText(KELVORA_TEST_DATA_DIR "/config/example.json");
    // The search goes on behind the inserted text, so the loop ends even if `to` contains `from`.
    // If `from` does not occur, the example is checked unchanged, and it is up to the caller's
    // expectations to notice.
    for (size_t at = text.find(from); at != std::string::npos;
         at = all ? text.find(from, at + to.size()) : std::string::npos) {
        text.replace(at, from.size(), to);
    }
    // Must live until the driver has run, because the configuration is read from this directory.
    testing::TempDir dir;
    SimOptions options;
    options.checkConfig = dir.Write("config.json", text);
    NoRun runner;
    std::ostringstream out;
    std::ostringstream err;
    // The driver runs inside the test's process, with string streams in place of the console.
    int code = SimDriver(runner, out, err).Run(options);
    return {code, out.str(), err.str()};
}

TEST(ConfigLint, WarnsAboutWhatTheLibraryNeverMatchesAtItsPathLineAndColumn)
{
    struct Case {
        const char* from;
        const char* to;
        const char* where;  // "LINE:COLUMN: warning: POINTER"
        const char* says;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"camera": "close", "photos")", R"({"camera": "closed", "photos")",
         "9:51: warning: /strategy/common/userBehavior/defer/screen_off_idle/camera",
         "\"closed\" is not a state the library knows for camera (close, open)"},
        {R"("level_2": {"high": 3)", R"("level_5": {"high": 3)",
         "23:32: warning: /strategy/common/thermal/defer/level_5", "'level_5' is not a level the library knows"},
        {R"("camera_open": null)", R"("camera_opn": null)",
         "37:31: warning: /strategy/common/abort/camera_opn", "'camera_opn' is not a scene the library knows"},
        {R"("defer": {
                    "screen_off_idle")", R"("defr": {
                    "screen_off_idle")",
         "8:25: warning: /strategy/common/userBehavior/defr", "'defr' is not a mode the library reads"},
        {R"("high": 5, "low": 0})", R"("high": 5, "low": -1})",
         "31:51: warning: /strategy/common/battery/defer/level_2/low", "the threshold \"low\" is negative (-1)"},
        {"[20, 50]", "[25, 50]", "89:20: warning: /battery_range/level_2",
         "a gap between the battery ranges level_3 and level_2: a battery between 20 and 25 % has no level"},
        {R"("original": "_ORIGIN001")", R"("original": "_ENHANCE001")", "83:23: warning: /suffix/common/double",
         "both pictures of a double-publish common photo get the same file name"},
    };
    // clang-format on
    for (const Case& c : cases) {
        Checked checked = CheckExampleWith(c.from, c.to);
        // Warnings alone do not make a check fail, so the code stays that of success.
        EXPECT_EQ(checked.code, kExitOk) << c.to << "\n" << checked.err;
        EXPECT_NE(checked.out.find(std::string("config.json:") + c.where + ": " + c.says), std::string::npos)
            << c.to << "\n"
            << checked.out;
        // The total counts all warnings for the changed file, while only the one that belongs to
        // the case is looked for above.
        EXPECT_NE(checked.out.find("valid, with 2 warning(s) above"), std::string::npos) << checked.out;
    }
}

TEST(ConfigLint, AConfigurationThatCanNeverProcessAPhotoIsAnError)
{
    // The last argument replaces every occurrence. One misspelt camera state is only a warning, as
    // in the first case above; with all of them misspelt no combination can match, and the check
    // fails.
    Checked checked = CheckExampleWith(R"("camera": "close")", R"("camera": "closed")", true);
    EXPECT_EQ(checked.code, kExitFailed) << checked.out;
    EXPECT_NE(checked.err.find("error: /strategy: no photo could ever be processed"), std::string::npos) << checked.err;
    EXPECT_EQ(checked.out.find(": valid"), std::string::npos) << checked.out;
}

TEST(ConfigLint, AJsonSyntaxErrorGivesItsLineAndColumn)
{
    // The colon is taken out, so the parser stops at the 3, and the position is that of the
    // number.
    Checked checked = CheckExampleWith(R"("rollback": 3)", R"("rollback" 3)");
    EXPECT_EQ(checked.code, kExitFailed);
    EXPECT_NE(checked.err.find("config.json:40:24: not JSON"), std::string::npos) << checked.err;
}

TEST(JsonPositions, FindsValuesInsideObjectsAndArrays)
{
    // In the second line two blanks, "a", the colon and a blank fill columns 1 to 7, so the array
    // starts at column 8. Lines and columns both count from 1.
    JsonPositions positions("{\n  \"a\": [1,\n    {\"b~/c\": true}],\n  \"d\": \"x\"\n}");
    EXPECT_EQ(positions.Of("/a").line, 2);
    EXPECT_EQ(positions.Of("/a").column, 8);
    // In a JSON pointer ~0 stands for ~ and ~1 for /, so this names the key "b~/c". The 1 before
    // it is the array's second element, as indexes count from 0.
    EXPECT_EQ(positions.Of("/a/1/b~0~1c").line, 3);
    EXPECT_EQ(positions.Of("/a/1/b~0~1c").column, 14);
    EXPECT_EQ(positions.Of("/d").line, 4);
    EXPECT_EQ(positions.Of("/a/7").line, 2);  // absent: the enclosing array
}

}  // namespace
}  // namespace KelvoraSim
