#define LOG_TAG "Kelvora_EndToEnd"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "Assembly.h"
#include "FakeServices.h"
#include "common/FsRoot.h"
#include "concurrency/KelvoraThreadManager.h"
#include "drx/DRXRecorder.h"
#include "support/TempRoot.h"

namespace kelvora_test {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A device directory tree in a temporary root with the example configuration in its place.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DRX::testing::InstallRecorder();
        TempRoot::MakeDeviceParents();
        fs::create_directories(PhotoDir());
        fs::create_directories(fs::path(ConfigFilePath()).parent_path());
        fs::copy_file(KELVORA_TEST_DATA_DIR "/config/example.json", ConfigFilePath());
        library = Assembly::Build(journal);
        ASSERT_NE(library, nullptr);
    }

    void TearDown() override { library.reset(); }

    std::string Database() const { return HostDataDir() + "/media_asset.db"; }

    // Registers the assets while the capture side is busy, delivers each and reports it idle; the
    // published and capture paths are noted while the asset manager still knows the names.
    void Capture(const std::vector<std::pair<std::string, bool>>& assets)
    {
        library->CaptureBusy();
        int clock = 0;
        for (const auto& [name, serialized] : assets) {
            library->Register(name, "20240501120000" + std::to_string(100 + clock++));
            published[name] = library->PublishedFile(name);
            capture[name] = library->CaptureFile(name);
        }
        for (const auto& [name, serialized] : assets) {
            library->Deliver(name, serialized);
        }
        library->CaptureIdle();
    }

    bool WaitForRounds(size_t rounds)
    {
        return journal->WaitUntil([rounds](const Journal::Entries& e) { return e.RoundsFinished() >= rounds; });
    }

    TempRoot root{"kelvora-e2e"};
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<Assembly> library;
    std::map<std::string, std::string> published;
    std::map<std::string, std::string> capture;
};

TEST_F(EndToEndTest, AssetsDeliveredWhileTheUserIsAwayArePublishedOnceAndTheRoundEndsIdle)
{
    library->UserAway();
    // Two fully processable assets and one with only its unprocessed picture, which is escaped.
    Capture({{"IMG_1", true}, {"IMG_2", true}, {"IMG_3", false}});

    ASSERT_TRUE(WaitForRounds(1)) << "the round did not end";
    const Journal::Entries e = journal->Snapshot();
    EXPECT_EQ(e.published.size(), 3u);
    for (const std::string name : {"IMG_1", "IMG_2", "IMG_3"}) {
        EXPECT_EQ(e.Published(published[name]), 1u) << name;
        EXPECT_FALSE(fs::exists(capture[name])) << name << ": capture file left behind";
    }
    EXPECT_EQ(Contents(published["IMG_1"]), ProcessedPicture("IMG_1"));
    EXPECT_EQ(Contents(published["IMG_2"]), ProcessedPicture("IMG_2"));
    EXPECT_EQ(Contents(published["IMG_3"]), "capture:IMG_3");
    EXPECT_EQ(e.Calls("ProcessAsset IMG_1"), 1u);
    EXPECT_EQ(e.Calls("ProcessAsset IMG_2"), 1u);
    EXPECT_EQ(e.Calls("ProcessAsset IMG_3"), 0u);
    EXPECT_EQ(e.Calls("EscapeAsset IMG_3"), 1u);

    // Finish deletes only rows marked processed (and broken ones, which these are not): an empty
    // table means every row was marked and then deleted within the round.
    EXPECT_TRUE(ReadAssetRows(Database()).empty());
    EXPECT_EQ(e.states.back(), KelvoraState::IDLE);
    EXPECT_EQ(library->Queue().taskRemain, 0);
}

