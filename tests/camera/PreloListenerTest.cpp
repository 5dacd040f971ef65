// What the capture service delivers, through the library's listener of each flavour into the real
// asset generator and asset manager: pipeline states, registrations, pictures saved byte for byte,
// serialization notices, double publication, and bad input answered with a line and nothing saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "camera/PreloRig.h"
#include "common/FsRoot.h"
#include "kelvora_platform/testing/ServiceControl.h"
#include "support/LogCapture.h"

using namespace KelvoraNative;
using namespace kelvora_test;
namespace fs = std::filesystem;

namespace {

// Kind codes the tests put into a Delivery. Registration sends 0 and Jpeg sends 3; the bad-input
// table also sends 9, which is none of these.
constexpr int32_t kGenerative = 0;
constexpr int32_t kThumbnail = 1;
constexpr int32_t kSerialization = 2;
constexpr int32_t kRealJpeg = 3;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a comparison with the result means something only when the expected picture is not
// empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file below the root, so a test can tell that nothing else was written.
std::vector<std::string> FilesBelow(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The asset database lives under the same root and is left out. The name is searched for
        // inside the file name, so companions such as media_asset.db-journal are skipped as well.
        if (entry.is_regular_file() && entry.path().filename().string().find("media_asset.db") == std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// Leaves status, category, doublePublish and fault at the defaults of Delivery. A test that needs
// another value changes the returned copy before it delivers it.
Delivery Registration(const std::string& name)
{
    Delivery d;
    d.name = name;
    d.kind = kGenerative;
    return d;
}

Delivery Jpeg(const std::string& name, KelvoraSim::BufferFault fault = KelvoraSim::BufferFault::kNone)
{
    Delivery d;
    d.name = name;
    d.kind = kRealJpeg;
    d.fault = fault;
    return d;
}

// Each test gets its own rig, so records, queues and event logs start fresh, while the captured
// log is shared by the whole process and has to be cleared by hand.
class PreloDelivery : public ::testing::TestWithParam<Flavour> {
protected:
    void SetUp() override
    {
        // Cleared before the rig is built, so that lines of an earlier test cannot satisfy a
        // Contains or Count check and lines written while connecting are kept.
        LogCapture::Get().Clear();
        rig_ = std::make_unique<PreloRig>(GetParam());
        // The service has to be up before Connect, because the client looks for it there. A failed
        // assertion in SetUp keeps the test body from running.
        rig_->side.Start();
        ASSERT_TRUE(rig_->Connect());
    }
    void TearDown() override { rig_.reset(); }
    bool Deliver(const Delivery& d) { return rig_->side.Deliver(d); }
    // ERROR stands for a missing record here, which lets the tables below express "no record" as
    // an ordinary expected value.
    AssetQuality QualityOf(const std::string& name)
    {
        AssetMsg* msg = rig_->Record(name);
        return msg == nullptr ? AssetQuality::ERROR : msg->quality.load();
    }
    // Each flavour's callback logs under its own tag, so counting by tag also shows that the state
    // came through the listener under test.
    const char* Tag() const { return GetParam() == Flavour::AIDL ? "Kelvora_PreloCBAidl" : "Kelvora_PreloCBHidl"; }

    std::unique_ptr<PreloRig> rig_;
};

TEST_P(PreloDelivery, PipelineStatesReachTheGeneratorConverted)
{
    struct Case {
        int32_t status;
        const char* aidlText;
        const char* hidlText;
        const char* event;  // what the generator made of it, or null
    };
    const std::vector<Case> cases = {
        {0, "BUSY", "BUSY", "status PreloState[BUSY]"},
        {1, "IDLE", "IDLE", "status PreloState[IDLE]"},
        {2, "HALCameraOpen", "HALCameraOpen", "aware UserBehaviorState[camera_hal_open]"},
        {3, "HALCameraClose", "HALCameraClose", "aware UserBehaviorState[camera_hal_close]"},
        {7, "7", "0x7", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Events are never cleared in this test, so each case measures growth from its own
        // starting size. The log is read straight after NotifyStatus, which works because the
        // state has been handled by the time that call returns.
        const size_t before = rig_->log.Events().size();
        ASSERT_TRUE(rig_->side.Service().NotifyStatus(c.status));
        const std::string text = GetParam() == Flavour::AIDL ? c.aidlText : c.hidlText;
        // Exactly one match is possible without clearing the log because the five texts of a
        // flavour all differ. For status 7 the AIDL listener prints "7" and the HIDL listener
        // prints "0x7".
        EXPECT_EQ(LogCapture::Get().Count(Tag(), "[PreloService] param " + text), 1u);
        std::vector<std::string> events = rig_->log.Events();
        if (c.event != nullptr) {
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back(), c.event);
        } else {
            // A status without a meaning is still logged by the listener, but it must stop there:
            // no event reaches the status manager or the awareness view.
            EXPECT_EQ(events.size(), before);
            EXPECT_TRUE(LogCapture::Get().Contains("preloState from cfgService[prelo] is error"));
        }
    }
}

TEST_P(PreloDelivery, AnAssetIsRegisteredThenItsPictureSavedByteForByteThenSerialized)
{
    ASSERT_TRUE(Deliver(Registration("IMG_100")));
    // The record is dereferenced two lines below, so a missing one has to end the test here.
    ASSERT_NE(rig_->Record("IMG_100"), nullptr);
    EXPECT_EQ(QualityOf("IMG_100"), AssetQuality::EMPTY);
    EXPECT_EQ(rig_->Record("IMG_100")->createTime, "20260101120000");
    EXPECT_EQ(rig_->TaskRemain(), 1);

    const std::string picture = CaptureSide::Picture("IMG_100");
    // Guards the comparison below: ReadFile returns an empty string for a missing file, and an
    // empty picture would then count as equal.
    ASSERT_FALSE(picture.empty());
    ASSERT_TRUE(Deliver(Jpeg("IMG_100")));
    const PreloRig::Paths paths = rig_->PathsOf("IMG_100");
    ASSERT_FALSE(paths.first.empty());
    EXPECT_FALSE(paths.isDouble);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the binary picture into the test
    // output.
    EXPECT_TRUE(ReadFile(paths.first) == picture);
    // Quality follows what has arrived: EMPTY after the registration, LOW with the picture, HIGH
    // once the serialization notice is there too.
    EXPECT_EQ(QualityOf("IMG_100"), AssetQuality::LOW);

    Delivery serialized;
    serialized.name = "IMG_100";
    serialized.kind = kSerialization;
    ASSERT_TRUE(Deliver(serialized));
    EXPECT_EQ(QualityOf("IMG_100"), AssetQuality::HIGH);  // picture and serialization both there
    // Still 1, as after the registration: neither the picture nor the serialization notice adds a
    // task or takes one away.
    EXPECT_EQ(rig_->TaskRemain(), 1);
    EXPECT_EQ(FilesBelow(rig_->root.Path()), std::vector<std::string>{paths.first});
    EXPECT_TRUE(rig_->quickLog.Events().empty());
}

TEST_P(PreloDelivery, DeliveriesThatCannotBeSavedOrPlacedWriteNothing)
{
    struct Case {
        const char* label;
        Delivery delivery;
        bool registered;       // the asset was registered before
        AssetQuality quality;  // of the record afterwards (ERROR: no record)
        const char* line;
    };
    using KelvoraSim::BufferFault;
    Delivery failedCapture = Jpeg("IMG_f");
    failedCapture.status = 1;
    Delivery unknownStatus = Registration("IMG_us");
    unknownStatus.status = 42;
    Delivery thumbnail = Jpeg("IMG_t");
    thumbnail.kind = kThumbnail;
    Delivery unknownKind = Registration("IMG_uk");
    unknownKind.kind = 9;
    const std::vector<Case> cases = {
        {"picture without its blob record", Jpeg("IMG_nb", BufferFault::kNoBlobRecord), true, AssetQuality::LOW,
         "save prelo returnBuffer failed"},
        {"picture longer than its buffer", Jpeg("IMG_tl", BufferFault::kJpegLengthTooLarge), true, AssetQuality::LOW,
         "save prelo returnBuffer failed"},
        {"empty buffer list", Jpeg("IMG_e", BufferFault::kEmptyBufferList), true, AssetQuality::LOW,
         "save prelo returnBuffer failed"},
        {"buffer without description", Jpeg("IMG_nd", BufferFault::kEmptyDescList), true, AssetQuality::LOW,
         "save prelo returnBuffer failed"},
        {"closed descriptor", Jpeg("IMG_cd", BufferFault::kClosedDescriptor), true, AssetQuality::LOW,
         "save prelo returnBuffer failed"},
        {"descriptor that cannot be mapped", Jpeg("IMG_um", BufferFault::kUnmappableDescriptor), true,
         AssetQuality::LOW, "save prelo returnBuffer failed"},
        {"picture of an asset never registered", Jpeg("IMG_ghost"), false, AssetQuality::ERROR,
         "save prelo returnBuffer failed"},
        {"failed capture", failedCapture, true, AssetQuality::EMPTY, "assetMsg from cfgService[prelo] is error"},
        {"unknown capture status", unknownStatus, false, AssetQuality::ERROR,
         "assetMsg from cfgService[prelo] is error"},
        {"thumbnail", thumbnail, true, AssetQuality::EMPTY, "assetInfo from cfgService[prelo] is not match Kelvora"},
        {"unknown kind", unknownKind, false, AssetQuality::ERROR,
         "assetInfo from cfgService[prelo] is not match Kelvora"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture::Get().Clear();
        if (c.registered) {
            ASSERT_TRUE(Deliver(Registration(c.delivery.name)));
        }
        const std::vector<std::string> before = FilesBelow(rig_->root.Path());
        ASSERT_TRUE(Deliver(c.delivery));  // the service always hears success
        EXPECT_TRUE(LogCapture::Get().Contains(c.line));
        EXPECT_EQ(FilesBelow(rig_->root.Path()), before);
        EXPECT_EQ(QualityOf(c.delivery.name), c.quality);
    }
    EXPECT_TRUE(rig_->quickLog.Events().empty());
}

TEST_P(PreloDelivery, NamesThatAreNoPlainFileNameAreRefused)
{
    // The name with an embedded zero byte is built with its length, 3. Built from the pointer
    // alone it would end at the zero and become the plain name "a".
    for (const std::string& name : {std::string(""), std::string("a/b"), std::string(".."), std::string("../x"),
                                    std::string("a\0b", 3), std::string("/abs")}) {
        SCOPED_TRACE(name);
        LogCapture::Get().Clear();
        ASSERT_TRUE(Deliver(Registration(name)));
        ASSERT_TRUE(Deliver(Jpeg(name)));
        // One line for the registration and one for the picture: both kinds check the name, and
        // the service hears success for both.
        EXPECT_EQ(LogCapture::Get().Count("is not a plain file name, dropped"), 2u);
    }
    EXPECT_TRUE(FilesBelow(rig_->root.Path()).empty());
    EXPECT_EQ(rig_->TaskRemain(), 0);
}

TEST_P(PreloDelivery, BurstOfRegistrationsFromSeveralThreadsQueuesEachOnce)
{
    // Eight threads deliver 25 names each, 200 registrations in all. The halved thread number
    // makes pairs share a range: threads 0 and 1 both send IMG_b0 to IMG_b24, threads 6 and 7 both
    // send IMG_b75 to IMG_b99.
    constexpr int kThreads = 8;
    constexpr int kNames = 25;
    std::vector<std::thread> camera;
    for (int t = 0; t < kThreads; ++t) {
        camera.emplace_back([this, t] {
            for (int i = 0; i < kNames; ++i) {
                // Each name comes twice, from two threads.
                EXPECT_TRUE(Deliver(Registration("IMG_b" + std::to_string((t / 2) * kNames + i))));
            }
        });
    }
    for (std::thread& t : camera) {
        t.join();
    }
    // 8 / 2 * 25 gives 100 distinct names. A duplicate counted as a new task would raise the
    // number, a lost one would lower it. All threads are joined first, so nothing is still being
    // queued.
    EXPECT_EQ(rig_->TaskRemain(), kThreads / 2 * kNames);
    for (int i = 0; i < kThreads / 2 * kNames; ++i) {
        EXPECT_NE(rig_->Record("IMG_b" + std::to_string(i)), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, PreloDelivery, ::testing::Values(Flavour::AIDL, Flavour::HIDL), FlavourName);

// ---- what only the AIDL record carries ----

class PreloDeliveryAidl : public PreloDelivery {};

TEST_P(PreloDeliveryAidl, DoublePublishPictureIsPublishedAtOnceAndCopiedForProcessing)
{
    Delivery registration = Registration("IMG_dp");
    registration.doublePublish = true;
    ASSERT_TRUE(Deliver(registration));
    const std::string picture = CaptureSide::Picture("IMG_dp");
    ASSERT_TRUE(Deliver(Jpeg("IMG_dp")));
    const PreloRig::Paths paths = rig_->PathsOf("IMG_dp");
    // The second path is read below, so the asset manager has to report a pair first.
    ASSERT_TRUE(paths.isDouble);
    EXPECT_TRUE(ReadFile(paths.first) == picture);
    EXPECT_TRUE(ReadFile(paths.second) == picture);
    // The rig's quick queue listener adds " quick" only when the message has isQuickPublish set,
    // so this one string checks both the delivery to that queue and the flag.
    EXPECT_EQ(rig_->quickLog.Events(), std::vector<std::string>{"IMG_dp quick"});
    EXPECT_EQ(QualityOf("IMG_dp"), AssetQuality::LOW);
}

TEST_P(PreloDeliveryAidl, FailedCopyOfADoublePublishPictureStillPublishesTheOriginal)
{
    Delivery registration = Registration("IMG_dc");
    registration.doublePublish = true;
    ASSERT_TRUE(Deliver(registration));
    // Asked for after the registration and before the picture, which leaves time to block the
    // place of the copy.
    const PreloRig::Paths paths = rig_->PathsOf("IMG_dc");
    // Where the copy would go cannot be written.
    fs::remove_all(fs::path(paths.second).parent_path());
    fs::create_directories(fs::path(paths.second).parent_path().parent_path());
    // A regular file now stands where the directory should be, so opening anything below it fails
    // even for a privileged user, whom missing permissions would not stop. The temporary stream
    // closes the file at the end of the statement. The first path must lie in another directory,
    // or the original could not be saved either.
    std::ofstream(fs::path(paths.second).parent_path()) << "not a directory";
    const std::string picture = CaptureSide::Picture("IMG_dc");
    ASSERT_TRUE(Deliver(Jpeg("IMG_dc")));
    EXPECT_TRUE(LogCapture::Get().Contains("copy prelo "));
    EXPECT_TRUE(ReadFile(paths.first) == picture);
    // Publication depends on the saved original only, so the failed copy does not hold back the
    // quick queue.
    EXPECT_EQ(rig_->quickLog.Events(), std::vector<std::string>{"IMG_dc quick"});
}

// The user deletes a double-publish photo (answered success) before its picture arrives: its
// original is never published, nor written into the photo directory, under any name.
TEST_P(PreloDeliveryAidl, DoublePublishPhotoDeletedBeforeItsPictureArrivesIsNeverPublished)
{
    Delivery registration = Registration("IMG_db");
    registration.doublePublish = true;
    ASSERT_TRUE(Deliver(registration));
    const PreloRig::Paths paths = rig_->PathsOf("IMG_db");
    ASSERT_TRUE(paths.isDouble);
    ASSERT_EQ(rig_->assets->CancalProcess("IMG_db"), CancelProcessResult::SUCCESS);
    ASSERT_TRUE(Deliver(Jpeg("IMG_db")));
    EXPECT_EQ(rig_->quickLog.Events(), std::vector<std::string>{});
    EXPECT_TRUE(LogCapture::Get().Contains("photo IMG_db was deleted before its picture arrived"));
    for (const std::string& path : {paths.first, paths.second}) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    // Nor under the name a deleted photo's original would take.
    EXPECT_FALSE(fs::exists(fs::path(paths.first).parent_path() / "IMG_db.jpg"));
}

TEST_P(PreloDeliveryAidl, CategoryGivesTheAssetType)
{
    Delivery aigc = Registration("IMG_ai");
    // Category 1 gives an AIGC asset. Category 5 below is unknown and leaves no record, so the
    // remaining task count of 1 belongs to IMG_ai alone.
    aigc.category = 1;
    ASSERT_TRUE(Deliver(aigc));
    ASSERT_NE(rig_->Record("IMG_ai"), nullptr);
    EXPECT_EQ(rig_->Record("IMG_ai")->type, AssetType::AIGC);

    Delivery unknown = Registration("IMG_u5");
    unknown.category = 5;
    ASSERT_TRUE(Deliver(unknown));
    EXPECT_TRUE(LogCapture::Get().Contains("assetInfo category 5 from cfgService[prelo] is unknown"));
    EXPECT_EQ(rig_->Record("IMG_u5"), nullptr);  // no queue takes an UNKNOWN asset
    EXPECT_EQ(rig_->TaskRemain(), 1);
    EXPECT_TRUE(LogCapture::Get().Contains("[PreloService] IMG_ai,PRELO, AssetGenerative, SUCCESS, Aigc, 0"));
}

INSTANTIATE_TEST_SUITE_P(Flavours, PreloDeliveryAidl, ::testing::Values(Flavour::AIDL), FlavourName);

}  // namespace
