// Photos through the assembled library while the photo directory fails (full, or I/O errors), for
// a while or until the library goes: no photo is lost. While storage stays broken every photo keeps
// its row and its capture file and is tried again with a growing delay, never in a busy loop; once
// storage works again every photo is published once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "DiskChecks.h"
#include "FacadeRig.h"
#include "common/FsRoot.h"
#include "faultfs/FaultFs.h"
#include "support/LogCapture.h"

namespace kelvora_test {
namespace {

using namespace KelvoraNative;
namespace faultfs = kelvora_test::faultfs;

struct StorageCase {
    const char* name;
    int error;
    // Still failing when the library goes; the next start finds the photos and publishes them.
    bool untilRestart;
};

class FacadeStorage : public testing::TestWithParam<StorageCase> {};

bool HasCaptureFile(const std::string& name)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(DocumentsCameraDir(), error)) {
        if (entry.path().filename().string().find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// True when one line names the photo, its capture file and the file it could not write.
bool EscapeFailureLogged(const std::string& name)
{
    for (const LogLine& line : LogCapture::Get().Lines()) {
        const std::string& text = line.text;
        if (text.find("photo " + name + ", " + DocumentsCameraDir() + "/.") != std::string::npos &&
            text.find(" to " + PhotoDir() + name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_P(FacadeStorage, EveryPhotoIsKeptWhileThePhotoDirectoryFailsAndPublishedOnceItWorks)
{
    const StorageCase& c = GetParam();
    FacadeRig rig(ExampleConfig());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::vector<std::string> names = {"IMG_20260103_090000", "IMG_20260103_090001"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name)) << name;
    }
    LogCapture::Get().Clear();
    {
        faultfs::ScopedFailure failing(PhotoDir(),
                                       faultfs::kCreate | faultfs::kWrite | faultfs::kSync | faultfs::kRename, c.error);
        rig.UserAway();
        for (const std::string& name : names) {
            const std::string held = "photo " + name + " kept with its row and capture file";
            ASSERT_TRUE(LogCapture::Get().WaitFor(held)) << name;
            if (c.untilRestart) {
                // Tried again and failing again: the delay grows.
                ASSERT_TRUE(LogCapture::Get().WaitFor(held + ": its picture could not be written into the photo "
                                                             "directory; tried again in 2000 ms"))
                    << name;
            }
        }
        for (const std::string& name : names) {
            EXPECT_TRUE(EscapeFailureLogged(name)) << name;
            EXPECT_TRUE(HasCaptureFile(name)) << name;
            // No busy loop: one escape for each try so far, and a processed save at most.
            EXPECT_LE(LogCapture::Get().Count("jpg move from prelo to vask is failed: photo " + name), 3u) << name;
        }
        EXPECT_EQ(rig.Queue().taskRemain, static_cast<int32_t>(names.size()));
        EXPECT_TRUE(rig.published->Paths().empty());
        if (c.untilRestart) {
            rig.Stop();
            EXPECT_EQ(RowsLeft(HostDataDir() + "/media_asset.db"), static_cast<int>(names.size()));
            for (const std::string& name : names) {
                EXPECT_TRUE(HasCaptureFile(name)) << name;
            }
        }
    }
    if (c.untilRestart) {
        rig.Start();
        ASSERT_TRUE(rig.HasSession());
        rig.UserAway();
    }
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({names, {}, {}});
}

// The post-processing service stays away: the quick escape publishes every waiting photo, and its
// copies fail too. The photos wait with their rows for the storage retry.
TEST(FacadeStorageQuickEscape, PhotosTheQuickEscapeCannotWriteArePublishedOnceStorageWorks)
{
    nlohmann::json config = ExampleConfig();
    config["delay"]["vaskComm"] = 1;
    FacadeRig rig(config);
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    ASSERT_TRUE(rig.vask->Die());
    const std::vector<std::string> names = {"IMG_20260103_100000", "IMG_20260103_100001"};
    for (const std::string& name : names) {
        ASSERT_TRUE(rig.Capture(name)) << name;
    }
    LogCapture::Get().Clear();
    {
        faultfs::ScopedFailure failing(PhotoDir(),
                                       faultfs::kCreate | faultfs::kWrite | faultfs::kSync | faultfs::kRename, ENOSPC);
        rig.UserAway();
        for (const std::string& name : names) {
            ASSERT_TRUE(LogCapture::Get().WaitFor("photo " + name +
                                                  " kept with its row and capture file: its quick "
                                                  "escape could not write it"))
                << name;
            EXPECT_TRUE(EscapeFailureLogged(name)) << name;
            EXPECT_TRUE(HasCaptureFile(name)) << name;
        }
        EXPECT_EQ(rig.Queue().taskRemain, static_cast<int32_t>(names.size()));
        EXPECT_TRUE(rig.published->Paths().empty());
    }
    ASSERT_TRUE(rig.published->WaitFor(names.size()));
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({names, {}, {}});
}

// True when one line holds every one of `parts`.
bool LineWith(const std::vector<std::string>& parts)
{
    for (const LogLine& line : LogCapture::Get().Lines()) {
        if (std::all_of(parts.begin(), parts.end(),
                        [&line](const std::string& part) { return line.text.find(part) != std::string::npos; })) {
            return true;
        }
    }
    return false;
}

// The documents capture directory fails while photos are delivered: their pictures are kept in
// memory and tried again, written once the directory works (the next capture file written brings
// the try forward), and each photo is then published once, a double-publish photo's original too.
TEST(FacadeStorageCapture, PicturesWhoseCaptureFileCannotBeWrittenAreKeptAndPublishedOnce)
{
    FacadeRig rig(ExampleConfig());
    rig.Start();
    ASSERT_TRUE(rig.HasSession());
    ASSERT_TRUE(rig.capture->WaitForListener());
    const std::string single = "IMG_20260103_110000";
    const std::string doubled = "IMG_20260103_110001";
    const std::string later = "IMG_20260103_110002";
    LogCapture::Get().Clear();
    {
        faultfs::ScopedFailure failing(DocumentsCameraDir(),
                                       faultfs::kCreate | faultfs::kWrite | faultfs::kSync | faultfs::kRename, ENOSPC);
        ASSERT_TRUE(rig.Capture(single));
        ASSERT_TRUE(rig.Capture(doubled, true));
        for (const std::string& name : {single, doubled}) {
            EXPECT_TRUE(LogCapture::Get().Contains("photo [" + name + "]: picture kept in memory")) << name;
            const std::string retry =
                "photo [" + name + "]: kept picture not written to " + DocumentsCameraDir() + "/.";
            ASSERT_TRUE(LogCapture::Get().WaitFor(retry)) << name;
            EXPECT_TRUE(LineWith({retry, " at try 2: ", "No space left on device"})) << name;
            EXPECT_FALSE(HasCaptureFile(name)) << name;
        }
        // Neither photo is taken for one whose capture file is on disk: no escape. The double's
        // original went to the photo directory, which works, and is published.
        EXPECT_EQ(rig.published->Paths().size(), 1u);
        EXPECT_FALSE(LogCapture::Get().Contains("is gone"));
    }
    ASSERT_TRUE(rig.Capture(later));
    for (const std::string& name : {single, doubled}) {
        ASSERT_TRUE(LogCapture::Get().WaitFor("photo [" + name + "]: kept picture written to ")) << name;
    }
    rig.UserAway();
    ASSERT_TRUE(rig.published->WaitFor(4));
    ASSERT_TRUE(rig.WaitIdle());
    rig.ExpectInvariant({{single, doubled, later}, {doubled}, {}});
}

INSTANTIATE_TEST_SUITE_P(Failures, FacadeStorage,
                         testing::Values(StorageCase{"FullForAWhile", ENOSPC, false},
                                         StorageCase{"IoErrorsForAWhile", EIO, false},
                                         StorageCase{"FullUntilRestart", ENOSPC, true},
                                         StorageCase{"IoErrorsUntilRestart", EIO, true}),
                         [](const testing::TestParamInfo<StorageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvora_test