TEST_F(EndToEndTest, CameraOpeningAbortsTheRunningAssetWhichIsProcessedAfterItCloses)
{
    library->image->HoldProcessing(true);
    library->UserAway();
    Capture({{"IMG_1", true}});
    ASSERT_TRUE(journal->WaitUntil([](const Journal::Entries& e) { return e.Calls("ProcessAsset IMG_1") == 1; }));

    library->session->AwareStatus(UserBehaviorState::CAMERA_OPEN);
    ASSERT_TRUE(journal->WaitUntil([](const Journal::Entries& e) {
        return e.Calls("AbortProcess report") == 1 && e.States(KelvoraState::STOP) >= 1;
    })) << "the running asset was not aborted";
    {
        const Journal::Entries e = journal->Snapshot();
        EXPECT_GE(e.States(KelvoraState::ABORT), 1u);
        EXPECT_TRUE(e.published.empty());
        EXPECT_EQ(library->Queue().taskRemain, 1);
    }

    library->image->HoldProcessing(false);
    library->session->AwareStatus(UserBehaviorState::CAMERA_CLOSE);
    ASSERT_TRUE(WaitForRounds(1)) << "the aborted asset was not processed again";
    const Journal::Entries e = journal->Snapshot();
    EXPECT_EQ(e.Calls("ProcessAsset IMG_1"), 2u);
    ASSERT_EQ(e.published.size(), 1u);
    EXPECT_EQ(e.published.front(), published["IMG_1"]);
    EXPECT_EQ(Contents(published["IMG_1"]), ProcessedPicture("IMG_1"));
    EXPECT_TRUE(ReadAssetRows(Database()).empty());
}

TEST_F(EndToEndTest, AssetsRegisteredBeforeARestartAreRebuiltAndProcessed)
{
    // The user stays in the camera: nothing may run before the restart.
    Capture({{"IMG_1", true}, {"IMG_2", false}});
    ASSERT_TRUE(journal->WaitUntil([](const Journal::Entries& e) {
        return std::count(e.events.begin(), e.events.end(), KelvoraEvent::START_DISPATCH) >= 1;
    })) << "the first registration did not start a run";
    EXPECT_TRUE(journal->Snapshot().published.empty());
    library.reset();

    const std::vector<AssetRow> before = ReadAssetRows(Database());
    ASSERT_EQ(before.size(), 2u);
    EXPECT_FALSE(before[0].processed);
    EXPECT_FALSE(before[1].processed);

    journal = std::make_shared<Journal>();
    library = Assembly::Build(journal);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->Queue().taskRemain, 2);
    library->CaptureIdle();
    library->UserAway();

    ASSERT_TRUE(WaitForRounds(1)) << "the rebuilt assets were not processed";
    const Journal::Entries e = journal->Snapshot();
    EXPECT_EQ(e.published.size(), 2u);
    EXPECT_EQ(e.Published(published["IMG_1"]), 1u);
    EXPECT_EQ(e.Published(published["IMG_2"]), 1u);
    EXPECT_EQ(e.Calls("ProcessAsset IMG_1"), 1u);
    EXPECT_EQ(e.Calls("EscapeAsset IMG_2"), 1u);
    EXPECT_EQ(Contents(published["IMG_1"]), ProcessedPicture("IMG_1"));
    EXPECT_EQ(Contents(published["IMG_2"]), "capture:IMG_2");
    EXPECT_TRUE(ReadAssetRows(Database()).empty());
}

TEST_F(EndToEndTest, AssetDeletedBeforeItRunsIsNotPublished)
{
    Capture({{"IMG_1", true}, {"IMG_2", true}});
    EXPECT_EQ(library->session->CancelAssetProcess({"IMG_1"}), std::vector<int32_t>{1});
    library->UserAway();

    ASSERT_TRUE(WaitForRounds(1)) << "the round did not end";
    const Journal::Entries e = journal->Snapshot();
    ASSERT_EQ(e.published.size(), 1u);
    EXPECT_EQ(e.published.front(), published["IMG_2"]);
    EXPECT_EQ(e.Calls("ProcessAsset IMG_1"), 0u);
    EXPECT_EQ(e.Calls("SkipAsset cancelled"), 1u);
    EXPECT_FALSE(fs::exists(published["IMG_1"]));
    EXPECT_FALSE(fs::exists(capture["IMG_1"])) << "the deleted asset's capture file was left behind";
    EXPECT_TRUE(ReadAssetRows(Database()).empty());
}

