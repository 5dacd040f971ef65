// qv::KelvoraThreadManager: the library's thread pool. Owns its workers (ThreadPoolWorker), each
// with a thread that starts when work arrives and ends after the idle time. Work is posted from any
// thread with EnqueueImpl: an idle worker is preferred, a worker's own posts stay on it, and a worker
// holding several tasks shares them with idle peers. The process-wide pool "Kelvora_Thread" (six
// workers) is reached through GetInstanceObj and lives until exit; it also hands out the serial
// executor. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "concurrency/IdleWorkerSet.h"
#include "concurrency/SerialThread.h"
#include "concurrency/Task.h"
#include "concurrency/ThreadPoolWorker.h"

namespace qv {

class KelvoraThreadManager {
public:
    static constexpr size_t kNoWorker = details::IdleWorkerSet::kNone;

    // The process-wide pool, created on first use. At exit it is shut down (queued tasks dropped),
    // then the serial executor stops after its running batch; the pool object stays usable, so a
    // post during or after exit is a logged no-op.
    static KelvoraThreadManager& GetInstanceObj();

    // Creates the workers without threads, all idle, and takes the serial executor. A pool of no
    // workers is refused with std::invalid_argument.
    KelvoraThreadManager(std::string_view name, size_t workerCount, std::chrono::milliseconds idleTime);
    KelvoraThreadManager(const KelvoraThreadManager&) = delete;
    KelvoraThreadManager& operator=(const KelvoraThreadManager&) = delete;
    // Shuts down. On one of this pool's threads (a task that ends the process) that thread is let
    // go instead of joined.
    ~KelvoraThreadManager();

    // Post work; after Shutdown the tasks are destroyed unrun, with an error line.
    void EnqueueImpl(Task task);
    void EnqueueImpl(std::vector<Task> tasks);
    // As EnqueueImpl, but a worker thread that cannot be started is reported by an error line and
    // false instead of an exception, for callers that must not pass one on. Work already queued
    // runs once a worker starts.
    bool TryEnqueue(Task task) noexcept;
    bool TryEnqueue(std::vector<Task> tasks) noexcept;

    // Stops every worker's thread and destroys all queued tasks unrun; later posts are dropped.
    void Shutdown();
    bool ShutdownRequested() const noexcept { return shutdown_.load(); }

    size_t MaxConcurrencyLevel() const noexcept { return workers_.size(); }
    std::chrono::milliseconds MaxWorkerIdleTime() const noexcept { return workers_.front()->MaxWorkerIdleTime(); }
    const std::string& Name() const noexcept { return name_; }
    KelvoraNative::SerialThread* GetSerialThread() const noexcept { return serialThread_; }

    details::ThreadPoolWorker& WorkerAt(size_t index) { return *workers_[index]; }
    void FindIdleWorkers(size_t hint, std::vector<size_t>& out, size_t max)
    {
        idleWorkers_.FindIdleWorkers(hint, out, max);
    }
    void MarkWorkerIdle(size_t index) { idleWorkers_.SetIdle(index); }
    void MarkWorkerActive(size_t index) { idleWorkers_.SetActive(index); }

    // Index of the worker running the calling thread in its own pool; kNoWorker outside any pool.
    static size_t CurrentWorkerIndex();

private:
    // True, with an error line, once the pool is shut down.
    bool RefusedAfterShutdown() const;
    // The calling thread's worker when it belongs to this pool.
    details::ThreadPoolWorker* CallerWorker() const;

    std::vector<std::unique_ptr<details::ThreadPoolWorker>> workers_;
    std::atomic<int64_t> roundRobin_{0};
    details::IdleWorkerSet idleWorkers_;
    std::atomic<bool> shutdown_{false};
    std::string name_;
    KelvoraNative::SerialThread* serialThread_;
};

}  // namespace qv
