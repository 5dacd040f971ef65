/*
 * Feeds one shared queue of jobs to a small pool of detached threads. Post appends a job and
 * starts a thread only when none is waiting and the limit is not reached. Loop takes the first job
 * that NextLocked allows, marks its target in running_ and runs it with the lock released.
 * WaitIdle watches the same queue and set, so a job counts as pending until its target is
 * unmarked.
 */
#include "BinderThreads.h"

#include <android/log.h>
#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <thread>

namespace sentio::internal {

namespace {
thread_local bool t_binderThread = false;
}  // namespace

BinderThreads& BinderThreads::Get()
{
    static BinderThreads* threads = new BinderThreads();  // never destroyed
    return *threads;
}

bool BinderThreads::OnBinderThread() { return t_binderThread; }

void BinderThreads::Post(const void* target, std::function<void()> job)
{
    bool start = false;
    size_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back(target, std::move(job));
        if (waiting_ == 0 && threads_ < kMaxThreads) {
            start = true;
            number = ++threads_;
        }
    }
    work_.notify_one();
    if (!start) {
        return;
    }
    try {
        std::thread([this, number] {
            std::string name = "binder:" + std::to_string(getpid()) + "_" + std::to_string(number);
            // A thread name holds 15 characters plus the terminating zero and a longer one is
            // rejected, hence the cut: pid 1234567 with thread 1 gives 16 characters and loses the
            // last.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            t_binderThread = true;
            Loop();
        }).detach();
    } catch (const std::exception& e) {
        // The threads already running take the job; with none at all it waits for the next start.
        __android_log_print(ANDROID_LOG_ERROR, "SentioSdk", "binder thread not started: %s", e.what());
        std::lock_guard<std::mutex> lock(mutex_);
        threads_--;
    }
}

std::deque<std::pair<const void*, std::function<void()>>>::iterator BinderThreads::NextLocked()
{
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // Skipping a busy target keeps its jobs in order: with A running and A, B queued, B is
        // taken and A stays.
        if (running_.count(it->first) == 0) {
            return it;
        }
    }
    return queue_.end();
}

void BinderThreads::Loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto next = NextLocked();
        if (next == queue_.end()) {
            waiting_++;
            // The predicate looks up next again because Post may have changed the deque meanwhile,
            // which invalidates older iterators.
            work_.wait(lock, [this, &next] { return (next = NextLocked()) != queue_.end(); });
            waiting_--;
        }
        const void* target = next->first;
        std::function<void()> job = std::move(next->second);
        queue_.erase(next);
        running_.insert(target);
        lock.unlock();
        job();
        job = nullptr;  // the job's captures go before the target is free again
        lock.lock();
        running_.erase(target);
        // A finished target may unblock a queued job that no idle thread saw.
        work_.notify_all();
        if (queue_.empty() && running_.empty()) {
            idle_.notify_all();
        }
    }
}

bool BinderThreads::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Called from inside a job this can only time out, as that job's own target stays in running_.
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && running_.empty(); });
}

}  // namespace sentio::internal
