// The pictures kept in memory when their capture file cannot be written, over real files in a
// temporary root: the directory of the capture file is missing until the test makes it, so the
// write fails with ENOENT until then, and the library's own timer retries it.
#include "camera/UnsavedPictures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempRoot.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;

namespace {

namespace fs = std::filesystem;

// What `written` saw, and whether the photo still exists for `exists`.
struct Owner {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> written;
    bool exists = true;

    UnsavedPictures Make(size_t maxBytes = UnsavedPictures::kMaxBytes)
    {
        return UnsavedPictures(
            [this](const std::string&) {
                std::lock_guard<std::mutex> lock(mutex);
                return exists;
            },
            [this](const UnsavedPictures::Picture& picture) {
                std::lock_guard<std::mutex> lock(mutex);
                written.push_back(picture.name);
                changed.notify_all();
            },
            maxBytes);
    }
    bool WaitWritten(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return written.size() >= count; });
    }
    std::vector<std::string> Written()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

UnsavedPictures::Picture Picture(const std::string& name, const fs::path& dir, size_t size)
{
    UnsavedPictures::Picture picture;
    picture.name = name;
    picture.first = (dir / ("." + name + ".tmp")).string();
    picture.jpeg.assign(size, static_cast<uint8_t>(name.back()));
    return picture;
}

std::vector<uint8_t> Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UnsavedPicturesTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Get().Clear(); }

    kelvora_test::TempRoot root{"kelvora-unsaved"};
    const fs::path dir = root.Path() / "camera";
};

TEST_F(UnsavedPicturesTest, KeptWithinTheBoundUntilWrittenThenReportedOnce)
{
    Owner owner;
    UnsavedPictures pictures = owner.Make(10);
    UnsavedPictures::Picture first = Picture("IMG_1", dir, 6);
    UnsavedPictures::Picture second = Picture("IMG_2", dir, 6);
    const std::string firstPath = first.first;
    const std::string secondPath = second.first;
    ASSERT_TRUE(pictures.Keep(first));
    EXPECT_TRUE(LogCapture::Get().Contains("photo [IMG_1]: picture kept in memory (6 bytes"));
    // Past the bound: refused, named, and left to the caller.
    EXPECT_FALSE(pictures.Keep(second));
    EXPECT_EQ(second.jpeg.size(), 6u);
    EXPECT_TRUE(
        LogCapture::Get().Contains("photo [IMG_2]: picture of 6 bytes not kept, 6 bytes of pictures are kept "
                                   "already (at most 10): capture file " +
                                   secondPath + " not written"));
    EXPECT_EQ(pictures.Count(), 1u);

    // The first try fails with the file and the reason, the next one after the directory is back.
    ASSERT_TRUE(LogCapture::Get().WaitFor("photo [IMG_1]: kept picture not written to " + firstPath + " at try 2: "));
    EXPECT_TRUE(LogCapture::Get().Contains("No such file or directory"));
    EXPECT_TRUE(owner.Written().empty());
    fs::create_directory(dir);
    pictures.StorageWorks();
    ASSERT_TRUE(owner.WaitWritten(1));
    EXPECT_EQ(owner.Written(), std::vector<std::string>{"IMG_1"});
    EXPECT_EQ(Read(firstPath), std::vector<uint8_t>(6, '1'));
    EXPECT_EQ(pictures.Count(), 0u);

    // Its bytes are free again.
    EXPECT_TRUE(pictures.Keep(second));
    ASSERT_TRUE(owner.WaitWritten(2));
    EXPECT_EQ(Read(secondPath), std::vector<uint8_t>(6, '2'));
    EXPECT_EQ(owner.Written(), (std::vector<std::string>{"IMG_1", "IMG_2"}));
}

TEST_F(UnsavedPicturesTest, PictureOfADeletedPhotoIsDroppedNotWritten)
{
    Owner owner;
    owner.exists = false;
    fs::create_directory(dir);
    UnsavedPictures pictures = owner.Make();
    UnsavedPictures::Picture picture = Picture("IMG_1", dir, 6);
    const std::string path = picture.first;
    ASSERT_TRUE(pictures.Keep(picture));
    ASSERT_TRUE(LogCapture::Get().WaitFor("photo [IMG_1] is no longer queued"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(owner.Written().empty());
}

// The owner goes while storage still fails: each picture is tried once more and named as lost,
// none is reported, and a later picture is refused.
TEST_F(UnsavedPicturesTest, ClosedWithPicturesKeptNamesEachLost)
{
    Owner owner;
    {
        UnsavedPictures pictures = owner.Make();
        UnsavedPictures::Picture first = Picture("IMG_1", dir, 6);
        UnsavedPictures::Picture second = Picture("IMG_2", dir, 6);
        ASSERT_TRUE(pictures.Keep(first));
        ASSERT_TRUE(pictures.Keep(second));
        pictures.Close();
        for (const char* name : {"IMG_1", "IMG_2"}) {
            EXPECT_TRUE(LogCapture::Get().Contains("photo [" + std::string(name) + "]: kept picture never written to "))
                << name;
        }
        EXPECT_EQ(LogCapture::Get().Count("tries), lost with the library"), 2u);
        UnsavedPictures::Picture late = Picture("IMG_3", dir, 6);
        EXPECT_FALSE(pictures.Keep(late));
        EXPECT_TRUE(LogCapture::Get().Contains("photo [IMG_3]: picture not kept, the library is going"));
    }
    EXPECT_TRUE(owner.Written().empty());
}

}  // namespace
