// The host's journal in the crash test: one file of lines, each appended and synced before the
// host goes on, as a gallery's database would keep them: "captured NAME" (a capture completed),
// "published PATH HASH" (the library asked to publish PATH; HASH is PictureHash of what the host
// then found there), "deleting NAME" (the user deleted the photo; written before the library is
// told), "deleted NAME FLAG" (the library's answer), and "unsaved NAME" and "saved NAME" (the library
// logged that it keeps the photo's delivered picture in memory, not durable, since its file could
// not be written, and that it has written it). The host process (facade_crash_child)
// writes it from any thread; the crash test reads it between lives. Appends are single writes to
// a file opened for appending, so lines never mix. The journal lives outside the device's root:
// a cut of the device's power never takes the host's own records with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvora_test {

// What the host keeps of a picture it was shown: the size and an FNV-1a hash of the bytes of
// `path`, as "SIZE:HASH" in hexadecimal; "-" when the file cannot be read.
std::string PictureHash(const std::string& path);

class CrashJournal {
public:
    explicit CrashJournal(std::string file) : file_(std::move(file)) {}

    void Captured(const std::string& name) const { Append("captured " + name); }
    // Reads the picture at `path`, as a gallery does when told of it, and records it.
    void Published(const std::string& path) const { Append("published " + path + " " + PictureHash(path)); }
    void Deleting(const std::string& name) const { Append("deleting " + name); }
    void Unsaved(const std::string& name) const { Append("unsaved " + name); }
    void Saved(const std::string& name) const { Append("saved " + name); }
    void Deleted(const std::string& name, int32_t flag) const
    {
        Append("deleted " + name + " " + std::to_string(flag));
    }

private:
    void Append(const std::string& line) const;

    const std::string file_;
};

// One publication the journal records.
struct Publication {
    size_t position = 0;  // line number in the journal
    std::string path;
    std::string picture;  // PictureHash at the time
};

// What the journal says of one photo.
struct PhotoHistory {
    enum class Deletion { NONE, PENDING, ANSWERED };

    bool captured = false;
    // The library last said its picture is kept in memory only: a death of its process loses it.
    bool onlyInMemory = false;
    std::vector<Publication> published;
    Deletion deletion = Deletion::NONE;
    int32_t flag = 0;       // the answer, with ANSWERED
    size_t answeredAt = 0;  // position of the answer, with ANSWERED
};

// The photo a file of the library belongs to: its file name without a leading full stop, up to
// the suffix or the extension ("IMG_1" for "IMG_1_ENHANCE001.jpg" and ".IMG_1_ENHANCE001.tmp").
std::string PhotoOfPath(const std::string& path);
// Every photo the journal `file` names, by name (empty without the file).
std::map<std::string, PhotoHistory> ReadJournal(const std::string& file);

}  // namespace kelvora_test
