/*
 * Looks for faults by comparing what the host's journal says of each photo with the files under
 * the device's root and the rows of the asset table. Idle, Durable and Final read what they need
 * afresh on each call and hand each finding to Fault, which prints it and decides whether it
 * counts, so they return sums of new, counted faults. Two things last between calls: the pictures
 * of the user's files, taken in the constructor, and the set of findings already reported. The
 * excused kinds hold only for one call of Durable.
 */
#include "CrashChecks.h"

#include <stdio.h>

#include <system_error>
#include <vector>

#include "CrashJournal.h"
#include "DiskChecks.h"

namespace kelvora_test {

namespace {

namespace fs = std::filesystem;

// These paths have no leading slash: joining an absolute path to `root` would discard the root and
// name the machine's own directory.
constexpr char kDatabase[] = "data/data/com.lumvex.systemserver/camera/media_asset.db";
constexpr char kPhotoDir[] = "storage/emulated/0/DCIM/Camera";
// The directories where the library keeps its files: the capture directory, and the photo
// directory (which holds the captures too while the capture directory cannot be made).
constexpr char kCaptureDir[] = "storage/emulated/0/Documents/camera";
constexpr const char* kLibraryDirs[] = {kCaptureDir, kPhotoDir};

// A file the library keeps while a photo is not finished: its capture file ".NAME….tmp", or a
// pending file ".….part" of a write not yet renamed into place.
bool IsHidden(const std::string& file) { return !file.empty() && file[0] == '.'; }
bool IsCapture(const std::string& file)
{
    // The name must be longer than the suffix, so ".IMG_1.tmp" is a capture, while a bare ".tmp"
    // and ".IMG_1.part" are not.
    return IsHidden(file) && file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0;
}

// The files of the library's directories (relative to `root`), by their photo.
std::multimap<std::string, std::string> LibraryFiles(const fs::path& root)
{
    std::multimap<std::string, std::string> files;
    for (const char* dir : kLibraryDirs) {
        std::error_code error;
        // With the error code, a directory that cannot be opened gives an empty range instead of
        // an exception, and simply adds no files.
        for (const auto& entry : fs::directory_iterator(root / dir, error)) {
            const std::string name = entry.path().filename().string();
            files.emplace(PhotoOfPath(name), (fs::path(dir) / name).string());
        }
    }
    return files;
}

// What the journal says of the photo of a hidden file (none when it names no such photo).
std::string Describe(const PhotoHistory* photo)
{
    if (photo == nullptr || !photo->captured) {
        return photo != nullptr && !photo->published.empty() ? "of a photo published but never acknowledged"
                                                             : "of a photo never acknowledged";
    }
    if (photo->deletion != PhotoHistory::Deletion::NONE) {
        return "of a deleted photo";
    }
    return photo->published.empty() ? "of a photo not yet published" : "of a published photo";
}

}  // namespace

CrashChecks::CrashChecks(fs::path root, std::string journal, unsigned seed, std::set<std::string> userFiles,
                         std::set<std::string> unchecked)
    : root_(std::move(root)), journal_(std::move(journal)), seed_(seed), unchecked_(std::move(unchecked))
{
    // Final compares with these pictures, so the object must be built before a life has had a
    // chance to touch the files.
    for (const std::string& file : userFiles) {
        userFiles_[file] = PictureHash((root_ / file).string());
    }
}

fs::path CrashChecks::Database() const { return root_ / kDatabase; }

int CrashChecks::Fault(int life, const std::string& kind, const std::string& subject, const std::string& what)
{
    // This comes before the entry in `reported_`, so an excused fault that still shows after a
    // later life is reported then as new.
    if (excused_.count(kind) != 0) {
        fprintf(stderr, "seed %u life %d: excused %s: %s %s\n", seed_, life, kind.c_str(), subject.c_str(),
                what.c_str());
        return 0;
    }
    // `what` is not part of the key: a second "replaced" fault on the same path is dropped even if
    // it names other pictures.
    if (!reported_.emplace(kind, subject).second) {
        return 0;
    }
    const bool counted = unchecked_.count(kind) == 0;
    fprintf(stderr, "seed %u life %d: %s %s: %s %s\n", seed_, life, counted ? "fault" : "unchecked", kind.c_str(),
            subject.c_str(), what.c_str());
    return counted ? 1 : 0;
}

int CrashChecks::Note(int life, const std::string& name)
{
    if (reported_.emplace("memory", name).second) {
        fprintf(stderr,
                "seed %u life %d: memory %s: its picture was only in memory when its life ended, as the "
                "library said; lost with the process\n",
                seed_, life, name.c_str());
    }
    return 0;
}

int CrashChecks::Idle(int life)
{
    int faults = 0;
    const auto photos = ReadJournal(journal_);
    for (const auto& [name, photo] : photos) {
        // A deletion that was asked for but not yet answered also differs from NONE, so such a
        // photo need not have been published.
        if (photo.captured && photo.deletion == PhotoHistory::Deletion::NONE && photo.published.empty()) {
            faults += photo.onlyInMemory ? Note(life, name)
                                         : Fault(life, "unpublished", name, "was captured but never published");
        }
    }
    for (const auto& [name, file] : LibraryFiles(root_)) {
        if (IsHidden(fs::path(file).filename().string()) && userFiles_.count(file) == 0) {
            const auto photo = photos.find(name);
            faults +=
                Fault(life, "hidden", file, "is left " + Describe(photo == photos.end() ? nullptr : &photo->second));
        }
    }
    return faults;
}

int CrashChecks::Durable(int life, const std::set<std::string>& excused)
{
    excused_ = excused;
    int faults = 0;
    std::set<std::string> rows;
    // When the table cannot be read, `rows` says nothing about a photo. The "norow" check is then
    // skipped and one "database" fault stands for all.
    const bool rowsRead = RowNames(Database().string(), rows);
    const auto files = LibraryFiles(root_);
    for (const auto& [name, photo] : ReadJournal(journal_)) {
        const bool deleted = photo.deletion != PhotoHistory::Deletion::NONE;
        std::map<std::string, std::string> pictures;  // path, the first picture the host saw there
        std::set<std::string> paths;
        for (const Publication& publication : photo.published) {
            paths.insert(publication.path);
            // Only an answer with a flag other than 0 rules out later publications. With the
            // answer at position 12, a publication at 15 is late and one at 9 is not.
            if (photo.deletion == PhotoHistory::Deletion::ANSWERED && photo.flag != 0 &&
                publication.position > photo.answeredAt) {
                faults += Fault(life, "late", name, "was published after its deletion was answered");
            }
            // "-" stands for a picture that could not be read. Its path is already in `paths` and
            // still counts for "twice", but there is no picture to compare later.
            if (publication.picture == "-") {
                faults += Fault(life, "unread", publication.path, "was published but could not be read");
                continue;
            }
            // emplace keeps the first picture of a path, so each later publication is compared
            // with the first one and not with the one before it.
            const auto [first, isNew] = pictures.emplace(publication.path, publication.picture);
            if (!isNew && first->second != publication.picture) {
                faults += Fault(
                    life, "replaced", publication.path,
                    "was published again as another picture (" + first->second + ", then " + publication.picture + ")");
            }
        }
        if (paths.size() > 1) {
            faults +=
                Fault(life, "twice", name, "was published as " + std::to_string(paths.size()) + " different files");
        }
        if (photo.deletion == PhotoHistory::Deletion::ANSWERED && photo.flag < 0) {
            faults += Fault(life, "flagless", name, "had its deletion answered without a flag");
        }
        // From here on files are expected to exist, which a deletion makes uncertain, even one
        // still waiting for its answer.
        if (deleted) {
            continue;
        }
        for (const auto& [path, picture] : pictures) {
            // Published paths are used as the journal gives them, without `root_` in front, unlike
            // the relative ones from LibraryFiles. The tests run from gone to torn to replaced, so
            // a path gets one fault for its present state.
            const std::string now = PictureHash(path);
            if (now == "-") {
                faults += Fault(life, "gone", path, "was published and is gone");
            } else if (!IsCompleteJpeg(path)) {
                faults += Fault(life, "torn", path, "is not a whole JPEG");
            } else if (now != picture) {
                faults += Fault(life, "replaced", path, "was shown as " + picture + " and now holds " + now);
            }
        }
        if (!photo.captured || !photo.published.empty()) {
            continue;
        }
        // Acknowledged and waiting: its row and a whole picture of it, the capture file or a
        // published file the host was not told of yet.
        bool picture = false;
        bool recoverable = false;  // a start registers the photo again from its capture file
        const auto [from, to] = files.equal_range(name);
        for (auto file = from; file != to; ++file) {
            const std::string& relative = file->second;
            const std::string base = fs::path(relative).filename().string();
            // A pending ".part" file is hidden but no capture, so it fails both tests and never
            // counts as the photo's picture.
            if ((IsCapture(base) || !IsHidden(base)) && IsCompleteJpeg((root_ / relative).string())) {
                picture = true;
                // A whole capture file in the photo directory proves the picture but does not make
                // it recoverable, so that photo still needs its row.
                recoverable = recoverable || (IsCapture(base) && fs::path(relative).parent_path() == kCaptureDir);
            }
        }
        // This skips the row check as well: a photo held only in memory is noted once and gets
        // neither "lost" nor "norow".
        if (!picture && photo.onlyInMemory) {
            faults += Note(life, name);
            continue;
        }
        if (!picture) {
            faults += Fault(life, "lost", name, "was acknowledged and has no whole picture on disk");
        }
        if (rowsRead && rows.count(name) == 0 && !recoverable) {
            faults += Fault(life, "norow", name,
                            "was acknowledged and has neither a row nor a capture file a start registers again");
        }
    }
    if (!rowsRead) {
        faults += Fault(life, "database", Database().string(), "cannot be read");
    }
    // Cleared so that the excuses of this life do not silence faults that Idle, Final or the crash
    // test report afterwards.
    excused_.clear();
    return faults;
}

int CrashChecks::Final(int life)
{
    int faults = 0;
    const int rows = RowsLeft(Database().string());
    if (rows != 0) {
        faults += Fault(life, "rows", Database().string(), "holds " + std::to_string(rows) + " rows at the end");
    }
    for (const auto& [file, picture] : userFiles_) {
        // A vanished file is caught by the same comparison, since its picture now reads as "-".
        if (PictureHash((root_ / file).string()) != picture) {
            faults += Fault(life, "user", file, "of the user's changed or vanished");
        }
    }
    return faults;
}

}  // namespace kelvora_test
