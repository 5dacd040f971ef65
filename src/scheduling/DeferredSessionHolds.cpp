// Two lists, one for photos waiting on storage and one for kept photos, each have their own timer
// and a delay that doubles up to a cap. The first photo to enter an empty list arms its timer;
// when it fires, the work hops through OnSerial, empties the list back into the queues and ends in
// ResumeStopped, which asks the decision callback to run. RetryHeldSoon and RetryKeptSoon reset
// the delay and bring the retry forward. Both first read a count that mirrors the list size, so
// they can be called away from the serial thread without touching the vectors.
#define LOG_TAG "Kelvora_DeferredSession"

// The photos the session holds back (after a failed write, or kept at their rollback limit), their
// retries, and the resumption of a round that stopped with work waiting.

#include "scheduling/DeferredSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/Log.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/TimerQueue.h"

namespace KelvoraNative {

namespace {

// A one-shot timer whose work runs on the pool.
class ResumeTimer : public TimeControl::InnerControl::BasicTimerState {
public:
    ResumeTimer(uint64_t dueMs, std::weak_ptr<TimeControl::TimerQueue> queue, std::function<void()> work)
        : BasicTimerState(dueMs, 0, qv::KelvoraThreadManager::GetInstanceObj(), std::move(queue), true),
          work_(std::move(work))
    {
    }
    void Execute() override { work_(); }

private:
    const std::function<void()> work_;
};

}  // namespace

void DeferredSession::ArmResume()
{
    // A setting of 0 or below still waits one second, so 0 gives a due time of 1000 ms.
    const int32_t seconds = std::max(1, settings.dispatchTimeout);
    KLOGI("[Deferred] round stopped with work waiting, resume in %d s", seconds);
    // The session stores the timer, so a strong pointer in its work could keep the session alive
    // through its own member.
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    auto state = std::make_shared<ResumeTimer>(static_cast<uint64_t>(seconds) * 1000, timerQueue, [weak] {
        if (auto self = weak.lock()) {
            self->ResumeStopped();
        }
    });
    resumeTimer = timerQueue->MakeTimer(std::move(state));
}

// True means the photo can be finished, so any doubt must answer false: an empty path, a file
// still there, or a stat failure other than ENOENT, such as a permission error. QuickProcess then
// holds the photo for storage instead of finishing it.
bool DeferredSession::NothingToEscape(const std::string& name)
{
    const std::string capture = assetMgr->GetAssetPath(name);
    struct stat info {};
    if (capture.empty() || stat(capture.c_str(), &info) == 0 || errno != ENOENT) {
        return false;
    }
    // Removed by an earlier clean-up that ended before the row was marked (the process died in
    // between): the picture was published then. Retrying could never succeed.
    const std::string published = assetMgr->GetAssetPath(name, PublishState::PROCESSED);
    const bool there = !published.empty() && stat(published.c_str(), &info) == 0;
    KLOGE("[Deferred] photo %s: capture file %s is gone (%s), %s; finished", name.c_str(), capture.c_str(),
          strerror(ENOENT), there ? ("its picture is at " + published).c_str() : "no picture of it is left");
    return true;
}

void DeferredSession::HoldForStorage(AssetMsg* asset, const char* why)
{
    assetMgr->Update(asset->name, AssetStage::ACTIVE);
    storageHeld.push_back(asset);
    storageHeldCount = storageHeld.size();
    if (auto notes = Journal()) {
        notes->Hold(asset->name, std::string(why) + ", kept for the storage retry");
    }
    KLOGE("[Deferred] photo %s kept with its row and capture file: %s; tried again in %d ms", asset->name.c_str(), why,
          storageDelayMs);
    // Later photos join the wait already running; arming again for each would keep moving the
    // retry back.
    if (storageHeld.size() == 1) {
        storageHeldSince = std::chrono::steady_clock::now();
        ArmStorageRetry(storageDelayMs);
    }
}

// The asset is looked up again by name on the serial thread, since it may be gone or marked
// DESTROY by then. Only the pointer in why is captured, so callers must pass text that outlives
// the task, such as a literal.
void DeferredSession::HoldForStorageLater(const std::string& name, const char* why)
{
    OnSerial(weak_from_this(), [name, why](DeferredSession& self) {
        AssetMsg* asset = self.assetMgr->Retrieval(QueueType::DEFERRED, name);
        if (asset == nullptr || asset->stage == AssetStage::DESTROY) {
            KLOGE("[Deferred] photo %s not held back for storage: it is no longer queued", name.c_str());
            return;
        }
        self.HoldForStorage(asset, why);
    });
}

void DeferredSession::ArmStorageRetry(int64_t delayMs)
{
    ArmSerialTimer(storageTimer, delayMs, &DeferredSession::RetryHeldForStorage);
}

void DeferredSession::ArmSerialTimer(TimeControl::timer& timer, int64_t delayMs, void (DeferredSession::*work)())
{
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    // The timer fires on the pool, so the work is posted on to the serial thread, where the lists
    // are changed. A negative delay becomes 0 before the unsigned cast, which would otherwise make
    // it enormous.
    auto state =
        std::make_shared<ResumeTimer>(static_cast<uint64_t>(std::max<int64_t>(0, delayMs)), timerQueue,
                                      [weak, work] { OnSerial(weak, [work](DeferredSession& s) { (s.*work)(); }); });
    timer = timerQueue->MakeTimer(std::move(state));
}

void DeferredSession::HoldKept(AssetMsg* asset)
{
    assetMgr->Update(asset->name, AssetStage::ACTIVE);
    kept.push_back(asset);
    keptCount = kept.size();
    KLOGE(
        "[Deferred] photo %s kept with its row: no try left and no picture to escape with; tried again in %d s or "
        "when the vask service connects",
        asset->name.c_str(), keptDelayMs / 1000);
    if (kept.size() == 1) {
        ArmSerialTimer(keptTimer, keptDelayMs, &DeferredSession::RetryKeptLater);
    }
}

void DeferredSession::RetryKeptLater()
{
    // Doubled before the retry, so photos that are kept again wait longer the next time.
    keptDelayMs = std::min(keptDelayMs * 2, kKeptRetryMaxMs);
    RetryKept(false);
}

// With cancelledOnly, a list of A, B (cancelled) and C gives back B; A and C stay, the count
// becomes 2 and their timer keeps running.
void DeferredSession::RetryKept(bool cancelledOnly)
{
    std::vector<AssetMsg*> retried;
    for (auto it = kept.begin(); it != kept.end();) {
        if (!cancelledOnly || (*it)->isCancel) {
            retried.push_back(*it);
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
    keptCount = kept.size();
    if (kept.empty()) {
        keptTimer.cancel();
    }
    if (retried.empty()) {
        return;
    }
    KLOGI("[Deferred] %zu kept photos go back to their queues", retried.size());
    auto cb = DecisionCB();
    for (AssetMsg* asset : retried) {
        if (cb && cb->allowKeptRetry) {
            cb->allowKeptRetry(asset->name);
        }
        assetMgr->Requeue(asset);
    }
    ResumeStopped();
}

void DeferredSession::RetryKeptSoon(bool cancelledOnly)
{
    if (keptCount.load() == 0) {
        return;
    }
    OnSerial(weak_from_this(), [cancelledOnly](DeferredSession& self) {
        if (!cancelledOnly) {
            self.keptDelayMs = kKeptRetryFirstMs;
        }
        self.RetryKept(cancelledOnly);
    });
}

void DeferredSession::RetryHeldForStorage()
{
    storageTimer.cancel();
    if (storageHeld.empty()) {
        return;
    }
    KLOGI("[Deferred] %zu photos held back for storage go back to their queues", storageHeld.size());
    const std::shared_ptr<DumpJournal> notes = Journal();
    // The list is emptied before the loop, so a photo that fails again later starts a new list and
    // arms the timer with the doubled delay.
    for (AssetMsg* asset : std::exchange(storageHeld, {})) {
        if (notes) {
            notes->Release(asset->name);
        }
        assetMgr->Requeue(asset);
    }
    storageHeldCount = 0;
    storageDelayMs = std::min(storageDelayMs * 2, kStorageRetryMaxMs);
    ResumeStopped();
}

void DeferredSession::RetryHeldSoon()
{
    if (storageHeldCount.load() == 0) {
        return;
    }
    OnSerial(weak_from_this(), [](DeferredSession& self) {
        if (self.storageHeld.empty()) {
            return;
        }
        self.storageDelayMs = kStorageRetryFirstMs;
        // Counted from when the first photo was held, so repeated calls cannot postpone the retry.
        // If the first delay were 5000 ms, a photo held 2000 ms ago would wait 3000 more, and one
        // held 8000 ms ago would go at once.
        const auto soonest = self.storageHeldSince + std::chrono::milliseconds(kStorageRetryFirstMs);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(soonest - std::chrono::steady_clock::now());
        KLOGI("[Deferred] storage may work again, photos held back tried again in %lld ms",
              static_cast<long long>(std::max<int64_t>(0, wait.count())));
        self.ArmStorageRetry(wait.count());
    });
}

void DeferredSession::OnQueueChanged()
{
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    // The exchange stores the new count whether or not it rose: going from 5 to 4 does nothing,
    // but a later 5 counts as a rise and hurries the retry.
    if (queue.taskRemain > seenTaskRemain.exchange(queue.taskRemain)) {
        RetryHeldSoon();
    }
}

void DeferredSession::OnSerial(const std::weak_ptr<DeferredSession>& weak, std::function<void(DeferredSession&)> fn)
{
    (void)qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue([weak, fn = std::move(fn)] {
        // The lock keeps the session alive while fn runs; if the session is already gone, the task
        // does nothing.
        if (auto self = weak.lock()) {
            fn(*self);
        }
    });
}

void DeferredSession::ResumeStopped()
{
    KLOGI("[Deferred] resume the stopped round");
    auto cb = DecisionCB();
    if (cb && cb->decideOperate) {
        cb->decideOperate();
    }
}

}  // namespace KelvoraNative
