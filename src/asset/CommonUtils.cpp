#define LOG_TAG "Kelvora_Cutil"

#include "asset/CommonUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "asset/AssetFileName.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "common/FsRoot.h"

namespace KelvoraNative {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The Android camera HAL3 JPEG blob record at the end of a JPEG buffer.
constexpr uint16_t kJpegBlobId = 0x00FF;
constexpr uint64_t kBlobRecordSize = 8;
constexpr uint64_t kBlobSizeOffset = 4;

// The longest file name a directory entry holds, in bytes.
constexpr size_t kMaxFileName = NAME_MAX;

// A large write goes out in pieces of this size, the write-out of each started as soon as it is
// written, so that the disk works while the next piece is copied and the final sync waits for
// little more than the last piece.
constexpr size_t kWriteOutChunk = 512 * 1024;

// Syncs the directory `dir` (with its final slash, or empty for the working directory), so that
// the entries renamed into it last through a crash. On failure errno says why.
bool SyncDirectory(const std::string& dir)
{
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

// The directory part of `path`, with its final slash; empty for a bare file name.
std::string DirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

enum class Picture { ABSENT, WHOLE, PARTIAL, UNREADABLE };

// What the file at `path` holds, read without following a symbolic link: WHOLE for a regular file
// that starts with the JPEG start-of-image marker and ends with the end-of-image marker (zero
// padding after it allowed); PARTIAL for any other file; UNREADABLE (errno set) when it exists but
// cannot be read.
Picture CheckPicture(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return Picture::ABSENT;
        }
        return errno == ELOOP ? Picture::PARTIAL : Picture::UNREADABLE;
    }
    struct stat info {};
    uint8_t head[2] = {};
    uint8_t tail[64] = {};
    Picture result = Picture::PARTIAL;
    if (fstat(fd, &info) != 0) {
        result = Picture::UNREADABLE;
    } else if (S_ISREG(info.st_mode) && info.st_size >= 4) {
        const off_t tailLength = info.st_size < static_cast<off_t>(sizeof(tail)) ? info.st_size : sizeof(tail);
        if (pread(fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)) ||
            pread(fd, tail, static_cast<size_t>(tailLength), info.st_size - tailLength) != tailLength) {
            result = Picture::UNREADABLE;
        } else {
            off_t end = tailLength;
            while (end > 0 && tail[end - 1] == 0) {
                --end;
            }
            const bool whole =
                head[0] == 0xFF && head[1] == 0xD8 && end >= 2 && tail[end - 2] == 0xFF && tail[end - 1] == 0xD9;
            result = whole ? Picture::WHOLE : Picture::PARTIAL;
        }
    }
    const int error = errno;
    close(fd);
    errno = error;
    return result;
}

// The end of a pending file's name: "." + the writer's process id + "-" + a count + ".part".
constexpr char kPendingSuffix[] = ".part";

std::string PendingTag(pid_t pid, uint64_t count)
{
    return "." + std::to_string(pid) + "-" + std::to_string(count) + kPendingSuffix;
}

