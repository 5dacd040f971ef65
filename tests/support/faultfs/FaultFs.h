// The tests' fault-injection file layer: a small shared library (kelvora_faultfs) that interposes
// the C library's file calls of the process it is loaded into (linked into a test binary, or
// LD_PRELOADed into a child process) and passes them on unchanged unless told otherwise. In the
// manner of leveldb's fault-injection environment it has two modes:
//
// I/O errors. Calls of chosen kinds on paths below a prefix fail with a chosen errno, for every
// call until cleared or for the next N calls (Fail/Clear below), or for a time window after the
// process starts (KELVORA_FAULTFS_FAIL="PREFIX|OPS|ERRNO|START_MS|LENGTH_MS" in the environment,
// OPS a sum of the Op bits). A failed call changes nothing on disk. The kernel-side copies into a
// file (copy_file_range, sendfile, splice) are writes of that file: a kWrite rule fails them as it
// fails write, and a kCopy rule fails them alone (a kernel that refuses them). ShortCopies makes
// them move fewer bytes than asked, as the kernel may.
//
// Power loss. With KELVORA_FAULTFS_ROOT=DIR and KELVORA_FAULTFS_SHADOW=SHADOW in the environment
// the layer keeps aside, in SHADOW, what a filesystem that forgets everything not made durable would
// still hold of DIR after a power cut: at load it takes DIR as it is as durable; a file's content,
// however it was written (a kernel-side copy too), becomes durable when the file is synced (fsync,
// fdatasync), and a directory's entries (files
// created, renamed, removed, directories made) when the directory itself is synced. Nothing else
// is: an unsynced write, a create, a rename or an unlink whose directory was not synced afterwards
// is forgotten. The cut itself is the process's death (SIGKILL); RestoreDurable (PowerLoss.h, in the
// parent) then replaces DIR by what SHADOW says survived. Regular files and directories only; a
// symbolic link under DIR is not kept. Calls are serialised by one lock while this mode is on.
//
// The interposed calls: open, open64, openat, openat64, creat, fopen, fopen64, write, pwrite,
// pwrite64, writev, fwrite, fflush, fclose, copy_file_range, sendfile, sendfile64, splice, fsync,
// fdatasync, rename, renameat, renameat2, unlink, unlinkat, remove, mkdir, mkdirat. Thread-safe;
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
void kelvora_faultfs_fail(const char* prefix, unsigned ops, int error, int count);
void kelvora_faultfs_clear(void);
void kelvora_faultfs_short_copies(const char* prefix, size_t bytes);
uint64_t kelvora_faultfs_failed(void);
}

namespace kelvora_test::faultfs {

enum Op : unsigned {
    kCreate = 1u << 0,  // an open that may create or write (O_CREAT, O_WRONLY, O_RDWR; fopen "w", "a", "+")
    kWrite = 1u << 1,   // write, pwrite, writev, fwrite, the flush or close of a stdio stream, and kCopy
    kSync = 1u << 2,    // fsync, fdatasync
    kRename = 1u << 3,  // rename*, either name below the prefix
    kUnlink = 1u << 4,  // unlink*, remove
    kMkdir = 1u << 5,   // mkdir*
    kCopy = 1u << 6,    // copy_file_range, sendfile*, splice into a file below the prefix
    kAll = (1u << 7) - 1,
};

// Makes the calls of `ops` on paths below `prefix` fail with `error`: all of them until Clear()
// when `count` is negative, otherwise the next `count` ones. One rule at a time; a new one replaces
// the last.
inline void Fail(const std::string& prefix, unsigned ops, int error, int count = -1)
{
    kelvora_faultfs_fail(prefix.c_str(), ops, error, count);
}
inline void Clear() { kelvora_faultfs_clear(); }
// Makes every kernel-side copy into a file below `prefix` move at most `bytes` bytes per call (a
// short transfer, as a signal or a limit of the kernel gives), until Clear() or a call with 0.
// Independent of the failure rule: both may hold at once.
inline void ShortCopies(const std::string& prefix, size_t bytes)
{
    kelvora_faultfs_short_copies(prefix.c_str(), bytes);
}
// How many calls have failed by a rule since the process started.
inline uint64_t Failed() { return kelvora_faultfs_failed(); }

// Clears the rule when it goes, so that a failing test does not leave its rule to the next.
class ScopedFailure {
public:
    ScopedFailure(const std::string& prefix, unsigned ops, int error, int count = -1)
    {
        Fail(prefix, ops, error, count);
    }
    ~ScopedFailure() { Clear(); }
    ScopedFailure(const ScopedFailure&) = delete;
    ScopedFailure& operator=(const ScopedFailure&) = delete;
};

}  // namespace kelvora_test::faultfs
