// Spreads posted tasks over a fixed set of workers, each with its own queues. A single task goes
// to the calling worker if that one looks empty, else to an idle worker, else back to the caller's
// own queue, or by turns when the caller is no worker of this pool. Batches stay with a calling
// worker or are split among all of them. Once the shutdown flag is set, new posts are logged and
// dropped.
#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/KelvoraThreadManager.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/Log.h"

namespace qv {

namespace {

// Work is spread by indices modulo the worker count, so a pool needs at least one worker.
size_t RefuseNoWorkers(size_t workerCount)
{
    if (workerCount == 0) {
        KLOGE("a thread pool needs at least one worker");
        throw std::invalid_argument("thread pool without workers");
    }
    return workerCount;
}

}  // namespace

KelvoraThreadManager& KelvoraThreadManager::GetInstanceObj()
{
    // The pool's memory is never released: threads the library does not own (the host's, binder
    // threads) may still post while the process ends, and must then find a shut-down pool that
    // drops their work. At exit the pool is shut down first and then the serial executor is
    // stopped, since the executor's running work may still post to the pool.
    struct ShutdownAtExit {
        KelvoraThreadManager& pool;
        ~ShutdownAtExit()
        {
            pool.Shutdown();
            pool.GetSerialThread()->Stop();
        }
    };
    static KelvoraThreadManager* const pool =
        new KelvoraThreadManager("Kelvora_Thread", 6, std::chrono::milliseconds(1000000));
    // Built after the pool because it binds a reference to it; its destructor is what runs the
    // shutdown at exit.
    static ShutdownAtExit shutdownAtExit{*pool};
    return *pool;
}

KelvoraThreadManager::KelvoraThreadManager(std::string_view name, size_t workerCount,
                                           std::chrono::milliseconds idleTime)
    : idleWorkers_(RefuseNoWorkers(workerCount)), name_(name), serialThread_(KelvoraNative::SerialThread::GetInstance())
{
    workers_.reserve(workerCount);
    for (size_t i = 0; i < workerCount; i++) {
        workers_.push_back(std::make_unique<details::ThreadPoolWorker>(*this, i, workerCount, idleTime));
    }
    KLOGI_PLAIN("KelvoraThreadManager create now");
    // The flags are set here only after every worker exists, so an index claimed from these marks
    // has its entry in workers_.
    for (size_t i = 0; i < workerCount; i++) {
        idleWorkers_.SetIdle(i);
    }
}

KelvoraThreadManager::~KelvoraThreadManager()
{
    KLOGI("destroy KelvoraThreadManager now");
    Shutdown();
    KLOGI("destroy KelvoraThreadManager end");
    while (!workers_.empty()) {
        workers_.pop_back();
    }
}

// Answers for whichever pool the calling worker belongs to; CallerWorker is the one that checks
// for this pool.
size_t KelvoraThreadManager::CurrentWorkerIndex()
{
    details::ThreadPoolWorker* worker = details::ThreadPoolWorker::Current();
    return worker != nullptr ? worker->Index() : kNoWorker;
}

details::ThreadPoolWorker* KelvoraThreadManager::CallerWorker() const
{
    details::ThreadPoolWorker* worker = details::ThreadPoolWorker::Current();
    // A worker of another pool counts as an outside thread, since its index would pick an
    // unrelated worker here.
    return worker != nullptr && &worker->Manager() == this ? worker : nullptr;
}

bool KelvoraThreadManager::RefusedAfterShutdown() const
{
    if (!shutdown_.load()) {
        return false;
    }
    KLOGE("post after shutdown, task dropped");
    return true;
}

void KelvoraThreadManager::EnqueueImpl(Task task)
{
    if (RefusedAfterShutdown()) {
        return;
    }
    details::ThreadPoolWorker* self = CallerWorker();
    if (self != nullptr && self->AppearsEmpty()) {
        self->EnqueueLocal(task);
        return;
    }
    // The search clears the flag of the worker it returns, so two posting threads cannot claim the
    // same idle worker. A calling worker passes its own index to be skipped.
    size_t idle = idleWorkers_.FindIdleWorker(self != nullptr ? self->Index() : kNoWorker);
    if (idle != kNoWorker) {
        workers_[idle]->EnqueueGlobal(task);
        return;
    }
    if (self != nullptr) {
        self->EnqueueLocal(task);
        return;
    }
    // The unsigned cast keeps the remainder a valid index. With 6 workers, turns 5, 6 and 7 go to
    // workers 5, 0 and 1.
    auto turn = static_cast<uint64_t>(roundRobin_.fetch_add(1));
    workers_[turn % workers_.size()]->EnqueueGlobal(task);
}

void KelvoraThreadManager::EnqueueImpl(std::vector<Task> tasks)
{
    if (tasks.empty() || RefusedAfterShutdown()) {
        return;
    }
    if (details::ThreadPoolWorker* self = CallerWorker()) {
        self->EnqueueLocal(std::move(tasks));
        return;
    }
    const size_t count = workers_.size();
    // Too few tasks to give every worker one, so each is posted alone and can look for an idle
    // worker.
    if (tasks.size() < count) {
        for (auto& task : tasks) {
            EnqueueImpl(std::move(task));
        }
        return;
    }
    const size_t share = tasks.size() / count;
    // The first `extra` workers take one task more. For 20 tasks and 6 workers, share is 3 and
    // extra is 2: two workers get 4 and four get 3, in unbroken runs of the batch.
    const size_t extra = tasks.size() % count;
    auto first = tasks.begin();
    for (size_t i = 0; i < count; i++) {
        auto last = first + static_cast<std::ptrdiff_t>(share + (i < extra ? 1 : 0));
        workers_[i]->EnqueueGlobal(first, last);
        first = last;
    }
}

namespace {

template <typename Work>
bool EnqueueReportingFailure(KelvoraThreadManager& manager, Work&& work) noexcept
{
    // False may follow a partly queued batch: tasks handed over before the exception stay queued.
    // True means only that nothing was thrown, so a task dropped after shutdown also gives true.
    try {
        manager.EnqueueImpl(std::forward<Work>(work));
        return true;
    } catch (const std::exception& e) {
        KLOGE("post to the thread pool failed: %s", e.what());
        return false;
    }
}

}  // namespace

bool KelvoraThreadManager::TryEnqueue(Task task) noexcept { return EnqueueReportingFailure(*this, std::move(task)); }

bool KelvoraThreadManager::TryEnqueue(std::vector<Task> tasks) noexcept
{
    return EnqueueReportingFailure(*this, std::move(tasks));
}

void KelvoraThreadManager::Shutdown()
{
    KLOGI("Shutdown now");
    // The exchange lets one caller do the work and sets the flag before any worker is told to
    // stop. A later or concurrent caller returns at once, without waiting for the first, so the
    // destructor may call this again after an earlier shutdown.
    if (shutdown_.exchange(true)) {
        KLOGI("Shutdown abort return");
        return;
    }
    KLOGI("Shutdown Shutdown worker now:%zu", workers_.size());
    for (auto& worker : workers_) {
        KLOGI("Shutdown Shutdown worker");
        worker->Shutdown();
    }
    KLOGI("Shutdown Shutdown worker end:%zu", workers_.size());
}

}  // namespace qv
