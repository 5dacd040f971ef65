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
// The timer thread ends after this long without a retry to wait for.
constexpr auto kTimerIdle = std::chrono::seconds(5);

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
      timers_(std::make_shared<TimeControl::TimerQueue>(kTimerIdle)),
      armedFor_(std::chrono::steady_clock::time_point::max())
{
}

AssetRowWriter::~AssetRowWriter() { timers_->Shutdown(); }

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

bool AssetRowWriter::InvokeLocked(const Statement& statement)
{
    if (!connected_) {
        KLOG_AT(ANDROID_LOG_ERROR, "InvokeSQL", "DB create error");
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        const std::shared_ptr<AssetDatabase> database = Database();
        if (database != nullptr && statement(*database)) {
            return true;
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
    } else if (InvokeLocked(statement)) {
        if (!pending_.empty()) {
            ArmLocked(std::chrono::milliseconds(0));  // the database answers again: retry the rest now
        }
        return true;
    } else {
        KLOGE("[AssetMgr] %s of [%s] not written, kept in memory and tried again", what.c_str(), name.c_str());
    }
    pending_.push_back({name, what, std::move(statement), 1});
    ArmLocked(nextDelay_);
    return false;
}

bool AssetRowWriter::Run(const Statement& statement)
{
    MutexLock lock(writeMutex_);
    return !closed_ && InvokeLocked(statement);
}

bool AssetRowWriter::RunUnlessWritesWait(const Statement& statement)
{
    MutexLock lock(writeMutex_);
    if (!pending_.empty()) {
        KLOGE("[AssetMgr] %zu row writes wait, statement left for later", pending_.size());
        return false;
    }
    return !closed_ && InvokeLocked(statement);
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
    const auto tryOnce = [this](const Statement& statement) {
        const std::shared_ptr<AssetDatabase> database = connected_ ? Database() : nullptr;
        return database != nullptr && statement(*database);
    };
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (std::find(failing.begin(), failing.end(), it->name) != failing.end()) {
            ++it;  // behind a write of the same photo that failed in this pass
            continue;
        }
        ++it->tries;
        bool ok = tryOnce(it->statement);
        if (!ok && !reconnected) {
            reconnected = true;
            ok = ConnectNow(true) && tryOnce(it->statement);
        }
        if (ok) {
            KLOGI("[AssetMgr] %s of [%s] written at try %d", it->what.c_str(), it->name.c_str(), it->tries);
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
    nextDelay_ = progress ? kFirstRetry : std::min(nextDelay_ * 2, kLastRetry);
    if (!pending_.empty()) {
        const PendingWrite& first = pending_.front();
        KLOGE("[AssetMgr] %zu row writes wait (first %s of [%s], %d tries), next try in %lld ms", pending_.size(),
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
