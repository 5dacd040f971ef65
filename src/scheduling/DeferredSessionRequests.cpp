#define LOG_TAG "Kelvora_DeferredSession"

// The host's requests to the session (photos to hurry, deletions, quick publishing), the quick
// escape of every waiting photo, and the hand-over of finished photos to their clean-up.

#include "scheduling/DeferredSession.h"

#include <algorithm>
#include <chrono>

#include "asset/CommonUtils.h"
#include "asset/QuickEscapeQueue.h"
#include "base/Log.h"

namespace KelvoraNative {

namespace {

// Lines written by the quick escape's helpers keep its name.
constexpr const char kQuickEscape[] = "QuickEscapeForDeferredAsset";

}  // namespace

void DeferredSession::AssetDeferred(std::vector<std::string> names, int32_t highQuality)
{
    const AssetQuality expected = highQuality != 0 ? AssetQuality::HIGH : AssetQuality::LOW;
    KLOGI("[AssetDeferred], param@vec_size[%d]; param@expQuality[%s]", static_cast<int>(names.size()),
          ToString(expected).c_str());
    statusMgr->SetStatus(QueueState::CLEAR_TASK_COUNT);
    PreloState prelo = PreloState::INVALID;
    statusMgr->GetStatus(prelo);
    KLOGI("[AssetDeferred] start to adjust priority, %s", ToString(prelo).c_str());
    if (prelo == PreloState::BUSY) {
        SpinWaitForPreloIdle();
    } else if (prelo == PreloState::SERVICE_DEAD) {
        return;
    }
    KLOGE("[AssetDeferred] start to adjust priority");
    auto cb = DecisionCB();
    const bool highTemp = cb && cb->decideIsHighTemp && cb->decideIsHighTemp();
    const bool allowed = !highTemp && !(cb && cb->decideIsLowBattery && cb->decideIsLowBattery());
    assetMgr->AdjustPriority(std::move(names), expected, allowed);
    if (cb && cb->decideOperate) {
        cb->decideOperate();
    }
}

CancelProcessResult DeferredSession::CancelOne(const std::string& name)
{
    MutexLock lock(deletionMutex);
    if (originalsInFlight.count(name) != 0) {
        KLOGE("[CancelAssetProcess] asset %s: its original is being published, not cancelled", name.c_str());
        return CancelProcessResult::FAILED;
    }
    // The path of a double-publish original, noted before the mark drops its suffix.
    AssetMsg copy;
    std::string original;
    if (assetMgr->CopyAsset(name, copy) && copy.isDoublePublish && !copy.isCancel) {
        std::string capture;
        bool isDouble = false;
        assetMgr->GenerateAssetPath(name, original, capture, isDouble);
    }
    const CancelProcessResult result = assetMgr->CancalProcess(name);
    if (!original.empty() && result != CancelProcessResult::FAILED) {
        deletedOriginals[name] = original;
    }
    return result;
}

std::vector<int32_t> DeferredSession::CancelAssetProcess(std::vector<std::string> names)
{
    std::vector<int32_t> flags;
    flags.reserve(names.size());
    for (const auto& name : names) {
        const CancelProcessResult result = CancelOne(name);
        KLOGI("[CancelAssetProcess], asset %s, %s", name.c_str(), ToString(result).c_str());
        if (result == CancelProcessResult::PROCESSING) {
            imageGenerator->AbortProcess(true);
            AbortProcessWait();
        }
        int32_t flag = result == CancelProcessResult::FAILED ? 0 : 1;
        if (flag == 1 && assetMgr->CancelMarkWaits(name)) {
            // Cancelled here, but a restart before its mark lands would bring the photo back: the
            // host is not told the deletion is done.
            KLOGE(
                "[CancelAssetProcess] asset %s cancelled, its cancel mark is kept in memory until the database "
                "takes it: answered 0",
                name.c_str());
            flag = 0;
        }
        flags.push_back(flag);
    }
    // A deleted photo held back for storage is finished by the retry; its files free space. A
    // deleted kept one goes back at once, to be finished as cancelled.
    RetryHeldSoon();
    RetryKeptSoon(true);
    return flags;
}

void DeferredSession::QuickPublishOriginal(const std::string& name)
{
    std::string withheld;
    bool deleted = false;
    {
        MutexLock lock(deletionMutex);
        deleted = assetMgr->IsAssetCancelled(name);
        if (!deleted) {
            originalsInFlight.insert(name);
        } else {
            auto noted = deletedOriginals.find(name);
            withheld = noted == deletedOriginals.end() ? std::string() : noted->second;
            KLOGE("[Deferred] photo %s deleted as its picture arrived, its original %s is not published", name.c_str(),
                  withheld.c_str());
        }
    }
    if (deleted) {
        // Without a noted path the deletion came before the picture: nothing of it was written.
        if (!withheld.empty() && !RemoveFile(withheld)) {
            KLOGE("[Deferred] photo %s deleted: its original %s could not be removed", name.c_str(), withheld.c_str());
        }
        return;
    }
    const ProcessResult result = imageGenerator->QuickEscape(name, PublishState::ORIGINAL);
    KLOGI("%s", ToString(result).c_str());
    if (result == ProcessResult::ESCAPE_SUCCESS) {
        MutexLock published(originalsMutex);
        originalsPublished.insert(name);
    }
    MutexLock lock(deletionMutex);
    originalsInFlight.erase(name);
}

void DeferredSession::QuickProcess(const std::string& name, bool quickPublish)
{
    KLOGI("[Deferred] quick process");
    if (quickPublish) {
        QuickPublishOriginal(name);
        return;
    }
    const ProcessResult result = imageGenerator->QuickEscape(name, PublishState::PROCESSED);
    KLOGI("%s", ToString(result).c_str());
    if (result == ProcessResult::ESCAPE_FAIL) {
        if (auto notes = Journal()) {
            notes->Outcome(name, result);
        }
        if (NothingToEscape(name)) {
            EscapeCleanUp(name, ProcessResult::ESCAPE_SUCCESS);
            return;
        }
        // Still counted: the photo keeps its row and capture file for the storage retry.
        HoldForStorageLater(name, "its quick escape could not write it into the photo directory");
        return;
    }
    EscapeCleanUp(name, result);
    RetryHeldSoon();
}

void DeferredSession::OnQuickEscapeQueue(const AssetMsg& msg) { QuickProcess(msg.name, msg.isQuickPublish); }

void DeferredSession::QuickEscapeForDeferredAsset()
{
    KLOGE("quick escape for deferred asset due to connect vask failed");
    RequeueHeldBack();
    // The capture side is released first: an asset it registered while the waiting ones are
    // escaped would otherwise be caught between the dequeue and the release.
    std::function<void()> release;
    {
        MutexLock lock(cbMutex);
        release = releaseService;
    }
    if (release) {
        release();
    }
    // Bounded: a capture side that never reports idle must not hold the session forever.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, settings.preloIdleTimeout));
    SpinWait(&deadline);
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    // Assets without a picture to publish wait for the service; they go back once every other
    // asset has been taken, so that the dequeue below does not hand them out again.
    std::vector<AssetMsg*> waiting;
    for (int32_t i = 0; i < queue.taskRemain; ++i) {
        AssetMsg* asset = assetMgr->Dequeue(QueueType::DEFERRED);
        if (asset == nullptr) {
            KLOGE("assetMsg is nullptr");
            continue;
        }
        if (!QuickEscapeOne(asset)) {
            waiting.push_back(asset);
        }
    }
    for (AssetMsg* asset : waiting) {
        assetMgr->Requeue(asset);
    }
    // The records and rows are left to the round, which releases and finishes through the state
    // machine: the session and the machine stay in step, and nothing registered meanwhile is lost.
    auto cb = DecisionCB();
    if (cb && cb->decideOperate) {
        cb->decideOperate();
    }
    if (release) {
        KLOGE("deferred asset quick escape done, release Prelo service until reboot");
    }
}

bool DeferredSession::QuickEscapeOne(AssetMsg* asset)
{
    const std::string name = asset->name;
    const bool hasPicture = asset->quality == AssetQuality::LOW || asset->quality >= AssetQuality::HIGH;
    // Escaping from here on: a deletion answered after this publishes the photo all the same.
    if (hasPicture) {
        assetMgr->Update(name, AssetStage::ESCAPE);
    }
    if (asset->isCancel) {
        // The user deleted it: cleaned up like a cancelled asset, never published.
        EscapeCleanUp(name, ProcessResult::CANCEL_SKIP);
    } else if (hasPicture) {
        QuickPublishEscaped(name, asset->isDoublePublish);
    } else {
        KLOG_AT(ANDROID_LOG_ERROR, kQuickEscape, "asset quality not match to quick escape");
        return false;
    }
    return true;
}

void DeferredSession::QuickPublishEscaped(const std::string& name, bool doublePublish)
{
    // A double-publish asset has its original in the photo directory already; a single-publish
    // one only has its temporary file, which is published by moving it to its place, as an escape
    // does, and cleaned up by the quick process itself.
    // The hidden copy kept for processing, looked up while the asset is still indexed.
    const std::string copy = doublePublish ? assetMgr->GetAssetPath(name) : std::string();
    bool toldAlready = false;
    if (doublePublish) {
        MutexLock lock(originalsMutex);
        toldAlready = originalsPublished.erase(name) != 0;
    }
    if (toldAlready) {
        KLOG_AT(ANDROID_LOG_INFO, kQuickEscape,
                "[Deferred] photo %s: its original was published at its delivery, not again", name.c_str());
    } else {
        // Not told of in this life (read back from an earlier one, or its publish at delivery
        // failed): told now, at worst once more.
        assetMgr->Enqueue(QueueType::QUICK, QuickEscapeRequest(name, doublePublish), false);
    }
    if (!doublePublish) {
        return;
    }
    assetMgr->Update(name, AssetStage::DESTROY);
    // Its original is published: the copy goes for good before the row, or the row stays for the
    // next start, which sweeps the copy.
    if (auto notes = Journal()) {
        notes->Outcome(name, ProcessResult::ESCAPE_SUCCESS);
    }
    if (copy.empty() || RemoveFileRetrying(copy)) {
        assetMgr->UpdateDBProcessState(name);
    } else {
        KLOG_AT(ANDROID_LOG_ERROR, kQuickEscape,
                "[Deferred] photo %s: copy %s still there, its row is kept for the next start", name.c_str(),
                copy.c_str());
    }
    statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
}

void DeferredSession::EscapeCleanUp(const std::string& name, ProcessResult result)
{
    if (auto notes = Journal()) {
        notes->Outcome(name, result);
    }
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    CleanUpFinished(name, result, queue.taskRemain);
}

void DeferredSession::PublishImage(const std::string& name, PublishState state)
{
    PublishPath(name, assetMgr->GetAssetPath(name, state));
}

void DeferredSession::PublishPath(const std::string& name, const std::string& path)
{
    (void)CleanUpTasks::PublishTo(PublishFunction(), name, path);
}

CleanUpTasks::PublishFn DeferredSession::PublishFunction() const
{
    MutexLock lock(cbMutex);
    return _publishImage;
}

void DeferredSession::PostProcessAsync(const std::string& name, ProcessResult result, int32_t taskRemain)
{
    KLOGI("[Deferred] asynchronous asset post process ");
    {
        MutexLock lock(originalsMutex);
        originalsPublished.erase(name);
    }
    {
        MutexLock lock(deletionMutex);
        deletedOriginals.erase(name);
    }
    cleanUpTasks.Post(name, result, taskRemain == 1, PublishFunction());
}

}  // namespace KelvoraNative