// Moves `end` back over the decimal number that ends there, written as std::to_string writes it
// (no sign, no leading zero, at most `digits` digits), and gives its value; false when there is none.
bool NumberBefore(const std::string& name, size_t& end, size_t digits, uint64_t& value)
{
    size_t begin = end;
    while (begin > 0 && end - begin < digits && name[begin - 1] >= '0' && name[begin - 1] <= '9') {
        --begin;
    }
    const bool longer = begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9';
    if (begin == end || longer || (name[begin] == '0' && end - begin > 1)) {
        return false;
    }
    value = 0;
    for (size_t i = begin; i < end; ++i) {
        value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    end = begin;
    return true;
}

// True when `name` has the form of a pending file's name: "." + a name (possibly cut, possibly
// empty) + PendingTag; `pid` receives the writer's process id.
bool IsPendingFileName(const std::string& name, pid_t& pid)
{
    const size_t suffix = sizeof(kPendingSuffix) - 1;
    if (name.size() <= suffix || name[0] != '.' || name.compare(name.size() - suffix, suffix, kPendingSuffix) != 0) {
        return false;
    }
    size_t end = name.size() - suffix;
    uint64_t count = 0;
    uint64_t writer = 0;
    if (!NumberBefore(name, end, 20, count) || end == 0 || name[--end] != '-') {
        return false;
    }
    // The writer's id, then the dot before it, which is not the leading dot of the hidden name.
    if (!NumberBefore(name, end, 9, writer) || end < 2 || name[end - 1] != '.') {
        return false;
    }
    pid = static_cast<pid_t>(writer);
    return true;
}

// Opens the directory `dir` for reading its entries, not through a symbolic link (a final slash
// would make the lookup follow one); -1 with errno set on failure.
int OpenDirNoFollow(const std::string& dir)
{
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// `dir` with exactly one final slash, for lines and paths.
std::string WithSlash(const std::string& dir)
{
    std::string shown = dir;
    while (shown.size() > 1 && shown.back() == '/') {
        shown.pop_back();
    }
    return shown + "/";
}

// Removes the pending files left in the directory `dir` by writers other than this process (which
// may be writing one at this moment). The directory itself and its entries are never followed
// through a symbolic link, and only regular files are removed.
// With `outputs`, also the processed pictures left under their output names (IsOutputFileName).
void RemoveStalePendingFilesIn(const std::string& dir, bool outputs)
{
    const std::vector<std::string> stale = ListRegularFiles(dir, [outputs](const std::string& name) {
        pid_t writer = 0;
        return (IsPendingFileName(name, writer) && writer != getpid()) || (outputs && IsOutputFileName(name));
    });
    for (const std::string& name : stale) {
        if (RemoveFileIn(dir, name)) {
            KLOGI("removed %s %s%s", IsOutputFileName(name) ? "unpublished processed picture" : "stale temporary file",
                  WithSlash(dir).c_str(), name.c_str());
        }
    }
}

// The pending files of failed writes whose removal failed too (the directory failing): removed
// again before each later write, so that none stays behind once storage works; a start removes
// what is left when the process dies first. Their names carry this process's id and a count, so no
// other writer uses them.
class LeftPendingFiles {
public:
    static LeftPendingFiles& Get()
    {
        static LeftPendingFiles* files = new LeftPendingFiles();  // never destroyed: writes may run at exit
        return *files;
    }

    void Add(const std::string& path)
    {
        KLOGE("pending file %s not removed: %s; removed again before the next write or when the library goes",
              path.c_str(), strerror(errno));
        MutexLock lock(mutex_);
        paths_.push_back(path);
    }

    void RemoveAgain()
    {
        std::vector<std::string> paths;
        {
            MutexLock lock(mutex_);
            if (paths_.empty()) {
                return;
            }
            paths.swap(paths_);
        }
        std::vector<std::string> left;
        for (const std::string& path : paths) {
            if (unlink(path.c_str()) == 0 || errno == ENOENT) {
                KLOGI("pending file %s removed", path.c_str());
            } else {
                left.push_back(path);
            }
        }
        MutexLock lock(mutex_);
        paths_.insert(paths_.end(), left.begin(), left.end());
    }

private:
    LeftPendingFiles() = default;

    Mutex mutex_;
    std::vector<std::string> paths_ GUARDED_BY(mutex_);
};

// A hidden file beside `destination` that receives the new content and replaces the destination
// only when Commit() succeeds; otherwise it is removed. Its name is "." + the destination's name +
// PendingTag, the destination's name cut so that the whole stays a legal file name.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination) : destination_(destination)
    {
        RemoveLeftPendingFiles();
        static std::atomic<uint64_t> counter{0};
        size_t slash = destination.rfind('/');
        dir_ = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
        const std::string tag = PendingTag(getpid(), counter++);
        const size_t room = kMaxFileName - 1 - tag.size();
        path_ = dir_ + "." + base.substr(0, room) + tag;
        file_.reset(fopen(path_.c_str(), "wb"));
        if (!file_) {
            Failed("create of " + path_);
        }
        createdFile_ = file_ != nullptr;
    }

    ~PendingFile()
    {
        if (!committed_) {
            file_.reset();
            if (createdFile_ && unlink(path_.c_str()) != 0 && errno != ENOENT) {
                LeftPendingFiles::Get().Add(path_);
            }
        }
    }

    FILE* Get() const { return file_.get(); }

    // The step that failed last, its file and the system's reason, for the caller's line.
    const std::string& Why() const { return why_; }

    // Writes `length` bytes, starting the write-out of each piece as it is written; the number of
    // bytes written.
    size_t Write(const void* bytes, size_t length)
    {
        const auto* next = static_cast<const uint8_t*>(bytes);
        size_t done = 0;
        while (done < length) {
            const size_t piece = length - done < kWriteOutChunk ? length - done : kWriteOutChunk;
            const size_t wrote = fwrite(next + done, 1, piece, file_.get());
            if (wrote != piece || fflush(file_.get()) != 0) {
                Failed("write of " + path_);
                return done + wrote;
            }
            StartWriteOut(piece);
            done += piece;
        }
        return done;
    }

    // Writes the first `length` bytes of the file open at `source` (from its offset 0, which
    // stays as it is), moved by the kernel without passing through this process: copy_file_range,
    // else sendfile where the kernel refuses that for this pair of files. Where it refuses both,
    // the rest is mapped and written as Write writes. Goes on after a short transfer or an
    // interrupted call; the number of bytes written.
    size_t CopyFrom(int source, size_t length)
    {
        const int out = fileno(file_.get());
        bool ranged = true;  // copy_file_range until the kernel refuses it
        size_t done = 0;
        while (done < length) {
            const size_t piece = length - done < kWriteOutChunk ? length - done : kWriteOutChunk;
            off64_t from = static_cast<off64_t>(done);
            const ssize_t moved =
                ranged ? copy_file_range(source, &from, out, nullptr, piece, 0) : sendfile64(out, source, &from, piece);
            if (moved > 0) {
                StartWriteOut(static_cast<size_t>(moved));
                done += static_cast<size_t>(moved);
            } else if (moved == 0) {
                why_ = "write of " + path_ + ": the source ended after " + std::to_string(done) + " of " +
                       std::to_string(length) + " bytes";
                return done;
            } else if (errno == EINTR) {
                continue;
            } else if (!IsRefused(errno)) {
                Failed("write of " + path_);
                return done;
            } else if (ranged) {
                ranged = false;
            } else {
                return done + WriteMapped(source, done, length);
            }
        }
        return done;
    }

    // Flushes and syncs the content, renames it over the destination and syncs the directory, so
    // that a caller may remove the source once this returns true.
    bool Commit()
    {
        bool ok = fflush(file_.get()) == 0 && fsync(fileno(file_.get())) == 0;
        if (!ok) {
            Failed("sync of " + path_);
        }
        if (fclose(file_.release()) != 0 && ok) {
            Failed("close of " + path_);
            ok = false;
        }
        if (ok && rename(path_.c_str(), destination_.c_str()) != 0) {
            Failed("rename of " + path_ + " to " + destination_);
            ok = false;
        }
        committed_ = ok;
        if (ok && !SyncDirectory(dir_)) {
            Failed("sync of directory " + (dir_.empty() ? std::string(".") : dir_));
            return false;
        }
        return ok;
    }

    // Records the failed step with the current errno.
    void Failed(const std::string& step) { why_ = step + ": " + strerror(errno); }

private:
    // True for the errors with which the kernel refuses a kernel-side copy between these two files
    // (another filesystem, a kind of file or a kernel that does not offer it), not a failure of
    // the storage.
    static bool IsRefused(int error)
    {
        return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE;
    }

    // Starts the write-out of the `length` bytes that just went to the file; only a hint, the
    // durability comes from the sync in Commit().
    void StartWriteOut(size_t length)
    {
        (void)sync_file_range(fileno(file_.get()), static_cast<off_t>(written_), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
        written_ += length;
    }

    // Writes bytes `done` to `length` of the file open at `source` through a read-only mapping of
    // it; the number of them written.
    size_t WriteMapped(int source, size_t done, size_t length)
    {
        void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, source, 0);
        if (base == MAP_FAILED) {
            Failed("map of the source of " + path_);
            return 0;
        }
        size_t wrote = 0;
        if (fseeko(file_.get(), static_cast<off_t>(done), SEEK_SET) != 0) {
            Failed("write of " + path_);
        } else {
            wrote = Write(static_cast<const uint8_t*>(base) + done, length - done);
        }
        munmap(base, length);
        return wrote;
    }

    std::string destination_;
    std::string dir_;
    std::string path_;
    FilePtr file_;
    bool createdFile_ = false;
    bool committed_ = false;
    size_t written_ = 0;  // bytes gone to the file so far
    std::string why_;
};

bool IsSameFile(const std::string& first, const std::string& second)
{
    struct stat a {};
    struct stat b {};
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

void RemoveLeftPendingFiles() { LeftPendingFiles::Get().RemoveAgain(); }

bool IsDirExist(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool MakeDir(DirType type)
{
    std::string path;
    switch (type) {
        case DirType::APP_DATA_CAMERA: path = HostDataDir(); break;
        case DirType::DOCUMENTS_CAMERA: path = DocumentsCameraDir(); break;
        default: KLOGE("filePath is nullptr"); return false;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        KLOGI("Dir %s is exist", path.c_str());
        return true;
    }
    // A directory made by another thread in between counts as made.
    if (mkdir(path.c_str(), 0775) != 0) {
        const int error = errno;
        if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return true;
        }
        KLOGE("Failed to creat dir %s", path.c_str());
        KLOGE("dir %s not made: %s", path.c_str(), strerror(error));
        return false;
    }
    // The new entry lasts through a power cut only once its parent is synced; everything written
    // into the directory later would be lost with it.
    const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (!SyncDirectory(parent)) {
        KLOGE("dir %s made but not durable, sync of %s failed: %s", path.c_str(), parent.c_str(), strerror(errno));
    }
    KLOGI("Create dir %s success", path.c_str());
    return true;
}

bool CopyFile(const std::string& source, const std::string& destination)
{
    FilePtr in(fopen(source.c_str(), "rb"));
    if (!in) {
        const int error = errno;
        KLOGE("copyFile failed, can't open src %s", source.c_str());
        KLOGE("copyFile %s to %s: open of %s: %s", source.c_str(), destination.c_str(), source.c_str(),
              strerror(error));
        return false;
    }
    PendingFile out(destination);
    if (!out.Get()) {
        KLOGE("copyFile failed, can't open dest %s", destination.c_str());
        KLOGE("copyFile %s to %s: %s", source.c_str(), destination.c_str(), out.Why().c_str());
        return false;
    }
    char chunk[64 * 1024];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof(chunk), in.get())) > 0) {
        if (fwrite(chunk, 1, got, out.Get()) != got) {
            out.Failed("write of " + destination);
            KLOGE("copyFile failed, write %s error", destination.c_str());
            KLOGE("copyFile %s to %s: %s", source.c_str(), destination.c_str(), out.Why().c_str());
            return false;
        }
    }
    if (ferror(in.get())) {
        const int error = errno;
        KLOGE("copyFile failed, read %s error", source.c_str());
        KLOGE("copyFile %s to %s: read of %s: %s", source.c_str(), destination.c_str(), source.c_str(),
              strerror(error));
        return false;
    }
    if (!out.Commit()) {
        KLOGE("copyFile failed, write %s error", destination.c_str());
        KLOGE("copyFile %s to %s: %s", source.c_str(), destination.c_str(), out.Why().c_str());
        return false;
    }
    KLOGI("%s copy to %s", source.c_str(), destination.c_str());
    return true;
}

