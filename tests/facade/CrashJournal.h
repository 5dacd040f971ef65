// The host's journal in the crash test: one file of lines, each appended and synced before the
// host goes on, as a gallery's database would keep them: "captured NAME" (a capture completed),
// "published PATH" (the library asked to publish PATH), "deleting NAME" (the user deleted the
// photo; written before the library is told) and "deleted NAME FLAG" (the library's answer).
// The host process (facade_crash_child) writes it from any thread; the crash test reads it
// between lives. Appends are single writes to a file opened for appending, so lines never mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvora_test {

class CrashJournal {
public:
    explicit CrashJournal(std::string file) : file_(std::move(file)) {}

    void Captured(const std::string& name) const { Append("captured " + name); }
    void Published(const std::string& path) const { Append("published " + path); }
    void Deleting(const std::string& name) const { Append("deleting " + name); }
    void Deleted(const std::string& name, int32_t flag) const
    {
        Append("deleted " + name + " " + std::to_string(flag));
    }

private:
    void Append(const std::string& line) const;

    const std::string file_;
};

// What the journal says of one photo; positions are line numbers of the journal.
struct PhotoHistory {
    enum class Deletion { NONE, PENDING, ANSWERED };

    bool captured = false;
    std::vector<std::pair<size_t, std::string>> published;  // position, path
    Deletion deletion = Deletion::NONE;
    int32_t flag = 0;       // the answer, with ANSWERED
    size_t answeredAt = 0;  // position of the answer, with ANSWERED
};

// The photo a published path belongs to: its file name up to the suffix or the extension.
std::string PhotoOfPath(const std::string& path);
// Every photo the journal `file` names, by name (empty without the file).
std::map<std::string, PhotoHistory> ReadJournal(const std::string& file);

}  // namespace kelvora_test
