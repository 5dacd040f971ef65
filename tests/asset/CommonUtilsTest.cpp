#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asset/AssetFileName.h"
#include "asset/CommonUtils.h"
#include "common/FsRoot.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/faultfs/FaultFs.h"

using namespace KelvoraNative;
using kelvora_test::LogCapture;
namespace fs = std::filesystem;

namespace {

// The names of the entries of `dir`, sorted.
std::vector<std::string> NamesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    // Hidden entries are listed too, which matters because the temporary names begin with a dot.
    // The iteration order is unspecified, hence the sort; a missing directory throws and so fails
    // the test.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh filesystem root per test; the device's parent directories are made on request.
class CommonUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = std::make_unique<kelvora_test::TempRoot>("kelvora-cutil");
        root_ = temp_->Path();
        work_ = root_ / "work";
        fs::create_directories(work_);
        // Cleared last, so that nothing logged during the setup enters a test's counts.
        LogCapture::Get().Clear();
    }

    void TearDown() override { temp_.reset(); }

    static void MakeDeviceParents() { kelvora_test::TempRoot::MakeDeviceParents(); }

    std::string Path(const std::string& name) const { return (work_ / name).string(); }

    static void Write(const std::string& path, const std::string& content)
    {
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the content is on file before the next call. An existing file is truncated first.
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string Read(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string, so an empty result alone does not
        // show that the file exists.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The names in the work directory, so a test sees a temporary file left behind.
    std::vector<std::string> Names() const { return NamesIn(work_); }

    // Builds a repeatable pattern: the same size gives the same bytes, so a test can rebuild the
    // expected content instead of keeping it. The values start 7, 138, 13; as 131 is odd, 256
    // bytes in a row hold each value once, NUL included, which exposes code that treats the data
    // as text.
    static std::string Picture(size_t size)
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
        return bytes;
    }

    // Counts since the last Clear. Needles are fragments of messages, so a short one can match
    // several different lines.
    static size_t Count(const std::string& needle) { return LogCapture::Get().Count("Kelvora_Cutil", needle); }

    // A descriptor open for reading on `bytes`: a memory file, as a camera buffer is, or a regular
    // file in the work directory's filesystem. Closed when the test ends.
    int Source(const std::string& bytes, bool memory)
    {
        const int fd = memory ? memfd_create("kelvora-source", MFD_CLOEXEC)
                              : open((root_ / ("source" + std::to_string(sources_.size()))).c_str(),
                                     O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        sources_.push_back(fd);
        return fd;
    }
    ~CommonUtilsTest() override
    {
        for (int fd : sources_) close(fd);
    }

    std::vector<int> sources_;

    std::unique_ptr<kelvora_test::TempRoot> temp_;
    fs::path root_;
    fs::path work_;
};

// Lowers the file-size limit of the process, so writes past `bytes` fail as on a full disk.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so keep the object in a block around the call under
    // test; files the test itself writes meanwhile are limited as well.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Must come before the limit is lowered: at its default action SIGXFSZ would end the test
        // process, whereas ignored it lets the write fail with an error.
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler, so there is no moment with a low limit
        // and a deadly signal.
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// Runs SaveBuffToFile of `bytes` to `destination` in a child process that the system kills in the
// middle of the write (it passes the file-size limit with SIGXFSZ at its default action), as a
// process killed while writing a picture; true when the child died that way.
bool KillWriterMidway(const std::string& destination, const std::string& bytes)
{
    const pid_t child = fork();
    // Only the child lowers its limits, so the test process needs no restoring afterwards.
    if (child == 0) {
        // SIGXFSZ dumps core by default; a zero core limit keeps the deliberate death from leaving
        // a core file.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // The data has to be longer than these 4096 bytes, otherwise the write completes and the
        // child exits normally.
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        // A child inherits ignored signals, so the default action is set explicitly; otherwise the
        // write would merely fail and the child would clean up or carry on.
        signal(SIGXFSZ, SIG_DFL);
        SaveBuffToFile(destination.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Reached only when the writer survived. _exit skips the exit handlers and stream buffers
        // copied from the test process, and the normal exit makes the parent return false.
        _exit(0);
    }
    int status = 0;
    // The test for a positive pid comes first because waitpid with -1, the value of a failed fork,
    // would wait for any child. Waiting also ensures the writer is dead before its leftovers are
    // inspected.
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

}  // namespace

TEST_F(CommonUtilsTest, MakeDirCreatesTheFixedDirectoriesOnly)
{
    // A value outside the two known directories is refused with a log line and no path to create.
    EXPECT_FALSE(MakeDir(static_cast<DirType>(2)));
    EXPECT_EQ(Count("filePath is nullptr"), 1u);

    // The parents are not created.
    EXPECT_FALSE(MakeDir(DirType::DOCUMENTS_CAMERA));
    EXPECT_EQ(Count("Failed to creat dir " + DocumentsCameraDir()), 1u);

    MakeDeviceParents();
    // For each directory the first call creates it and the second finds it there; both count as
    // success, and only the log line tells them apart.
    for (auto [type, path] : {std::pair{DirType::DOCUMENTS_CAMERA, DocumentsCameraDir()},
                              std::pair{DirType::APP_DATA_CAMERA, HostDataDir()}}) {
        EXPECT_TRUE(MakeDir(type));
        EXPECT_EQ(Count("Create dir " + path + " success"), 1u);
        EXPECT_TRUE(fs::is_directory(path));
        // Masked to the owner's bits, so the result does not depend on what the umask does to
        // group and others.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_all, fs::perms::owner_all);
        EXPECT_TRUE(MakeDir(type));
        EXPECT_EQ(Count("Dir " + path + " is exist"), 1u);
        EXPECT_TRUE(IsDirExist(path));
    }
}

TEST_F(CommonUtilsTest, MakeDirRefusesAFileInPlaceOfTheDirectory)
{
    MakeDeviceParents();
    // A plain file takes the directory's name, so creation must fail and the file must keep its
    // content.
    Write(DocumentsCameraDir(), "not a directory");
    EXPECT_FALSE(MakeDir(DirType::DOCUMENTS_CAMERA));
    EXPECT_EQ(Count("Failed to creat dir"), 1u);
    EXPECT_EQ(Read(DocumentsCameraDir()), "not a directory");
    EXPECT_TRUE(IsDirExist(DocumentsCameraDir()));  // a plain existence check
    EXPECT_FALSE(IsDirExist(Path("missing")));
}

TEST_F(CommonUtilsTest, CopyReplacesTheDestinationWithEveryByte)
{
    const std::string picture = Picture(300 * 1024 + 17);  // several chunks, NUL bytes included
    Write(Path("src.jpg"), picture);
    Write(Path("dst.jpg"), "older and longer content than nothing");
    ASSERT_TRUE(CopyFile(Path("src.jpg"), Path("dst.jpg")));
    EXPECT_EQ(Read(Path("dst.jpg")), picture);
    EXPECT_EQ(Read(Path("src.jpg")), picture);
    EXPECT_EQ(Count(Path("src.jpg") + " copy to " + Path("dst.jpg")), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst.jpg", "src.jpg"}));

    // An empty source is a valid copy, not a read error, and it must shorten the destination to
    // nothing.
    Write(Path("empty"), "");
    ASSERT_TRUE(CopyFile(Path("empty"), Path("dst.jpg")));
    EXPECT_EQ(Read(Path("dst.jpg")), "");
}

TEST_F(CommonUtilsTest, FailedCopyLeavesSourceAndDestinationUntouched)
{
    Write(Path("dst.jpg"), "earlier picture");
    Write(Path("src.jpg"), Picture(200 * 1024));
    // A directory can be opened for reading but not read, which leads the copy into its read error
    // after the open has succeeded.
    fs::create_directory(Path("dir"));
    const struct {
        const char* name;
        std::string source;
        std::string destination;
        std::string line;
    } cases[] = {
        {"missing source", Path("missing.jpg"), Path("dst.jpg"),
         "copyFile failed, can't open src " + Path("missing.jpg")},
        {"missing source, no destination yet", Path("missing.jpg"), Path("new.jpg"), "can't open src"},
        {"destination directory missing", Path("src.jpg"), Path("nodir/dst.jpg"),
         "copyFile failed, can't open dest " + Path("nodir/dst.jpg")},
        {"source cannot be read", Path("dir"), Path("dst.jpg"), "copyFile failed, read " + Path("dir") + " error"},
    };
    // The checks on dst.jpg and on the listing run for each case, also where the destination is
    // another path, so neither new.jpg nor a temporary file may appear.
    for (const auto& c : cases) {
        LogCapture::Get().Clear();
        EXPECT_FALSE(CopyFile(c.source, c.destination)) << c.name;
        EXPECT_EQ(Count(c.line), 1u) << c.name;
        EXPECT_EQ(Read(Path("dst.jpg")), "earlier picture") << c.name;
        EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "dst.jpg", "src.jpg"})) << c.name;
    }

    // The disk fills up half-way through the copy.
    {
        // 64 KiB of the 200 KiB fit, so the write fails after data has already gone out. The
        // earlier picture survives only if the copy does not write straight into dst.jpg.
        FileSizeLimit limit(64 * 1024);
        LogCapture::Get().Clear();
        EXPECT_FALSE(CopyFile(Path("src.jpg"), Path("dst.jpg")));
    }
    EXPECT_EQ(Count("copyFile failed, write " + Path("dst.jpg") + " error"), 1u);
    EXPECT_EQ(Read(Path("dst.jpg")), "earlier picture");
    EXPECT_EQ(Read(Path("src.jpg")), Picture(200 * 1024));
    EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "dst.jpg", "src.jpg"}));
}