// The quick escape (the post-processing service stayed unreachable) published deleted photos, freed
// or deleted the row of an asset registered while it ran, and left the session IDLE while the
// state machine sat elsewhere, so the assets left never ran again.
TEST_F(EndToEndTest, QuickEscapeSkipsDeletedPhotosKeepsARegistrationMadeMeanwhileAndTheRoundGoesOn)
{
    Capture({{"IMG_1", false}, {"IMG_2", false}});
    EXPECT_EQ(library->session->CancelAssetProcess({"IMG_1"}), std::vector<int32_t>{1});
    // The capture side registers one more asset just as it is released.
    library->session->OnReleaseAssetGeneratorService([this] {
        journal->Call("ReleasePreloService");
        library->Register("IMG_3", "20240501120000999");
    });
    std::weak_ptr<DeferredSession> weak = library->session;
    qv::KelvoraThreadManager::GetInstanceObj()
        .GetSerialThread()
        ->Enqueue([weak] {
            if (auto session = weak.lock()) {
                session->QuickEscapeForDeferredAsset();
            }
        })
        .wait();

    Journal::Entries e = journal->Snapshot();
    EXPECT_EQ(e.Published(published["IMG_2"]), 1u);
    EXPECT_EQ(e.Published(published["IMG_1"]), 0u) << "a deleted photo was published";
    ASSERT_TRUE(library->Assets().IsAssetExist("IMG_3")) << "the asset registered meanwhile was freed";
    const std::vector<AssetRow> rows = ReadAssetRows(Database());
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const AssetRow& r) { return r.name == "IMG_3"; }))
        << "the asset registered meanwhile lost its row";

    // It is delivered, and the next run starts it.
    published["IMG_3"] = library->PublishedFile("IMG_3");
    library->Deliver("IMG_3", false);
    library->CaptureIdle();
    library->UserAway();
    ASSERT_TRUE(WaitForRounds(1)) << "the session and the state machine disagree; nothing runs";
    e = journal->Snapshot();
    EXPECT_EQ(e.Published(published["IMG_3"]), 1u);
    EXPECT_EQ(e.Published(published["IMG_1"]), 0u);
    EXPECT_FALSE(fs::exists(capture["IMG_1"])) << "the deleted photo's capture file was left behind";
    EXPECT_TRUE(ReadAssetRows(Database()).empty());
    EXPECT_EQ(library->Queue().taskRemain, 0);
}

// A change stored after a dispatch pass read the values, but before the session published that it
// left INIT, was decided against INIT: its transition was dropped and the round stopped for good.
TEST_F(EndToEndTest, BatteryReportedWhileTheSessionLeavesInitStartsTheRoundAfterItStops)
{
    std::atomic<bool> reported{false};
    library.reset();
    journal = std::make_shared<Journal>();
    library = Assembly::Build(journal, [this, &reported](KelvoraState state) {
        // The first pass is refused (battery unknown); the host reports the battery just before
        // the pass publishes BUSY, from a thread of its own.
        if (state == KelvoraState::BUSY && !reported.exchange(true)) {
            std::thread host([this] { library->session->AwareBattery(80); });
            host.join();
        }
    });
    ASSERT_NE(library, nullptr);
    library->UserAway(false);
    Capture({{"IMG_1", true}});

    ASSERT_TRUE(WaitForRounds(1)) << "the battery report was lost and the round stalled";
    const Journal::Entries e = journal->Snapshot();
    EXPECT_TRUE(reported);
    EXPECT_GE(e.States(KelvoraState::STOP), 1u);
    ASSERT_EQ(e.published.size(), 1u);
    EXPECT_EQ(e.published.front(), published["IMG_1"]);
    EXPECT_TRUE(ReadAssetRows(Database()).empty());
}

}  // namespace
}  // namespace kelvora_test
