// Turns what a host can see of the library into the run record: the asset the session dispatched
// (ASSET_MSG), how it is processed (PROCESS_FLOW), a processing that failed or was aborted
// (PROCESS_RESULT), and, from the library's decision log lines, the condition that keeps the
// session waiting (user behaviour, system load, temperature, battery, the capture side busy, the
// post-processing service), why an escape was decided, an escape that failed, a photo the library
// skipped, and a delivered picture it could not save.
// Part of the library runner, which attaches the status manager of each host process it starts
// and hands it the log lines. Thread-safe: status notifications arrive on the library's threads,
// log lines on any. Listeners hold the observer's state weakly (the status manager keeps them for
// its whole life); the record and the clock must outlive the observer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/LogSink.h"
#include "base/Mutex.h"
#include "kelvora/IStatusMgr.h"
#include "record/RunRecord.h"
#include "scenario/PlayerClock.h"

namespace KelvoraSim {

class LibraryObserver {
public:
    // `changed` is called after every notice the observer took (for waits on the library).
    LibraryObserver(RunRecord& record, PlayerClock& clock, std::function<void()> changed);

    // Watches `status`, the status manager of the host process that runs now.
    void Attach(const std::shared_ptr<KelvoraNative::IStatusMgr>& status);
    // The reader of the library's log lines for the log sink; it holds the observer weakly, so a
    // line logged while the observer goes away reaches nothing.
    LogSink::Observer LineReader() const;
    // How many times the library said it could not save a delivered picture (its line names no
    // photo: the runner compares the count around one delivery).
    int SaveFailures() const;
    // The host opened these photos without asking for the high-quality result (the library then
    // publishes their unprocessed picture as the result).
    void OpenedWithoutHighQuality(const std::vector<std::string>& names);
    // Why the library publishes a photo's unprocessed picture without an escape decision of its
    // own: the post-processing service unreachable (the library said so in this round), or
    // simply "published unprocessed".
    std::string UnprocessedPublicationReason() const;

private:
    struct State {
        State(RunRecord& r, PlayerClock& c, std::function<void()> ch) : record(r), clock(c), changed(std::move(ch)) {}
        void OnStatus(KelvoraNative::IStatusMgr& status, KelvoraNative::StatusKey key);
        void OnLine(const std::string& text);
        void Wait(WaitReason reason, std::string detail) REQUIRES(mutex);
        void EndWait() REQUIRES(mutex);
        // The reason of an escape decided for `asset` now, from what the library said and did.
        std::string EscapeReason(const KelvoraNative::AssetMsg* asset) REQUIRES(mutex);

        RunRecord& record;
        PlayerClock& clock;
        const std::function<void()> changed;
        KelvoraNative::Mutex mutex;
        std::weak_ptr<KelvoraNative::IStatusMgr> status GUARDED_BY(mutex);  // the current process's
        std::string current GUARDED_BY(mutex);  // the dispatched asset, until the pass is over
        bool waiting GUARDED_BY(mutex) = false;
        WaitReason waitReason GUARDED_BY(mutex) = WaitReason::USER_BEHAVIOR;
        std::string waitDetail GUARDED_BY(mutex);
        int saveFailures GUARDED_BY(mutex) = 0;
        bool policyRefused GUARDED_BY(mutex) = false;  // the policy just turned a photo to escape
        bool unreachable GUARDED_BY(mutex) = false;    // this round escapes: no post-processing service
        std::map<std::string, std::string> lastFailure GUARDED_BY(mutex);
        std::set<std::string> openedQuick GUARDED_BY(mutex);  // opened without hq  // per photo, its last failed try
    };

    std::shared_ptr<State> state_;
};

}  // namespace KelvoraSim