TEST_F(CommonUtilsTest, MoveRemovesTheSourceOnlyAfterACopy)
{
    Write(Path("capture.tmp"), "unprocessed");
    ASSERT_TRUE(MovePrelo2VaskDir(Path("capture.tmp"), Path("published.jpg")));
    EXPECT_EQ(Read(Path("published.jpg")), "unprocessed");
    EXPECT_FALSE(fs::exists(Path("capture.tmp")));
    EXPECT_EQ(Count("removeFile " + Path("capture.tmp") + " success"), 1u);

    // A failed copy keeps the source.
    LogCapture::Get().Clear();
    // Written anew, as the successful move above removed it.
    Write(Path("capture.tmp"), "second");
    EXPECT_FALSE(MovePrelo2VaskDir(Path("capture.tmp"), Path("nodir/published.jpg")));
    EXPECT_EQ(Read(Path("capture.tmp")), "second");
    EXPECT_EQ(Count("removeFile"), 0u);

    // Moving a file onto itself keeps it.
    EXPECT_TRUE(MovePrelo2VaskDir(Path("capture.tmp"), Path("capture.tmp")));
    EXPECT_EQ(Read(Path("capture.tmp")), "second");
    // The same file spelled with an extra "." component: comparing the path strings would miss it,
    // and copying followed by removing would then lose the picture.
    EXPECT_TRUE(MovePrelo2VaskDir(Path("capture.tmp"), (work_ / "." / "capture.tmp").string()));
    EXPECT_EQ(Read(Path("capture.tmp")), "second");
    EXPECT_EQ(Names(), (std::vector<std::string>{"capture.tmp", "published.jpg"}));
}

