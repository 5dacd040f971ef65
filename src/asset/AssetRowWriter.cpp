#define LOG_TAG "Kelvora_AssetMgr"

#include "asset/AssetRowWriter.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "concurrency/KelvoraThreadManager.h"

namespace KelvoraNative {

namespace {

constexpr int32_t kDatabaseConnections = 10;
constexpr int kSqlAttempts = 3;

long long Millis(std::chrono::milliseconds delay) { return static_cast<long long>(delay.count()); }

}  // namespace

// Hands a due retry to the pool; the writer may be gone by then.
class AssetRowWriter::RetryTimer : public TimeControl::InnerControl::BasicTimerState {
public:
    RetryTimer(std::chrono::milliseconds delay, const std::shared_ptr<TimeControl::TimerQueue>& queue,
               std::weak_ptr<AssetRowWriter> writer)
        : BasicTimerState(static_cast<uint64_t>(delay.count()), 0, qv::KelvoraThreadManager::GetInstanceObj(), queue,
                          true),
          writer_(std::move(writer))
    {
    }
    void Execute() override
    {
        if (auto writer = writer_.lock()) {
            writer->Retry();
        }
    }

private:
    const std::weak_ptr<AssetRowWriter> writer_;
};

AssetRowWriter::AssetRowWriter(std::string path, std::function<bool()> makeDir)
    : path_(std::move(path)),
      makeDir_(std::move(makeDir)),
      timers_(TimeControl::TimerQueue::Process()),
      armedFor_(std::chrono::steady_clock::time_point::max())
{
}

// The retry timer's handle (timer_) cancels it as the writer goes; one already handed to the pool
// finds the writer gone.
AssetRowWriter::~AssetRowWriter() = default;

bool AssetRowWriter::Connect(bool reset)
{
    const bool opened = ConnectNow(reset);
    MutexLock lock(writeMutex_);
    if (opened) {
        changed_.notify_all();
    } else {
        ArmLocked(nextDelay_);
    }
    return opened;
}

bool AssetRowWriter::ConnectNow(bool reset)
{
    std::shared_ptr<AssetDatabase> replaced;
    {
        MutexLock lock(dbMutex_);
        std::shared_ptr<AssetDatabase> database;
        if (makeDir_()) {
            // The new database is opened before the old one is dropped, so that other threads
            // never find the writer without one in between.
            database = std::make_shared<AssetDatabase>(path_, kDatabaseConnections);
        } else if (!reset) {
            return connected_.load();
        }
        MutexLock ptrLock(dbPtrMutex_);
        replaced = std::exchange(database_, database);
        connected_ = database != nullptr && database->IsCreated();
        openLocked_ = database != nullptr && !connected_ && AssetDatabase::LastOutcome().busy;
    }
    // Operations still using the replaced database hold their own reference; it closes after them.
    replaced.reset();
    if (!connected_) {
        KLOGE("[AssetMgr] database %s not open", path_.c_str());
        return false;
    }
    return true;
}

std::shared_ptr<AssetDatabase> AssetRowWriter::Database()
{
    MutexLock lock(dbPtrMutex_);
    return database_;
}

bool AssetRowWriter::InvokeLocked(const Statement& statement, const std::string& subject)
{
    if (!connected_) {
        KLOG_AT(ANDROID_LOG_ERROR, "InvokeSQL", "DB create error");
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        const std::shared_ptr<AssetDatabase> database = Database();
        if (database != nullptr && statement(*database)) {
            NoteWritableLocked();
            return true;
        }
        if (database != nullptr && AssetDatabase::LastOutcome().busy) {
            // Another connection holds the lock: another try, or a reconnect, would only wait for
            // it again on the caller's thread.
            NoteLockedLocked(subject);
            return false;
        }
        ConnectNow(true);
        if (attempt == kSqlAttempts) {
            KLOG_AT(ANDROID_LOG_ERROR, "InvokeSQL", "invoke SQL failed");
            return false;
        }
        if (!connected_) {
            KLOG_AT(ANDROID_LOG_ERROR, "InvokeSQL", "DB create error");
            return false;
        }
    }
}

void AssetRowWriter::NoteLockedLocked(const std::string& subject)
{
    if (lockedSince_) {
        return;
    }
    lockedSince_ = std::chrono::steady_clock::now();
    KLOGE(
        "[AssetMgr] database %s is locked by another connection (%s): %s and the row writes after it are kept "
        "in memory and tried again, in order, until it is released",
        path_.c_str(), AssetDatabase::LastOutcome().reason.c_str(), subject.c_str());
}

void AssetRowWriter::NoteWritableLocked()
{
    if (!lockedSince_) {
        return;
    }
    const auto locked = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - *std::exchange(lockedSince_, std::nullopt));
    KLOGI("[AssetMgr] database %s writable again after %lld ms locked, %zu row writes still wait", path_.c_str(),
          Millis(locked), pending_.size());
}

