// The scheduler of deferred post-processing: drives one asset at a time through dispatch,
// processing and clean-up, answers the host's requests (opened, deleted and quickly published
// assets) and waits for the capture side and the post-processing service. It owns no thread:
// the six state operations run one at a time on the serial executor (queued by the state
// machine); the ISentio inputs arrive on host, binder and pool threads; long steps and waits run
// on the process-wide pool. Create it with std::make_shared: pool tasks and callbacks hold weak
// references and do nothing once the session is gone, so it may be destroyed with work pending.
// The collaborators are shared; the session keeps them alive as long as it lives. The stage of a
// queued asset is changed through the asset manager, which guards record fields with its locks.
//
// A photo is given up only when the user deletes it. One whose picture could not be written into
// the photo directory (a failed escape, in the round or in the quick escape) keeps its row and its
// capture file and is held back, out of its queue, for a storage retry: after 1 s, doubled after
// every retry until 5 min; the delay is one for the whole held-back set, since a full or failing
// disk fails every photo alike. A picture written meanwhile (a photo published by the round or the
// quick escape), a capture registered or a photo deleted retries them early, 1 s after they were
// held at the soonest, with the delay back at 1 s. A round whose only work left is held back stops and waits
// for the retry, which puts the photos back in their queues and resumes it; nothing spins while
// the disk stays broken. Destroying the session ends the timed waits it started on pool workers.
//
// A serialized-only photo (no unprocessed picture to escape with) that reached its rollback limit
// is kept the same way, counted and out of its queue, with its row: tried again after 1 min,
// doubled after every retry until 1 h, and at once whenever the post-processing service connects;
// a deletion puts it back at once, to be finished as cancelled.
//
// The session's settings are a const SessionSettings parsed once in the constructor, and the
// clean-up of finished photos is its CleanUpTasks. The members are written in four files:
// DeferredSession.cpp (construction, wiring and the six state operations),
// DeferredSessionRequests.cpp (the host's requests, the quick escape and publishing),
// DeferredSessionWaits.cpp (the waits and the awareness inputs) and DeferredSessionHolds.cpp (the
// photos held back, their retries and the resumption of a stopped round).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "concurrency/CallGate.h"
#include "concurrency/CountDownLatch.h"
#include "concurrency/TimerQueue.h"
#include "config/Json.h"
#include "diagnostics/DumpJournal.h"
#include "kelvora/CallbackRecords.h"
#include "kelvora/IAdviseGenerator.h"
#include "kelvora/IAssetMgr.h"
#include "kelvora/IDeferredSession.h"
#include "kelvora/IImageGenerator.h"
#include "kelvora/IPublish.h"
#include "kelvora/ISentio.h"
#include "kelvora/IStatusMgr.h"
#include "scheduling/CleanUpTasks.h"
#include "scheduling/SessionSettings.h"

