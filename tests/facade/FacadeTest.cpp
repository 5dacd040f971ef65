// The facade's own rules (registration, configuration checks, a missing client, a second Init),
// its public check of a configuration file, and the road of photos through the assembled library
// on the simulated services.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "FacadeRig.h"
#include "concurrency/CountDownLatch.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "sim/SimVaskService.h"
#include "support/LogCapture.h"

namespace kelvora_test {
namespace {

using namespace KelvoraNative;
using KelvoraSim::SimFlavour;

// Notes each key and then forwards to the real manager, so registration still takes effect while
// the test gains a list of what was asked for and in which order.
class RecordingStatusMgr : public KelvoraNative::HostStatusMgr {
public:
    void RegisterListener(StatusKey key, const std::shared_ptr<StatusListener>& listener) override
    {
        keys.push_back(key);
        HostStatusMgr::RegisterListener(key, listener);
    }
    std::vector<StatusKey> keys;
};

TEST(FacadeAssembly, ConstructorRegistersOneListenerForTheSixKeysInOrder)
{
    // Two pointers share one object: the library gets it as an IStatusMgr, while the test keeps
    // the derived type because only that gives access to the recorded keys.
    auto recording = std::make_shared<RecordingStatusMgr>();
    std::shared_ptr<IStatusMgr> mgr = recording;
    KelvoraNativeCreator library(mgr);
    // Comparing whole vectors checks the number and order as well as the keys, so a key registered
    // twice fails just like a missing one.
    EXPECT_EQ(recording->keys,
              (std::vector<StatusKey>{StatusKey::USER_BEHAVIOR_MSG, StatusKey::KELVORA_EVENT, StatusKey::QUEUE_MSG,
                                      StatusKey::PRELO_STATE, StatusKey::THERMAL_LEVEL, StatusKey::BATTERY_LEVEL}));
    // Nothing is built before Init: no view, and publishing has no session to go to.
    EXPECT_EQ(library.GetAwareCapability(), nullptr);
    LogCapture::Get().Clear();
    library.RegisterPublishCapability([](std::string) {});
    EXPECT_TRUE(LogCapture::Get().Contains("kelvoraNative not created"));
}

struct ConfigCase {
    const char* name;
    // Works on a fresh copy of the example configuration, so a case holds only its one deviation
    // and no case can affect another.
    std::function<void(nlohmann::json&)> change;
    const char* line;  // the error line Init writes
};

class FacadeConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(FacadeConfig, StopsAssemblyWithItsLine)
{
    nlohmann::json config = ExampleConfig();
    GetParam().change(config);
    FacadeRig rig(config);
    // The public check refuses every file that Init refuses.
    EXPECT_FALSE(KelvoraNativeCreator::CheckConfigFile(ConfigFilePath()).valid);
    LogCapture::Get().Clear();
    rig.Start();
    EXPECT_TRUE(LogCapture::Get().Contains(GetParam().line)) << GetParam().line;
    EXPECT_FALSE(rig.HasSession());
    // Nothing was connected: the capture service cannot hand a photo to a library without session.
    EXPECT_FALSE(rig.capture->HasListener());
    LogCapture::Get().Clear();
    rig.library->RegisterPublishCapability([](std::string) {});
    EXPECT_TRUE(LogCapture::Get().Contains("kelvoraNative not created"));
}

// The name of a case becomes part of the test name, so it must be unique here and hold only
// letters, digits and underscores. NotJson swaps the whole document for a JSON string, which is
// still well-formed JSON, so the line it expects is about the top level not being an object and
// not about parsing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FacadeConfig,
    testing::Values(ConfigCase{"UnknownType",
                               [](nlohmann::json& c) {
                                   // The braces make a JSON array of two strings. The second one
                                   // is no known asset type, and the expected line has to name it.
                                   c["deferred_queue"] = {"common", "aigx"};
                               },
                               "aigx in json config[deferred_queue] not match in assetType"},
                    ConfigCase{"StrategyWithoutAType", [](nlohmann::json& c) { c["strategy"].erase("aigc"); },
                               "json config[deferred_queue] not match in json config[strategy]"},
                    ConfigCase{"SuffixWithoutAType", [](nlohmann::json& c) { c["suffix"].erase("aigc"); },
                               "json config[deferred_queue] not match in json config[suffix]"},
                    ConfigCase{"SuffixOfWrongKind", [](nlohmann::json& c) { c["suffix"]["common"] = "single"; },
                               "[Create] invalid config section suffix, kelvoraNative not created"},
                    ConfigCase{"BatteryRangeOfWrongKind", [](nlohmann::json& c) { c["battery_range"] = "50-100"; },
                               "[Create] invalid config section battery_range, kelvoraNative not created"},
                    ConfigCase{"StrategyOfWrongKind", [](nlohmann::json& c) { c["strategy"]["common"]["thermal"] = 3; },
                               "[Create] invalid config section strategy, kelvoraNative not created"},
                    ConfigCase{"NotJson", [](nlohmann::json& c) { c = "not an object"; },
                               "json config must be object"}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(FacadeAssembly, AnInitThatFoundNoConfigFileCanBeRetried)
{
    FacadeRig rig(ExampleConfig());
    const std::string saved = ConfigFilePath() + ".saved";
    std::filesystem::rename(ConfigFilePath(), saved);
    LogCapture::Get().Clear();
    rig.Start();
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] load config failed"));
    EXPECT_FALSE(rig.HasSession());
    // The file is back: the next Init assembles the library and photos go through it.
    std::filesystem::rename(saved, ConfigFilePath());
    LogCapture::Get().Clear();
    rig.library->Init();
    EXPECT_FALSE(LogCapture::Get().Contains("[Create] Init already called"));
    rig.sentio = rig.library->GetAwareCapability();
    ASSERT_TRUE(rig.HasSession());
    std::shared_ptr<PublishLog> log = rig.published;
    rig.library->RegisterPublishCapability([log](std::string path) { log->Add(path); });
    ASSERT_TRUE(rig.Capture("retried"));
    rig.UserAway();
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({{"retried"}, {}, {}});
}

TEST(FacadeAssembly, NoPostProcessingClientLeavesTheLibraryWithoutSession)
{
    // The first flag stands for the capture service and the second for the post-processing one;
    // the next test turns them the other way round.
    FacadeRig rig(ExampleConfig(), SimFlavour::kAidl, FacadeRig::Services{true, false});
    rig.Start();
    EXPECT_FALSE(rig.HasSession());
    // The capture side was never connected, so it never saw a listener.
    EXPECT_FALSE(rig.capture->HasListener());
}

// A post-processing service the device declares but that does not run (a device would wait for it
// without limit; here the stand-in's bound is an hour): Init returns, and a photo is published
// unprocessed after the session's wait for the service, not after any lookup.
class FacadeAbsentVask : public testing::TestWithParam<SimFlavour> {};

TEST_P(FacadeAbsentVask, NoLookupHoldsTheHostOrThePhotos)
{
    FacadeRig rig(ExampleConfig(), GetParam(), FacadeRig::Services{true, false});
    if (GetParam() == SimFlavour::kAidl) {
        kelvora::platform::testing::DeclareAidl(KelvoraSim::VaskAidlInstance());
    } else {
        kelvora::platform::testing::DeclareHidl(KelvoraSim::VaskHidlFqName(), KelvoraSim::VaskHidlInstance());
    }
    kelvora::platform::testing::SetServiceWaitBound(std::chrono::hours(1));
    auto started = std::make_shared<CountDownLatch>(1);
    std::thread host([&rig, started] {
        rig.Start();
        started->CountDown();
    });
    const bool returned = started->Wait(static_cast<int32_t>(kBound.count()));
    EXPECT_TRUE(returned) << "Init waited for an absent service";
    host.join();  // a hung Init holds the test here, until the suite's time-out
    ASSERT_TRUE(returned);
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.Capture("away"));
    rig.UserAway();
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({{"away"}, {}, {}});
}

INSTANTIATE_TEST_SUITE_P(Flavours, FacadeAbsentVask, testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const testing::TestParamInfo<SimFlavour>& info) {
                             return info.param == SimFlavour::kAidl ? "Aidl" : "Hidl";
                         });

