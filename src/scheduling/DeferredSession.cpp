#define LOG_TAG "Kelvora_DeferredSession"

#include "scheduling/DeferredSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "asset/CommonUtils.h"
#include "base/Log.h"
#include "common/Singleton.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/LatchCountDown.h"
#include "concurrency/Task.h"
#include "concurrency/TimerQueue.h"
#include "diagnostics/Moonlight.h"

namespace KelvoraNative {

namespace {

// How long a session being destroyed waits for the clean-up of the assets it finished.
constexpr int32_t kCleanUpWaitSeconds = 30;

bool OnPoolWorker() { return qv::KelvoraThreadManager::CurrentWorkerIndex() != qv::KelvoraThreadManager::kNoWorker; }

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

// The state one dispatch pass shares with its dequeue task. The task may still run after the
// pass gave up waiting, so it lives as long as either side holds it.
struct DeferredSession::DispatchPass {
    std::vector<std::string> types;
    CountDownLatch latch{0};
    std::mutex mutex;
    // State below is protected by mutex.
    KelvoraEvent event = KelvoraEvent::NONE;
    bool finished = false;   // the task published its outcome
    bool abandoned = false;  // the pass stopped waiting; a late asset goes back to its queue
    bool ended = false;      // the task has run (or was dropped)
    std::condition_variable endedCv;

