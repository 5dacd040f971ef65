// One worker of KelvoraThreadManager: a local queue that only its own thread touches, a global
// queue that other threads post to under the queue mutex, and a thread that is started when work
// arrives and ends after the idle time without work. Created and owned by the manager; the manager
// and other workers post to it from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "concurrency/BinarySemaphore.h"
#include "concurrency/Task.h"
#include "concurrency/Thread.h"

namespace qv {

class KelvoraThreadManager;

namespace details {

// The name of a pool's worker threads.
std::string make_executor_worker_name(std::string_view managerName);

class ThreadPoolWorker {
public:
    ThreadPoolWorker(KelvoraThreadManager& manager, size_t index, size_t workerCount,
                     std::chrono::milliseconds idleTime);
    ThreadPoolWorker(const ThreadPoolWorker&) = delete;
    ThreadPoolWorker& operator=(const ThreadPoolWorker&) = delete;
    ~ThreadPoolWorker();

    // The worker whose thread is calling, or nullptr outside every pool.
    static ThreadPoolWorker* Current();

    // From any thread: hand tasks to this worker (moved out of the given ones); dropped after
    // Shutdown. Starts the worker's thread when it has none.
    void EnqueueGlobal(Task& task) { EnqueueGlobal(&task, &task + 1); }
    void EnqueueGlobal(std::vector<Task>& tasks) { EnqueueGlobal(tasks.begin(), tasks.end()); }
    template <typename It>
    void EnqueueGlobal(It first, It last) EXCLUDES(queueMutex_)
    {
        KelvoraNative::MutexLock lock(queueMutex_);
        if (stop_) {
            return;  // the caller still owns the tasks and destroys them outside the lock
        }
        pending_.store(true, std::memory_order_relaxed);
        bool wasEmpty = globalQueue_.empty();
        globalQueue_.insert(globalQueue_.end(), std::make_move_iterator(first), std::make_move_iterator(last));
        EnsureWorkerActive(wasEmpty, lock.Unique());
    }

    // Only from this worker's own thread.
    void EnqueueLocal(Task& task);
    void EnqueueLocal(std::vector<Task> tasks);
    bool AppearsEmpty() const;

    // From any thread but this worker's: stop the thread and destroy every queued task unrun.
    void Shutdown() EXCLUDES(queueMutex_);

    size_t Index() const noexcept { return index_; }
    KelvoraThreadManager& Manager() const noexcept { return manager_; }
    std::chrono::milliseconds MaxWorkerIdleTime() const noexcept { return idleTime_; }

    // Takes the tasks posted to this worker that its thread has not picked up yet.
    std::deque<Task> TakeQueuedForTesting() EXCLUDES(queueMutex_);

private:
    void WorkLoop();
    bool DrainQueue() EXCLUDES(queueMutex_);
    bool DrainQueueImpl() EXCLUDES(queueMutex_);
    // Both are handed the caller's lock of queueMutex_ and let go of it before they return (WaitForTask
    // only when it answers false); see the functions for how the analysis is told.
    bool WaitForTask(std::unique_lock<std::mutex>& lock);
    void EnsureWorkerActive(bool notify, std::unique_lock<std::mutex>& lock);
    void AssignSuitableTask();

    std::deque<Task> localQueue_;    // only touched by the worker's own thread
    std::vector<size_t> shareList_;  // same
    std::atomic<bool> localStop_{false};
    KelvoraThreadManager& manager_;
    const size_t index_;
    const size_t workerCount_;
    const std::chrono::milliseconds idleTime_;
    const std::string name_;

    // Guards the global queue, the thread handle and the flags below; never held while a task runs.
    KelvoraNative::Mutex queueMutex_;
    std::deque<Task> globalQueue_ GUARDED_BY(queueMutex_);
    BinarySemaphore semaphore_{0};                 // thread-safe itself; released outside the lock
    bool stopped_ GUARDED_BY(queueMutex_) = true;  // the worker has no running thread
    bool stop_ GUARDED_BY(queueMutex_) = false;
    std::atomic<bool> pending_{false};  // set under queueMutex_, also read without it as a hint
    Thread thread_ GUARDED_BY(queueMutex_);
};

}  // namespace details
}  // namespace qv