// A capture service the device declares that starts after the host: Init builds the library at
// once, and the library connects to the service when it comes.
TEST(FacadeAssembly, ACaptureServiceThatComesLaterIsConnectedWhenItComes)
{
    FacadeRig rig(ExampleConfig(), SimFlavour::kAidl, FacadeRig::Services{false, true});
    rig.capture = KelvoraSim::SimCaptureService::Start(SimFlavour::kAidl, {true, false});
    ASSERT_NE(rig.capture, nullptr);
    kelvora::platform::testing::SetServiceWaitBound(std::chrono::hours(1));
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    EXPECT_FALSE(rig.capture->HasListener());
    ASSERT_TRUE(rig.capture->Register());
    ASSERT_TRUE(rig.capture->WaitForListener());
    ASSERT_TRUE(rig.Capture("later"));
    rig.UserAway();
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({{"later"}, {}, {}});
}

TEST(FacadeAssembly, NoCaptureServiceLeavesTheLibraryWithoutSession)
{
    FacadeRig rig(ExampleConfig(), SimFlavour::kAidl, FacadeRig::Services{false, true});
    rig.Start();
    EXPECT_FALSE(rig.HasSession());
    rig.library->ReleasePreloService();  // nothing to release; must not crash
}

TEST(FacadeAssembly, SecondInitKeepsTheComponents)
{
    FacadeRig rig(ExampleConfig());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    LogCapture::Get().Clear();
    // The rig has already initialised the library through Start, so this call is the second one on
    // a library that has a session.
    rig.library->Init();
    EXPECT_TRUE(LogCapture::Get().Contains("[Create] Init already called"));
    EXPECT_EQ(rig.library->GetAwareCapability(), rig.sentio);
    // A second Init that assembled the parts again would register with the capture service once
    // more and bring this to 2.
    EXPECT_EQ(rig.capture->Record().registrations, 1);
}