bool AssetRowWriter::WaitsLocked(const std::string& name) const
{
    return std::any_of(pending_.begin(), pending_.end(), [&name](const PendingWrite& w) { return w.name == name; });
}

bool AssetRowWriter::Write(const std::string& name, const std::string& what, Statement statement)
{
    MutexLock lock(writeMutex_);
    if (closed_) {
        KLOGE("[AssetMgr] %s of [%s] refused, the asset manager is closing", what.c_str(), name.c_str());
        return false;
    }
    if (WaitsLocked(name)) {
        KLOGI("[AssetMgr] %s of [%s] waits behind an earlier write of it", what.c_str(), name.c_str());
    } else if (lockedSince_) {
        // Not tried on the caller's thread while the lock is held: the retries find its release.
        KLOGI("[AssetMgr] %s of [%s] kept in memory, the database is locked", what.c_str(), name.c_str());
    } else if (InvokeLocked(statement, what + " of [" + name + "]")) {
        if (!pending_.empty()) {
            ArmLocked(std::chrono::milliseconds(0));  // the database answers again: retry the rest now
        }
        return true;
    } else if (!lockedSince_) {
        KLOGE("[AssetMgr] %s of [%s] not written, kept in memory and tried again", what.c_str(), name.c_str());
    }
    pending_.push_back({name, what, std::move(statement), 1});
    CountWaiting(name, 1);
    ArmLocked(nextDelay_);
    return false;
}

bool AssetRowWriter::Waits(const std::string& name)
{
    MutexLock lock(namesMutex_);
    return waitingNames_.count(name) != 0;
}

void AssetRowWriter::CountWaiting(const std::string& name, int change)
{
    MutexLock lock(namesMutex_);
    if ((waitingNames_[name] += change) <= 0) {
        waitingNames_.erase(name);
    }
}

bool AssetRowWriter::RunLocked(const Statement& statement)
{
    if (closed_) {
        return false;
    }
    if (lockedSince_) {
        KLOGI("[AssetMgr] statement left for later, the database is locked");
        return false;
    }
    return InvokeLocked(statement, "a statement on several rows");
}

bool AssetRowWriter::Run(const Statement& statement)
{
    MutexLock lock(writeMutex_);
    return RunLocked(statement);
}

bool AssetRowWriter::RunUnlessWritesWait(const Statement& statement)
{
    MutexLock lock(writeMutex_);
    if (!pending_.empty()) {
        KLOGE("[AssetMgr] %zu row writes wait, statement left for later", pending_.size());
        return false;
    }
    return RunLocked(statement);
}

bool AssetRowWriter::FlushPending()
{
    MutexLock lock(writeMutex_);
    if (!pending_.empty() && connected_) {
        FlushLocked(false);
    }
    return pending_.empty();
}

