// The asset manager's link to its database. It owns the open AssetDatabase (opened again after a
// failure), runs every row write of the asset manager, one at a time, and keeps a write that fails
// in an in-memory queue instead of forgetting it. A photo's writes land in the order they were
// made: while one of them waits in the queue, the photo's later writes wait behind it (so a
// processed mark never lands before the photo's insert); other photos' writes go on. The queue is
// retried with a growing delay (kFirstRetry doubling to kLastRetry), and at once after the next
// write that succeeds. A database that could not be opened is opened again on the same schedule;
// while the cause is another connection holding its lock, both schedules stop growing at
// kLockedRetry, so that the release is found within about a second.
//
// Owned by the asset manager through a std::shared_ptr. Its retries wait on a timer of the
// library's process-wide queue (TimeControl::TimerQueue::Process), which hands them to the process
// pool; the writer owns only its timer's handle, which cancels the timer as the writer goes. A
// retry holds the writer weakly: one due after the writer is gone does nothing, one running when
// the owner closes the writer touches only the writer (and the owner's opened notice, behind the
// owner's CallGate). Every operation may be called from any
// thread. A write waits while another one runs. Another connection holding the database's lock
// holds a caller for one statement's wait at most (qv::orm::Connection::kBusyWait): the write is
// kept, and until a retry lands the writes after it are kept without being tried on their callers'
// threads; one line says when the lock was found and one when the database was writable again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "asset/orm/AssetDatabase.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "concurrency/TimerQueue.h"

namespace KelvoraNative {

class AssetRowWriter : public std::enable_shared_from_this<AssetRowWriter> {
public:
    using Statement = std::function<bool(AssetDatabase&)>;

    static constexpr std::chrono::milliseconds kFirstRetry{100};
    static constexpr std::chrono::milliseconds kLastRetry{30000};
    // The longest delay between retries (and opens) while another connection holds the database's
    // lock (each try waits for the lock up to qv::orm::Connection::kBusyWait itself).
    static constexpr std::chrono::milliseconds kLockedRetry{1000};

    // `path` is the database file; `makeDir` makes its directory and answers whether it exists.
    // Nothing is opened before Connect.
    AssetRowWriter(std::string path, std::function<bool()> makeDir);
    ~AssetRowWriter();
    AssetRowWriter(const AssetRowWriter&) = delete;
    AssetRowWriter& operator=(const AssetRowWriter&) = delete;

    // Opens the database, replacing the open one (which stays alive until the operations using it
    // have returned). A directory that cannot be made leaves the open one in place unless `reset`.
    // A failed open is tried again later. True when a database is open now.
    bool Connect(bool reset) EXCLUDES(writeMutex_, dbMutex_, dbPtrMutex_);
    bool IsConnected() const { return connected_.load(); }
    // The open database, or null; the caller's copy keeps it alive.
    std::shared_ptr<AssetDatabase> Database() EXCLUDES(dbPtrMutex_);

    // Writes a change of photo `name`'s row; `what` names the change in log lines ("insert",
    // "processed mark"). It runs now, tried up to three times with a reconnect after each failure
    // (once when the database is locked), unless an earlier write of the photo is still waiting or
    // the database is known to be locked; a write that fails, or has to wait, is kept and retried
    // until it lands. True when the change is durable on return.
    bool Write(const std::string& name, const std::string& what, Statement statement) EXCLUDES(writeMutex_);
    // Runs a statement that addresses no single photo (the deletions), tried as a write is, but
    // not kept; true when it succeeded.
    bool Run(const Statement& statement) EXCLUDES(writeMutex_);
    // Run, but only when no write waits (checked in the same hold of the write lock); false with a
    // line when one does.
    bool RunUnlessWritesWait(const Statement& statement) EXCLUDES(writeMutex_);
    // True while a write of photo `name` waits in memory. Never waits for a running write.
    bool Waits(const std::string& name) EXCLUDES(namesMutex_);
    // Tries every waiting write once, in order, and answers whether none is left waiting.
    bool FlushPending() EXCLUDES(writeMutex_);

    // `opened` is called on a pool worker, without the writer's locks, each time a retry opened the
    // database after it was not open. Set before Connect is first called.
    void SetOnOpened(std::function<void()> opened) { onOpened_ = std::move(opened); }