// Puts each message on a line of its own for failure output. An empty list gives an empty string,
// and gtest evaluates the streamed text only when an assertion fails.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Messages have the form "Tag: Function[line]: text". The tag must stand at the very start, while
// the text may be anywhere after it, so callers need not know the function or its line number. For
// example, "Kelvora_Orm: ParseConfig[12]: publish mode not in ..." matches the tag "Kelvora_Orm"
// with the text "publish mode".
bool HasMessage(const ConfigCheckResult& result, const std::string& tag, const std::string& text)
{
    for (const std::string& message : result.messages) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The ": " in the prefix keeps a tag from matching a longer one that begins
        // with the same letters.
        if (message.rfind(tag + ": ", 0) == 0 && message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Files a user hands to the check, written into a temporary root that the check must leave as it
// found it: it builds nothing, so it makes no directory and opens no database.
class FacadeConfigCheck : public testing::Test {
protected:
    std::string Write(const std::string& text)
    {
        std::string path = (root.Path() / "config.json").string();
        // The stream is a temporary that closes at the end of this statement, so the text is
        // flushed to the file before the caller hands the path to the check. Binary mode keeps the
        // bytes as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    // Lists only the top level, in whatever order the directory yields. That is enough for callers
    // that expect a single name, since one more file or directory already makes the lists differ.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // gtest constructs the fixture anew for each test, so files written by one test do not show up
    // in the Entries of another.
    TempRoot root{"kelvora-check"};
};

TEST_F(FacadeConfigCheck, TheExampleIsValidAndNothingIsBuilt)
{
    ConfigCheckResult result = KelvoraNativeCreator::CheckConfigFile(Write(ExampleConfig().dump(2)));
    EXPECT_TRUE(result.valid);
    // Asked separately from the verdict, so that a file judged valid while a reader still
    // complained about it would fail here.
    EXPECT_TRUE(result.messages.empty()) << Joined(result.messages);
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
}

struct CheckCase {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* tag;   // the component whose reader writes the line
    const char* text;  // the line after its "Function[line]: " prefix
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in a second Test base. Among the cases, a queue that
// lists "common" twice is refused although each name is known, and a surplus "default" suffix gets
// the same line as a missing suffix.
class FacadeConfigCheckFaults : public FacadeConfigCheck, public testing::WithParamInterface<CheckCase> {};

TEST_P(FacadeConfigCheckFaults, RefusedWithTheLibrarysLine)
{
    nlohmann::json config = ExampleConfig();
    GetParam().change(config);
    LogCapture::Get().Clear();
    ConfigCheckResult result = KelvoraNativeCreator::CheckConfigFile(Write(config.dump(2)));
    EXPECT_FALSE(result.valid);
    EXPECT_TRUE(HasMessage(result, GetParam().tag, GetParam().text)) << Joined(result.messages);
    // The same lines went to the Android log.
    for (const std::string& message : result.messages) {
        // Cuts off the tag, which ends at the first ": ", and looks for the rest: "Kelvora_Orm:
        // ParseConfig[12]: text" is searched for as "ParseConfig[12]: text".
        EXPECT_TRUE(LogCapture::Get().Contains(message.substr(message.find(": ") + 2))) << message;
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FacadeConfigCheckFaults,
    testing::Values(
        CheckCase{"UnknownType", [](nlohmann::json& c) { c["deferred_queue"] = {"common", "aigx"}; },
                  "Kelvora_Creator", "aigx in json config[deferred_queue] not match in assetType"},
        CheckCase{"TypeTwice", [](nlohmann::json& c) { c["deferred_queue"] = {"common", "aigc", "common"}; },
                  "Kelvora_Creator", "json config[deferred_queue] not match in json config[strategy]"},
        CheckCase{"SuffixWithDefault", [](nlohmann::json& c) { c["suffix"]["default"] = nlohmann::json::object(); },
                  "Kelvora_Creator", "json config[deferred_queue] not match in json config[suffix]"},
        CheckCase{"NotAnObject", [](nlohmann::json& c) { c = {1, 2}; }, "Kelvora_Creator",
                  "json config must be object, but format is"},
        CheckCase{"PublishMode", [](nlohmann::json& c) { c["suffix"]["common"]["triple"] = nlohmann::json::object(); },
                  "Kelvora_Orm", "publish mode not in ['single', 'double']"},
        CheckCase{"PublishState", [](nlohmann::json& c) { c["suffix"]["common"]["single"]["blurred"] = "_B"; },
                  "Kelvora_Orm", "publish state not in ['original', 'processed']"},
        CheckCase{"BatteryRangeSize", [](nlohmann::json& c) { c["battery_range"]["level_1"] = {1, 2, 3}; },
                  "Kelvora_DeferredSession", "battery value in json must be array of size 2"},
        CheckCase{"DelayOfWrongKind", [](nlohmann::json& c) { c["delay"] = 5; }, "Kelvora_DeferredSession",
                  "delay in json must be object, defaults kept"},
        CheckCase{"ThermalEntry", [](nlohmann::json& c) { c["strategy"]["common"]["thermal"]["defer"]["level_0"] = "yes"; },
                  "Kelvora_Decision", "thermal value in json must be bool/int"},
        CheckCase{"AbortScene", [](nlohmann::json& c) { c["strategy"]["aigc"]["abort"]["camera_open"] = true; },
                  "Kelvora_Decision", "abort value in json must be null/object"},
        CheckCase{"RollbackOfWrongKind", [](nlohmann::json& c) { c["strategy"]["common"]["rollback"] = "3"; },
                  "Kelvora_Json", "function Json::AsInt const value format error"},
        CheckCase{"UnknownBehaviorItem", [](nlohmann::json& c) { c["strategy"]["aigc"]["userBehavior_item"][1] = "gallery"; },
                  "Kelvora_Creator", "gallery not in UserBehaviorItem (strategy aigc)"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });
// clang-format on

TEST_F(FacadeConfigCheck, NamesTheFaultsOfEverySection)
{
    nlohmann::json config = ExampleConfig();
    // Three faults in sections read by three different components. The check must carry on after
    // the first one, so that a user sees them all in one run.
    config["suffix"]["common"]["triple"] = nlohmann::json::object();
    // A plain number is reported as not being an array, unlike an array of the wrong length, which
    // has a line of its own about size 2.
    config["battery_range"]["level_1"] = 50;
    config["strategy"]["common"]["battery"]["select"]["level_1"] = 1;
    ConfigCheckResult result = KelvoraNativeCreator::CheckConfigFile(Write(config.dump(2)));
    EXPECT_FALSE(result.valid);
    EXPECT_TRUE(HasMessage(result, "Kelvora_Orm", "publish mode not in ['single', 'double']"))
        << Joined(result.messages);
    EXPECT_TRUE(HasMessage(result, "Kelvora_DeferredSession", "battery value in json must be array"));
    EXPECT_TRUE(HasMessage(result, "Kelvora_Decision", "battery value in json must be bool/int"));
    // front() on an empty vector is undefined, so the test has to stop here if there are no
    // messages.
    ASSERT_FALSE(result.messages.empty());
    // The suffix fault must come first. regex_match has to cover the whole message, which fixes
    // its form from tag to text, while \d+ leaves the line number open so that edits to the reader
    // do not break the test.
    EXPECT_TRUE(std::regex_match(result.messages.front(), std::regex(R"(Kelvora_Orm: ParseConfig\[\d+\]: .*)")))
        << result.messages.front();
}

TEST_F(FacadeConfigCheck, AnAbsentOptionalTableIsNoFault)
{
    nlohmann::json config = ExampleConfig();
    // Removes a whole table, one half of a table and a top-level section. Absence is accepted
    // where a wrong kind is not: a "delay" set to 5 is refused in the cases above.
    config["strategy"]["common"].erase("abort");
    config["strategy"]["aigc"]["thermal"].erase("select");
    config.erase("delay");
    ConfigCheckResult result = KelvoraNativeCreator::CheckConfigFile(Write(config.dump(2)));
    EXPECT_TRUE(result.valid) << Joined(result.messages);
    EXPECT_TRUE(result.messages.empty());
}

struct UnreadableCase {
    const char* name;
    // Creates the file if the case needs one and returns the path to check. The root is a
    // parameter because it exists only while the test runs.
    std::function<std::string(const std::filesystem::path& root)> file;
    const char* text;  // the reader's line; "[Create] load config failed" follows it
};

// Unlike the fixture's Write, this takes the full path, so the files of several cases can lie side
// by side in one root.
std::string WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path.string();
}

TEST_F(FacadeConfigCheck, AFileThatCannotBeReadIsRefusedWithItsReason)
{
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        // Gives the same bytes on each run: 0, 131, 6, 137 and so on. As 131 is odd, any 256 steps
        // in a row produce every byte value once, so the 4096 bytes hold each value 16 times.
        binary.push_back(static_cast<char>((i * 131) % 256));
    }
    // The expected text shows how far the reader gets: a directory passes the opening step and
    // fails at reading, and an empty file fails at parsing. The 100000 open brackets are never
    // closed, yet the line must name the depth, so the limit has to act before the missing ends
    // are noticed.
    const UnreadableCase cases[] = {
        {"Missing", [](const std::filesystem::path& r) { return (r / "no/such.json").string(); }, "open json"},
        {"Directory", [](const std::filesystem::path& r) { return r.string(); }, "read json"},
        {"Empty", [](const std::filesystem::path& r) { return WriteBytes(r / "e.json", ""); }, "parse json"},
        {"Binary", [&](const std::filesystem::path& r) { return WriteBytes(r / "b.json", binary); }, "parse json"},
        {"TooLarge",
         [](const std::filesystem::path& r) {
             // This is well-formed JSON of 2097161 bytes, 2 MiB of letters and 9 bytes around
             // them, so nothing but its size can be the reason for the refusal.
             return WriteBytes(r / "l.json", "{\"x\": \"" + std::string(2 * 1024 * 1024, 'a') + "\"}");
         },
         "is larger than"},
        {"NestedTooDeep",
         [](const std::filesystem::path& r) { return WriteBytes(r / "d.json", std::string(100000, '[')); },
         "json nesting deeper than"},
    };
    for (const UnreadableCase& c : cases) {
        ConfigCheckResult result = KelvoraNativeCreator::CheckConfigFile(c.file(root.Path()));
        EXPECT_FALSE(result.valid) << c.name;
        EXPECT_TRUE(HasMessage(result, "Kelvora_Json", c.text)) << c.name << "\n" << Joined(result.messages);
        ASSERT_FALSE(result.messages.empty()) << c.name;
        EXPECT_NE(result.messages.back().find("[Create] load config failed"), std::string::npos) << c.name;
    }
}

// A check beside a library at work: the lines other threads write meanwhile are not the file's.
TEST_F(FacadeConfigCheck, KeepsOnlyTheLinesOfItsOwnThread)
{
    const std::string path = Write(ExampleConfig().dump(2));
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop.load()) {
            // Each round checks a path with no file and so writes error lines. If lines were
            // gathered across threads, they could turn up in the results of the good file below.
            KelvoraNativeCreator::CheckConfigFile((root.Path() / "missing.json").string());
        }
    });
    for (int i = 0; i < 20; ++i) {
        ConfigCheckResult result = KelvoraNativeCreator::CheckConfigFile(path);
        // EXPECT and not ASSERT: leaving the test early would destroy a thread that was not
        // joined, which terminates the whole process.
        EXPECT_TRUE(result.valid) << Joined(result.messages);
    }
    stop.store(true);
    other.join();
}

// Runs each test below once per simulated flavour, with the same expectations for both.
class FacadeRoad : public testing::TestWithParam<SimFlavour> {};

TEST_P(FacadeRoad, PhotosArePublishedProcessedOnce)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    // The photos come only after the library listens to the capture service, so none is sent while
    // nobody is there to receive it.
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::vector<std::string> names = {"IMG_20260101_120000", "IMG_20260101_120001", "IMG_20260101_120002"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name));
    }
    // Photos wait while the user is in the camera. This is what lets processing begin, so the
    // waits below depend on it.
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    // Reaching the expected number of published photos does not mean the work has ended. Waiting
    // for idle gives a surplus publication the chance to show before the final check.
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({names, {}, {}});
    // A lower bound, as the service may give more answers than there are photos.
    EXPECT_GE(rig.vask->Record().answered.size(), names.size());
}

