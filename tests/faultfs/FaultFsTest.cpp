/*
 * Exercises the fault layer in two ways: rules that make file calls below a path fail or copy
 * short inside this process, and the rollback of a tree to its durable state after a process is
 * killed. A rule set here lasts until its scope ends, its count runs out or Clear is called, so
 * the order of calls around it matters. For the power cut, a separate probe program works on a
 * tree and dies, RestoreDurable then rolls the tree back with the shadow directory, and the files
 * left are compared with what the probe had synced.
 */
#include "faultfs/FaultFs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "faultfs/PowerLoss.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
namespace faultfs = kelvora_test::faultfs;

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests
// expecting "" therefore check separately that the file exists.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// fclose stands first in the result so that the stream is closed even when fwrite failed. Its own
// result counts too, since buffered bytes may reach the file only at the close.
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
        // Cleared first so that ENOSPC below must come from the failed open and not from an
        // earlier call.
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
    // The count of 2 is shared by both operations: the first fsync uses one, the rename the other,
    // and the second fsync goes through. Because the rename failed, the file is still called
    // "synced".
    faultfs::Fail(inside.string(), faultfs::kSync | faultfs::kRename, EIO, 2);
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(rename((inside / "synced").c_str(), (inside / "moved").c_str()), -1);
    EXPECT_EQ(fsync(fd), 0) << "the rule had two calls to fail";
    faultfs::Clear();
    close(fd);

    const uint64_t before = faultfs::Failed();
    faultfs::ScopedFailure broken(inside.string(), faultfs::kWrite | faultfs::kUnlink | faultfs::kMkdir, EIO);
    // Creating is not among the rule's operations, so the open succeeds and the failures start
    // with the write.
    FILE* file = fopen((inside / "w").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite("x", 1, 1, file), 0u);
    EXPECT_NE(fclose(file), 0);
    EXPECT_NE(unlink((inside / "w").c_str()), 0);
    EXPECT_NE(mkdir((inside / "d").c_str(), 0755), 0);
    // The four are fwrite, fclose, unlink and mkdir; the fopen that passed is not counted.
    EXPECT_EQ(faultfs::Failed() - before, 4u);
}

