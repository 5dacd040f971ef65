/*
 * Feeds argument lists to ParseCommandLine inside the test's own process and looks at what comes
 * back: either filled options, or no options and an exit code. A small helper builds the argument
 * array and catches the error text, so the tests only list what a user would type. They cover the
 * defaults, a command line with many options at once, and a table of wrong uses with a part of the
 * message for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/CommandLine.h"

namespace KelvoraSim {
namespace {

// The vector holds only pointers, so the strings must live until the call returns; literals do.
// What the parser writes to `out` is dropped, and the error text is handed over only if the caller
// asks for it.
CommandLine Parse(std::vector<const char*> args, std::string* errors = nullptr)
{
    // The parser expects the program's name first, as in argv. The vector is a copy, so a caller's
    // own list still starts with its first option.
    args.insert(args.begin(), "kelvora-sim");
    std::ostringstream out;
    std::ostringstream err;
    CommandLine result = ParseCommandLine(static_cast<int>(args.size()), args.data(), out, err);
    if (errors != nullptr) {
        *errors = err.str();
    }
    return result;
}

TEST(CommandLine, DefaultsWithoutArguments)
{
    CommandLine result = Parse({});
    // An assertion that ends the test, because the lines below read through `options` and there
    // may be none.
    ASSERT_TRUE(result.options);
    EXPECT_EQ(result.options->root, "kelvora-sim-out");
    EXPECT_TRUE(result.options->config.empty());
    EXPECT_TRUE(result.options->scenario.empty());
    EXPECT_EQ(result.options->prelo, Flavour::AIDL);
    EXPECT_EQ(result.options->vask, Flavour::AIDL);
    EXPECT_FALSE(result.options->quiet);
}

TEST(CommandLine, EveryOption)
{
    const char* existing = KELVORA_TEST_DATA_DIR "/config/example.json";
    // --config and --scenario get files that exist, as the parser refuses missing ones. The other
    // paths are names of no particular file and are accepted, even the one for --check-config. The
    // two spellings hidl and HIDL show that case does not matter.
    CommandLine result = Parse({"--config",
                                existing,
                                "--scenario",
                                KELVORA_SIM_DEFAULT_SCENARIO,
                                "--root",
                                "out",
                                "--prelo",
                                "hidl",
                                "--vask",
                                "HIDL",
                                "--summary-json",
                                "s.json",
                                "--log",
                                "l.txt",
                                "--quiet",
                                "--timeline",
                                "t.svg",
                                "--check-config",
                                "c.json",
                                "--trace",
                                "t.json",
                                "--report",
                                "r.html",
                                "--speed",
                                "10",
                                "--junit",
                                "j.xml",
                                "-j",
                                "3"});
    ASSERT_TRUE(result.options);
    const SimOptions& o = *result.options;
    EXPECT_EQ(o.config, existing);
    EXPECT_EQ(o.scenario, KELVORA_SIM_DEFAULT_SCENARIO);
    EXPECT_EQ(o.root, "out");
    EXPECT_EQ(o.prelo, Flavour::HIDL);
    EXPECT_EQ(o.vask, Flavour::HIDL);
    EXPECT_EQ(o.summaryJson, "s.json");
    EXPECT_EQ(o.log, "l.txt");
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.timeline, "t.svg");
    EXPECT_EQ(o.checkConfig, "c.json");
    EXPECT_EQ(o.trace, "t.json");
    EXPECT_EQ(o.report, "r.html");
    EXPECT_EQ(o.speed, 10);
    EXPECT_EQ(o.junit, "j.xml");
    EXPECT_EQ(o.jobs, 3);
}

TEST(CommandLine, UsageErrorsEndAtOnceWithExitCode2AndOneLine)
{
    // Each case pairs the arguments with a part of the expected message. "1e10" is a valid number
    // but ten times the limit of 1000000000, so it is refused like "soon". "." stands for a
    // directory that exists, so the --batch cases get past the check of the path and fail for the
    // option beside it.
    const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
        {{"--prelo", "binder"}, "--prelo: takes aidl or hidl, not 'binder'"},
        {{"--vask"}, "--vask"},
        {{"--config", "/no/such/config.json"}, "/no/such/config.json"},
        {{"--scenario", "/no/such/file.scenario"}, "/no/such/file.scenario"},
        {{"--time-limit", "-1"}, "--time-limit: takes seconds greater than 0 and at most 1000000000, not '-1'"},
        {{"--time-limit", "soon"}, "not 'soon'"},
        {{"--time-limit", "1e10"}, "not '1e10'"},
        {{"--colour"}, "--colour"},
        {{"stray"}, "stray"},
        {{"--speed", "0.5"}, "--speed"},
        {{"--speed", "1000"}, "--speed"},
        {{"-j", "0", "--batch", "."}, "--jobs"},
        {{"--batch", "/no/such/dir"}, "/no/such/dir"},
        {{"--compare", KELVORA_TEST_DATA_DIR "/config/example.json"}, "--compare"},
        {{"--compare", KELVORA_TEST_DATA_DIR "/config/example.json", KELVORA_TEST_DATA_DIR "/config/example.json",
          "--config", KELVORA_TEST_DATA_DIR "/config/example.json"},
         "--config cannot be given with it"},
        {{"--batch", ".", "--scenario", KELVORA_SIM_DEFAULT_SCENARIO}, "--scenario cannot be given with it"},
        {{"--batch", ".", "--resume"}, "--resume goes on from one run"},
        {{"--batch", ".", "--report", "r.html"}, "are for one run"},
        {{"--batch", ".", "--trace", "t.json"}, "are for one run"},
    };
    for (const auto& [args, message] : cases) {
        std::string errors;
        CommandLine result = Parse(args, &errors);
        EXPECT_FALSE(result.options) << args[0];
        EXPECT_EQ(result.exitCode, 2) << args[0];
        EXPECT_NE(errors.find(message), std::string::npos) << errors;
        // Exactly one line break means the user gets a single finished line, without a usage text
        // after it.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    CommandLine help = Parse({"--help"});
    EXPECT_FALSE(help.options);
    // Help gives no options either, yet the code is 0. A caller therefore has to end with exitCode
    // when there are no options, and cannot take their absence for an error.
    EXPECT_EQ(help.exitCode, 0);
}

}  // namespace
}  // namespace KelvoraSim