    // Stops the retries: the waiting writes are tried once more and those that still fail are
    // named in an error line. Later writes are refused. Called by the owner before it goes; it
    // waits for a write that is running, never for a retry's delay.
    void Close() EXCLUDES(writeMutex_);

    // Waits until the database is open and no write is waiting; false after `bound`.
    bool WaitForDurableForTesting(std::chrono::milliseconds bound) EXCLUDES(writeMutex_);

private:
    struct PendingWrite {
        std::string name;
        std::string what;
        Statement statement;
        int32_t tries = 0;
    };
    class RetryTimer;

    // Runs `statement` with the attempts and reconnects of a write; false with the lines of a
    // failed write. A statement that found the database locked by another connection is tried
    // once, without a reconnect, and starts a locked episode (NoteLockedLocked); `subject` names
    // it in that line.
    bool InvokeLocked(const Statement& statement, const std::string& subject) REQUIRES(writeMutex_);
    // Run and RunUnlessWritesWait under the write lock: refused once closed, left for later while
    // the database is locked.
    bool RunLocked(const Statement& statement) REQUIRES(writeMutex_);
    // The start of a locked episode (one error line: the database file, SQLite's words and code,
    // and the write that found it) and its end (one line, at the next write that lands).
    void NoteLockedLocked(const std::string& subject) REQUIRES(writeMutex_);
    void NoteWritableLocked() REQUIRES(writeMutex_);
    // One try of every waiting write whose photo has no earlier write failing in this pass; the
    // first failure of the pass reconnects once when `reconnect`. True when something landed.
    bool FlushLocked(bool reconnect) REQUIRES(writeMutex_);
    bool WaitsLocked(const std::string& name) const REQUIRES(writeMutex_);
    // Keeps waitingNames_ in step with pending_: a write of `name` joined (+1) or left (-1) it.
    void CountWaiting(const std::string& name, int change) EXCLUDES(namesMutex_);
    // Schedules the next retry `delay` from now, unless one is due earlier.
    void ArmLocked(std::chrono::milliseconds delay) REQUIRES(writeMutex_);
    // On a pool worker, when the retry timer fired.
    void Retry() EXCLUDES(writeMutex_);
    // Opens the database as Connect does, without scheduling anything.
    bool ConnectNow(bool reset) EXCLUDES(dbMutex_, dbPtrMutex_);

    const std::string path_;
    const std::function<bool()> makeDir_;
    const std::shared_ptr<TimeControl::TimerQueue> timers_;
    std::function<void()> onOpened_;  // set before the writer is shared

    // Lock order: writeMutex_, dbMutex_, dbPtrMutex_.
    Mutex writeMutex_ ACQUIRED_BEFORE(dbMutex_);  // one row write (or retry pass) at a time
    std::deque<PendingWrite> pending_ GUARDED_BY(writeMutex_);
    std::chrono::milliseconds nextDelay_ GUARDED_BY(writeMutex_) = kFirstRetry;
    std::chrono::steady_clock::time_point armedFor_ GUARDED_BY(writeMutex_);
    TimeControl::timer timer_ GUARDED_BY(writeMutex_);
    bool closed_ GUARDED_BY(writeMutex_) = false;
    // Since when a write found the database locked by another connection, until one lands. Meanwhile
    // new writes and statements are not tried on their callers' threads: they are kept (the
    // statements left for later) and the retries try them.
    std::optional<std::chrono::steady_clock::time_point> lockedSince_ GUARDED_BY(writeMutex_);
    std::condition_variable changed_;  // waited on with writeMutex_: the queue emptied or a database opened

    // The number of waiting writes of each photo, as pending_ holds them; its own lock, taken
    // alone (inside writeMutex_ or without it), so that Waits never waits for a running write.
    Mutex namesMutex_;
    std::unordered_map<std::string, int> waitingNames_ GUARDED_BY(namesMutex_);

    Mutex dbMutex_ ACQUIRED_BEFORE(dbPtrMutex_);  // serialises the opening of databases
    Mutex dbPtrMutex_;                            // guards database_ itself, held only to copy or swap it
    std::shared_ptr<AssetDatabase> database_ GUARDED_BY(dbPtrMutex_);
    std::atomic<bool> connected_{false};
    // The last open failed because another connection held the database's lock.
    std::atomic<bool> openLocked_{false};
};

}  // namespace KelvoraNative