// The kernel-side copies into a file are writes of it: a write rule fails them (and nothing reaches
// the file), a copy rule fails them alone, and the short-copy setting cuts their length.
TEST(FaultFsTest, KernelCopiesFailAndShortenAsWritesOfTheirFile)
{
    kelvora_test::TempRoot root("faultfs");
    const fs::path inside = root.Path() / "photos";
    fs::create_directory(inside);
    const std::string bytes = "ten bytes!";
    const int memory = memfd_create("faultfs-source", MFD_CLOEXEC);
    ASSERT_EQ(pwrite(memory, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    std::ofstream(root.Path() / "source", std::ios::binary) << bytes;
    const int file = open((root.Path() / "source").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);

    // Each call moves up to `length` bytes of `bytes` into `out` at its offset.
    const struct {
        const char* name;
        std::function<ssize_t(int out, size_t length)> copy;
    } calls[] = {
        {"copy_file_range",
         [&](int out, size_t length) {
             // The source offset is a local starting at 0, so repeated calls copy from the start
             // of the source again, while `out` moves on by what was written.
             off64_t from = 0;
             return copy_file_range(file, &from, out, nullptr, length, 0);
         }},
        {"sendfile",
         [&](int out, size_t length) {
             off_t from = 0;
             return sendfile(out, memory, &from, length);
         }},
        {"splice",
         [&](int out, size_t length) {
             // splice needs a pipe at one end. A new one for each call keeps bytes left behind by
             // a failed or shortened copy from leading the next one.
             int pipeFds[2];
             if (pipe(pipeFds) != 0 || write(pipeFds[1], bytes.data(), bytes.size()) < 0) {
                 return static_cast<ssize_t>(-1);
             }
             const ssize_t moved = splice(pipeFds[0], nullptr, out, nullptr, length, 0);
             close(pipeFds[0]);
             close(pipeFds[1]);
             return moved;
         }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const fs::path target = inside / call.name;
        const fs::path outside = root.Path() / call.name;
        const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int free = open(outside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        ASSERT_GE(free, 0);
        const uint64_t before = faultfs::Failed();
        // One failing copy under each rule, with a different error, so errno shows which rule was
        // hit. The explicit unsigned gives both pairs the same type, which the braced list needs.
        for (const auto& [ops, error] :
             {std::pair{unsigned{faultfs::kWrite}, ENOSPC}, std::pair{unsigned{faultfs::kCopy}, EXDEV}}) {
            faultfs::ScopedFailure failure(inside.string(), ops, error);
            errno = 0;
            EXPECT_EQ(call.copy(out, bytes.size()), -1);
            EXPECT_EQ(errno, error);
        }
        EXPECT_EQ(faultfs::Failed() - before, 2u);
        EXPECT_EQ(fs::file_size(target), 0u) << "a failed copy changes nothing";
        {
            faultfs::ScopedFailure copies(inside.string(), faultfs::kCopy, EXDEV);
            EXPECT_EQ(write(out, "w", 1), 1) << "a copy rule leaves plain writes alone";
        }
        // This setting has no scope object here, so the Clear below must come before the copy that
        // is expected to run at full length.
        faultfs::ShortCopies(inside.string(), 3);
        EXPECT_EQ(call.copy(out, bytes.size()), 3);
        EXPECT_EQ(call.copy(free, bytes.size()), static_cast<ssize_t>(bytes.size())) << "outside the prefix";
        faultfs::Clear();
        EXPECT_EQ(call.copy(out, bytes.size()), static_cast<ssize_t>(bytes.size())) << "cleared";
        // The failed copies added nothing and left the offset at 0. Then came "w" from the plain
        // write, "ten" from the copy cut to 3 bytes, and all ten bytes from the last copy:
        // "wtenten bytes!".
        EXPECT_EQ(Read(target), "wten" + bytes);
        close(out);
        close(free);
    }
    close(memory);
    close(file);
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
        // Set in the child, so the test process keeps its own environment while the probe inherits
        // both variables through execl.
        setenv("KELVORA_FAULTFS_ROOT", tree.c_str(), 1);
        setenv("KELVORA_FAULTFS_SHADOW", shadow.c_str(), 1);
        execl(FAULTFS_PROBE, FAULTFS_PROBE, tree.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. It is a normal exit, so the check for a signal below
        // catches it, just as it catches the probe's own error returns.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the probe failed before its cut, status " << status;

    std::string error;
    ASSERT_TRUE(faultfs::RestoreDurable(tree.string(), shadow.string(), error)) << error;
    // The probe truncated and rewrote this file without a sync, then renamed it without syncing
    // the directory, so both the old bytes and the old name must return.
    EXPECT_EQ(Read(tree / "a" / "synced"), "kept");
    EXPECT_TRUE(fs::exists(tree / "a" / "nodata"));
    // The sync of directory "a" made the entry durable but not the bytes, so the file exists and
    // is empty.
    EXPECT_EQ(Read(tree / "a" / "nodata"), "");
    EXPECT_EQ(Read(tree / "a" / "sent"), "sent and synced") << "a kernel-side copy is durable once synced";
    EXPECT_TRUE(fs::exists(tree / "a" / "copied"));
    EXPECT_EQ(Read(tree / "a" / "copied"), "") << "and forgotten at a cut until then";
    // The rename came after the last sync of "a", so the new name was never durable.
    EXPECT_FALSE(fs::exists(tree / "a" / "renamed"));
    // The file itself was synced, but its parent directory was not synced after it was created, so
    // no durable entry leads to it.
    EXPECT_FALSE(fs::exists(tree / "lost"));
    // The probe's unlink was not followed by a sync of the root directory, so the file comes back
    // with its contents.
    EXPECT_EQ(Read(tree / "old"), "there before");
}

}  // namespace
