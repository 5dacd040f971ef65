// The interposed file calls of the fault-injection layer (FaultFs.h). Each one finds the C
// library's own function with dlsym(RTLD_NEXT) and calls it, unless a failure rule matches; in
// power-loss mode a successful sync also records what it made durable in the shadow directory.
// Everything the layer itself writes goes through the C library's functions directly.
#include "faultfs/FaultFs.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "faultfs/ShadowFormat.h"

namespace {

// RTLD_NEXT searches the objects after this one, so it skips the function of the same name defined
// here. Calling that name directly would enter the interposed version again.
template <typename F>
F Real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Declares a local static named real, looked up once on the first call and typed from the
// function's own declaration. Since the name is fixed, a scope can use the macro once only.
#define KELVORA_REAL(name) static const auto real = Real<decltype(&::name)>(#name)

// ---- Failure rules ----

struct Rule {
    std::string prefix;
    // Bit mask of the operations that fail; one common bit is enough for a call to match.
    unsigned ops = 0;
    int error = 0;
    int count = -1;  // calls left to fail; negative for all
    // A window after load (from the environment): fails only while now is in [start, end).
    bool windowed = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
};

// The state below is reached through functions: the constructor that reads the environment may run
// before the dynamic initialisation of this file's objects.
std::mutex gRuleMutex;
Rule& TheRule()  // guarded by gRuleMutex
{
    static Rule rule;
    return rule;
}
// Lets calls skip the lock and the path lookup while no rule is set.
std::atomic<bool> gRuleSet{false};
// Grows over the life of the process and is not reset when a rule is replaced or cleared, so
// compare two readings to count the failures of one step.
std::atomic<uint64_t> gFailed{0};

// The short-copy setting: kernel-side copies into files below the prefix move at most this many
// bytes per call; none while zero.
std::string& ShortCopyPrefix()  // guarded by gRuleMutex
{
    static std::string prefix;
    return prefix;
}
std::atomic<size_t> gShortCopyBytes{0};

// ---- Power loss ----

std::string& RootDir()  // set once at load
{
    static std::string root;
    return root;
}
std::string& ShadowDir()  // set once at load
{
    static std::string shadow;
    return shadow;
}
// Written only by LoadFromEnvironment, once the starting tree has been recorded.
bool gPowerLoss = false;
std::mutex gShadowMutex;  // one sync record at a time

// Matches whole path components: the prefix /a/b covers /a/b and /a/b/c but not /a/bc. An empty
// prefix covers nothing, so an unset rule or root cannot match by accident.
bool Below(const std::string& path, const std::string& prefix)
{
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

// Joins text only; dots and symbolic links are not resolved, while FdPath gives the name the
// kernel resolved. A prefix written without links or dots matches in both. A null path becomes the
// empty string, which Below rejects.
std::string Absolute(const char* path)
{
    if (path == nullptr) {
        return {};
    }
    if (path[0] == '/') {
        return path;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        return path;
    }
    return std::string(cwd) + "/" + path;
}

// Follows the rule of the *at calls: dirfd counts only for a relative path, and AT_FDCWD means the
// working directory. Any other descriptor is turned into its directory's path through /proc.
std::string AtPath(int dirfd, const char* path)
{
    if (path == nullptr || path[0] == '/' || dirfd == AT_FDCWD) {
        return Absolute(path);
    }
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", dirfd);
    char dir[4096];
    // One byte is held back because readlink does not terminate the text it writes.
    const ssize_t n = readlink(link, dir, sizeof(dir) - 1);
    if (n <= 0) {
        return path;
    }
    dir[n] = '\0';
    return std::string(dir) + "/" + path;
}

// Gives the current name of an open file, so descriptor calls can be matched by path like the
// others. A pipe or socket yields a name without a leading slash, which no absolute prefix covers,
// and a bad descriptor yields an empty string.
std::string FdPath(int fd)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) {
        return {};
    }
    target[n] = '\0';
    return target;
}