bool AssetRowWriter::FlushLocked(bool reconnect)
{
    std::vector<std::string> failing;
    bool reconnected = !reconnect;
    bool progress = false;
    bool locked = false;
    const auto tryOnce = [this, &locked](const Statement& statement) {
        const std::shared_ptr<AssetDatabase> database = connected_ ? Database() : nullptr;
        const bool ok = database != nullptr && statement(*database);
        locked = !ok && database != nullptr && AssetDatabase::LastOutcome().busy;
        return ok;
    };
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (std::find(failing.begin(), failing.end(), it->name) != failing.end()) {
            ++it;  // behind a write of the same photo that failed in this pass
            continue;
        }
        ++it->tries;
        bool ok = tryOnce(it->statement);
        if (!ok && !reconnected && !locked) {
            reconnected = true;
            ok = ConnectNow(true) && tryOnce(it->statement);
        }
        if (locked) {
            // Every other write would wait for the same lock: the pass ends here.
            NoteLockedLocked(it->what + " of [" + it->name + "]");
            break;
        }
        if (ok) {
            NoteWritableLocked();
            KLOGI("[AssetMgr] %s of [%s] written at try %d", it->what.c_str(), it->name.c_str(), it->tries);
            CountWaiting(it->name, -1);
            it = pending_.erase(it);
            progress = true;
        } else {
            failing.push_back(it->name);
            ++it;
        }
    }
    if (pending_.empty()) {
        changed_.notify_all();
    }
    return progress;
}

void AssetRowWriter::ArmLocked(std::chrono::milliseconds delay)
{
    const auto due = std::chrono::steady_clock::now() + delay;
    if (closed_ || armedFor_ <= due) {
        return;
    }
    try {
        timer_ = timers_->MakeTimer(std::make_shared<RetryTimer>(delay, timers_, weak_from_this()));
        armedFor_ = due;
    } catch (const std::exception& e) {
        // Without a timer the next write still retries the waiting ones.
        KLOGE("[AssetMgr] retry of the row writes not scheduled: %s", e.what());
    }
}

void AssetRowWriter::Retry()
{
    {
        MutexLock lock(writeMutex_);
        armedFor_ = std::chrono::steady_clock::time_point::max();
        if (closed_) {
            return;
        }
    }
    // Opened without the write lock: an open waits up to two seconds for a lock another process
    // holds, and the writes made meanwhile must not wait for it.
    const bool reopened = !connected_ && ConnectNow(true);
    if (reopened && onOpened_) {
        onOpened_();
    }
    const bool opened = connected_.load();
    MutexLock lock(writeMutex_);
    if (closed_) {
        return;
    }
    const bool progress = opened && !pending_.empty() && FlushLocked(true);
    if (opened && pending_.empty()) {
        nextDelay_ = kFirstRetry;
        changed_.notify_all();
        return;
    }
    // A lock is waited for by every try (and open) itself, and its release should be found soon:
    // the photos of a rebuild that waits for the open are not read before it.
    const bool locked = lockedSince_ || (!opened && openLocked_);
    nextDelay_ = progress ? kFirstRetry : std::min(nextDelay_ * 2, locked ? kLockedRetry : kLastRetry);
    if (!pending_.empty()) {
        const PendingWrite& first = pending_.front();
        // While the database is locked its one line said so; each retry is only a debug line.
        KLOG_AT(lockedSince_ ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR, "Retry",
                "[AssetMgr] %zu row writes wait (first %s of [%s], %d tries), next try in %lld ms", pending_.size(),
                first.what.c_str(), first.name.c_str(), first.tries, Millis(nextDelay_));
    } else {
        KLOGE("[AssetMgr] database %s not open, next try in %lld ms", path_.c_str(), Millis(nextDelay_));
    }
    ArmLocked(nextDelay_);
}

void AssetRowWriter::Close()
{
    TimeControl::timer dropped;  // cancelled once the lock is released
    MutexLock lock(writeMutex_);
    closed_ = true;
    dropped = std::move(timer_);
    if (!pending_.empty() && connected_) {
        FlushLocked(false);
    }
    for (const PendingWrite& write : pending_) {
        KLOGE("[AssetMgr] %s of [%s] never written (%d tries): the table does not hold it", write.what.c_str(),
              write.name.c_str(), write.tries);
    }
    pending_.clear();
    {
        MutexLock names(namesMutex_);
        waitingNames_.clear();
    }
    changed_.notify_all();
}

bool AssetRowWriter::WaitForDurableForTesting(std::chrono::milliseconds bound)
{
    MutexLock lock(writeMutex_);
    return changed_.wait_for(lock.Unique(), bound, [this] {
        writeMutex_.AssertHeld();
        return connected_ && pending_.empty();
    });
}

}  // namespace KelvoraNative