// An escape of the unprocessed capture never replaces a whole picture at its published place: the
// processed picture written there by a life that died before marking its row stays, and the move
// counts as done. Anything less than a whole JPEG there is replaced by the capture.
TEST_F(CommonUtilsTest, MoveKeepsAWholePictureAtTheDestination)
{
    const std::string whole = "\xFF\xD8processed\xFF\xD9";
    const std::string unprocessed = "\xFF\xD8unprocessed\xFF\xD9";
    // clang-format off
    const struct {
        const char* name;
        bool present;
        std::string destination;  // content before the move
        bool kept;
    } cases[] = {
        {"no picture yet",                  false, "",                              false},
        {"whole picture",                   true,  whole,                           true},
        {"whole picture with zero padding", true,  whole + std::string(40, '\0'),  true},
        {"torn picture (no end marker)",    true,  "\xFF\xD8processed",            false},
        {"not a picture",                   true,  "text file",                     false},
        {"empty file",                      true,  "",                              false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Path("published.jpg"));
        if (c.present) {
            Write(Path("published.jpg"), c.destination);
        }
        Write(Path("capture.tmp"), unprocessed);
        LogCapture::Get().Clear();
        ASSERT_TRUE(MovePrelo2VaskDir(Path("capture.tmp"), Path("published.jpg")));
        EXPECT_EQ(Read(Path("published.jpg")), c.kept ? c.destination : unprocessed);
        EXPECT_FALSE(fs::exists(Path("capture.tmp")));
        EXPECT_EQ(Count("holds a whole picture already"), c.kept ? 1u : 0u);
    }

    // A link at the destination is not a picture of ours: it is replaced, its target untouched.
    Write(Path("elsewhere.jpg"), whole);
    fs::remove(Path("published.jpg"));
    fs::create_symlink(Path("elsewhere.jpg"), Path("published.jpg"));
    EXPECT_FALSE(IsWholePicture(Path("published.jpg")));
    Write(Path("capture.tmp"), unprocessed);
    ASSERT_TRUE(MovePrelo2VaskDir(Path("capture.tmp"), Path("published.jpg")));
    EXPECT_FALSE(fs::is_symlink(Path("published.jpg")));
    EXPECT_EQ(Read(Path("published.jpg")), unprocessed);
    EXPECT_EQ(Read(Path("elsewhere.jpg")), whole);
}