// True (with errno set) when the rule fails this call.
bool ShouldFail(unsigned op, const std::string& path)
{
    if (!gRuleSet.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(gRuleMutex);
    // A count of 0 is a rule that is used up. The rule stays in place but fails nothing more.
    if ((TheRule().ops & op) == 0 || TheRule().count == 0 || !Below(path, TheRule().prefix)) {
        return false;
    }
    if (TheRule().windowed) {
        const auto now = std::chrono::steady_clock::now();
        if (now < TheRule().start || now >= TheRule().end) {
            return false;
        }
    }
    // Only matching calls use up the count: with 2, the next two fail and later ones pass. A
    // negative count is never changed, so it does not run out.
    if (TheRule().count > 0) {
        --TheRule().count;
    }
    gFailed.fetch_add(1);
    errno = TheRule().error;
    return true;
}

bool ShouldFailFd(unsigned op, int fd)
{
    // The flag is tested first so that a write costs no readlink while there is no rule.
    return gRuleSet.load(std::memory_order_acquire) && ShouldFail(op, FdPath(fd));
}

// The length a kernel-side copy of `length` bytes into `out` may move under the short-copy setting.
size_t CopyLength(int out, size_t length)
{
    const size_t most = gShortCopyBytes.load(std::memory_order_acquire);
    // Requests already within the limit need no path lookup. With a limit of 4096, a copy of 1000
    // bytes stays at 1000, and one of 10000 is cut to 4096 if the target is below the prefix.
    if (most == 0 || length <= most) {
        return length;
    }
    const std::string path = FdPath(out);
    std::lock_guard<std::mutex> lock(gRuleMutex);
    return Below(path, ShortCopyPrefix()) ? most : length;
}

// True (with errno set) when the rule fails a kernel-side copy into `out`: a write of that file.
bool ShouldFailCopy(int out) { return ShouldFailFd(kelvora_test::faultfs::kWrite | kelvora_test::faultfs::kCopy, out); }

// ---- Shadow records (power-loss mode) ----

bool WriteWhole(const std::string& path, const std::string& data)
{
    // Spelled out because KELVORA_REAL would declare the name real three times in this scope.
    static const auto realOpen = Real<decltype(&::open)>("open");
    static const auto realWrite = Real<decltype(&::write)>("write");
    static const auto realRename = Real<decltype(&::rename)>("rename");
    // Written beside the record and then renamed over it, so a process killed halfway leaves the
    // old record whole. After a failed write the rename is skipped and the old record also stays.
    const std::string temp = path + ".new";
    const int fd = realOpen(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = realWrite(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return ok && realRename(temp.c_str(), path.c_str()) == 0;
}

// Reads by explicit offset until end of file. After an error, data holds only what came before it,
// so the caller must not use it when this returns false.
bool ReadAll(int fd, std::string& data)
{
    data.clear();
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, chunk, sizeof(chunk), at);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        data.append(chunk, static_cast<size_t>(n));
        at += n;
    }
}

// Records the entries of the open directory `dirFd` as its durable listing.
void RecordDirectory(int dirFd, const struct stat& info)
{
    // closedir also closes the descriptor given to fdopendir; the duplicate keeps the caller's
    // descriptor open.
    const int copy = dup(dirFd);
    if (copy < 0) {
        return;
    }
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return;
    }
    // A duplicate shares its position with the original, so without the rewind a directory that
    // the caller had already read would be listed as empty.
    rewinddir(dir);
    std::string listing;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat child {};
        // An entry removed since readdir returned it is left out. Links are not followed, so they
        // count as links and the type test below drops them.
        if (fstatat(dirfd(dir), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(child.st_mode) || S_ISREG(child.st_mode)) {
            listing += kelvora_test::faultfs::ListingLine(S_ISDIR(child.st_mode), child.st_dev, child.st_ino, name);
        }
    }
    closedir(dir);
    // Records are named by device and inode, not by path, so they stay with a directory or file
    // that is renamed.
    WriteWhole(ShadowDir() + "/" + kelvora_test::faultfs::DirRecord(info.st_dev, info.st_ino), listing);
}