namespace KelvoraNative {

struct DispatchPass;

class DeferredSession : public IDeferredSession,
                        public ISentio,
                        public IPublish,
                        public std::enable_shared_from_this<DeferredSession> {
public:
    DeferredSession(const std::shared_ptr<IStatusMgr>& statusMgr,
                    const std::shared_ptr<IImageGenerator>& imageGenerator,
                    const std::shared_ptr<IAdviseGenerator>& adviseGenerator,
                    const std::shared_ptr<IAssetMgr>& assetMgr, const Json& config);
    ~DeferredSession() override;
    DeferredSession(const DeferredSession&) = delete;
    DeferredSession& operator=(const DeferredSession&) = delete;

    // False when "battery_range" was not an object of two-integer arrays holding percentages, or a
    // "delay" member of its kind was out of its bounds: the library must not run with that
    // configuration.
    bool IsValid() const { return settings.invalidSection == nullptr; }
    // The first section found invalid ("battery_range" or "delay"); null while valid.
    const char* InvalidSection() const { return settings.invalidSection; }

    // State operations, serial executor only.
    void Init() override;
    void Dispatch() override;
    void Process() override;
    void Stop() override;
    void Release() override;
    void Finish() override;

    void PostProcess(AssetMsg*& asset, ProcessResult result);
    void CheckRemainTasks(int assetRemain);
    // The generator's one wake-up for the outcome it reported; not taken when the process wait was
    // answered already (an abort ended it).
    void NotifyProcessResult() EXCLUDES(processWaitMutex);

    // Wiring by the facade.
    void SetCallBack(const std::shared_ptr<DeferredScheduleCB>& cb);
    void RegisterSmartDecisionCB(const std::shared_ptr<SmartDecisionCB>& cb);
    void RegisterPublishImageCapability(std::function<void(const std::string&)> publish) override;
    void OnReleaseAssetGeneratorService(std::function<void()> release);
    void RebuildDeferredQueue();
    // Where the session notes its outcomes, waits and held-back photos for the library's dump;
    // none by default. Any thread.
    void SetJournal(const std::shared_ptr<DumpJournal>& journal);

    // ISentio (host, binder and pool threads).
    void AwareStatus(UserBehaviorState state) override;
    void AwareStatus(ThermalLevel level) override;
    void AwareBattery(int32_t percentage) override;
    void AssetDeferred(std::vector<std::string> names, int32_t highQuality) override;
    uint32_t GetAssetProcessingTimeout() const override;
    std::vector<int32_t> CancelAssetProcess(std::vector<std::string> names) override;

    // Quick escape and publishing.
    void QuickProcess(const std::string& name, bool quickPublish);
    void OnQuickEscapeQueue(const AssetMsg& msg);
    // Serial executor (queued there when the post-processing service stays unreachable).
    void QuickEscapeForDeferredAsset();
    void PublishImage(const std::string& name, PublishState state);
    void PostProcessAsync(const std::string& name, ProcessResult result, int32_t taskRemain);

    // Waits for the capture side and the post-processing service.
    void WaitForPreloIdle();
    void NotifyPreloIdle();
    void SpinWaitForPreloIdle();
    void WaitForVaskComm();
    void NotifyVaskComm();

    // Any thread: storage may work again (a picture reached the photo directory, a capture was
    // registered, the user deleted a photo). The photos held back for storage are tried again soon
    // (see the class comment).
    void RetryHeldSoon();

    // The storage retry's first and longest delay, in milliseconds.
    static constexpr int32_t kStorageRetryFirstMs = 1000;
    static constexpr int32_t kStorageRetryMaxMs = 5 * 60 * 1000;
    // The delays of the retry of kept photos, in milliseconds.
    static constexpr int32_t kKeptRetryFirstMs = 60 * 1000;
    static constexpr int32_t kKeptRetryMaxMs = 60 * 60 * 1000;

private:
    struct TimedWaitLines {
        const char* func;
        const char* waiting;
        const char* woken;
        const char* timedOut;
        DumpJournal::Wait wait;
    };

    std::shared_ptr<SmartDecisionCB> DecisionCB() const;
    // The dump's journal, or null.
    std::shared_ptr<DumpJournal> Journal() const;
    // False when the pool took no task: the wait never ends by itself.
    bool StartTimedWait(const std::shared_ptr<CountDownLatch>& latch, int32_t timeout, const TimedWaitLines& lines,
                        std::function<void(DeferredSession&)> onTimeout);
    // Serial executor: moves the handed-out `asset` to `stage` (PROCESS, ESCAPE, or POSTPROC as its
    // result is applied); false, with a line saying it is not `what`, when the user deleted it
    // before: from the stage on, a deletion is answered as one of a photo being published.
    bool EnterStageUnlessDeleted(AssetMsg* asset, AssetStage stage, const char* what);
    // Host thread: CancalProcess of `name` ordered with the publish of a double-publish original
    // (QuickPublishOriginal): FAILED while that original is on its way.
    CancelProcessResult CancelOne(const std::string& name) EXCLUDES(deletionMutex);
    // The quick queue's thread: publishes the original of double-publish `name` unless a deletion
    // came first, whose noted file it removes instead.
    void QuickPublishOriginal(const std::string& name) EXCLUDES(deletionMutex);
    // Serial executor: gives the processed picture of `name` its published name (it was written
    // under its hidden output name); false, with a line, when it cannot.
    bool PlaceProcessedResult(const std::string& name);
    // Serial executor: removes the processed picture of `name` still under its output name, which
    // is never published (no line when there is none).
    void DropProcessedResult(const std::string& name);
    // The wait for the post-processing service (WaitForVaskComm) has not ended yet.
    bool VaskCommAwaited();
    // After an abort request (camera opened, a deletion of the asset in process): a process wait
    // that no outcome has answered yet ends now with VASK_ABORT, whatever the generator reported,
    // so that no time-out an abort should have ended lowers the asset's quality.
    void AbortProcessWait() EXCLUDES(processWaitMutex);
    // Serial executor: after a connection that failed while the service is awaited, waits one spin
    // interval, or until the wait ends, before the round tries again.
    void PaceForVaskComm();
    void EndVaskCommWait();
    // Serial executor: posts the pass's dequeue task and waits for it; false when the wait timed
    // out (the pass is abandoned), else the task's event in `next`.
    bool AwaitDequeue(const std::shared_ptr<DispatchPass>& pass, KelvoraEvent& next);
    void DequeueStep(DispatchPass& pass);
    // Serial executor: asks the image generator for `flow` on `asset` and waits for its outcome;
    // VASK_TIMEOUT when none came in time, VASK_ABORT after an abort.
    ProcessResult AwaitProcessResult(AssetMsg* asset, ProcessFlow flow) EXCLUDES(processWaitMutex);
    void RequestProcess(AssetMsg* asset, ProcessFlow flow);
    // Serial executor, from PostProcess: the outcomes that finish the asset or hold it back (true
    // when its processed picture took its published name; a picture that cannot is a failed try) ...
    bool FinishAsset(AssetMsg* asset, ProcessResult result, int32_t taskRemain,
                     const std::shared_ptr<DumpJournal>& notes);
    // ... and those that put it back in its queue for another try.
    void RetryAsset(AssetMsg* asset, ProcessResult result, const std::shared_ptr<DumpJournal>& notes);
    // The clean-up of `name` finished with `result`, DESTROY, one task less.
    void CleanUpFinished(const std::string& name, ProcessResult result, int32_t taskRemain);
    // Serial executor, from the quick escape: escapes or cleans up `asset`; false when it has no
    // picture to escape with and must wait for the service.
    bool QuickEscapeOne(AssetMsg* asset);
    // Has the host told of the escaped `name` (through the quick-escape queue, unless its original
    // was published at its delivery); a double-publish one is finished here.
    void QuickPublishEscaped(const std::string& name, bool doublePublish);
    AssetMsg* RetryAfterAssemble(DispatchPass& pass);
    void MendStaleCount(DispatchPass& pass);
    void PublishChosen(DispatchPass& pass, AssetMsg* asset);
    // Hands `path` to the host's publish function; an empty path (an unknown asset) is refused.
    void PublishPath(const std::string& name, const std::string& path);
    // The host's publish function as it is now (unset until the host registers one).
    CleanUpTasks::PublishFn PublishFunction() const;
    // The clean-up of an asset the quick escape handled: its tasks, DESTROY, one task less.
    void EscapeCleanUp(const std::string& name, ProcessResult result);
    void DecideNotify();
    // Serial executor: the assets a refused validation held back go back to their queues.
    void RequeueHeldBack();
    // Serial executor: `asset`, whose picture could not be written (`why` says where), leaves its
    // queue until the storage retry; its row and capture file are kept. The stage is ACTIVE meanwhile,
    // so that no pass takes it and a deletion still reaches it.
    void HoldForStorage(AssetMsg* asset, const char* why);
    // True (with a line) when the capture file of `name` is gone: a failed escape of it cannot be
    // tried again and finishes the photo, whose picture an earlier life published.
    bool NothingToEscape(const std::string& name);
    // Any thread: holds back the deferred record of `name` on the serial executor, if it is alive.
    void HoldForStorageLater(const std::string& name, const char* why);
    // Serial executor: (re)arms the storage retry to fire in `delayMs`.
    void ArmStorageRetry(int64_t delayMs);
    // Serial executor: the held-back photos go back to their queues, the delay doubles for the next
    // hold, and a stopped round resumes.
    void RetryHeldForStorage();
    // Serial executor: (re)arms `timer` to run `work` on the serial executor in `delayMs`.
    void ArmSerialTimer(TimeControl::timer& timer, int64_t delayMs, void (DeferredSession::*work)());
    // Serial executor: `asset`, serialized-only and at its rollback limit, leaves its queue, still
    // counted and ACTIVE (so that a deletion reaches it), until the kept retry.
    void HoldKept(AssetMsg* asset);
    // Serial executor: the kept photos (only the deleted ones with `cancelledOnly`) go back to their
    // queues, each allowed one more try, and a stopped round resumes.
    void RetryKept(bool cancelledOnly);
    // Serial executor, the kept timer: RetryKept after doubling the delay for the next hold.
    void RetryKeptLater();
    // Any thread: RetryKept on the serial executor when photos are kept; a retry of all of them
    // also sets the delay back to its first value.
    void RetryKeptSoon(bool cancelledOnly);
    // Any thread, on every QUEUE_MSG change: a rising task count is a capture registered.
    void OnQueueChanged();
    // Queues `fn` on the serial executor, run there only if the session is still alive.
    static void OnSerial(const std::weak_ptr<DeferredSession>& weak, std::function<void(DeferredSession&)> fn);
    // Serial executor, after the rebuild reported REBUILD_DONE: the idle report of a round that
    // finished while the rebuild waited for the database (Finish), and the decision it was owed.
    void ReportOwedIdle();
    // Serial executor: a stopped round with work waiting is resumed after a while (ResumeStopped).
    void ArmResume();
    void ResumeStopped();
    // Polls PRELO_STATE until IDLE; with a deadline, gives up when it passes.
    void SpinWait(const std::chrono::steady_clock::time_point* deadline);
    bool Post(std::function<void()> fn);
    void PostBatch(std::vector<std::function<void()>> fns);

    std::shared_ptr<IStatusMgr> statusMgr;
    std::shared_ptr<SmartDecisionCB> decisionCB GUARDED_BY(cbMutex);
    std::shared_ptr<IImageGenerator> imageGenerator;
    std::shared_ptr<IAdviseGenerator> adviseGenerator;
    std::shared_ptr<IAssetMgr> assetMgr;
    // Parsed once, before anything else of the session runs.
    const SessionSettings settings;
    // Shared with the pool tasks that wait on them, so a task never outlives its latch.
    std::shared_ptr<CountDownLatch> processLatch;
    std::shared_ptr<CountDownLatch> vaskCommLatch;
    std::shared_ptr<CountDownLatch> preloIdleLatch;
    // The clean-up of finished assets; Finish waits for its tasks, so that every asset finished in
    // the round is published and its row deleted with the round.
    CleanUpTasks cleanUpTasks;
    // Held by the abort decision and while ASSET_MSG is withdrawn.
    Mutex awareMutex;
    // The process wait of Process, from before the request is made until the wait returns: whether
    // it runs, whether an outcome (the generator's wake-up or an abort) answered it, and whether
    // that was an abort. Taken alone, only to read or write these.
    Mutex processWaitMutex;
    bool processWaiting GUARDED_BY(processWaitMutex) = false;
    bool processAnswered GUARDED_BY(processWaitMutex) = false;
    bool processAborted GUARDED_BY(processWaitMutex) = false;
    std::function<void(const std::string&)> _publishImage GUARDED_BY(cbMutex);
    std::function<void()> releaseService GUARDED_BY(cbMutex);
    std::shared_ptr<DumpJournal> journal GUARDED_BY(cbMutex);
    // From a non-cancel abort until Stop has published STOP (the session is ABORT, then BUSY for
    // the pass that stops); written on the serial executor, read by AwareStatus.
    std::atomic<bool> abortUnwinding{false};

    mutable Mutex cbMutex;
    // The double-publish photos whose original the host was told of in this life (at its delivery),
    // until they finish: the quick escape does not publish it again. Binder and serial threads.
    Mutex originalsMutex;
    std::set<std::string> originalsPublished GUARDED_BY(originalsMutex);
    // Orders the publish of a double-publish photo's original at its delivery (QuickProcess) with a
    // deletion (CancelAssetProcess): a deletion marked before the publish begins withholds it (and
    // removes the original, whose path the deletion noted before its mark changed it); one that
    // comes while the original is on its way (originalsInFlight) is answered as for a published
    // photo and marks nothing. Never held across the publish itself. Binder and host threads.
    Mutex deletionMutex;
    std::map<std::string, std::string> deletedOriginals GUARDED_BY(deletionMutex);
    std::set<std::string> originalsInFlight GUARDED_BY(deletionMutex);
    // Guards vaskCommAwaited: set by WaitForVaskComm, cleared when the service is reached
    // (NotifyVaskComm) or when the time-out has queued the escape; commWaitEnded tells PaceForVaskComm.
    Mutex commMutex;
    std::condition_variable commWaitEnded;
    bool vaskCommAwaited GUARDED_BY(commMutex) = false;
    // Touched only by the state operations and the quick escape, all on the serial executor.
    std::vector<AssetMsg*> heldBack;  // refused by validation, out of their queues until the round stops
    // Set while heldBack holds a record; read by the dispatch pass on a pool worker.
    std::atomic<bool> holdsBack{false};
    bool resumeAfterStop = false;                   // the pass stalled: Stop arms resumeTimer
    bool idleOwed = false;                          // a round finished while the rebuild waited
    bool paceForVaskComm = false;                   // the pass's connection failed while the service is awaited
    std::shared_ptr<DispatchPass> lateDequeue;      // a timed-out pass whose dequeue may still run
    std::vector<AssetMsg*> storageHeld;             // kept back after a failed write, until the storage retry
    int32_t storageDelayMs = kStorageRetryFirstMs;  // the next hold's delay
    std::chrono::steady_clock::time_point storageHeldSince;  // when the held-back set was started
    // Any thread: the size of storageHeld, read to skip the serial executor when nothing is held
    // back, and the last task count OnQueueChanged saw.
    std::atomic<size_t> storageHeldCount{0};
    // Serial executor: the kept photos and the next hold's delay (see HoldKept); keptCount is their
    // number, read on any thread.
    std::vector<AssetMsg*> kept;
    int32_t keptDelayMs = kKeptRetryFirstMs;
    std::atomic<size_t> keptCount{0};
    std::atomic<int32_t> seenTaskRemain{0};
    // Registered with the status manager for QUEUE_MSG; reaches the session through generatorGate.
    std::shared_ptr<StatusListener> queueListener;
    // The library's process-wide timer queue; the session's timers are cancelled with their handles.
    std::shared_ptr<TimeControl::TimerQueue> timerQueue;
    TimeControl::timer resumeTimer;   // destroyed (cancelled) before timerQueue
    TimeControl::timer storageTimer;  // the storage retry; serial executor; destroyed before timerQueue
    TimeControl::timer keptTimer;     // the kept retry; serial executor; destroyed before timerQueue
    // Lets the image generator's callbacks and the queue listener reach the session; closed first
    // thing in the destructor, which waits for callbacks already running.
    const std::shared_ptr<CallGate> generatorGate;
};

}  // namespace KelvoraNative
