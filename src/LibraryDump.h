// The library's dump (KelvoraNativeCreator::Dump): a text for an engineer asking why a photo still
// waits. Owned by the facade from its construction; the facade hands it the deferred queues and
// the strategy tables as Init builds them and takes them back when it disassembles, and the
// session and the status listener registered by Listen write into its journal. Every method may be
// called from any thread at any time, also while Init or the facade's destruction runs on another.
//
// What the text reads, and why none of it can be held up by a service call or a database write:
// the status manager's values (as every decision reads them; the host's manager never holds its
// lock while it notifies), one hold of each deferred queue's lock (DeferredQueue::List: the queue
// locks are never held across a database write, a service call or a wait; the asset manager's own
// locks, which row writes hold, are not taken), the strategy tables (const once built, read
// without a lock), the journal and this object's small lock. It writes no log line and changes
// nothing. Its cost grows with the number of queued photos: with 10,000 queued one dump (1.8 MB of
// text) takes about 7 ms on the development machine (bench/facade FacadeDumpBench), within the
// 10 ms it is allowed, so the list is not shortened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "asset/DeferredQueue.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "diagnostics/DumpJournal.h"
#include "kelvora/IStatusMgr.h"
#include "policy/StrategyTables.h"

namespace KelvoraNative {

class LibraryDump : public std::enable_shared_from_this<LibraryDump> {
public:
    using Queues = std::vector<std::shared_ptr<DeferredQueue<AssetMsg>>>;

    // `statusMgr` may be null (the facade then has none either); it is shared, not owned.
    explicit LibraryDump(std::shared_ptr<IStatusMgr> statusMgr);
    LibraryDump(const LibraryDump&) = delete;
    LibraryDump& operator=(const LibraryDump&) = delete;

    // The journal the session writes; lives as long as the last of its holders.
    const std::shared_ptr<DumpJournal>& Journal() const { return journal_; }
    // Registers, once, a listener that records the status changes of the loop in the journal (the
    // session's state, the machine's events, the services' states, the processing flows and results,
    // user behaviour, thermal and battery levels, the rebuild). It holds this object weakly.
    void Listen() EXCLUDES(mutex_);
    // What the library is (for the first line): "constructed", "assembled", ...
    void SetAssembly(std::string state) EXCLUDES(mutex_);
    void SetQueues(Queues queues) EXCLUDES(mutex_);
    void SetTables(std::shared_ptr<const StrategyTables> tables) EXCLUDES(mutex_);

    // The whole dump. `args` are named as ignored: no option is understood yet.
    std::string Text(const std::vector<std::string>& args) const EXCLUDES(mutex_);
    // Writes `text` whole to `fd` with write(2), again after EINTR and short writes; false (errno
    // set) on any other failure, such as EPIPE from a reader that went away (the host ignores
    // SIGPIPE, as Android's system server does) or a bad descriptor.
    static bool WriteAll(int fd, const std::string& text);

private:
    void OnStatus(StatusKey key) EXCLUDES(mutex_);

    const std::shared_ptr<IStatusMgr> statusMgr_;
    const std::shared_ptr<DumpJournal> journal_ = std::make_shared<DumpJournal>();
    mutable Mutex mutex_;
    // State below is protected by mutex_.
    std::string assembly_ GUARDED_BY(mutex_) = "constructed, Init not called";
    Queues queues_ GUARDED_BY(mutex_);
    std::shared_ptr<const StrategyTables> tables_ GUARDED_BY(mutex_);
    std::shared_ptr<StatusListener> listener_ GUARDED_BY(mutex_);
    // The last recorded text of each status key whose repeats are not recorded.
    std::vector<std::string> lastStatus_ GUARDED_BY(mutex_);
};

}  // namespace KelvoraNative