TEST_P(FacadeRoad, RestartOnTheSameRootFinishesWhatWasWaiting)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::vector<std::string> names = {"IMG_20260101_130000", "IMG_20260101_130001"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name));
    }
    // The user never left the camera: nothing was processed before the library went.
    rig.Stop();
    EXPECT_TRUE(rig.published->Paths().empty());
    // The same rig, and so the same root, starts again. No photo is captured after this point, so
    // what gets published must come from what the first run left behind; for the same reason there
    // is no wait for the listener.
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    rig.UserAway();
    // Nothing had been published before the restart, so the full count has to come from the second
    // run.
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({names, {}, {}});
}

// Runs `sql` on the library's database file through a connection of its own, as another process
// would; false with a test failure when it does not run.
bool ExecuteOnDatabase(const std::string& sql)
{
    sqlite3* db = nullptr;
    const std::string file = KelvoraNative::HostDataDir() + "/media_asset.db";
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    EXPECT_TRUE(ok) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return ok;
}

// The processed marks are refused while the photos are published: they are kept and land later, so
// the next start finds nothing to publish again.
TEST_P(FacadeRoad, RefusedProcessedMarksAreNotPublishedAgainAfterARestart)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::vector<std::string> names = {"IMG_20260101_140000", "IMG_20260101_140001", "IMG_20260101_140002"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name));
    }
    ASSERT_TRUE(
        ExecuteOnDatabase("CREATE TRIGGER refuse BEFORE UPDATE OF is_processed ON asset_release_table_v1 "
                          "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    ASSERT_TRUE(rig.WaitIdle());
    ASSERT_TRUE(ExecuteOnDatabase("DROP TRIGGER refuse;"));
    rig.Stop();
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    rig.UserAway();
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({names, {}, {}});
}

// Another process holds the database's write lock: the capture service's registration (a library
// binder thread) and the host's deletion answer while it is still held, and once it is released
// their rows land, so that the next start publishes the new photo and never the deleted one.
TEST_P(FacadeRoad, ALockedDatabaseHoldsNeitherTheCaptureServiceNorTheHost)
{
    FacadeRig rig(ExampleConfig(), GetParam());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::string deleted = "IMG_20260101_150000";
    const std::string kept = "IMG_20260101_150001";
    ASSERT_TRUE(rig.Capture(deleted));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((HostDataDir() + "/media_asset.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    LogCapture::Get().Clear();

    CountDownLatch answered(2);
    std::thread calls([&] {
        EXPECT_TRUE(rig.Capture(kept));
        answered.CountDown();
        // Cancelled, but its row cannot say so yet: the host is not told the deletion is done.
        EXPECT_EQ(rig.sentio->CancelAssetProcess({deleted}), std::vector<int32_t>{0});
        answered.CountDown();
    });
    const bool inTime = answered.Wait(static_cast<int32_t>(kBound.count()));
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);  // released only after both answered
    sqlite3_close(holder);
    calls.join();
    ASSERT_TRUE(inTime) << "a call waited for the lock's release";
    EXPECT_EQ(LogCapture::Get().Count("is locked by another connection"), 1u);

    rig.Stop();
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(1));
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({{kept}, {}, {deleted}});
}

INSTANTIATE_TEST_SUITE_P(Flavours, FacadeRoad, testing::Values(SimFlavour::kAidl, SimFlavour::kHidl),
                         [](const testing::TestParamInfo<SimFlavour>& info) {
                             return std::string(KelvoraSim::SimFlavourName(info.param));
                         });

}  // namespace
}  // namespace kelvora_test