    void End()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        endedCv.notify_all();
    }
    bool WaitEnded(int32_t seconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return endedCv.wait_for(lock, std::chrono::seconds(std::max(0, seconds)), [this] { return ended; });
    }
};

DeferredSession::DeferredSession(const std::shared_ptr<IStatusMgr>& statusMgr,
                                 const std::shared_ptr<IImageGenerator>& imageGenerator,
                                 const std::shared_ptr<IAdviseGenerator>& adviseGenerator,
                                 const std::shared_ptr<IAssetMgr>& assetMgr, const Json& config)
    : statusMgr(statusMgr),
      imageGenerator(imageGenerator),
      adviseGenerator(adviseGenerator),
      assetMgr(assetMgr),
      processLatch(std::make_shared<CountDownLatch>(0)),
      vaskCommLatch(std::make_shared<CountDownLatch>(0)),
      preloIdleLatch(std::make_shared<CountDownLatch>(0)),
      cleanUps(std::make_shared<CountDownLatch>(0)),
      timerQueue(TimeControl::TimerQueue::Process()),
      generatorLink(std::make_shared<GeneratorLink>())
{
    generatorLink->session = this;
    auto link = generatorLink;
    // Runs `fn` on the session if it is still there; holds the link while it runs.
    auto viaLink = [link](auto&& fn) {
        std::shared_lock<std::shared_mutex> lock(link->mutex);
        if (link->session != nullptr) {
            fn(*link->session);
        }
    };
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
    ParseConfig(config);
    KLOGD("[Create] DeferredSession Create: %p", static_cast<void*>(this));
}

DeferredSession::~DeferredSession()
{
    {
        std::unique_lock<std::shared_mutex> lock(generatorLink->mutex);
        generatorLink->session = nullptr;
    }
    // The pool workers waiting for the capture side or the post-processing service would otherwise
    // wait out their time-outs for a session that is gone, and hold up the pool's shutdown at exit.
    vaskCommLatch->Release();
    preloIdleLatch->Release();
    // The clean-up tasks of finished assets need nothing of the session, but a library built again
    // on the same root (a host that replaces its facade) would read a row one of them is about to
    // mark processed and publish the photo a second time: they end before the session does.
    const int32_t running = cleanUps->GetCount();
    if (running > 0 && !cleanUps->Wait(kCleanUpWaitSeconds)) {
        KLOGE("[Deferred] %d clean-up tasks still running as the session goes", running);
    }
}

void DeferredSession::RefuseSection(const char* section)
{
    const char* none = nullptr;
    invalidSection.compare_exchange_strong(none, section);
}

void DeferredSession::ParseConfig(const Json& config)
{
    KLOGD("[Json] battery level");
    if (config.IsObject()) {
        const Json& ranges = config.Get("battery_range");
        if (!ranges.IsNull() && !ranges.IsObject()) {
            KLOGE("battery_range in json must be object");
            RefuseSection("battery_range");
        }
        MutexLock lock(configMutex);
        for (const auto& level : ranges.IsObject() ? ranges.Keys() : std::vector<std::string>{}) {
            const Json& range = ranges.Get(level);
            if (!range.IsArray()) {
                KLOGE("battery value in json must be array");
                RefuseSection("battery_range");
                continue;
            }
            if (range.arrayValue.size() != 2) {
                KLOGE("battery value in json must be array of size 2");
                RefuseSection("battery_range");
                continue;
            }
            // A bound of another kind (such as "50") is logged by Json and would read as 0.
            JsonKindCheck kinds;
            const int32_t lower = range.arrayValue[0].AsInt();
            const int32_t upper = range.arrayValue[1].AsInt();
            if (kinds.Failed()) {
                RefuseSection("battery_range");
                continue;
            }
            // The lower bound is exclusive: -1 takes in 0 %. A range that holds no percentage (or
            // holds impossible ones) is a mistake: a battery in it would never get a level.
            if (!(-1 <= lower && lower < upper && upper <= 100)) {
                KLOGE("battery_range.%s [%d, %d] refused, need -1 <= lower < upper <= 100", level.c_str(), lower,
                      upper);
                RefuseSection("battery_range");
                continue;
            }
            batteryRanges.emplace(level, std::make_pair(lower, upper));
            KLOGD("level %s, lower: %d, upper: %d", level.c_str(), lower, upper);
        }
        const Json& delay = config.Get("delay");
        if (delay.IsObject()) {
            // Accepted values, in seconds. A wait of 0 gives up at once (every processing request,
            // dispatch pass or connection to the post-processing service would fail), and one
            // longer than a day never ends in practice. "process" stays below 65536: the time-out
            // reported to the host carries two condition bits above it. "preloIdle" 0 only takes a
            // busy capture side for idle at once, and "spin" 0 polls without pause. "spin" is kept
            // in milliseconds.
            struct Member {
                const char* key;
                Json::Format kind;
                double min;
                double max;
                int32_t toUnit;
                std::atomic<int32_t>* field;
            };
            constexpr double kDay = 86400;
            const Member members[] = {
                {"process", Json::Format::Int, 1, 65535, 1, &processTimeout},
                {"dispatch", Json::Format::Int, 1, kDay, 1, &dispatchTimeout},
                {"preloIdle", Json::Format::Int, 0, kDay, 1, &preloIdleTimeout},
                {"vaskComm", Json::Format::Int, 1, kDay, 1, &vaskCommTimeout},
                {"spin", Json::Format::Double, 0, 60, 1000, &spinInterval},
            };
            for (const Member& member : members) {
                const Json& value = delay.Get(member.key);
                if (value.GetFormat() != member.kind) {
                    continue;
                }
                const double seconds = value.IsInt() ? value.AsInt() : value.AsDouble();
                // Written so that a value that is not a number fails too.
                if (!(seconds >= member.min && seconds <= member.max)) {
                    KLOGE("delay.%s %.10g refused, need %.10g to %.10g seconds", member.key, seconds, member.min,
                          member.max);
                    RefuseSection("delay");
                    continue;
                }
                member.field->store(static_cast<int32_t>(seconds * member.toUnit));
            }
        } else if (!delay.IsNull()) {
            KLOGE("delay in json must be object, defaults kept");
        }
    }
    KLOGD("process: %d, dispatch: %d, preloIdle: %d, vaskComm: %d, spin: %d", processTimeout.load(),
          dispatchTimeout.load(), preloIdleTimeout.load(), vaskCommTimeout.load(), spinInterval.load());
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
    pass->event = decided;
    statusMgr->SetStatus(KelvoraState::BUSY);
    // The dequeue of a pass that timed out may still be running: two dequeues at once can take the
    // same asset through two of its queue entries. The pass waits for it, or stops again.
    if (lateDequeue && !lateDequeue->WaitEnded(dispatchTimeout.load())) {
        KLOGE("dispatch timeout");
        resumeAfterStop = true;
        statusMgr->SetStatus(KelvoraEvent::READY2STOP);
        return;
    }
    lateDequeue.reset();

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
        notes->Begin(DumpJournal::Wait::DISPATCH, "", dispatchTimeout.load());
    }
    const bool released = pass->latch.Wait(dispatchTimeout.load());
    if (notes) {
        notes->End(DumpJournal::Wait::DISPATCH);
    }
    KelvoraEvent next = KelvoraEvent::READY2STOP;
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(pass->mutex);
        finished = released || pass->finished;
        if (finished) {
            next = pass->event;
        } else {
            pass->abandoned = true;
        }
    }
    if (!finished) {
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

void DeferredSession::DequeueStep(DispatchPass& pass)
{
    KelvoraEvent event;
    {
        std::lock_guard<std::mutex> lock(pass.mutex);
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
                    std::lock_guard<std::mutex> lock(pass.mutex);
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
    std::lock_guard<std::mutex> lock(pass.mutex);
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
    if (queue.taskRemain <= 0) {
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
        std::lock_guard<std::mutex> lock(pass.mutex);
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
        std::lock_guard<std::mutex> lock(pass.mutex);
        pass.event = KelvoraEvent::READY2STOP;
    }
    return asset;
}

void DeferredSession::PublishChosen(DispatchPass& pass, AssetMsg* asset)
{
    std::unique_lock<std::mutex> lock(pass.mutex);
    if (pass.abandoned) {
        lock.unlock();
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
        if (auto notes = Journal()) {
            notes->Hold(asset->name, "refused by the validation before processing, back in line when the round stops");
        }
    } else {
        ProcessFlow flow = ProcessFlow::INVALID;
        statusMgr->GetStatus(flow);
        KLOGE("[Process] %s", ToString(flow).c_str());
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
            notes->Begin(DumpJournal::Wait::PROCESS_RESULT, asset->name, processTimeout.load());
        }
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
                KLOGE("asset quality is error");
                imageGenerator->SkipAsset(false);
                break;
            default:
                KLOGE("decision process error");
                imageGenerator->SkipAsset(false);
                break;
        }
        const bool notified = processLatch->Wait(processTimeout.load());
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

void DeferredSession::DropDeletedResult(const std::string& name)
{
    // The service wrote its picture into the photo directory before the deletion reached the
    // record; the host is never told of it, so it goes.
    std::string path;
    assetMgr->GenerateAssetPath(name, path);
    if (!path.empty() && !RemoveFileRetrying(path)) {
        KLOGE("[Deferred] photo %s deleted: its processed picture %s could not be removed", name.c_str(), path.c_str());
    }
}

bool DeferredSession::VaskCommAwaited()
{
    MutexLock lock(commMutex);
    return vaskCommAwaited;
}

void DeferredSession::PaceForVaskComm()
{
    const auto interval = std::chrono::milliseconds(std::max(0, spinInterval.load()));
    MutexLock lock(commMutex);
    commWaitEnded.wait_for(lock.Unique(), interval, [this] {
        commMutex.AssertHeld();  // the wait calls the predicate with the lock held
        return !vaskCommAwaited;
    });
}

void DeferredSession::EndVaskCommWait()
{
    {
        MutexLock lock(commMutex);
        vaskCommAwaited = false;
    }
    commWaitEnded.notify_all();
}

void DeferredSession::PostProcess(AssetMsg*& asset, ProcessResult result)
{
    KLOGI("[Deferred] asset post process");
    if (asset == nullptr) {
        KLOGE("assetMsg is nullptr, nothing to post process");
        return;
    }
    // A connection that failed while the service is awaited is no try of the asset (below).
    const std::shared_ptr<DumpJournal> notes = Journal();
    if (notes && result != ProcessResult::VASK_COMM_FAIL) {
        notes->Outcome(asset->name, result);
    }
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    switch (result) {
        case ProcessResult::VASK_SUCCESS:
            if (!EnterStageUnlessDeleted(asset, AssetStage::POSTPROC, "published")) {
                // Deleted (and answered so) while its result was on its way.
                DropDeletedResult(asset->name);
                PostProcessAsync(asset->name, ProcessResult::CANCEL_SKIP, queue.taskRemain);
                assetMgr->Update(asset->name, AssetStage::DESTROY);
                statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
                break;
            }
            [[fallthrough]];
        case ProcessResult::ESCAPE_SUCCESS:
            PostProcessAsync(asset->name, result, queue.taskRemain);
            assetMgr->Update(asset->name, AssetStage::DESTROY);
            statusMgr->SetStatus(asset->userSelected ? QueueState::SUB_QUEUE_TASK_WITH_SELECTED_INCREASE
                                                     : QueueState::SUB_QUEUE_TASK_WITH_COUNT_INCREASE);
            RetryHeldSoon();
            break;
        case ProcessResult::ESCAPE_FAIL:
            if (NothingToEscape(asset->name)) {
                PostProcessAsync(asset->name, ProcessResult::ESCAPE_SUCCESS, queue.taskRemain);
                assetMgr->Update(asset->name, AssetStage::DESTROY);
                statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
                break;
            }
            // Still counted: the photo is not finished, only waiting for its storage.
            HoldForStorage(asset, "its picture could not be written into the photo directory");
            break;
        case ProcessResult::CANCEL_SKIP:
            PostProcessAsync(asset->name, result, queue.taskRemain);
            assetMgr->Update(asset->name, AssetStage::DESTROY);
            statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
            break;
        case ProcessResult::ERROR_SKIP:
            if (asset->quality == AssetQuality::HIGH_WITHOUT_ESCAPE && !asset->isCancel) {
                // At its rollback limit without a picture to escape with: still counted, tried again
                // later in this process (and its row keeps it for a later start).
                HoldKept(asset);
                break;
            }
            assetMgr->Update(asset->name, AssetStage::DESTROY);
            statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
            break;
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
                KLOGE("[Deferred] %s not counted, vask comm awaited", asset->name.c_str());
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
            KLOGE("processResult not match standard options");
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
    for (AssetMsg* asset : std::exchange(heldBack, {})) {
        if (notes) {
            notes->Release(asset->name);
        }
        assetMgr->Requeue(asset);
    }
}

void DeferredSession::ArmResume()
{
    const int32_t seconds = std::max(1, dispatchTimeout.load());
    KLOGI("[Deferred] round stopped with work waiting, resume in %d s", seconds);
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    auto state = std::make_shared<ResumeTimer>(static_cast<uint64_t>(seconds) * 1000, timerQueue, [weak] {
        if (auto self = weak.lock()) {
            self->ResumeStopped();
        }
    });
    resumeTimer = timerQueue->MakeTimer(std::move(state));
}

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
    if (storageHeld.size() == 1) {
        storageHeldSince = std::chrono::steady_clock::now();
        ArmStorageRetry(storageDelayMs);
    }
}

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
    keptDelayMs = std::min(keptDelayMs * 2, kKeptRetryMaxMs);
    RetryKept(false);
}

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
    if (queue.taskRemain > seenTaskRemain.exchange(queue.taskRemain)) {
        RetryHeldSoon();
    }
}

