// The library's directories and the small file utilities of the asset store: directory creation,
// copy, move, removal, the JPEG length of a camera buffer and saving a buffer to a file. Used by the
// asset manager, the camera listeners, the image generator and the session. The functions keep no
// state and may run on any thread; two writers of one path are not coordinated (each file belongs to
// one asset, handled by one flow at a time). Every outcome is reported by the result and a log line;
// a failure's line names the file, the step that failed (create, write, sync, rename, ...) and the
// system's reason (strerror).
//
// Files are written whole or not at all: the bytes go to a hidden temporary file beside the
// destination, which is synced and then renamed over it, and the directory is synced after the
// rename. A failed copy, move or save leaves the source and any earlier destination file as they
// were. Any legal destination name works (up to 255 bytes): the temporary name is kept within it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kelvora/Enums.h"

namespace KelvoraNative {

// True when `path` can be queried with stat (a directory or any other file).
bool IsDirExist(const std::string& path);

// Creates the directory of `type` under the filesystem root (not its parents) and syncs its parent,
// so that the new directory lasts through a power cut; true when it exists as a directory afterwards.
bool MakeDir(DirType type);

// Copies `source` to `destination`, replacing it; false when the source cannot be read or the
// destination cannot be written.
bool CopyFile(const std::string& source, const std::string& destination);

// Moves the unprocessed picture `source` to its published place `destination`: copies it, then
// removes the source. A whole picture (IsWholePicture) already at the destination is never
// replaced: it is the processed picture or an earlier move of this one, so the move counts as done
// and only the source is removed. True when the destination holds the picture afterwards (a source
// that cannot be removed is logged and does not change the result); false when the copy failed or
// the destination exists but cannot be read, and then the source is kept.
bool MovePrelo2VaskDir(const std::string& source, const std::string& destination);

// True when `path`, not followed through a symbolic link, is a regular file holding a whole JPEG:
// it begins with the start-of-image marker (FF D8) and ends with the end-of-image marker (FF D9),
// zero padding after it allowed. A torn, empty or foreign file is not whole.
bool IsWholePicture(const std::string& path);

// Removes `path` and syncs its directory, so that the removal lasts through a power cut; true when
// the file is gone for good (also when there was none), false when it is still there or its
// removal is not durable yet (the line says why).
bool RemoveFile(const std::string& path);

// RemoveFile, tried again after 100 ms, 200 ms, 400 ms, 800 ms and 1.6 s while it fails (a short
// storage failure ends meanwhile); true when the file is gone for good. Blocks the calling thread
// for at most about 3 s, and only while the removal fails: for the clean-up of a finished photo's
// capture file, which must not stay behind while the library is idle.
bool RemoveFileRetrying(const std::string& path);

// The JPEG length recorded in the blob record at the end of a camera JPEG buffer; 0 when the
// buffer has no valid record.
uint32_t GetJpegSize(const void* buffer, uint64_t length);

// GetJpegSize from the blob record alone: `record` holds the last 8 bytes of a camera JPEG buffer
// of `length` bytes (more than 8), as read from its descriptor.
uint32_t GetJpegSizeFromRecord(const void* record, uint64_t length);

// 0 when the whole buffer was written to `path`, -1 otherwise; then `why`, when given, says which
// step failed and the system's reason (as the line does).
int32_t SaveBuffToFile(const char* path, const void* bytes, uint32_t length, std::string* why = nullptr);

// SaveBuffToFile for the first `length` bytes of the file open at `fd` (read from its offset 0;
// the descriptor's own offset is left as it is, and the caller keeps the descriptor): written
// whole or not at all in the same way, with the same syncs, but moved by the kernel
// (copy_file_range, else sendfile) without a copy through this process. Where the kernel refuses
// both for this pair of files (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, ESPIPE) the rest is mapped and
// written as SaveBuffToFile writes it. A short transfer or an interrupted call goes on where it
// stopped; a source shorter than `length` fails the write.
int32_t SaveFdToFile(const char* path, int fd, uint32_t length, std::string* why = nullptr);

// Removes again the temporary files of this process's failed writes whose removal failed too (the
// directory failing); also done before every write. Called when the asset manager goes, so that
// none stays behind once storage works; a start removes what a dead process left.
void RemoveLeftPendingFiles();

// Removes the temporary files that writes of an earlier process left in the temporary and photo
// directories when it was killed in the middle of one: hidden regular files whose names have
// exactly the form these writes give them, never through a symbolic link; one line for each. A
// file whose name carries this process's id is kept: another library instance of this process may
// be writing it. Also removes every processed picture left under its output name in the photo
// directory (IsOutputFileName): it was never published. Called at start-up only (the asset
// manager's constructor).
void RemoveStaleTempFiles();

// Renames the processed picture written to the output file of `published` (OutputPathOf) to
// `published`, replacing what is there, and syncs the directory. True when the picture is under
// its published name (a failed sync is logged); false, with a line naming the file and the reason,
// when there is no output file or it cannot be renamed. Called by the session when it publishes.
bool PlaceProcessedPicture(const std::string& published);

// Removes the output file of `published`, if there is one (no line when there is none); with
// `retrying` as RemoveFileRetrying does. True when none is left.
bool DropProcessedPicture(const std::string& published, bool retrying);

// The names of the regular files directly in `dir` for which `wanted(name)` is true; neither the
// directory nor its entries are followed through a symbolic link. Empty (with a line naming the
// directory and the reason) when the directory cannot be read; no line when it does not exist.
std::vector<std::string> ListRegularFiles(const std::string& dir,
                                          const std::function<bool(const std::string& name)>& wanted);
// The names of every entry directly in `dir`, whatever its kind: what lstat finds there at this
// moment. Empty when the directory does not exist; none (with a line) when it cannot be read.
std::optional<std::unordered_set<std::string>> ListEntryNames(const std::string& dir);

// Removes the regular file `name` from `dir`, neither followed through a symbolic link, and syncs
// the directory; true when it is gone for good. A failure's line names the file and the reason.
bool RemoveFileIn(const std::string& dir, const std::string& name);

// SaveBuffToFile with a log line of the outcome; callers that need it check the file.
void SaveJpeg2File(const void* bytes, uint32_t length, const std::string& path);

}  // namespace KelvoraNative
