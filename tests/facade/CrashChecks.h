// What the crash test checks between the lives of its host process, on the device's root and the
// host's journal (CrashJournal.h). Owned by the crash test's main and called from its one thread,
// while no life runs. It remembers the faults it has reported, so that each is counted once
// however many lives still show it.
//
// Every fault is one line on stderr, "seed S life L: fault KIND: SUBJECT WHAT" ("unchecked" in
// place of "fault" for a kind left out), KIND one of:
//   twice         a photo was published as two or more different files
//   replaced      a published file was shown to the host as one picture and later held another
//   gone, torn    a published file vanished, or is not a whole JPEG
//   unread        the host was told of a file it could not read
//   late          a photo was published after its deletion was answered
//   flagless      a deletion was answered without a flag
//   lost          an acknowledged photo, neither published nor deleted, has no whole picture on disk
//   norow         such a photo has no row and no whole capture file in the capture directory,
//                 from which a start would register it again
//   unpublished   an acknowledged photo, not deleted, was never published by a life that went idle
//   hidden        a hidden file of the library (".NAME.tmp", a pending ".part") left in an idle root
//   rows          rows left in the asset table at the end
//   database      the asset table cannot be read
//   user          a file of the user's changed or vanished
// and those the crash test itself reports through Fault: a life that ended otherwise than
// killed or idle ("child"), a power cut that could not be played ("restore").
//
// A photo whose delivered picture the library said it keeps in memory only (its file could not
// be written) and never said it wrote is lost with the process that held it, as the library says
// it may be: it is not counted as lost or unpublished but written once as
// "seed S life L: memory NAME: ...".
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace kelvora_test {

class CrashChecks {
public:
    // `root`: the device's root; `journal`: the host's journal; `userFiles`: the user's own files
    // below the root (relative paths) that the library must leave as they are; `unchecked`: kinds
    // of fault that are written ("seed S life L: unchecked KIND: ...") but not counted.
    CrashChecks(std::filesystem::path root, std::string journal, unsigned seed, std::set<std::string> userFiles,
                std::set<std::string> unchecked);

    // After a life that went idle, on the root as the life left it: every acknowledged photo
    // not deleted was published, and no hidden file of the library is left. Returns the new faults.
    int Idle(int life);
    // After every life, on the root as it survived the life's end (its cut, in power-loss mode):
    // publications as at most one picture each, never replaced, still whole; acknowledged photos
    // still published or queued with their row and picture. Kinds in `excused` are what the life's
    // own situation explains: written ("seed S life L: excused KIND: ..."), neither counted nor
    // remembered. Returns the new faults.
    int Durable(int life, const std::set<std::string>& excused = {});
    // After the last life: no row left, the user's files as they were. Returns the new faults.
    int Final(int life);
    // Writes the line of such a photo once; returns 0.
    int Note(int life, const std::string& name);
    // Reports a fault once per kind and subject; returns 1 when it is new and counted.
    int Fault(int life, const std::string& kind, const std::string& subject, const std::string& what);

private:
    std::filesystem::path Database() const;

    const std::filesystem::path root_;
    const std::string journal_;
    const unsigned seed_;
    const std::set<std::string> unchecked_;
    std::map<std::string, std::string> userFiles_;  // relative path, picture when made
    std::set<std::pair<std::string, std::string>> reported_;
    std::set<std::string> excused_;  // while Durable runs
};

}  // namespace kelvora_test