void DeferredSession::OnSerial(const std::weak_ptr<DeferredSession>& weak, std::function<void(DeferredSession&)> fn)
{
    (void)qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue([weak, fn = std::move(fn)] {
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
        notes->Begin(DumpJournal::Wait::CLEAN_UPS, std::to_string(cleanUps->GetCount()) + " tasks", 0);
    }
    cleanUps->Wait();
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

void DeferredSession::ReportOwedIdle()
{
    if (!std::exchange(idleOwed, false)) {
        return;
    }
    statusMgr->SetStatus(KelvoraState::IDLE);
    KLOGI("[Deferred] the rebuild has read the asset table, idle");
    DecideNotify();
}

void DeferredSession::NotifyProcessResult()
{
    KLOGI("[Deferred] notify vask process result");
    {
        MutexLock lock(processWaitMutex);
        if (processWaiting && std::exchange(processAnswered, true)) {
            KLOGI("[Deferred] process wait answered already, result not taken");
            return;
        }
    }
    processLatch->CountDown();
}

void DeferredSession::AbortProcessWait()
{
    {
        MutexLock lock(processWaitMutex);
        if (!processWaiting || std::exchange(processAnswered, true)) {
            return;
        }
        processAborted = true;
    }
    KLOGE("[Deferred] abort while the process wait runs without an answer, ended with %s",
          ToString(ProcessResult::VASK_ABORT).c_str());
    statusMgr->SetStatus(ProcessResult::VASK_ABORT);
    processLatch->CountDown();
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

// ---- User requests, quick escape and publishing ----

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

std::vector<int32_t> DeferredSession::CancelAssetProcess(std::vector<std::string> names)
{
    std::vector<int32_t> flags;
    flags.reserve(names.size());
    for (const auto& name : names) {
        const CancelProcessResult result = assetMgr->CancalProcess(name);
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

void DeferredSession::QuickProcess(const std::string& name, bool quickPublish)
{
    KLOGI("[Deferred] quick process");
    const ProcessResult result =
        imageGenerator->QuickEscape(name, quickPublish ? PublishState::ORIGINAL : PublishState::PROCESSED);
    KLOGI("%s", ToString(result).c_str());
    if (quickPublish) {
        if (result == ProcessResult::ESCAPE_SUCCESS) {
            MutexLock lock(originalsMutex);
            originalsPublished.insert(name);
        }
        return;
    }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, preloIdleTimeout.load()));
    SpinWait(&deadline);
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    // Assets without a picture to publish wait for the service; they go back once every other
    // asset has been taken, so that the dequeue below does not hand them out again.
    std::vector<AssetMsg*> kept;
    for (int32_t i = 0; i < queue.taskRemain; ++i) {
        AssetMsg* asset = assetMgr->Dequeue(QueueType::DEFERRED);
        if (asset == nullptr) {
            KLOGE("assetMsg is nullptr");
            continue;
        }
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
            AssetMsg msg;
            msg.name = name;
            msg.type = AssetType::COMMON;
            msg.quality = AssetQuality::EMPTY;
            msg.priority = AssetPriority::REGULAR_SPEED;
            msg.stage = AssetStage::GENERATIVE;
            // A double-publish asset has its original in the photo directory already; a
            // single-publish one only has its temporary file, which is published by moving it
            // to its place, as an escape does, and cleaned up by the quick process itself.
            msg.isQuickPublish = asset->isDoublePublish;
            const bool quickPublish = msg.isQuickPublish;
            // The hidden copy kept for processing, looked up while the asset is still indexed.
            const std::string copy = quickPublish ? assetMgr->GetAssetPath(name) : std::string();
            bool toldAlready = false;
            if (quickPublish) {
                MutexLock lock(originalsMutex);
                toldAlready = originalsPublished.erase(name) != 0;
            }
            if (toldAlready) {
                KLOGI("[Deferred] photo %s: its original was published at its delivery, not again", name.c_str());
            } else {
                // Not told of in this life (read back from an earlier one, or its publish at delivery
                // failed): told now, at worst once more.
                assetMgr->Enqueue(QueueType::QUICK, std::move(msg), false);
            }
            if (quickPublish) {
                assetMgr->Update(name, AssetStage::DESTROY);
                // Its original is published: the copy goes for good before the row, or the row
                // stays for the next start, which sweeps the copy.
                if (auto notes = Journal()) {
                    notes->Outcome(name, ProcessResult::ESCAPE_SUCCESS);
                }
                if (copy.empty() || RemoveFileRetrying(copy)) {
                    assetMgr->UpdateDBProcessState(name);
                } else {
                    KLOGE("[Deferred] photo %s: copy %s still there, its row is kept for the next start", name.c_str(),
                          copy.c_str());
                }
                statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
            }
        } else {
            KLOGE("asset quality not match to quick escape");
            kept.push_back(asset);
        }
    }
    for (AssetMsg* asset : kept) {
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

void DeferredSession::EscapeCleanUp(const std::string& name, ProcessResult result)
{
    if (auto notes = Journal()) {
        notes->Outcome(name, result);
    }
    QueueMsg queue;
    statusMgr->GetStatus(queue);
    PostProcessAsync(name, result, queue.taskRemain);
    assetMgr->Update(name, AssetStage::DESTROY);
    statusMgr->SetStatus(QueueState::SUB_QUEUE_TASK);
}

void DeferredSession::PublishImage(const std::string& name, PublishState state)
{
    PublishPath(name, assetMgr->GetAssetPath(name, state));
}

void DeferredSession::PublishPath(const std::string& name, const std::string& path)
{
    std::function<void(const std::string&)> publish;
    {
        MutexLock lock(cbMutex);
        publish = _publishImage;
    }
    (void)PublishTo(publish, name, path);
}

bool DeferredSession::PublishTo(const std::function<void(const std::string&)>& publish, const std::string& name,
                                const std::string& path)
{
    if (!publish) {
        KLOGE("_publishImage in DeferredSession is nullptr");
        return false;
    }
    if (path.empty()) {
        // The host would be told to publish nothing; the asset's picture was never found.
        KLOGE("asset %s has no picture path, not published", name.c_str());
        return false;
    }
    publish(path);
    return true;
}

void DeferredSession::PostProcessAsync(const std::string& name, ProcessResult result, int32_t taskRemain)
{
    KLOGI("[Deferred] asynchronous asset post process ");
    {
        MutexLock lock(originalsMutex);
        originalsPublished.erase(name);
    }
    const bool last = taskRemain == 1;
    auto latch = std::make_shared<CountDownLatch>(0);
    if (last) {
        latch->SetCount(4);
    }
    std::shared_ptr<IAssetMgr> assets = assetMgr;
    std::shared_ptr<IImageGenerator> generator = imageGenerator;
    const bool publishes = result == ProcessResult::VASK_SUCCESS;
    const bool removes = publishes || result == ProcessResult::CANCEL_SKIP;
    // The outcomes that finish the photo; any other leaves its row as it is.
    const bool finishes = removes || result == ProcessResult::ESCAPE_SUCCESS;
    // The paths are resolved now, while the asset is still indexed: once the caller marks it
    // DESTROY, any Assemble before the tasks run drops it from the index and a look-up by name
    // would find nothing.
    const std::string publishPath = publishes ? assetMgr->GetAssetPath(name, PublishState::PROCESSED) : std::string();
    const std::string capturePath = removes ? assetMgr->GetAssetPath(name) : std::string();
    // Each task counts down only when the caller waits for them; its line is written first, so
    // that all four are there once the caller goes on. A task the pool drops unrun (at exit) counts
    // down as it is destroyed, so the wait below always ends.
    // Every task also counts down `cleanUps`, which Finish waits for, so that a round ends only once
    // the clean-up of each of its assets is done.
    struct Tickets {
        std::shared_ptr<LatchCountDown> caller;
        std::shared_ptr<LatchCountDown> round;
    };
    auto ticket = [&latch, last, this] {
        cleanUps->CountAdd();
        return Tickets{last ? std::make_shared<LatchCountDown>(latch) : nullptr,
                       std::make_shared<LatchCountDown>(cleanUps)};
    };
    auto done = [](const Tickets& tickets, const char* line) {
        if (tickets.caller) {
            KLOG_AT(ANDROID_LOG_INFO, "PostProcessAsync", "%s", line);
            tickets.caller->Done();
        }
        tickets.round->Done();
    };
    // The host's publish function as it is now: the task needs nothing of the session.
    std::function<void(const std::string&)> publish;
    {
        MutexLock lock(cbMutex);
        publish = _publishImage;
    }
    // What each step leaves to the next: the host was told (or had nothing to be told), the capture
    // file is gone for good. Written and read by tasks that run one after the other.
    struct Steps {
        bool told = false;
        bool removed = false;
    };
    auto steps = std::make_shared<Steps>();
    std::vector<std::function<void()>> tasks;
    tasks.emplace_back([publish, name, publishPath, result, publishes, steps, done, countDown = ticket()] {
        if (publishes) {
            steps->told = PublishTo(publish, name, publishPath);
        } else {
            steps->told = true;
            KLOG_AT(ANDROID_LOG_ERROR, "PostProcessAsync", "%s, no need to publish in PostProcessAsync",
                    ToString(result).c_str());
        }
        done(countDown, "PublishTask working done");
    });
    tasks.emplace_back([name, capturePath, result, removes, steps, done, countDown = ticket()] {
        if (!removes) {
            steps->removed = true;
            KLOG_AT(ANDROID_LOG_ERROR, "PostProcessAsync", "%s, no need to remove PreloFile in PostProcessAsync",
                    ToString(result).c_str());
        } else if (!steps->told) {
            KLOG_AT(ANDROID_LOG_ERROR, "PostProcessAsync", "photo %s was not published, capture file %s kept",
                    name.c_str(), capturePath.c_str());
        } else {
            steps->removed = capturePath.empty() || RemoveFileRetrying(capturePath);
        }
        done(countDown, "RemovePreloTask working done");
    });
    tasks.emplace_back([assets, name, capturePath, finishes, steps, done, countDown = ticket()] {
        if (finishes && steps->told && steps->removed) {
            assets->UpdateDBProcessState(name);
        } else if (finishes) {
            // The next start finds the row: it publishes the photo again or sweeps the file.
            KLOG_AT(ANDROID_LOG_ERROR, "PostProcessAsync",
                    "photo %s: capture file %s still there, its row is kept for the next start", name.c_str(),
                    capturePath.c_str());
        }
        done(countDown, "UpdateDBTask working done");
    });
    tasks.emplace_back([generator, name, done, countDown = ticket()] {
        generator->ClearTempFiles(name);
        done(countDown, "ClearSerializeTask working done");
    });

    if (last && OnPoolWorker()) {
        // On a pool worker the batch would queue behind this very wait: run it here, in order.
        KLOGE("taskRemain is 1, wait for Async Task");
        for (auto& task : tasks) {
            task();
        }
        return;
    }
    // The host is told of the picture before its capture file goes, and the file is gone for good
    // before the row is marked: a crash in between publishes the photo once more at the next start
    // instead of losing it. The serialized files are cleared beside them.
    std::function<void()> clearTask = std::move(tasks.back());
    tasks.pop_back();
    Post([ordered = std::move(tasks), clearTask = std::move(clearTask)]() mutable {
        (void)qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(qv::Task(std::move(clearTask)));
        for (auto& task : ordered) {
            task();
        }
    });
    if (last) {
        KLOGE("taskRemain is 1, wait for Async Task");
        latch->Wait();
    }
}

// ---- Waits and awareness inputs ----

// Arms `latch` and has a pool worker wait on it; on a time-out, and only while the session is still
// there, the worker writes `timeoutLine` and runs `onTimeout`.
bool DeferredSession::StartTimedWait(const std::shared_ptr<CountDownLatch>& latch, int32_t timeout,
                                     const TimedWaitLines& lines, std::function<void(DeferredSession&)> onTimeout)
{
    latch->CountAdd();
    std::weak_ptr<DeferredSession> weak = weak_from_this();
    return Post([weak, latch, timeout, lines, notes = Journal(), onTimeout = std::move(onTimeout)] {
        KLOG_AT(ANDROID_LOG_DEBUG, lines.func, "%s", lines.waiting);
        if (notes) {
            notes->Begin(lines.wait, "", timeout);
        }
        const bool notified = latch->Wait(timeout);
        if (notes) {
            notes->End(lines.wait);
        }
        KLOG_AT(ANDROID_LOG_DEBUG, lines.func, "%s", lines.woken);
        if (notified) {
            return;
        }
        if (auto self = weak.lock()) {
            KLOG_AT(ANDROID_LOG_ERROR, lines.func, "%s", lines.timedOut);
            onTimeout(*self);
        }
    });
}

void DeferredSession::WaitForPreloIdle()
{
    KLOGI("[Deferred] start to wait for Prelo idle");
    const TimedWaitLines lines{"WaitForPreloIdle", "lock and wait for prelo idle", "countdownlatch for prelo idle",
                               "Prelo idle timeout", DumpJournal::Wait::PRELO_IDLE};
    (void)StartTimedWait(preloIdleLatch, preloIdleTimeout.load(), lines, [](DeferredSession& self) {
        Singleton<Moonlight>::instance().Record(Moonlight::MODE::PRELO_IDLE_TIMEOUT);
        self.assetMgr->Assemble();
        self.statusMgr->SetStatus(PreloState::IDLE);
    });
}

void DeferredSession::NotifyPreloIdle()
{
    KLOGI("[Deferred] notify Prelo idle");
    preloIdleLatch->CountDown();
}

void DeferredSession::SpinWaitForPreloIdle() { SpinWait(nullptr); }

void DeferredSession::SpinWait(const std::chrono::steady_clock::time_point* deadline)
{
    KLOGI("start to spin wait for preloIdle");
    PreloState state = PreloState::INVALID;
    statusMgr->GetStatus(state);
    while (state != PreloState::IDLE) {
        if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) {
            KLOGE("spin wait for preloIdle timeout");
            break;
        }
        const int32_t interval = spinInterval.load();
        if (interval > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        } else {
            std::this_thread::yield();
        }
        statusMgr->GetStatus(state);
    }
    KLOGI("spin wait for preloIdle done");
}

void DeferredSession::WaitForVaskComm()
{
    KLOGI("[Deferred] start to wait for vask comm");
    const TimedWaitLines lines{"WaitForVaskComm", "lock and wait for vask comm done",
                               "countdownlatch for vask comm done", "vask comm timeout", DumpJournal::Wait::VASK_COMM};
    // The escape takes assets out of the queues and publishes them: it runs on the serial executor,
    // between the session's own operations, so that it never races a pass for an asset or frees
    // the record a pass has published under ASSET_MSG.
    // The wait ends only once the escape is queued, so that the pass that waits for it (a
    // connection that failed meanwhile) goes on behind the escape.
    // One wait at a time: a connection attempt made while it runs is part of the same outage.
    {
        MutexLock lock(commMutex);
        if (vaskCommAwaited) {
            return;
        }
        vaskCommAwaited = true;
    }
    const bool started = StartTimedWait(vaskCommLatch, vaskCommTimeout.load(), lines, [](DeferredSession& self) {
        std::weak_ptr<DeferredSession> weak = self.weak_from_this();
        (void)qv::KelvoraThreadManager::GetInstanceObj().GetSerialThread()->Enqueue([weak] {
            if (auto session = weak.lock()) {
                session->QuickEscapeForDeferredAsset();
            }
        });
        self.EndVaskCommWait();
    });
    if (!started) {
        EndVaskCommWait();
    }
}

void DeferredSession::NotifyVaskComm()
{
    KLOGI("[Deferred] notify vask comm");
    // The service is there again: the kept photos get their try now.
    RetryKeptSoon(false);
    vaskCommLatch->CountDown();
    if (vaskCommLatch->GetCount() == 0) {
        EndVaskCommWait();
    }
}

void DeferredSession::AwareStatus(UserBehaviorState state)
{
    KLOGI("[Aware]: %s", ToString(state).c_str());
    if (state == UserBehaviorState::WECHAT_ALBUM_OPEN) {
        // A round unwinding from an abort is on its way to STOP: the album is handled as in STOP,
        // and the request to go on that ends it is taken once the stop is published. Read before
        // the state, so that a stop published in between is seen as STOP.
        const bool unwinding = abortUnwinding.load();
        KelvoraState current = KelvoraState::IDLE;
        statusMgr->GetStatus(current);
        if (current != KelvoraState::STOP && !unwinding) {
            return;
        }
        KLOGI("need to activte dispatch due to wechat album has been opend");
        statusMgr->SetStatus(QueueState::CLEAR_TASK_COUNT);
        auto names = assetMgr->GetAssetCollection();
        if (!names.empty()) {
            AssetDeferred(std::move(names), 1);
        }
        return;
    }
    statusMgr->SetStatus(state);
    auto cb = DecisionCB();
    if (!cb) {
        return;
    }
    {
        MutexLock lock(awareMutex);
        if (cb->decideAbort && cb->decideAbort(state)) {
            imageGenerator->AbortProcess(true);
            AbortProcessWait();
            return;
        }
    }
    if (cb->decideWaitForPreloIdle && cb->decideWaitForPreloIdle(state)) {
        WaitForPreloIdle();
        return;
    }
    if (cb->decideNotifyPreloIdle && cb->decideNotifyPreloIdle(state)) {
        KLOGE("interrupt PreloIdle timing");
        NotifyPreloIdle();
    }
}

void DeferredSession::AwareStatus(ThermalLevel level)
{
    KLOGI("[Aware]: %s", ToString(level).c_str());
    statusMgr->SetStatus(QueueState::CLEAR_TASK_COUNT);
    statusMgr->SetStatus(level);
}

void DeferredSession::AwareBattery(int32_t percentage)
{
    BatteryLevel last = BatteryLevel::INVALID;
    statusMgr->GetStatus(last);
    std::string word;
    bool matched = false;
    {
        MutexLock lock(configMutex);
        for (const auto& [level, range] : batteryRanges) {
            if (range.first < percentage && percentage <= range.second) {
                word = level;
                matched = true;
                break;
            }
        }
    }
    if (!matched) {
        return;
    }
    const BatteryLevel current = ToBatteryLevelEnum(word);
    if (current == last) {
        return;
    }
    KLOGI("[Aware]: current %s, last %s", ToString(current).c_str(), ToString(last).c_str());
    statusMgr->SetStatus(current);
}

uint32_t DeferredSession::GetAssetProcessingTimeout() const
{
    uint32_t timeout = static_cast<uint32_t>(processTimeout.load());
    auto cb = DecisionCB();
    const bool highTemp = cb && cb->decideIsHighTemp && cb->decideIsHighTemp();
    const bool lowBattery = cb && cb->decideIsLowBattery && cb->decideIsLowBattery();
    if (highTemp) {
        timeout += 1u << 16;
    }
    if (lowBattery) {
        timeout += 1u << 17;
    }
    return timeout;
}

}  // namespace KelvoraNative
