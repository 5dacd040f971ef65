// A published picture must survive a crash once its source is gone: the file and then its
// directory entry are synced before a write reports success. This binary defines fsync itself
// (the executable's definition wins for the library too), records what each call synced and then
// hands the call on to the C library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "asset/CommonUtils.h"
#include "common/FsRoot.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace {

std::mutex syncedMutex;
std::vector<std::string>* const synced = new std::vector<std::string>();  // guarded by syncedMutex

std::vector<std::string> TakeSynced()
{
    std::lock_guard<std::mutex> lock(syncedMutex);
    return std::exchange(*synced, {});
}

}  // namespace

extern "C" int fsync(int fd)
{
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof(target) - 1) > 0) {
        std::lock_guard<std::mutex> lock(syncedMutex);
        synced->push_back(target);
    }
    using Fsync = int (*)(int);
    static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return next != nullptr ? next(fd) : 0;
}

TEST(FileSync, WritesSyncTheFileThenItsDirectory)
{
    kelvora_test::TempRoot temp("kelvora-sync");
    const fs::path dir = fs::canonical(temp.Path());
    const std::string source = (dir / "src.jpg").string();
    const std::string destination = (dir / "dst.jpg").string();

    struct Case {
        const char* what;
        std::function<bool()> write;
        size_t syncs;  // the written file, its directory, then (a move) the source's directory
    };
    const Case cases[] = {
        {"save", [&] { return KelvoraNative::SaveBuffToFile(source.c_str(), "jpeg", 4) == 0; }, 2},
        {"save from a descriptor",
         [&] {
             const int fd = memfd_create("kelvora-sync", MFD_CLOEXEC);
             const bool saved =
                 fd >= 0 && write(fd, "jpeg", 4) == 4 && KelvoraNative::SaveFdToFile(destination.c_str(), fd, 4) == 0;
             close(fd);
             return saved;
         },
         2},
        {"copy", [&] { return KelvoraNative::CopyFile(source, destination); }, 2},
        {"move", [&] { return KelvoraNative::MovePrelo2VaskDir(destination, (dir / "moved.jpg").string()); }, 3},
    };
    for (const auto& c : cases) {
        TakeSynced();
        ASSERT_TRUE(c.write()) << c.what;
        const std::vector<std::string> calls = TakeSynced();
        ASSERT_EQ(calls.size(), c.syncs) << c.what;
        EXPECT_EQ(fs::path(calls[0]).parent_path(), dir) << c.what << ": the written file first";
        EXPECT_NE(fs::path(calls[0]), dir) << c.what;
        for (size_t i = 1; i < calls.size(); ++i) {
            EXPECT_EQ(fs::path(calls[i]), dir) << c.what << ": then its directory";
        }
    }
}

// A removal or a new directory is forgotten at a power cut until the directory that holds the entry
// is synced.
TEST(FileSync, RemovalsAndNewDirectoriesSyncTheirDirectory)
{
    kelvora_test::TempRoot temp("kelvora-sync");
    kelvora_test::TempRoot::MakeDeviceParents();
    const fs::path dir = fs::canonical(temp.Path());
    const std::string file = (dir / "gone.jpg").string();
    ASSERT_EQ(KelvoraNative::SaveBuffToFile(file.c_str(), "jpeg", 4), 0);
    TakeSynced();
    EXPECT_TRUE(KelvoraNative::RemoveFile(file));
    EXPECT_EQ(TakeSynced(), std::vector<std::string>{dir.string()});
    EXPECT_TRUE(KelvoraNative::RemoveFile(file)) << "a file already gone is gone";
    EXPECT_TRUE(TakeSynced().empty());

    const fs::path made = fs::path(KelvoraNative::DocumentsCameraDir());
    ASSERT_TRUE(KelvoraNative::MakeDir(KelvoraNative::DirType::DOCUMENTS_CAMERA));
    EXPECT_EQ(TakeSynced(), std::vector<std::string>{fs::canonical(made.parent_path()).string()});
    ASSERT_TRUE(KelvoraNative::MakeDir(KelvoraNative::DirType::DOCUMENTS_CAMERA));
    EXPECT_TRUE(TakeSynced().empty()) << "an existing directory is not made again";
}
