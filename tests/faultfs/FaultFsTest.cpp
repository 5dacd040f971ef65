#include "faultfs/FaultFs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "faultfs/PowerLoss.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
namespace faultfs = kelvora_test::faultfs;

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteThroughStdio(const fs::path& path)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool wrote = fwrite("x", 1, 1, file) == 1;
    return (fclose(file) == 0) && wrote;
}

TEST(FaultFsTest, ARuleFailsOnlyItsCallsBelowItsPrefixAndItsCount)
{
    kelvora_test::TempRoot root("faultfs");
    const fs::path inside = root.Path() / "photos";
    fs::create_directory(inside);
    {
        faultfs::ScopedFailure full(inside.string(), faultfs::kCreate, ENOSPC);
        errno = 0;
        EXPECT_EQ(open((inside / "a").c_str(), O_WRONLY | O_CREAT, 0644), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_FALSE(WriteThroughStdio(inside / "b"));
        EXPECT_TRUE(WriteThroughStdio(root.Path() / "elsewhere"));
        // Reading is no create.
        EXPECT_GE(open(inside.c_str(), O_RDONLY | O_DIRECTORY), 0);
    }
    EXPECT_TRUE(WriteThroughStdio(inside / "after"));

    const int fd = open((inside / "synced").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    faultfs::Fail(inside.string(), faultfs::kSync | faultfs::kRename, EIO, 2);
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(rename((inside / "synced").c_str(), (inside / "moved").c_str()), -1);
    EXPECT_EQ(fsync(fd), 0) << "the rule had two calls to fail";
    faultfs::Clear();
    close(fd);

    const uint64_t before = faultfs::Failed();
    faultfs::ScopedFailure broken(inside.string(), faultfs::kWrite | faultfs::kUnlink | faultfs::kMkdir, EIO);
    FILE* file = fopen((inside / "w").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite("x", 1, 1, file), 0u);
    EXPECT_NE(fclose(file), 0);
    EXPECT_NE(unlink((inside / "w").c_str()), 0);
    EXPECT_NE(mkdir((inside / "d").c_str(), 0755), 0);
    EXPECT_EQ(faultfs::Failed() - before, 4u);
}

TEST(FaultFsTest, APowerCutKeepsOnlyWhatWasMadeDurable)
{
    kelvora_test::TempRoot root("faultfs");
    const fs::path tree = root.Path() / "tree";
    const fs::path shadow = root.Path() / "shadow";
    fs::create_directory(tree);
    std::ofstream(tree / "old") << "there before";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KELVORA_FAULTFS_ROOT", tree.c_str(), 1);
        setenv("KELVORA_FAULTFS_SHADOW", shadow.c_str(), 1);
        execl(FAULTFS_PROBE, FAULTFS_PROBE, tree.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the probe failed before its cut, status " << status;

    std::string error;
    ASSERT_TRUE(faultfs::RestoreDurable(tree.string(), shadow.string(), error)) << error;
    EXPECT_EQ(Read(tree / "a" / "synced"), "kept");
    EXPECT_TRUE(fs::exists(tree / "a" / "nodata"));
    EXPECT_EQ(Read(tree / "a" / "nodata"), "");
    EXPECT_FALSE(fs::exists(tree / "a" / "renamed"));
    EXPECT_FALSE(fs::exists(tree / "lost"));
    EXPECT_EQ(Read(tree / "old"), "there before");
}

}  // namespace
