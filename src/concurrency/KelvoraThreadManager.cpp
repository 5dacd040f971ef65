#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/KelvoraThreadManager.h"

#include <exception>
#include <utility>

#include "common/Log.h"

namespace qv {

KelvoraThreadManager& KelvoraThreadManager::GetInstanceObj()
{
    // The serial executor is created inside the pool's constructor and so would be destroyed after
    // it. Its running work may still post to the pool, so at exit the pool is shut down first, then
    // the executor is stopped, and only then is the pool's memory released.
    struct ProcessPool {
        KelvoraThreadManager pool{"Kelvora_Thread", 6, std::chrono::milliseconds(1000000)};
        ~ProcessPool()
        {
            pool.Shutdown();
            pool.GetSerialThread()->Stop();
        }
    };
    static ProcessPool instance;
    return instance.pool;
}

KelvoraThreadManager::KelvoraThreadManager(std::string_view name, size_t workerCount,
                                           std::chrono::milliseconds idleTime)
    : idleWorkers_(workerCount), name_(name), serialThread_(KelvoraNative::SerialThread::GetInstance())
{
    workers_.reserve(workerCount);
    for (size_t i = 0; i < workerCount; i++) {
        workers_.push_back(std::make_unique<details::ThreadPoolWorker>(*this, i, workerCount, idleTime));
    }
    KLOGI_PLAIN("KelvoraThreadManager create now");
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

size_t KelvoraThreadManager::CurrentWorkerIndex()
{
    details::ThreadPoolWorker* worker = details::ThreadPoolWorker::Current();
    return worker != nullptr ? worker->Index() : kNoWorker;
}

details::ThreadPoolWorker* KelvoraThreadManager::CallerWorker() const
{
    details::ThreadPoolWorker* worker = details::ThreadPoolWorker::Current();
    return worker != nullptr && &worker->Manager() == this ? worker : nullptr;
}

void KelvoraThreadManager::EnqueueImpl(Task task)
{
    details::ThreadPoolWorker* self = CallerWorker();
    if (self != nullptr && self->AppearsEmpty()) {
        self->EnqueueLocal(task);
        return;
    }
    size_t idle = idleWorkers_.FindIdleWorker(self != nullptr ? self->Index() : kNoWorker);
    if (idle != kNoWorker) {
        workers_[idle]->EnqueueGlobal(task);
        return;
    }
    if (self != nullptr) {
        self->EnqueueLocal(task);
        return;
    }
    auto turn = static_cast<uint64_t>(roundRobin_.fetch_add(1));
    workers_[turn % workers_.size()]->EnqueueGlobal(task);
}

void KelvoraThreadManager::EnqueueImpl(std::vector<Task> tasks)
{
    if (tasks.empty()) {
        return;
    }
    if (details::ThreadPoolWorker* self = CallerWorker()) {
        self->EnqueueLocal(std::move(tasks));
        return;
    }
    const size_t count = workers_.size();
    if (tasks.size() < count) {
        for (auto& task : tasks) {
            EnqueueImpl(std::move(task));
        }
        return;
    }
    const size_t share = tasks.size() / count;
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
