#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/ThreadPoolWorker.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/Log.h"
#include "concurrency/KelvoraThreadManager.h"

namespace qv::details {

namespace {

thread_local ThreadPoolWorker* tlsWorker = nullptr;

}  // namespace

std::string make_executor_worker_name(std::string_view managerName) { return std::string(managerName) + " worker"; }

ThreadPoolWorker::ThreadPoolWorker(KelvoraThreadManager& manager, size_t index, size_t workerCount,
                                   std::chrono::milliseconds idleTime)
    : manager_(manager),
      index_(index),
      workerCount_(workerCount),
      idleTime_(idleTime),
      name_(make_executor_worker_name(manager.Name()))
{
    shareList_.reserve(workerCount);
}

ThreadPoolWorker::~ThreadPoolWorker()
{
    KLOGI("destroy ThreadPoolWorker now:%p", static_cast<void*>(this));
    // Only left joinable when Shutdown ran on this worker's own thread.
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.GetId() == std::this_thread::get_id()) {
        // Destroyed by a task of this worker that ends the process (exit() runs the destructors of
        // statics on the calling thread): that task never returns, so its thread is let go.
        thread_.detach();
        return;
    }
    thread_.join();
}

ThreadPoolWorker* ThreadPoolWorker::Current() { return tlsWorker; }

void ThreadPoolWorker::EnqueueLocal(Task& task)
{
    if (!localStop_.load(std::memory_order_relaxed)) {
        localQueue_.push_back(std::move(task));
    }
}

void ThreadPoolWorker::EnqueueLocal(std::vector<Task> tasks)
{
    if (!localStop_.load(std::memory_order_relaxed)) {
        localQueue_.insert(localQueue_.end(), std::make_move_iterator(tasks.begin()),
                           std::make_move_iterator(tasks.end()));
    }
}

bool ThreadPoolWorker::AppearsEmpty() const { return localQueue_.empty() && !pending_.load(std::memory_order_relaxed); }

void ThreadPoolWorker::EnsureWorkerActive(bool notify, std::unique_lock<std::mutex>& lock)
{
    queueMutex_.AssertHeld();  // by the caller's `lock`, which the analysis cannot follow into this function
    if (!stopped_) {
        lock.unlock();
        if (notify) {
            semaphore_.Release(1);
        }
        return;
    }
    Thread fresh;
    try {
        fresh = Thread([this] { WorkLoop(); });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
    Thread previous = std::move(thread_);
    thread_ = std::move(fresh);
    stopped_ = false;
    lock.unlock();
    // The previous thread has already left its loop; join it without holding the lock.
    if (previous.joinable()) {
        previous.join();
    }
}

void ThreadPoolWorker::WorkLoop()
{
    Thread::SetName(name_);
    tlsWorker = this;
    while (DrainQueue()) {}
    tlsWorker = nullptr;
}

bool ThreadPoolWorker::DrainQueue()
{
    KelvoraNative::MutexLock lock(queueMutex_);
    if (!WaitForTask(lock.Unique())) {
        return false;
    }
    pending_.store(false, std::memory_order_relaxed);
    if (stop_) {
        stopped_ = true;
        return false;
    }
    localQueue_.swap(globalQueue_);
    lock.Unlock();
    return DrainQueueImpl();
}

bool ThreadPoolWorker::WaitForTask(std::unique_lock<std::mutex>& lock)
{
    // Held by the caller's `lock` on entry; the analysis follows neither that nor the releases and
    // retakes of `lock` below, so every guarded member here is read only after a lock.lock().
    queueMutex_.AssertHeld();
    if (!globalQueue_.empty() || stop_) {
        return true;
    }
    lock.unlock();
    manager_.MarkWorkerIdle(index_);
    const auto deadline = std::chrono::steady_clock::now() + idleTime_;
    for (;;) {
        if (semaphore_.TryAcquireUntil(deadline)) {
            if (!pending_.load(std::memory_order_relaxed)) {
                continue;
            }
            lock.lock();
            if (stop_) {
                break;
            }
            if (!globalQueue_.empty()) {
                manager_.MarkWorkerActive(index_);
                return true;
            }
            lock.unlock();
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.lock();
            // Work posted while the wait ran out must not be left behind by a thread that ends.
            if (!stop_ && !globalQueue_.empty()) {
                manager_.MarkWorkerActive(index_);
                return true;
            }
            break;
        }
    }
    stopped_ = true;
    lock.unlock();
    return false;
}

bool ThreadPoolWorker::DrainQueueImpl()
{
    while (!localQueue_.empty()) {
        AssignSuitableTask();
        if (localStop_.load(std::memory_order_relaxed)) {
            KelvoraNative::MutexLock lock(queueMutex_);
            stopped_ = true;
            return false;
        }
        Task task = std::move(localQueue_.front());
        localQueue_.pop_front();
        // A failing task must not take the worker, and with it the process, down.
        try {
            task.Call();
        } catch (const std::exception& e) {
            KLOGE("task failed: %s", e.what());
        } catch (...) {
            KLOGE("task failed");
        }
    }
    return true;
}

void ThreadPoolWorker::AssignSuitableTask()
{
    const size_t queued = localQueue_.size();
    if (queued < 2) {
        return;
    }
    shareList_.clear();
    manager_.FindIdleWorkers(index_, shareList_, std::min(queued - 1, workerCount_ - 1));
    const size_t receivers = shareList_.size();
    if (receivers == 0) {
        return;
    }
    const size_t share = queued / (receivers + 1);
    const size_t extra = queued % (receivers + 1);
    for (size_t i = 0; i < receivers; i++) {
        auto first = localQueue_.begin();
        auto last = first + static_cast<std::ptrdiff_t>(share + (i < extra ? 1 : 0));
        manager_.WorkerAt(shareList_[i]).EnqueueGlobal(first, last);
        localQueue_.erase(first, last);
    }
}

void ThreadPoolWorker::Shutdown()
{
    localStop_.store(true, std::memory_order_relaxed);
    Thread thread;
    {
        KelvoraNative::MutexLock lock(queueMutex_);
        stop_ = true;
        pending_.store(true, std::memory_order_relaxed);
        thread = std::move(thread_);
    }
    semaphore_.Release(1);
    const bool onOwnThread = thread.GetId() == std::this_thread::get_id();
    std::deque<Task> dropped;
    if (onOwnThread) {
        // Called from one of this worker's tasks: its loop ends after that task, and the local
        // queue is still in use; the destructor joins the thread.
        KelvoraNative::MutexLock lock(queueMutex_);
        thread_ = std::move(thread);
        dropped.swap(globalQueue_);
        return;
    }
    if (thread.joinable()) {
        thread.join();
    }
    {
        KelvoraNative::MutexLock lock(queueMutex_);
        dropped.swap(globalQueue_);
    }
    localQueue_.clear();
}

std::deque<Task> ThreadPoolWorker::TakeQueuedForTesting()
{
    std::deque<Task> taken;
    KelvoraNative::MutexLock lock(queueMutex_);
    taken.swap(globalQueue_);
    return taken;
}

}  // namespace qv::details