void RecordFile(int fd, const struct stat& info)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    KELVORA_REAL(open);
    // The synced descriptor may be open for writing only. Opening its /proc link gives a separate
    // readable one, even if the file was renamed since.
    const int readable = real(link, O_RDONLY | O_CLOEXEC);
    if (readable < 0) {
        return;
    }
    std::string data;
    // The whole file is recorded, not just what was written through this descriptor, because a
    // sync covers the data of the file. After a read error the earlier record is kept.
    if (ReadAll(readable, data)) {
        WriteWhole(ShadowDir() + "/" + kelvora_test::faultfs::DataRecord(info.st_dev, info.st_ino), data);
    }
    close(readable);
}

// After a successful sync of `fd`: what it made durable goes to the shadow.
void RecordSync(int fd)
{
    if (!gPowerLoss || !Below(FdPath(fd), RootDir())) {
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return;
    }
    // Two syncs of one file would otherwise write the same .new file at once. Reading the content
    // under the lock as well keeps an older state from replacing a newer one.
    std::lock_guard<std::mutex> lock(gShadowMutex);
    // A directory's record holds names and a file's record holds bytes. Syncing a new file
    // therefore does not record its name; that takes a sync of the parent directory.
    if (S_ISDIR(info.st_mode)) {
        RecordDirectory(fd, info);
    } else if (S_ISREG(info.st_mode)) {
        RecordFile(fd, info);
    }
}

// A new file or directory may reuse the inode of one removed earlier: its durable content starts
// empty, not as the old one's.
void ForgetInode(const std::string& path, bool directory)
{
    if (!gPowerLoss || !Below(path, RootDir())) {
        return;
    }
    struct stat info {};
    // Needs the new file or directory to exist already, since its inode is looked up by path.
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    KELVORA_REAL(unlink);
    std::lock_guard<std::mutex> lock(gShadowMutex);
    const std::string record = directory ? kelvora_test::faultfs::DirRecord(info.st_dev, info.st_ino)
                                         : kelvora_test::faultfs::DataRecord(info.st_dev, info.st_ino);
    // The result is ignored, because an inode that was never synced has no record to remove.
    real((ShadowDir() + "/" + record).c_str());
}

// Takes the whole tree below `path` as durable (at load).
void RecordTree(const std::string& path)
{
    KELVORA_REAL(open);
    // A symbolic link fails to open here and is skipped, so the walk cannot leave the tree or go
    // round in a loop.
    const int fd = real(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            RecordDirectory(fd, info);
            // The names are collected first so that the directory stream is closed before the
            // recursion; only fd stays open at each level.
            std::vector<std::string> children;
            if (DIR* dir = opendir(path.c_str())) {
                while (const dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..") {
                        children.push_back(path + "/" + name);
                    }
                }
                closedir(dir);
            }
            for (const std::string& child : children) {
                RecordTree(child);
            }
        } else if (S_ISREG(info.st_mode)) {
            RecordFile(fd, info);
        }
    }
    close(fd);
}

