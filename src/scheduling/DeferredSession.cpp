#define LOG_TAG "Kelvora_DeferredSession"

#include "scheduling/DeferredSession.h"

#include <tuple>
#include <utility>

#include "asset/CommonUtils.h"
#include "base/Log.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/Task.h"
#include "concurrency/TimerQueue.h"
#include "scheduling/DispatchPass.h"

namespace KelvoraNative {

namespace {

// How long a session being destroyed waits for the clean-up of the assets it finished.
constexpr int32_t kCleanUpWaitSeconds = 30;

// Lines written by the helpers of an operation keep the operation's name.
constexpr const char kProcess[] = "Process";
constexpr const char kPostProcess[] = "PostProcess";

}  // namespace

DeferredSession::DeferredSession(const std::shared_ptr<IStatusMgr>& statusMgr,
                                 const std::shared_ptr<IImageGenerator>& imageGenerator,
                                 const std::shared_ptr<IAdviseGenerator>& adviseGenerator,
                                 const std::shared_ptr<IAssetMgr>& assetMgr, const Json& config)
    : statusMgr(statusMgr),
      imageGenerator(imageGenerator),
      adviseGenerator(adviseGenerator),
      assetMgr(assetMgr),
      settings(SessionSettings::ParseConfig(config)),
      processLatch(std::make_shared<CountDownLatch>(0)),
      vaskCommLatch(std::make_shared<CountDownLatch>(0)),
      preloIdleLatch(std::make_shared<CountDownLatch>(0)),
      cleanUpTasks(assetMgr, imageGenerator),
      timerQueue(TimeControl::TimerQueue::Process()),
      generatorGate(std::make_shared<CallGate>())
{
    std::shared_ptr<CallGate> in = generatorGate;
    DeferredSession* self = this;
    // Runs `fn` on the session if it is still there; holds the gate while it runs.
    auto viaLink = [in, self](auto&& fn) { in->Run([&] { fn(*self); }); };
    auto cb = std::make_shared<DeferredGeneratorCB>();
    cb->publishImage = [viaLink](const std::string& name, PublishState state) {
        viaLink([&](DeferredSession& s) { s.PublishImage(name, state); });
    };
    std::shared_ptr<IAssetMgr> assets = assetMgr;
    cb->generateAssetPath = [assets](const std::string& name, std::string& path) {
        if (assets) {
            assets->GenerateAssetPath(name, path);
        }
    };
    cb->generateAssetPaths = [assets](const std::string& name, std::string& src, std::string& dst) {
        if (assets) {
            assets->GenerateAssetPath(name, src, dst);
        }
    };
    cb->copyAsset = [assets](const std::string& name, AssetMsg& copy) {
        return assets != nullptr && assets->CopyAsset(name, copy);
    };
    cb->notifyProcessResult = [viaLink] { viaLink([](DeferredSession& s) { s.NotifyProcessResult(); }); };
    cb->waitForVaskComm = [viaLink] { viaLink([](DeferredSession& s) { s.WaitForVaskComm(); }); };
    cb->notifyVaskComm = [viaLink] { viaLink([](DeferredSession& s) { s.NotifyVaskComm(); }); };
    if (imageGenerator) {
        imageGenerator->RegisterDeferredCB(cb);
    }
    queueListener = std::make_shared<StatusListener>();
    queueListener->onStatusChange = [viaLink](StatusKey) { viaLink([](DeferredSession& s) { s.OnQueueChanged(); }); };
    if (statusMgr) {
        statusMgr->RegisterListener(StatusKey::QUEUE_MSG, queueListener);
    }
    KLOGD("[Create] DeferredSession Create: %p", static_cast<void*>(this));
}

DeferredSession::~DeferredSession()
{
    generatorGate->Close();
    // The pool workers waiting for the capture side or the post-processing service would otherwise
    // wait out their time-outs for a session that is gone, and hold up the pool's shutdown at exit.
    vaskCommLatch->Release();
    preloIdleLatch->Release();
    // The clean-up tasks of finished assets need nothing of the session, but a library built again
    // on the same root (a host that replaces its facade) would read a row one of them is about to
    // mark processed and publish the photo a second time: they end before the session does.
    const int32_t running = cleanUpTasks.Running();
    if (running > 0 && !cleanUpTasks.WaitAll(kCleanUpWaitSeconds)) {
        KLOGE("[Deferred] %d clean-up tasks still running as the session goes", running);
    }
}

std::shared_ptr<SmartDecisionCB> DeferredSession::DecisionCB() const
{
    MutexLock lock(cbMutex);
    return decisionCB;
}

std::shared_ptr<DumpJournal> DeferredSession::Journal() const
{
    MutexLock lock(cbMutex);
    return journal;
}

void DeferredSession::SetJournal(const std::shared_ptr<DumpJournal>& target)
{
    MutexLock lock(cbMutex);
    journal = target;
}

void DeferredSession::DecideNotify()
{
    auto cb = DecisionCB();
    if (cb && cb->decideNotify) {
        cb->decideNotify();
    }
}

// A worker thread the pool cannot start must not throw into the serial executor or a host thread.
bool DeferredSession::Post(std::function<void()> fn)
{
    return qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(qv::Task(std::move(fn)));
}

void DeferredSession::PostBatch(std::vector<std::function<void()>> fns)
{
    std::vector<qv::Task> tasks;
    tasks.reserve(fns.size());
    for (auto& fn : fns) {
        tasks.emplace_back(std::move(fn));
    }
    (void)qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(std::move(tasks));
}

// ---- The loop ----

void DeferredSession::Init()
{
    KLOGI("[Deferred][Init]");
    statusMgr->SetStatus(KelvoraState::INIT);
    statusMgr->SetStatus(QueueState::REBUILD_INVALID);
    (void)imageGenerator->ConnectService();
    imageGenerator->LoadResource();
    statusMgr->SetStatus(KelvoraEvent::START_DISPATCH);
}

void DeferredSession::Dispatch()
{
    KLOGI("[Deferred][Dispatch]");
    auto pass = std::make_shared<DispatchPass>();
    auto cb = DecisionCB();
    KelvoraEvent decided = KelvoraEvent::NONE;
    if (cb && cb->decideDispatch) {
        std::tie(pass->types, decided) = cb->decideDispatch();
    } else {
        KLOGE("[Deferred] SmartDecisionCB is not registered");
    }
    KLOGE("[Deferred] L1 decision result %s", ToString(decided).c_str());
    {
        MutexLock lock(pass->mutex);
        pass->event = decided;
    }
    statusMgr->SetStatus(KelvoraState::BUSY);
    // The dequeue of a pass that timed out may still be running: two dequeues at once can take the
    // same asset through two of its queue entries. The pass waits for it, or stops again.
    if (lateDequeue && !lateDequeue->WaitEnded(settings.dispatchTimeout)) {
        KLOGE("dispatch timeout");
        resumeAfterStop = true;
        statusMgr->SetStatus(KelvoraEvent::READY2STOP);
        return;
    }
    lateDequeue.reset();

    KelvoraEvent next = KelvoraEvent::READY2STOP;
    if (!AwaitDequeue(pass, next)) {
        // The task may still be taking an asset; it puts it back. Stop the round so that the
        // engine resumes it once conditions allow, instead of leaving the loop without an event.
        KLOGE("dispatch timeout");
        lateDequeue = pass;
    }
    // A pass that stops although the decision let it run waits for no status change: the stop
    // resumes it after a while by itself.
    resumeAfterStop = decided != KelvoraEvent::READY2STOP && next == KelvoraEvent::READY2STOP;
    statusMgr->SetStatus(next);
}

bool DeferredSession::AwaitDequeue(const std::shared_ptr<DispatchPass>& pass, KelvoraEvent& next)
{
    pass->latch.CountAdd();
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    std::vector<std::function<void()>> batch;
    // Ends the pass when the task has run, or when it is destroyed unrun.
    std::shared_ptr<void> ender(nullptr, [pass](void*) { pass->End(); });
    batch.emplace_back([weak, pass, ender] {
        if (auto self = weak.lock()) {
            self->DequeueStep(*pass);
        }
        pass->latch.CountDown();
    });
    ender.reset();
    PostBatch(std::move(batch));

    const std::shared_ptr<DumpJournal> notes = Journal();
    if (notes) {
        notes->Begin(DumpJournal::Wait::DISPATCH, "", settings.dispatchTimeout);
    }
    const bool released = pass->latch.Wait(settings.dispatchTimeout);
    if (notes) {
        notes->End(DumpJournal::Wait::DISPATCH);
    }
    MutexLock lock(pass->mutex);
    if (released || pass->finished) {
        next = pass->event;
        return true;
    }
    pass->abandoned = true;
    return false;
}

void DeferredSession::DequeueStep(DispatchPass& pass)
{
    KelvoraEvent event;
    {
        MutexLock lock(pass.mutex);
        event = pass.event;
    }
    if (event == KelvoraEvent::READY2PROCESS) {
        AssetMsg* asset = assetMgr->Dequeue(QueueType::DEFERRED, pass.types);
        KLOGE("dequeue asset success");
        if (asset == nullptr) {
            bool stalled = true;
            if (pass.types.size() > 1) {
                KLOGE("assetMsg is nullptr, stop");
            } else if (pass.types.size() == 1) {
                if (assetMgr->IsQueueEmpty(pass.types.front())) {
                    stalled = false;
                    MutexLock lock(pass.mutex);
                    pass.event = KelvoraEvent::READY2STOP;
                } else {
                    KLOGE("queue not emtpy, but assetMsg is nullptr, stop");
                }
            }
            if (stalled) {
                asset = RetryAfterAssemble(pass);
            }
        }
        if (asset != nullptr) {
            PublishChosen(pass, asset);
            return;
        }
        MendStaleCount(pass);
    }
    MutexLock lock(pass.mutex);
    pass.finished = true;
}

// More tasks counted than assets alive (a registration's report can land after the release's
// count mending counted the same asset): with none alive the round would never release, and with
// some it would never finish. A counted asset is always stored first, so a count above the assets
// alive is stale: it is set back to them, and with none the round releases.
void DeferredSession::MendStaleCount(DispatchPass& pass)
{
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    if (queue.taskRemain <= 0 || holdsBack) {
        // A record held back is alive though out of its queue (it may have no picture): the
        // clean-up would free what the session holds.
        return;
    }
    const int32_t alive = assetMgr->RemoveIf();
    if (queue.taskRemain <= alive) {
        return;
    }
    KLOGE("[Deferred] %d tasks counted but %d assets alive, count mended", queue.taskRemain, alive);
    for (int32_t i = alive; i < queue.taskRemain; ++i) {
        statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
    }
    if (alive == 0) {
        MutexLock lock(pass.mutex);
        pass.event = KelvoraEvent::READY2RELEASE;
    }
}

// Nothing came back although the pass asked for an asset: with work still counted, sort the
// assets registered meanwhile into the queue and try once more; otherwise stop the round.
AssetMsg* DeferredSession::RetryAfterAssemble(DispatchPass& pass)
{
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    AssetMsg* asset = nullptr;
    if (queue.taskRemain > 0) {
        assetMgr->Assemble();
        asset = assetMgr->Dequeue(QueueType::DEFERRED, pass.types);
    }
    if (asset == nullptr) {
        MutexLock lock(pass.mutex);
        pass.event = KelvoraEvent::READY2STOP;
    }
    return asset;
}

void DeferredSession::PublishChosen(DispatchPass& pass, AssetMsg* asset)
{
    MutexLock lock(pass.mutex);
    if (pass.abandoned) {
        lock.Unlock();
        assetMgr->Requeue(asset);
        return;
    }
    assetMgr->Update(asset->name, AssetStage::ACTIVE);
    statusMgr->SetStatus(asset);
    auto cb = DecisionCB();
    if (cb && cb->decideProcess) {
        cb->decideProcess(asset);
    }
    pass.finished = true;
}

void DeferredSession::Process()
{
    KLOGI("[Deferred][Process]");
    statusMgr->SetStatus(ProcessResult::INVALID);
    AssetMsg* asset = nullptr;
    statusMgr->GetStatus(asset);
    if (asset == nullptr) {
        KLOGE("assetMsg is nullptr, nothing to process");
        statusMgr->SetStatus(KelvoraEvent::TRIGGER_DISPATCH);
        return;
    }
    auto cb = DecisionCB();
    if (!(cb && cb->validate && cb->validate(ToString(asset->type), asset->userSelected))) {
        KLOGE("Validate failed");
        // Held out of the queue until the round stops, so that the passes that follow take the
        // assets behind it instead of this one again.
        heldBack.push_back(asset);
        holdsBack = true;
        if (auto notes = Journal()) {
            notes->Hold(asset->name, "refused by the validation before processing, back in line when the round stops");
        }
    } else {
        ProcessFlow flow = ProcessFlow::INVALID;
        statusMgr->GetStatus(flow);
        KLOGE("[Process] %s", ToString(flow).c_str());
        const ProcessResult result = AwaitProcessResult(asset, flow);
        KLOGE("[Process] %s", ToString(result).c_str());
        PostProcess(asset, result);
    }
    // The pass is over: the record may be freed by a later clean-up, so nobody may reach it
    // through the status manager any more. The abort decision reads the record under awareMutex:
    // once the pointer is withdrawn under it, no decision still holds the record.
    {
        MutexLock lock(awareMutex);
        statusMgr->SetStatus(static_cast<AssetMsg*>(nullptr));
    }
    if (std::exchange(paceForVaskComm, false)) {
        PaceForVaskComm();
    }
    statusMgr->SetStatus(KelvoraEvent::TRIGGER_DISPATCH);
}

ProcessResult DeferredSession::AwaitProcessResult(AssetMsg* asset, ProcessFlow flow)
{
    processLatch->CountAdd();
    {
        MutexLock lock(processWaitMutex);
        processWaiting = true;
        processAnswered = false;
        processAborted = false;
    }
    // Armed before the request goes out: the answer may come before the wait starts.
    const std::shared_ptr<DumpJournal> notes = Journal();
    if (notes) {
        notes->Begin(DumpJournal::Wait::PROCESS_RESULT, asset->name, settings.processTimeout);
    }
    RequestProcess(asset, flow);
    const bool notified = processLatch->Wait(settings.processTimeout);
    bool aborted = false;
    {
        MutexLock lock(processWaitMutex);
        processWaiting = false;
        aborted = processAborted;
    }
    if (notes) {
        notes->End(DumpJournal::Wait::PROCESS_RESULT);
    }
    statusMgr->SetStatus(static_cast<uint8_t>(AssetStage::POSTPROC));
    ProcessResult result = ProcessResult::VASK_TIMEOUT;
    if (aborted) {
        result = ProcessResult::VASK_ABORT;  // whatever a late report wrote meanwhile
    } else if (notified) {
        statusMgr->GetStatus(result);
    }
    return result;
}

void DeferredSession::RequestProcess(AssetMsg* asset, ProcessFlow flow)
{
    switch (flow) {
        case ProcessFlow::VASK_FULL_PROCESS:
            if (EnterStageUnlessDeleted(asset, AssetStage::PROCESS, "processed")) {
                imageGenerator->ProcessAsset(asset->name, asset->priority);
            } else {
                imageGenerator->SkipAsset(true);
            }
            break;
        case ProcessFlow::ESCAPE:
            if (EnterStageUnlessDeleted(asset, AssetStage::ESCAPE, "escaped")) {
                imageGenerator->EscapeAsset(asset->name);
            } else {
                imageGenerator->SkipAsset(true);
            }
            break;
        case ProcessFlow::CANCEL: imageGenerator->SkipAsset(true); break;
        case ProcessFlow::SKIP:
            KLOG_AT(ANDROID_LOG_ERROR, kProcess, "asset quality is error");
            imageGenerator->SkipAsset(false);
            break;
        default:
            KLOG_AT(ANDROID_LOG_ERROR, kProcess, "decision process error");
            imageGenerator->SkipAsset(false);
            break;
    }
}

bool DeferredSession::EnterStageUnlessDeleted(AssetMsg* asset, AssetStage stage, const char* what)
{
    // The stage is set before the deletion mark is read: a deletion answered before the stage
    // changed has marked the record by then, and one answered after it sees the stage, which tells
    // it that the photo is published.
    assetMgr->Update(asset->name, stage);
    if (!asset->isCancel) {
        return true;
    }
    KLOGE("[Deferred] photo %s deleted meanwhile, not %s", asset->name.c_str(), what);
    return false;
}

bool DeferredSession::PlaceProcessedResult(const std::string& name)
{
    std::string path;
    assetMgr->GenerateAssetPath(name, path);
    if (path.empty() || !PlaceProcessedPicture(path)) {
        KLOGE("[Deferred] photo %s: its processed picture could not take its published name %s, tried again",
              name.c_str(), path.c_str());
        return false;
    }
    return true;
}

void DeferredSession::DropProcessedResult(const std::string& name)
{
    // Written under its hidden output name by a request that ended without being published (an
    // abort, a time-out, a death or a deletion meanwhile): the host is never told of it, so it goes.
    std::string path;
    assetMgr->GenerateAssetPath(name, path);
    if (!path.empty() && !DropProcessedPicture(path, true)) {
        KLOGE("[Deferred] photo %s: its unpublished processed picture beside %s could not be removed", name.c_str(),
              path.c_str());
    }
}

void DeferredSession::PostProcess(AssetMsg*& asset, ProcessResult result)
{
    KLOGI("[Deferred] asset post process");
    if (asset == nullptr) {
        KLOGE("assetMsg is nullptr, nothing to post process");
        return;
    }
    // A connection that failed while the service is awaited is no try of the asset (see RetryAsset);
    // a success counts once its picture has its published name (see FinishAsset).
    const std::shared_ptr<DumpJournal> notes = Journal();
    if (notes && result != ProcessResult::VASK_COMM_FAIL && result != ProcessResult::VASK_SUCCESS) {
        notes->Outcome(asset->name, result);
    }
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    const std::string name = asset->name;
    bool placed = false;
    switch (result) {
        case ProcessResult::VASK_SUCCESS:
        case ProcessResult::ESCAPE_SUCCESS:
        case ProcessResult::ESCAPE_FAIL:
        case ProcessResult::CANCEL_SKIP:
        case ProcessResult::ERROR_SKIP: placed = FinishAsset(asset, result, queue.taskRemain, notes); break;
        default: RetryAsset(asset, result, notes); break;
    }
    if (!placed) {
        // Every request of this pass has ended by now (the time-out ends its own in RetryAsset).
        DropProcessedResult(name);
    }
}

bool DeferredSession::FinishAsset(AssetMsg* asset, ProcessResult result, int32_t taskRemain,
                                  const std::shared_ptr<DumpJournal>& notes)
{
    bool placed = false;
    switch (result) {
        case ProcessResult::VASK_SUCCESS:
            if (!EnterStageUnlessDeleted(asset, AssetStage::POSTPROC, "published")) {
                // Deleted (and answered so) while its result was on its way.
                if (notes) {
                    notes->Outcome(asset->name, result);
                }
                CleanUpFinished(asset->name, ProcessResult::CANCEL_SKIP, taskRemain);
                break;
            }
            if (!PlaceProcessedResult(asset->name)) {
                // Like a picture that could not be saved: a failed try, the photo kept.
                if (notes) {
                    notes->Outcome(asset->name, ProcessResult::VASK_FAIL);
                }
                RetryAsset(asset, ProcessResult::VASK_FAIL, notes);
                break;
            }
            placed = true;
            if (notes) {
                notes->Outcome(asset->name, result);
            }
            [[fallthrough]];
        case ProcessResult::ESCAPE_SUCCESS:
            PostProcessAsync(asset->name, result, taskRemain);
            assetMgr->Update(asset->name, AssetStage::DESTROY);
            statusMgr->SetStatus(asset->userSelected ? QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE
                                                     : QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE);
            RetryHeldSoon();
            break;
        case ProcessResult::ESCAPE_FAIL:
            if (NothingToEscape(asset->name)) {
                CleanUpFinished(asset->name, ProcessResult::ESCAPE_SUCCESS, taskRemain);
                break;
            }
            // Still counted: the photo is not finished, only waiting for its storage.
            HoldForStorage(asset, "its picture could not be written into the photo directory");
            break;
        case ProcessResult::CANCEL_SKIP: CleanUpFinished(asset->name, result, taskRemain); break;
        default:  // ERROR_SKIP
            if (asset->quality == AssetQuality::HIGH_WITHOUT_ESCAPE && !asset->isCancel) {
                // At its rollback limit without a picture to escape with: still counted, tried again
                // later in this process (and its row keeps it for a later start).
                HoldKept(asset);
                break;
            }
            assetMgr->Update(asset->name, AssetStage::DESTROY);
            statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
            break;
    }
    return placed;
}

void DeferredSession::CleanUpFinished(const std::string& name, ProcessResult result, int32_t taskRemain)
{
    PostProcessAsync(name, result, taskRemain);
    assetMgr->Update(name, AssetStage::DESTROY);
    statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
}

void DeferredSession::RetryAsset(AssetMsg* asset, ProcessResult result, const std::shared_ptr<DumpJournal>& notes)
{
    switch (result) {
        case ProcessResult::VASK_FAIL:
            if (asset->quality == AssetQuality::HIGH_WITHOUT_ESCAPE) {
                // Nothing unprocessed exists to escape with: giving up here would lose the photo.
                // It is tried again, counted, until its rollback limit keeps it for a later start.
                assetMgr->UpdateDBRollbackCount(asset->name);
            } else {
                asset->quality = AssetQuality::LOW;
            }
            assetMgr->Requeue(asset);
            break;
        case ProcessResult::VASK_COMM_FAIL:
            if (VaskCommAwaited()) {
                // The service could not be reached and the wait for it runs: this is no failed try
                // of the asset. Counting it would escape the assets one by one within that wait,
                // where its time-out escapes them all and releases the capture side.
                KLOG_AT(ANDROID_LOG_ERROR, kPostProcess, "[Deferred] %s not counted, vask comm awaited",
                        asset->name.c_str());
                assetMgr->Requeue(asset);
                paceForVaskComm = true;
                break;
            }
            if (notes) {
                notes->Outcome(asset->name, result);
            }
            [[fallthrough]];
        case ProcessResult::VASK_SERVICE_DEAD:
            assetMgr->UpdateDBRollbackCount(asset->name);
            assetMgr->Requeue(asset);
            break;
        case ProcessResult::VASK_ABORT:
            // Back in its queue before ABORT is published: a request made while the round
            // unwinds (an album opened) must find it there.
            assetMgr->Requeue(asset);
            if (asset->isCancel) {
                (void)imageGenerator->ConnectService();
            } else {
                abortUnwinding = true;
                statusMgr->SetStatus(KelvoraState::ABORT);
            }
            break;
        case ProcessResult::VASK_TIMEOUT:
            // A serialized-only asset has no unprocessed picture to escape with later, so it
            // keeps its quality and is simply tried again.
            if (asset->quality != AssetQuality::HIGH_WITHOUT_ESCAPE) {
                asset->quality = AssetQuality::LOW;
            }
            assetMgr->Requeue(asset);
            imageGenerator->AbortProcess(false);
            break;
        default:
            KLOG_AT(ANDROID_LOG_ERROR, kPostProcess, "processResult not match standard options");
            // No outcome was reported for this asset (a stray wake-up, such as a late answer for an
            // earlier one): it is tried again instead of being left out of every queue.
            assetMgr->Requeue(asset);
            break;
    }
}

void DeferredSession::Stop()
{
    KLOGI("[Deferred][Stop]");
    RequeueHeldBack();
    imageGenerator->ReleaseResource();
    statusMgr->SetStatus(KelvoraState::STOP);
    abortUnwinding = false;
    if (std::exchange(resumeAfterStop, false)) {
        QueueMsg queue;
        statusMgr->GetStatus(queue);
        // Photos held back for storage, and kept ones, are resumed by their own retries.
        if (queue.taskRemain > static_cast<int32_t>(storageHeld.size() + kept.size())) {
            ArmResume();
        }
    }
    DecideNotify();
}

void DeferredSession::RequeueHeldBack()
{
    const std::shared_ptr<DumpJournal> notes = Journal();
    holdsBack = false;
    for (AssetMsg* asset : std::exchange(heldBack, {})) {
        if (notes) {
            notes->Release(asset->name);
        }
        assetMgr->Requeue(asset);
    }
}

void DeferredSession::Release()
{
    KLOGI("[Deferred][Release]");
    RequeueHeldBack();
    statusMgr->SetStatus(KelvoraState::RELEASE);
    imageGenerator->ReleaseResource();
    const int32_t alive = assetMgr->RemoveIf();
    if (alive != 0) {
        CheckRemainTasks(alive);
        KLOGE("asset Queue is not empty, not need to release service");
    } else {
        imageGenerator->ClearTempFiles();
        imageGenerator->ReleaseService();
    }
    statusMgr->SetStatus(KelvoraEvent::RESUME_DISPATCH);
}

void DeferredSession::ReportOwedIdle()
{
    if (!std::exchange(idleOwed, false)) {
        return;
    }
    statusMgr->SetStatus(KelvoraState::IDLE);
    KLOGI("[Deferred] the rebuild has read the asset table, idle");
    DecideNotify();
}

void DeferredSession::CheckRemainTasks(int assetRemain)
{
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    KLOGE("[Deferred] assetRemain[%d], taskRemain[%d]", assetRemain, queue.taskRemain);
    for (int i = queue.taskRemain; i < assetRemain; ++i) {
        statusMgr->SetStatus(QueueState::ADD_QUEUE_TASK);
    }
}

void DeferredSession::Finish()
{
    KLOGI("[Deferred][Finish]");
    // Only the last asset's clean-up is waited for where it is posted; an earlier one may still be
    // publishing or marking its row, which the deletion below would otherwise leave behind.
    const std::shared_ptr<DumpJournal> notes = Journal();
    if (notes) {
        notes->Begin(DumpJournal::Wait::CLEAN_UPS, std::to_string(cleanUpTasks.Running()) + " tasks", 0);
    }
    cleanUpTasks.WaitAll();
    if (notes) {
        notes->End(DumpJournal::Wait::CLEAN_UPS);
    }
    assetMgr->DeleteDBAsset();
    statusMgr->SetStatus(QueueState::CLEAR_TASK_COUNT);
    if (assetMgr->RebuildWaits()) {
        // The start-up's rebuild still waits for the database: photos of an earlier run may be in
        // the table, unread. Not idle before it has run (ReportOwedIdle); the services are released.
        idleOwed = true;
        statusMgr->SetStatus(KelvoraState::RELEASE);
        KLOGI("[Deferred] A round of Deferred is Complete, idle once the rebuild has read the asset table");
        return;
    }
    statusMgr->SetStatus(KelvoraState::IDLE);
    KLOGI("[Deferred] A round of Deferred is Complete");
    DecideNotify();
}

// ---- Wiring ----

void DeferredSession::SetCallBack(const std::shared_ptr<DeferredScheduleCB>& cb)
{
    if (!cb) {
        KLOGE("[Create] Set DeferredScheduleCB failed");
        return;
    }
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    auto bind = [weak](void (DeferredSession::*op)()) {
        return [weak, op] {
            if (auto self = weak.lock()) {
                ((*self).*op)();
            }
        };
    };
    cb->init = bind(&DeferredSession::Init);
    cb->dispatch = bind(&DeferredSession::Dispatch);
    cb->process = bind(&DeferredSession::Process);
    cb->stop = bind(&DeferredSession::Stop);
    cb->release = bind(&DeferredSession::Release);
    cb->finish = bind(&DeferredSession::Finish);
    cb->notifyPreloIdle = bind(&DeferredSession::NotifyPreloIdle);
    cb->notifyVaskComm = bind(&DeferredSession::NotifyVaskComm);
    std::shared_ptr<IAssetMgr> assets = assetMgr;
    cb->isUserSelected = [assets](const std::string& type) { return assets && assets->IsUserSelected(type); };
    KLOGD("[Create] DeferredScheduleCB bind");
}

void DeferredSession::RegisterSmartDecisionCB(const std::shared_ptr<SmartDecisionCB>& cb)
{
    if (!cb) {
        KLOGE("[Create] register SmartDecisionCB failed");
    }
    {
        MutexLock lock(cbMutex);
        decisionCB = cb;
    }
    KLOGD("[Create] register SmartDecisionCB success");
}

void DeferredSession::RegisterPublishImageCapability(std::function<void(const std::string&)> publish)
{
    if (!publish) {
        KLOGE("JNI register updateAsset is nullptr");
        return;
    }
    MutexLock lock(cbMutex);
    _publishImage = std::move(publish);
}

void DeferredSession::OnReleaseAssetGeneratorService(std::function<void()> release)
{
    if (!release) {
        KLOGE("release callable is nullptr");
    }
    MutexLock lock(cbMutex);
    releaseService = std::move(release);
}

void DeferredSession::RebuildDeferredQueue()
{
    std::shared_ptr<IStatusMgr> status = statusMgr;
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    assetMgr->Rebuild([status, weak](QueueState state) {
        status->SetStatus(state);
        if (state == QueueState::REBUILD_DONE) {
            // A round that ended while the rebuild waited owes its idle report.
            OnSerial(weak, [](DeferredSession& self) { self.ReportOwedIdle(); });
        }
    });
}

}  // namespace KelvoraNative