// Every failure line of a write, copy or move names the file, the step that failed and the system's
// reason; the source and the earlier destination stay.
TEST_F(CommonUtilsTest, FailuresNameTheStepTheFileAndTheReason)
{
    namespace faultfs = kelvora_test::faultfs;
    // clang-format off
    const struct {
        unsigned op;
        int error;
        std::string step;
    } cases[] = {
        {faultfs::kCreate, ENOSPC, "create of " + Path(".dst.jpg.")},
        {faultfs::kWrite,  ENOSPC, "write of "},
        {faultfs::kSync,   EIO,    "sync of " + Path(".dst.jpg.")},
        {faultfs::kRename, EIO,    "rename of " + Path(".dst.jpg.")},
        {faultfs::kSync,   EROFS,  "sync of "},
    };
    // clang-format on
    const std::string picture = Picture(4096);
    Write(Path("src.jpg"), picture);
    Write(Path("dst.jpg"), "earlier picture");
    const int source[] = {Source(picture, false), Source(picture, true)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + strerror(c.error));
        const std::string reason = std::string(": ") + strerror(c.error);
        {
            faultfs::ScopedFailure failure(work_.string(), c.op, c.error);
            LogCapture::Get().Clear();
            EXPECT_FALSE(CopyFile(Path("src.jpg"), Path("dst.jpg")));
            EXPECT_TRUE(
                LogCapture::Get().Contains("copyFile " + Path("src.jpg") + " to " + Path("dst.jpg") + ": " + c.step));
            EXPECT_TRUE(LogCapture::Get().Contains(reason));
            LogCapture::Get().Clear();
            EXPECT_EQ(SaveBuffToFile(Path("dst.jpg").c_str(), picture.data(), static_cast<uint32_t>(picture.size())),
                      -1);
            EXPECT_TRUE(LogCapture::Get().Contains("save " + Path("dst.jpg") + ": " + c.step));
            EXPECT_TRUE(LogCapture::Get().Contains(reason));
            for (const bool memory : {true, false}) {
                LogCapture::Get().Clear();
                EXPECT_EQ(SaveFdToFile(Path("dst.jpg").c_str(), source[memory], static_cast<uint32_t>(picture.size())),
                          -1);
                EXPECT_TRUE(LogCapture::Get().Contains("save " + Path("dst.jpg") + ": " + c.step)) << memory;
                EXPECT_TRUE(LogCapture::Get().Contains(reason)) << memory;
            }
            EXPECT_FALSE(MovePrelo2VaskDir(Path("src.jpg"), Path("dst.jpg")));
        }
        EXPECT_EQ(Read(Path("dst.jpg")), "earlier picture");
        EXPECT_EQ(Read(Path("src.jpg")), picture);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"dst.jpg", "src.jpg"}));

    // A source that cannot be opened, and a removal that fails.
    LogCapture::Get().Clear();
    EXPECT_FALSE(CopyFile(Path("missing.jpg"), Path("dst.jpg")));
    EXPECT_TRUE(LogCapture::Get().Contains("open of " + Path("missing.jpg") + ": " + strerror(ENOENT)));
    {
        faultfs::ScopedFailure failure(work_.string(), faultfs::kUnlink, EIO);
        EXPECT_FALSE(RemoveFile(Path("src.jpg")));
        EXPECT_TRUE(LogCapture::Get().Contains("removeFile " + Path("src.jpg") + ": " + strerror(EIO)));
    }
}

