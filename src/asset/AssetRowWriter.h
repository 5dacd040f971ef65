// The asset manager's link to its database. It owns the open AssetDatabase (opened again after a
// failure), runs every row write of the asset manager, one at a time, and keeps a write that fails
// in an in-memory queue instead of forgetting it. A photo's writes land in the order they were
// made: while one of them waits in the queue, the photo's later writes wait behind it (so a
// processed mark never lands before the photo's insert); other photos' writes go on. The queue is
// retried with a growing delay (kFirstRetry doubling to kLastRetry), and at once after the next
// write that succeeds. A database that could not be opened is opened again on the same schedule.
//
// Owned by the asset manager through a std::shared_ptr; owns its timer queue. Retries run on the
// process pool, handed over by a timer, and hold the writer weakly: one due after the writer is
// gone does nothing, one running when the owner closes the writer touches only the writer (and
// the owner's opened notice, behind the owner's CallGate). Every operation may be called from any
// thread. A write waits while another one runs (and, as every SQLite write here, while
// another process holds the database's lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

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
    // "processed mark"). It runs now, tried up to three times with a reconnect after each failure,
    // unless an earlier write of the photo is still waiting; a write that fails, or has to wait, is
    // kept and retried until it lands. True when the change is durable on return.
    bool Write(const std::string& name, const std::string& what, Statement statement) EXCLUDES(writeMutex_);
    // Runs a statement that addresses no single photo (the deletions), tried as a write is, but
    // not kept; true when it succeeded.
    bool Run(const Statement& statement) EXCLUDES(writeMutex_);
    // Run, but only when no write waits (checked in the same hold of the write lock); false with a
    // line when one does.
    bool RunUnlessWritesWait(const Statement& statement) EXCLUDES(writeMutex_);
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
    // failed write.
    bool InvokeLocked(const Statement& statement) REQUIRES(writeMutex_);
    // One try of every waiting write whose photo has no earlier write failing in this pass; the
    // first failure of the pass reconnects once when `reconnect`. True when something landed.
    bool FlushLocked(bool reconnect) REQUIRES(writeMutex_);
    bool WaitsLocked(const std::string& name) const REQUIRES(writeMutex_);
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
    std::condition_variable changed_;  // waited on with writeMutex_: the queue emptied or a database opened

    Mutex dbMutex_ ACQUIRED_BEFORE(dbPtrMutex_);  // serialises the opening of databases
    Mutex dbPtrMutex_;                            // guards database_ itself, held only to copy or swap it
    std::shared_ptr<AssetDatabase> database_ GUARDED_BY(dbPtrMutex_);
    std::atomic<bool> connected_{false};
};

}  // namespace KelvoraNative