// Runs when this object is loaded, before main, so rules and the starting snapshot are in place
// for the program's own file calls. The two settings are independent: either, both or neither may
// be given.
__attribute__((constructor)) void LoadFromEnvironment()
{
    if (const char* spec = getenv("KELVORA_FAULTFS_FAIL"); spec != nullptr && spec[0] != '\0') {
        // PREFIX|OPS|ERRNO|START_MS|LENGTH_MS
        std::vector<std::string> parts;
        std::string text = spec;
        size_t from = 0;
        // Splits at each bar and keeps empty fields; the text after the last bar is added below
        // the loop. A prefix cannot contain a bar itself, as the number of parts would no longer
        // be five.
        for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', from)) {
            parts.push_back(text.substr(from, bar - from));
            from = bar + 1;
        }
        parts.push_back(text.substr(from));
        if (parts.size() == 5) {
            std::lock_guard<std::mutex> lock(gRuleMutex);
            TheRule().prefix = parts[0];
            TheRule().ops = static_cast<unsigned>(strtoul(parts[1].c_str(), nullptr, 10));
            TheRule().error = atoi(parts[2].c_str());
            // No limit on the number of failures: the time window alone ends the rule.
            TheRule().count = -1;
            TheRule().windowed = true;
            // Times count from load: START_MS 500 and LENGTH_MS 200 fail matching calls from 500
            // ms up to, but not including, 700 ms.
            TheRule().start = std::chrono::steady_clock::now() + std::chrono::milliseconds(atol(parts[3].c_str()));
            TheRule().end = TheRule().start + std::chrono::milliseconds(atol(parts[4].c_str()));
            gRuleSet = true;
        } else {
            fprintf(stderr, "faultfs: KELVORA_FAULTFS_FAIL must be PREFIX|OPS|ERRNO|START_MS|LENGTH_MS\n");
        }
    }
    const char* root = getenv("KELVORA_FAULTFS_ROOT");
    const char* shadow = getenv("KELVORA_FAULTFS_SHADOW");
    if (root != nullptr && shadow != nullptr && root[0] != '\0' && shadow[0] != '\0') {
        RootDir() = root;
        ShadowDir() = shadow;
        // Below takes a prefix ending in a slash to cover only what is inside it, so /tmp/r/ would
        // miss a sync of /tmp/r itself. A root of just / is kept.
        while (RootDir().size() > 1 && RootDir().back() == '/') {
            RootDir().pop_back();
        }
        mkdir(ShadowDir().c_str(), 0755);
        mkdir((ShadowDir() + "/data").c_str(), 0755);
        mkdir((ShadowDir() + "/dirs").c_str(), 0755);
        struct stat info {};
        if (stat(RootDir().c_str(), &info) == 0) {
            WriteWhole(ShadowDir() + "/root", kelvora_test::faultfs::InodeKey(info.st_dev, info.st_ino) + "\n");
            RecordTree(RootDir());
            // Set last, so syncs are recorded only on top of a finished snapshot. If the root
            // cannot be examined, the mode stays off.
            gPowerLoss = true;
        } else {
            fprintf(stderr, "faultfs: power-loss root %s: %s\n", root, strerror(errno));
        }
    }
}

// Opening an existing file for writing counts as well, so a kCreate rule can fail it; a plain
// read-only open is never failed.
bool OpensForWrite(int flags) { return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0; }

// True for w, a and any mode with a plus, such as r+; false for r and rb.
bool ModeWrites(const char* mode) { return mode != nullptr && strpbrk(mode, "wa+") != nullptr; }

// The part shared by the four open variants, which pass their real call as a callable so that it
// runs only after the rule has let it through.
template <typename Open>
int OpenChecked(const std::string& path, int flags, Open&& open)
{
    if (OpensForWrite(flags) && ShouldFail(kelvora_test::faultfs::kCreate, path)) {
        return -1;
    }
    // Must be asked before the open, after which the file exists either way. A file that was
    // already there keeps its record: even if truncated, its last synced content stays the durable
    // one until the next sync.
    const bool existed = (flags & O_CREAT) != 0 && gPowerLoss && access(path.c_str(), F_OK) == 0;
    const int fd = open();
    if (fd >= 0 && (flags & O_CREAT) != 0 && gPowerLoss && !existed) {
        ForgetInode(path, false);
    }
    return fd;
}