bool MovePrelo2VaskDir(const std::string& source, const std::string& destination)
{
    // Removing the source of a copy onto itself would delete the only picture.
    const bool samePlace = IsSameFile(source, destination);
    if (!samePlace) {
        switch (CheckPicture(destination)) {
            case Picture::WHOLE:
                // Written by the post-processing result or by an earlier move: the picture is there.
                KLOGI("%s holds a whole picture already, kept, %s not copied over it", destination.c_str(),
                      source.c_str());
                RemoveFileRetrying(source);
                return true;
            case Picture::UNREADABLE:
                KLOGE("move %s to %s refused, %s cannot be read: %s", source.c_str(), destination.c_str(),
                      destination.c_str(), strerror(errno));
                return false;
            case Picture::ABSENT:
            case Picture::PARTIAL: break;
        }
    }
    if (!CopyFile(source, destination)) {
        return false;
    }
    if (samePlace) {
        KLOGI("%s and %s are the same file, source kept", source.c_str(), destination.c_str());
        return true;
    }
    RemoveFileRetrying(source);
    return true;
}

bool IsWholePicture(const std::string& path) { return CheckPicture(path) == Picture::WHOLE; }

bool RemoveFile(const std::string& path)
{
    if (remove(path.c_str()) != 0) {
        const int error = errno;
        KLOG_AT(ANDROID_LOG_ERROR, "RemoveFile", "removeFile%s failed", path.c_str());
        if (error != ENOENT) {
            KLOG_AT(ANDROID_LOG_ERROR, "RemoveFile", "removeFile %s: %s", path.c_str(), strerror(error));
        }
        return error == ENOENT;
    }
    KLOG_AT(ANDROID_LOG_INFO, "RemoveFile", "removeFile %s success", path.c_str());
    // Until its directory is synced, a power cut brings the file back.
    if (!SyncDirectory(DirOf(path))) {
        KLOG_AT(ANDROID_LOG_ERROR, "RemoveFile", "removal of %s not made durable: %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool RemoveFileRetrying(const std::string& path)
{
    constexpr int kRetries = 5;
    std::chrono::milliseconds delay{100};
    for (int retry = 0;; ++retry) {
        if (RemoveFile(path)) {
            return true;
        }
        if (retry == kRetries) {
            KLOG_AT(ANDROID_LOG_ERROR, "RemoveFile", "%s still there after %d retries", path.c_str(), kRetries);
            return false;
        }
        std::this_thread::sleep_for(delay);
        delay *= 2;
    }
}

uint32_t GetJpegSize(const void* buffer, uint64_t length)
{
    if (buffer == nullptr || length <= kBlobRecordSize) {
        KLOGE("invalid buffer size(%zu) or base:%p", static_cast<size_t>(length), buffer);
        return 0;
    }
    return GetJpegSizeFromRecord(static_cast<const uint8_t*>(buffer) + length - kBlobRecordSize, length);
}

uint32_t GetJpegSizeFromRecord(const void* record, uint64_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(record);
    uint16_t blobId = 0;
    uint32_t jpegSize = 0;
    memcpy(&blobId, bytes, sizeof(blobId));
    memcpy(&jpegSize, bytes + kBlobRecordSize - kBlobSizeOffset, sizeof(jpegSize));

    uint32_t result = 0;
    if (blobId != kJpegBlobId) {
        KLOGE("no find blob info.");
    } else if (jpegSize > length - kBlobRecordSize) {
        KLOGE("blob info error, jpeg size(%zu) > buffer size(%zu).", static_cast<size_t>(jpegSize),
              static_cast<size_t>(length));
    } else {
        result = jpegSize;
    }
    KLOGI("jpege size: %zu", static_cast<size_t>(result));
    return result;
}

namespace {

// Writes `length` bytes to `path` through a pending file: `put` moves them into it and gives the
// number moved; 0 on success, -1 with the lines of SaveBuffToFile and `why` set on failure.
int32_t SaveThroughPendingFile(const char* path, uint32_t length, std::string* why,
                               const std::function<size_t(PendingFile& file)>& put)
{
    PendingFile file(path);
    const auto fail = [&file, path, why]() {
        KLOGE("save %s: %s", path, file.Why().c_str());
        if (why != nullptr) {
            *why = file.Why();
        }
        return -1;
    };
    if (!file.Get()) {
        KLOGE("Can't Open file: %s", path);
        return fail();
    }
    size_t written = put(file);
    if (written != length) {
        KLOGE("write buffer failed: size=%d, real=%d", static_cast<int>(length), static_cast<int>(written));
        return fail();
    }
    if (!file.Commit()) {
        KLOGE("Can't save file: %s", path);
        return fail();
    }
    return 0;
}

}  // namespace

int32_t SaveBuffToFile(const char* path, const void* bytes, uint32_t length, std::string* why)
{
    if (path == nullptr || bytes == nullptr || length == 0) {
        KLOGE("Bad Parameter! n=%p b=%p s=%d", static_cast<const void*>(path), bytes, static_cast<int>(length));
        if (why != nullptr) {
            *why = "nothing to write";
        }
        return -1;
    }
    return SaveThroughPendingFile(path, length, why,
                                  [bytes, length](PendingFile& file) { return file.Write(bytes, length); });
}

int32_t SaveFdToFile(const char* path, int fd, uint32_t length, std::string* why)
{
    if (path == nullptr || fd < 0 || length == 0) {
        KLOGE("Bad Parameter! n=%p fd=%d s=%d", static_cast<const void*>(path), fd, static_cast<int>(length));
        if (why != nullptr) {
            *why = "nothing to write";
        }
        return -1;
    }
    return SaveThroughPendingFile(path, length, why,
                                  [fd, length](PendingFile& file) { return file.CopyFrom(fd, length); });
}

namespace {

// Calls `visit(fd, entry)` for each entry of `dir`, read through `fd` without following a link;
// false (with a line naming the directory and the reason) when it cannot be read, and false
// without a line when it does not exist.
bool ForEachEntry(const std::string& dir, const std::function<void(int fd, const dirent& entry)>& visit)
{
    const int fd = OpenDirNoFollow(dir);
    if (fd < 0) {
        if (errno != ENOENT) {
            KLOGE("files of %s not listed: %s", WithSlash(dir).c_str(), strerror(errno));
        }
        return false;
    }
    DIR* entries = fdopendir(fd);
    if (entries == nullptr) {
        KLOGE("files of %s not listed: %s", WithSlash(dir).c_str(), strerror(errno));
        close(fd);
        return false;
    }
    while (const dirent* entry = readdir(entries)) {
        visit(fd, *entry);
    }
    closedir(entries);  // closes fd too
    return true;
}

}  // namespace

std::vector<std::string> ListRegularFiles(const std::string& dir,
                                          const std::function<bool(const std::string& name)>& wanted)
{
    std::vector<std::string> names;
    ForEachEntry(dir, [&](int fd, const dirent& entry) {
        const std::string name = entry.d_name;
        if (!wanted(name)) {
            return;
        }
        // The entry's own type when the file system gives it (a link is DT_LNK), else looked up.
        struct stat info {};
        if (entry.d_type == DT_REG ||
            (entry.d_type == DT_UNKNOWN && fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(info.st_mode))) {
            names.push_back(name);
        }
    });
    return names;
}

std::optional<std::unordered_set<std::string>> ListEntryNames(const std::string& dir)
{
    std::unordered_set<std::string> names;
    errno = 0;
    const bool listed = ForEachEntry(dir, [&names](int, const dirent& entry) { names.insert(entry.d_name); });
    if (!listed && errno != ENOENT) {
        return std::nullopt;
    }
    return names;
}

bool RemoveFileIn(const std::string& dir, const std::string& name)
{
    const std::string shown = WithSlash(dir);
    const int fd = OpenDirNoFollow(dir);
    if (fd < 0) {
        KLOGE("%s%s not removed, open of %s: %s", shown.c_str(), name.c_str(), shown.c_str(), strerror(errno));
        return false;
    }
    struct stat info {};
    bool gone = false;
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        gone = errno == ENOENT;
        if (!gone) {
            KLOGE("%s%s not removed, stat: %s", shown.c_str(), name.c_str(), strerror(errno));
        }
    } else if (!S_ISREG(info.st_mode)) {
        KLOGE("%s%s not removed, not a regular file", shown.c_str(), name.c_str());
    } else if (unlinkat(fd, name.c_str(), 0) != 0) {
        KLOGE("%s%s not removed, unlink: %s", shown.c_str(), name.c_str(), strerror(errno));
    } else if (fsync(fd) != 0) {
        KLOGE("removal of %s%s not made durable, sync of %s: %s", shown.c_str(), name.c_str(), shown.c_str(),
              strerror(errno));
    } else {
        gone = true;
    }
    close(fd);
    return gone;
}

void RemoveStaleTempFiles()
{
    RemoveStalePendingFilesIn(DocumentsCameraDir(), false);
    // A processed picture still under its output name was never published: its photo is processed
    // again (or was deleted), so the file is no photo's.
    RemoveStalePendingFilesIn(PhotoDir(), true);
}

bool PlaceProcessedPicture(const std::string& published)
{
    const std::string output = OutputPathOf(published);
    if (output.empty()) {
        KLOGE("processed picture for %s not placed: not a picture's path", published.c_str());
        return false;
    }
    if (rename(output.c_str(), published.c_str()) != 0) {
        KLOGE("processed picture %s not placed as %s: rename: %s", output.c_str(), published.c_str(), strerror(errno));
        return false;
    }
    if (!SyncDirectory(DirOf(published))) {
        // The rename is done; only its durability is not known. A power cut that brings the output
        // name back leaves it to the next start's sweep, and the photo is processed again.
        KLOGE("processed picture placed as %s, sync of its directory failed: %s", published.c_str(), strerror(errno));
    }
    return true;
}

bool DropProcessedPicture(const std::string& published, bool retrying)
{
    const std::string output = OutputPathOf(published);
    struct stat info {};
    if (output.empty() || (lstat(output.c_str(), &info) != 0 && errno == ENOENT)) {
        return true;
    }
    return retrying ? RemoveFileRetrying(output) : RemoveFile(output);
}

void SaveJpeg2File(const void* bytes, uint32_t length, const std::string& path)
{
    if (SaveBuffToFile(path.c_str(), bytes, length) == 0) {
        KLOGI("%s ok", path.c_str());
    } else {
        KLOGE("%s failed", path.c_str());
    }
}

}  // namespace KelvoraNative