// A failed write whose pending file cannot be removed either (the whole directory failing) leaves
// it with a line; the next write removes it, so none stays once the directory works.
TEST_F(CommonUtilsTest, PendingFileThatCannotBeRemovedGoesBeforeTheNextWrite)
{
    namespace faultfs = kelvora_test::faultfs;
    const std::string picture = Picture(4096);
    {
        faultfs::ScopedFailure failure(work_.string(), faultfs::kRename | faultfs::kUnlink, EIO);
        EXPECT_EQ(SaveBuffToFile(Path("a.jpg").c_str(), picture.data(), static_cast<uint32_t>(picture.size())), -1);
    }
    EXPECT_TRUE(LogCapture::Get().Contains("pending file " + Path(".a.jpg.")));
    EXPECT_TRUE(LogCapture::Get().Contains(std::string(" not removed: ") + strerror(EIO)));
    ASSERT_EQ(Names().size(), 1u);
    EXPECT_EQ(SaveBuffToFile(Path("b.jpg").c_str(), picture.data(), static_cast<uint32_t>(picture.size())), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b.jpg"}));
}

TEST_F(CommonUtilsTest, RemoveFileLogsItsOutcome)
{
    Write(Path("a"), "x");
    RemoveFile(Path("a"));
    EXPECT_FALSE(fs::exists(Path("a")));
    // The file is already gone, so this second call takes the failure path.
    RemoveFile(Path("a"));
    auto lines = LogCapture::Get().Lines();
    // An assertion that stops the test, since the lines are indexed below. The exact count also
    // shows that each call logs a single line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
    // rfind with position 0 matches only at the start, so this is a prefix test; what stands
    // between the brackets is left unchecked.
    EXPECT_EQ(lines[0].text.rfind("RemoveFile[", 0), 0u);
    EXPECT_NE(lines[0].text.find("]: removeFile " + Path("a") + " success"), std::string::npos);
    EXPECT_EQ(lines[1].priority, ANDROID_LOG_ERROR);
    EXPECT_NE(lines[1].text.find("]: removeFile" + Path("a") + " failed"), std::string::npos);
}

TEST(GetJpegSize, ReadsTheBlobRecordAtTheEnd)
{
    // A camera buffer: JPEG bytes, unused space, then the blob record {id, padding, size}.
    auto buffer = [](size_t length, uint16_t id, uint32_t size) {
        std::vector<uint8_t> bytes(length, 0xAB);
        memcpy(bytes.data() + length - 8, &id, sizeof(id));
        memcpy(bytes.data() + length - 4, &size, sizeof(size));
        return bytes;
    };
    // The picture may fill all space before the record: 9 - 8 = 1, so size 1 is accepted and size
    // 2 refused, though the message names the full length 9. A null error means that no error text
    // is looked for.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t expected;
        const char* error;
    } cases[] = {
        {"smallest buffer", buffer(9, 0x00FF, 1), 1, nullptr},
        {"whole space used", buffer(4096 + 8, 0x00FF, 4096), 4096, nullptr},
        {"camera buffer", buffer(1 << 20, 0x00FF, 123457), 123457, nullptr},
        {"size beyond the buffer", buffer(9, 0x00FF, 2), 0, "blob info error, jpeg size(2) > buffer size(9)."},
        {"no blob record", buffer(4096, 0x0000, 100), 0, "no find blob info."},
        {"other byte order", buffer(4096, 0xFF00, 100), 0, "no find blob info."},
    };
    for (const auto& c : cases) {
        LogCapture::Get().Clear();
        EXPECT_EQ(GetJpegSize(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
        // The size line is logged for a bad record too, then with 0.
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_Cutil", "jpege size: " + std::to_string(c.expected)), 1u) << c.name;
        EXPECT_EQ(c.error ? LogCapture::Get().Count("Kelvora_Cutil", c.error) : 0u, c.error ? 1u : 0u) << c.name;
    }
}

TEST(GetJpegSize, RefusesBuffersWithoutRoomForTheRecord)
{
    std::vector<uint8_t> eight(8, 0xFF);
    // Eight bytes hold the record but no picture, so the length must exceed 8. The null buffer
    // comes with a plausible length, so only the pointer check can refuse it.
    for (auto [data, length] :
         {std::pair<const void*, uint64_t>{eight.data(), 8}, {eight.data(), 0}, {nullptr, 4096}}) {
        LogCapture::Get().Clear();
        EXPECT_EQ(GetJpegSize(data, length), 0u);
        EXPECT_EQ(LogCapture::Get().Count("Kelvora_Cutil", "invalid buffer size(" + std::to_string(length)), 1u);
        // These refusals return before the size is logged, unlike a bad record in a buffer that is
        // long enough.
        EXPECT_EQ(LogCapture::Get().Count("jpege size"), 0u);
    }
}

TEST_F(CommonUtilsTest, SaveBufferWritesTheWholeFileOrNothing)
{
    const std::string picture = Picture(100 * 1024);
    EXPECT_EQ(SaveBuffToFile(Path("a.jpg").c_str(), picture.data(), picture.size()), 0);
    EXPECT_EQ(Read(Path("a.jpg")), picture);
    // Three bytes replace 102400; reading back just "new" shows that no tail of the longer picture
    // remains.
    EXPECT_EQ(SaveBuffToFile(Path("a.jpg").c_str(), "new", 3), 0);
    EXPECT_EQ(Read(Path("a.jpg")), "new");

    // Zero length, null data and null path are each refused before a file is created. Together
    // they give three log lines, of which only the first call's has s=0.
    EXPECT_EQ(SaveBuffToFile(Path("b.jpg").c_str(), picture.data(), 0), -1);
    EXPECT_EQ(SaveBuffToFile(Path("b.jpg").c_str(), nullptr, 10), -1);
    EXPECT_EQ(SaveBuffToFile(nullptr, picture.data(), 10), -1);
    EXPECT_EQ(Count("Bad Parameter! n="), 3u);
    EXPECT_EQ(Count("s=0"), 1u);
    EXPECT_FALSE(fs::exists(Path("b.jpg")));

    EXPECT_EQ(SaveBuffToFile(Path("nodir/b.jpg").c_str(), "x", 1), -1);
    EXPECT_EQ(Count("Can't Open file: " + Path("nodir/b.jpg")), 1u);

    {
        FileSizeLimit limit(16 * 1024);
        EXPECT_EQ(SaveBuffToFile(Path("a.jpg").c_str(), picture.data(), picture.size()), -1);
    }
    // 102400 is the 100 KiB asked for, and 16384 is the 16 KiB limit, the amount written before
    // the failure.
    EXPECT_EQ(Count("write buffer failed: size=102400, real=16384"), 1u);
    EXPECT_EQ(Read(Path("a.jpg")), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.jpg"}));
}

// A large picture goes out in pieces; each piece lands where it belongs, including a short last one.
TEST_F(CommonUtilsTest, SaveBufferWritesLargePicturesPieceByPiece)
{
    const std::string picture = Picture(1300 * 1024 + 17);
    EXPECT_EQ(SaveBuffToFile(Path("big.jpg").c_str(), picture.data(), picture.size()), 0);
    EXPECT_EQ(Read(Path("big.jpg")), picture);
    {
        FileSizeLimit limit(600 * 1024);  // fails inside the second piece
        // One byte stays below the limit and succeeds, giving the file a known content that the
        // failing write after it must preserve.
        EXPECT_EQ(SaveBuffToFile(Path("big.jpg").c_str(), "x", 1), 0);
        EXPECT_EQ(SaveBuffToFile(Path("big.jpg").c_str(), picture.data(), picture.size()), -1);
    }
    // The real count covers all pieces, not just the failing one: 600 * 1024 = 614400.
    EXPECT_EQ(Count("write buffer failed: size=" + std::to_string(picture.size()) + ", real=614400"), 1u);
    EXPECT_EQ(Read(Path("big.jpg")), "x");
    EXPECT_EQ(Names(), (std::vector<std::string>{"big.jpg"}));
}

// A write from a descriptor takes its first bytes, whatever its own offset, which it leaves as it
// was, and fails whole when the file cannot take them all.
TEST_F(CommonUtilsTest, SaveFromADescriptorWritesItsFirstBytesWholeOrNothing)
{
    const std::string picture = Picture(1300 * 1024 + 17);
    for (const bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory file" : "regular file");
        LogCapture::Get().Clear();
        const int fd = Source(picture + "blob record", memory);
        ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
        EXPECT_EQ(SaveFdToFile(Path("big.jpg").c_str(), fd, static_cast<uint32_t>(picture.size())), 0);
        EXPECT_TRUE(Read(Path("big.jpg")) == picture);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
        {
            FileSizeLimit limit(600 * 1024);  // fails inside the second piece
            EXPECT_EQ(SaveFdToFile(Path("small.jpg").c_str(), fd, 3), 0);
            EXPECT_EQ(SaveFdToFile(Path("big.jpg").c_str(), fd, static_cast<uint32_t>(picture.size())), -1);
        }
        EXPECT_EQ(Count("write buffer failed: size=" + std::to_string(picture.size()) + ", real=614400"), 1u);
        EXPECT_TRUE(LogCapture::Get().Contains(std::string("write of ") + Path(".big.jpg.")));
        EXPECT_TRUE(LogCapture::Get().Contains(strerror(EFBIG)));
        EXPECT_TRUE(Read(Path("big.jpg")) == picture);
        EXPECT_EQ(Read(Path("small.jpg")), picture.substr(0, 3));
        EXPECT_EQ(Names(), (std::vector<std::string>{"big.jpg", "small.jpg"}));
        fs::remove(Path("big.jpg"));
        fs::remove(Path("small.jpg"));
    }
}

// Where the kernel refuses its copies, stops short or is interrupted, the write goes on where it
// stopped, by the other copy or through a mapping, and the picture is whole; a refused call is not
// tried again for the rest of the picture.
TEST_F(CommonUtilsTest, SaveFromADescriptorGoesOnWhereTheKernelRefusesOrStops)
{
    namespace faultfs = kelvora_test::faultfs;
    // clang-format off
    const struct {
        const char* what;
        int error;      // of the copy rule, with `count`; 0 for none
        int count;
        size_t most;    // bytes per copy call; 0 for no limit
        uint64_t fails; // calls the rule fails
    } cases[] = {
        {"both copies refused, mapped",   EXDEV,      -1, 0,      2},
        {"copy_file_range not offered",   ENOSYS,     1,  0,      1},
        {"not supported here",            EOPNOTSUPP, -1, 0,      2},
        {"interrupted three times",       EINTR,      3,  0,      3},
        {"short transfers",               0,          0,  100003, 0},
    };
    // clang-format on
    const std::string picture = Picture(1300 * 1024 + 17);
    const int source[] = {Source(picture, true), Source(picture, false)};
    for (const auto& c : cases) {
        for (const int fd : source) {
            SCOPED_TRACE(std::string(c.what) + (fd == source[0] ? ", memory file" : ", regular file"));
            LogCapture::Get().Clear();
            const uint64_t before = faultfs::Failed();
            if (c.error != 0) {
                faultfs::Fail(work_.string(), faultfs::kCopy, c.error, c.count);
            }
            if (c.most != 0) {
                faultfs::ShortCopies(work_.string(), c.most);
            }
            EXPECT_EQ(SaveFdToFile(Path("dst.jpg").c_str(), fd, static_cast<uint32_t>(picture.size())), 0);
            faultfs::Clear();
            EXPECT_EQ(faultfs::Failed() - before, c.fails);
            EXPECT_TRUE(Read(Path("dst.jpg")) == picture);
            EXPECT_EQ(Count("save "), 0u);
            EXPECT_EQ(Names(), std::vector<std::string>{"dst.jpg"});
            fs::remove(Path("dst.jpg"));
        }
    }
}

// A source shorter than the length asked for, one that neither the kernel copies nor maps, and no
// descriptor at all: nothing written, the earlier picture kept, a line that says why.
TEST_F(CommonUtilsTest, SaveFromADescriptorRefusesSourcesItCannotReadWhole)
{
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_EQ(write(pipeFds[1], "bytes", 5), 5);
    const struct {
        const char* what;
        int fd;
        uint32_t length;
        std::string line;
    } cases[] = {
        {"shorter", Source(Picture(100), true), 200, "the source ended after 100 of 200 bytes"},
        {"a pipe", pipeFds[0], 5, "map of the source of " + Path(".dst.jpg.")},
        {"no descriptor", -1, 5, "Bad Parameter! n="},
    };
    Write(Path("dst.jpg"), "earlier picture");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Get().Clear();
        EXPECT_EQ(SaveFdToFile(Path("dst.jpg").c_str(), c.fd, c.length), -1);
        EXPECT_TRUE(LogCapture::Get().Contains(c.line));
        EXPECT_EQ(Read(Path("dst.jpg")), "earlier picture");
        EXPECT_EQ(Names(), std::vector<std::string>{"dst.jpg"});
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(CommonUtilsTest, NamesUpToTheFileNameLimitAreWrittenCopiedAndMoved)
{
    // 255 bytes is the longest file name the usual Linux file systems take. A temporary name that
    // adds a tag to it would be too long, so the writer has to shorten the name part.
    const std::string longest(255, 'L');
    const std::string other(254, 'M');
    EXPECT_EQ(SaveBuffToFile(Path(longest).c_str(), "jpeg", 4), 0);
    EXPECT_EQ(Read(Path(longest)), "jpeg");
    EXPECT_TRUE(CopyFile(Path(longest), Path(other)));
    EXPECT_TRUE(MovePrelo2VaskDir(Path(other), Path("moved.jpg")));
    EXPECT_EQ(Read(Path("moved.jpg")), "jpeg");
    EXPECT_EQ(Names(), (std::vector<std::string>{longest, "moved.jpg"}));
}

TEST_F(CommonUtilsTest, SaveJpegLogsTheOutcome)
{
    SaveJpeg2File("jpeg", 4, Path("ok.jpg"));
    EXPECT_EQ(Read(Path("ok.jpg")), "jpeg");
    EXPECT_EQ(Count(Path("ok.jpg") + " ok"), 1u);
    // The test takes no result from SaveJpeg2File, so a failed save is recognised by its log line
    // alone.
    SaveJpeg2File("jpeg", 4, Path("nodir/x.jpg"));
    EXPECT_EQ(Count(Path("nodir/x.jpg") + " failed"), 1u);
}

// ---- temporary files left by a killed process ----

TEST_F(CommonUtilsTest, WritesKilledMidwayLeaveTemporaryFilesThatTheNextStartRemoves)
{
    MakeDeviceParents();
    ASSERT_TRUE(MakeDir(DirType::DOCUMENTS_CAMERA));
    fs::create_directories(PhotoDir());
    const std::string picture = Picture(64 * 1024);
    // A published picture, and a temporary file whose name fills the file-name limit (its
    // temporary name is cut).
    const std::vector<std::pair<std::string, std::string>> writes = {
        {PhotoDir(), "IMG_1.jpg"}, {DocumentsCameraDir() + "/", "." + std::string(250, 'L') + ".tmp"}};
    for (const auto& [dir, name] : writes) {
        SCOPED_TRACE(name);
        // The writer is a child with its own process id, so the file it leaves does not carry the
        // id of this process, which the sweep would spare.
        ASSERT_TRUE(KillWriterMidway(dir + name, picture));
        const std::vector<std::string> left = NamesIn(dir);
        ASSERT_EQ(left.size(), 1u);  // the temporary file only, never published
        // Only the first ten characters of the name are compared, because a long name is cut in
        // the temporary one. For the second name the file therefore starts with two dots.
        EXPECT_EQ(left[0].rfind("." + name.substr(0, 10), 0), 0u);
        EXPECT_FALSE(fs::exists(dir + name));

        LogCapture::Get().Clear();
        RemoveStaleTempFiles();
        EXPECT_TRUE(NamesIn(dir).empty());
        EXPECT_EQ(Count("removed stale temporary file " + dir + left[0]), 1u);
    }
}

TEST_F(CommonUtilsTest, OnlyTemporaryFilesOfTheLibrarysWritesInItsDirectoriesAreRemoved)
{
    MakeDeviceParents();
    ASSERT_TRUE(MakeDir(DirType::DOCUMENTS_CAMERA));
    fs::create_directories(PhotoDir());
    // Any id other than this process's own will do; the next number is simply an easy one to form.
    const std::string other = std::to_string(getpid() + 1);
    const std::string own = std::to_string(getpid());
    struct NameCase {
        std::string name;
        bool removed;
    };
    // A file is removed when its name reads as a dot, a name part, a dot, a process id, a dash, a
    // number and ".part", and the id is not our own. The name part may be empty, but its dot must
    // be there: "..<id>-3.part" goes, ".<id>-0.part" stays. Each refused name breaks one part of
    // this pattern or carries our own id.
    const std::vector<NameCase> cases = {
        {".IMG_1.jpg." + other + "-0.part", true},
        {"..IMG_2.tmp." + other + "-17.part", true},
        {".." + other + "-3.part", true},           // the destination's name cut to nothing
        {".IMG_3.jpg.part", false},                 // a user's file of a similar name
        {"IMG_4.jpg." + other + "-0.part", false},  // not hidden
        {"." + other + "-0.part", false},           // no name before the tag
        {".IMG_5.jpg." + other + "-0.part.jpg", false},
        {".IMG_6.jpg." + other + "-01.part", false},  // not a number as the writer writes it
        {".IMG_7.jpg.-0.part", false},
        {".IMG_8.jpg." + other + "0.part", false},
        {".IMG_9.jpg.1234567890-0.part", false},    // longer than any process id
        {".IMG_10.jpg." + own + "-0.part", false},  // this process may be writing it
    };
    for (const std::string& dir : {DocumentsCameraDir() + "/", PhotoDir()}) {
        for (const NameCase& c : cases) Write(dir + c.name, "partial");
    }
    // Named like a stale file, but a link to a user's picture and a directory.
    Write(Path("user.jpg"), "user picture");
    const std::string linkName = ".IMG_11.jpg." + other + "-0.part";
    // The name matches, so only the file type can save this entry; neither the link nor the
    // picture behind it may go.
    fs::create_symlink(Path("user.jpg"), PhotoDir() + linkName);
    const std::string dirName = ".IMG_12.jpg." + other + "-0.part";
    fs::create_directory(PhotoDir() + dirName);
    // Outside the library's directories.
    Write(Path(cases[0].name), "partial");

    RemoveStaleTempFiles();
    for (const std::string& dir : {DocumentsCameraDir() + "/", PhotoDir()}) {
        for (const NameCase& c : cases) {
            EXPECT_EQ(fs::exists(dir + c.name), !c.removed) << dir << c.name;
            EXPECT_EQ(Count("removed stale temporary file " + dir + c.name), c.removed ? 1u : 0u) << dir << c.name;
        }
    }
    EXPECT_TRUE(fs::is_symlink(PhotoDir() + linkName));
    EXPECT_EQ(Read(Path("user.jpg")), "user picture");
    EXPECT_TRUE(fs::is_directory(PhotoDir() + dirName));
    EXPECT_TRUE(fs::exists(Path(cases[0].name)));
    // Three removable names in two directories make 6. The total also rules out a removal logged
    // for the link, the directory or the file outside.
    EXPECT_EQ(Count("removed stale temporary file"), 6u);
}

// A processed picture left under its output name was never published (the life ended before the
// session gave it its name): the start removes it from the photo directory, and nothing else of
// a similar name there or elsewhere.
TEST_F(CommonUtilsTest, UnpublishedProcessedPicturesInThePhotoDirectoryAreRemovedAtStart)
{
    MakeDeviceParents();
    ASSERT_TRUE(MakeDir(DirType::DOCUMENTS_CAMERA));
    fs::create_directories(PhotoDir());
    const std::string output = OutputFileName("IMG_1_ENHANCE001");
    ASSERT_EQ(OutputPathOf(PhotoDir() + "IMG_1_ENHANCE001.jpg"), PhotoDir() + output);
    Write(PhotoDir() + output, "processed");
    Write(DocumentsCameraDir() + "/" + output, "someone else's");
    for (const std::string& kept : {std::string("IMG_2.out"), std::string(".out"), std::string(".IMG_3.out.jpg")}) {
        Write(PhotoDir() + kept, "user file");
    }
    Write(Path("user.jpg"), "user picture");
    fs::create_symlink(Path("user.jpg"), PhotoDir() + ".IMG_4.out");

    RemoveStaleTempFiles();
    EXPECT_EQ(NamesIn(PhotoDir()), (std::vector<std::string>{".IMG_3.out.jpg", ".IMG_4.out", ".out", "IMG_2.out"}));
    EXPECT_TRUE(fs::exists(DocumentsCameraDir() + "/" + output));
    EXPECT_EQ(Read(Path("user.jpg")), "user picture");
    EXPECT_EQ(Count("removed unpublished processed picture " + PhotoDir() + output), 1u);
}

TEST_F(CommonUtilsTest, LibraryDirectoryThatIsALinkIsNotSwept)
{
    MakeDeviceParents();
    const std::string stale = ".IMG_1.jpg." + std::to_string(getpid() + 1) + "-0.part";
    Write(Path(stale), "partial");
    fs::create_directories(fs::path(PhotoDir()).parent_path().parent_path());
    fs::create_directory_symlink(work_, fs::path(PhotoDir()).parent_path());
    fs::create_directory_symlink(work_, DocumentsCameraDir());

    RemoveStaleTempFiles();
    EXPECT_TRUE(fs::exists(Path(stale)));
    EXPECT_EQ(Count(" not listed: "), 2u);
    EXPECT_EQ(Count("removed stale temporary file"), 0u);
}

// The listings at start-up: regular files only (a link or a directory of a wanted name is not
// one), or every entry whatever its kind; a missing directory lists nothing, without a line.
TEST_F(CommonUtilsTest, ListingsTellRegularFilesFromEveryEntry)
{
    Write(Path("IMG_1.jpg"), "picture");
    fs::create_directory(Path("IMG_2.jpg"));
    fs::create_symlink(Path("IMG_1.jpg"), Path("IMG_3.jpg"));
    Write(Path("notes.txt"), "other");
    const auto jpg = [](const std::string& name) { return name.ends_with(".jpg"); };
    EXPECT_EQ(ListRegularFiles(work_.string(), jpg), std::vector<std::string>{"IMG_1.jpg"});

    const std::optional<std::unordered_set<std::string>> entries = ListEntryNames(work_.string());
    ASSERT_TRUE(entries.has_value());
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "notes.txt"}) {
        EXPECT_EQ(entries->count(name), 1u) << name;
    }

    LogCapture::Get().Clear();
    const std::optional<std::unordered_set<std::string>> missing = ListEntryNames(Path("absent"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());
    EXPECT_TRUE(ListRegularFiles(Path("absent"), jpg).empty());
    EXPECT_EQ(Count(" not listed: "), 0u);
}