mode_t ModeArg(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// Replaces the previous rule entirely, including a time window from the environment. A positive
// count fails that many matching calls, a negative one all of them and zero none; a null prefix
// matches nothing.
void kelvora_faultfs_fail(const char* prefix, unsigned ops, int error, int count)
{
    std::lock_guard<std::mutex> lock(gRuleMutex);
    TheRule() = Rule{};
    TheRule().prefix = prefix == nullptr ? "" : prefix;
    TheRule().ops = ops;
    TheRule().error = error;
    TheRule().count = count;
    gRuleSet = true;
}

// Also drops a rule that came from the environment. The total of failures and the power-loss mode
// are left as they are.
void kelvora_faultfs_clear(void)
{
    std::lock_guard<std::mutex> lock(gRuleMutex);
    TheRule() = Rule{};
    gRuleSet = false;
    ShortCopyPrefix().clear();
    gShortCopyBytes = 0;
}

// Works beside the failure rule and has its own prefix; a size of 0 turns it off.
void kelvora_faultfs_short_copies(const char* prefix, size_t bytes)
{
    std::lock_guard<std::mutex> lock(gRuleMutex);
    ShortCopyPrefix() = prefix == nullptr ? "" : prefix;
    gShortCopyBytes = bytes;
}

uint64_t kelvora_faultfs_failed(void) { return gFailed.load(); }

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArg(flags, args);
    va_end(args);
    KELVORA_REAL(open);
    // The absolute path serves only for matching; the C library gets the caller's own arguments.
    // The mode is passed every time, as open ignores it when the flags create nothing.
    return OpenChecked(Absolute(path), flags, [&] { return real(path, flags, mode); });
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArg(flags, args);
    va_end(args);
    KELVORA_REAL(open64);
    return OpenChecked(Absolute(path), flags, [&] { return real(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArg(flags, args);
    va_end(args);
    KELVORA_REAL(openat);
    return OpenChecked(AtPath(dirfd, path), flags, [&] { return real(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArg(flags, args);
    va_end(args);
    KELVORA_REAL(openat64);
    return OpenChecked(AtPath(dirfd, path), flags, [&] { return real(dirfd, path, flags, mode); });
}

// Equivalent to this open call by definition, so going through the version above applies the rule
// and the inode handling once.
int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

// The C library opens the file internally, without coming back through the open above, so the rule
// and the inode check have to be repeated here.
FILE* fopen(const char* path, const char* mode)
{
    KELVORA_REAL(fopen);
    const std::string full = Absolute(path);
    if (ModeWrites(mode) && ShouldFail(kelvora_test::faultfs::kCreate, full)) {
        return nullptr;
    }
    const bool existed = gPowerLoss && access(full.c_str(), F_OK) == 0;
    FILE* file = real(path, mode);
    if (file != nullptr && ModeWrites(mode) && gPowerLoss && !existed) {
        ForgetInode(full, false);
    }
    return file;
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

ssize_t write(int fd, const void* bytes, size_t length)
{
    KELVORA_REAL(write);
    // Descriptors 0 to 2 are exempt, even when redirected to a file below the prefix, so the
    // test's own messages still get out.
    if (fd > 2 && ShouldFailFd(kelvora_test::faultfs::kWrite, fd)) {
        return -1;
    }
    return real(fd, bytes, length);
}

ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset)
{
    KELVORA_REAL(pwrite);
    if (ShouldFailFd(kelvora_test::faultfs::kWrite, fd)) {
        return -1;
    }
    return real(fd, bytes, length, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t length, off64_t offset)
{
    KELVORA_REAL(pwrite64);
    if (ShouldFailFd(kelvora_test::faultfs::kWrite, fd)) {
        return -1;
    }
    return real(fd, bytes, length, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    KELVORA_REAL(writev);
    if (fd > 2 && ShouldFailFd(kelvora_test::faultfs::kWrite, fd)) {
        return -1;
    }
    return real(fd, parts, count);
}

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream)
{
    KELVORA_REAL(fwrite);
    // Fails the call before any byte enters the stream's buffer. Bytes already buffered reach the
    // file inside the C library and bypass write above, which is why fflush and fclose check the
    // rule too.
    if (fileno(stream) > 2 && ShouldFailFd(kelvora_test::faultfs::kWrite, fileno(stream))) {
        return 0;
    }
    return real(bytes, size, count, stream);
}

int fflush(FILE* stream)
{
    KELVORA_REAL(fflush);
    // A null stream means all open streams, so there is no single path to match and the call goes
    // straight through.
    if (stream != nullptr && fileno(stream) > 2 && ShouldFailFd(kelvora_test::faultfs::kWrite, fileno(stream))) {
        return EOF;
    }
    return real(stream);
}

int fclose(FILE* stream)
{
    KELVORA_REAL(fclose);
    // Asked before closing, while the descriptor still has a path. The stream is then closed in
    // any case, so an injected failure leaks nothing.
    const bool fail = fileno(stream) > 2 && ShouldFailFd(kelvora_test::faultfs::kWrite, fileno(stream));
    // Saved because the real fclose may overwrite the injected errno.
    const int error = errno;
    const int result = real(stream);
    if (fail) {
        errno = error;
        return EOF;
    }
    return result;
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length, unsigned int flags)
{
    KELVORA_REAL(copy_file_range);
    if (ShouldFailCopy(out)) {
        return -1;
    }
    // A short count is a legal result of this call, so a caller has to loop until everything is
    // copied; the limit makes that loop run. Only the target's path matters, not the source's.
    return real(in, inOffset, out, outOffset, CopyLength(out, length), flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    KELVORA_REAL(sendfile);
    if (ShouldFailCopy(out)) {
        return -1;
    }
    return real(out, in, offset, CopyLength(out, count));
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count)
{
    KELVORA_REAL(sendfile64);
    if (ShouldFailCopy(out)) {
        return -1;
    }
    return real(out, in, offset, CopyLength(out, count));
}

ssize_t splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t length, unsigned int flags)
{
    KELVORA_REAL(splice);
    // In a copy through a pipe, only the step into the file can match, since a pipe's name lies
    // below no absolute prefix.
    if (ShouldFailCopy(out)) {
        return -1;
    }
    return real(in, inOffset, out, outOffset, CopyLength(out, length), flags);
}

int fsync(int fd)
{
    KELVORA_REAL(fsync);
    if (ShouldFailFd(kelvora_test::faultfs::kSync, fd)) {
        return -1;
    }
    const int result = real(fd);
    // Recorded only after a real success: a sync failed by the rule or by the system leaves the
    // earlier durable state in the shadow.
    if (result == 0) {
        RecordSync(fd);
    }
    return result;
}

int fdatasync(int fd)
{
    KELVORA_REAL(fdatasync);
    if (ShouldFailFd(kelvora_test::faultfs::kSync, fd)) {
        return -1;
    }
    const int result = real(fd);
    if (result == 0) {
        RecordSync(fd);
    }
    return result;
}

int rename(const char* from, const char* to)
{
    KELVORA_REAL(rename);
    // Either end below the prefix is enough. When both are, the second test is not reached, so one
    // call uses up one failure. The shadow is not changed by a rename; the new name is recorded
    // when its directory is synced.
    if (ShouldFail(kelvora_test::faultfs::kRename, Absolute(from)) ||
        ShouldFail(kelvora_test::faultfs::kRename, Absolute(to))) {
        return -1;
    }
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    KELVORA_REAL(renameat);
    if (ShouldFail(kelvora_test::faultfs::kRename, AtPath(fromDir, from)) ||
        ShouldFail(kelvora_test::faultfs::kRename, AtPath(toDir, to))) {
        return -1;
    }
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    KELVORA_REAL(renameat2);
    if (ShouldFail(kelvora_test::faultfs::kRename, AtPath(fromDir, from)) ||
        ShouldFail(kelvora_test::faultfs::kRename, AtPath(toDir, to))) {
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path)
{
    KELVORA_REAL(unlink);
    if (ShouldFail(kelvora_test::faultfs::kUnlink, Absolute(path))) {
        return -1;
    }
    // The shadow record of the removed file stays behind; ForgetInode deletes it if a new file
    // gets the same inode.
    return real(path);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    KELVORA_REAL(unlinkat);
    if (ShouldFail(kelvora_test::faultfs::kUnlink, AtPath(dirfd, path))) {
        return -1;
    }
    return real(dirfd, path, flags);
}

// Removes files and empty directories alike, and both count as kUnlink. The C library does this
// internally, so the unlink above would not see it.
int remove(const char* path)
{
    KELVORA_REAL(remove);
    if (ShouldFail(kelvora_test::faultfs::kUnlink, Absolute(path))) {
        return -1;
    }
    return real(path);
}

int mkdir(const char* path, mode_t mode)
{
    KELVORA_REAL(mkdir);
    const std::string full = Absolute(path);
    if (ShouldFail(kelvora_test::faultfs::kMkdir, full)) {
        return -1;
    }
    const int result = real(path, mode);
    // Unlike an open with O_CREAT, success proves that the directory is new, because mkdir fails
    // on an existing path. No check beforehand is needed.
    if (result == 0) {
        ForgetInode(full, true);
    }
    return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    KELVORA_REAL(mkdirat);
    const std::string full = AtPath(dirfd, path);
    if (ShouldFail(kelvora_test::faultfs::kMkdir, full)) {
        return -1;
    }
    const int result = real(dirfd, path, mode);
    if (result == 0) {
        ForgetInode(full, true);
    }
    return result;
}

}  // extern "C"
