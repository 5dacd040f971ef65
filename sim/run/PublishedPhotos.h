// What the simulated host knows of the photos it captured, and what the library asked it to
// publish of them: each publication goes into the run record as processed or original (told
// apart by the file's content, since the simulated services' processed pictures are bright and
// the capture side's dim), an unprocessed one that is not a double-publish photo's first as an
// escape. Part of the library runner; the library's publish functions hold it weakly. Thread-safe:
// publications arrive on the library's pool threads, captures and waits on the player's thread.
// The record and the clock must outlive it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "base/Mutex.h"
#include "record/RunRecord.h"
#include "scenario/PlayerClock.h"

namespace KelvoraSim {

class PublishedPhotos {
public:
    // `root`: the run's root, absolute; published files are shown relative to it.
    PublishedPhotos(RunRecord& record, PlayerClock& clock, std::filesystem::path root);

    // What an escape that the library published without a decision of its own is put down to
    // (the reason returned is called under the photos' lock and must not call back).
    void ExplainEscapes(std::function<std::string()> reason);
    void Captured(const std::string& name, bool doublePublish);
    void Published(const std::string& path);
    // Waits until `done` holds, checked again after every change and at least every 100 ms;
    // false when `bound` seconds passed first.
    bool WaitFor(const std::function<bool()>& done, double bound);
    // Something a wait may be waiting for has changed.
    void Changed();

private:
    std::string NameOfLocked(const std::string& file) REQUIRES(mutex_);
    bool EscapedBefore(const std::string& name, Seconds now) const;

    RunRecord& record_;
    PlayerClock& clock_;
    const std::filesystem::path root_;
    KelvoraNative::Mutex mutex_;
    std::condition_variable changed_;
    std::function<std::string()> escapeReason_ GUARDED_BY(mutex_);
    std::set<std::string> names_ GUARDED_BY(mutex_);
    std::set<std::string> double_ GUARDED_BY(mutex_);     // double-publish photos
    std::set<std::string> originals_ GUARDED_BY(mutex_);  // double-publish photos whose original is out
};

}  // namespace KelvoraSim
