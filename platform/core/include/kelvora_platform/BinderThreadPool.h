// The process's binder threads. Threads start lazily, up to 15, named like a device's binder
// threads ("binder:<pid>_<n>"); a binder thread that makes a call while no worker is idle gets a
// new thread, so nested calls never wait for themselves. Every call through a proxy runs as one job
// while its caller waits (a two-way call); death notices run as one-way jobs. The pool is never
// destroyed and its threads are detached, so process exit with calls in flight neither crashes
// nor hangs. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "base/Mutex.h"

namespace kelvora::platform {

class Node;

class BinderThreadPool {
public:
    static BinderThreadPool& Get();

    // Runs `job` on a binder thread and waits until it returned (true) or `target` died (false).
    // A target that is dead when the job would start never runs it. The job must own everything
    // it touches: after a death the caller no longer waits for it.
    bool Call(const std::shared_ptr<Node>& target, std::function<void()> job);
    // Queues a one-way job (a death notice).
    void Post(std::function<void()> job);
    // Releases callers waiting on nodes that died.
    void TargetDied();
    // Waits until no job is queued or running; false when `timeout` passed first or when called
    // from a binder thread (which would wait for itself).
    bool WaitIdle(std::chrono::milliseconds timeout);
    size_t ThreadCount();

    static bool OnBinderThread();

private:
    BinderThreadPool() = default;
    void EnqueueLocked(std::function<void()> job) REQUIRES(mutex_);
    void Work();

    KelvoraNative::Mutex mutex_;
    std::condition_variable work_;     // a job was queued
    std::condition_variable changed_;  // a job finished, or a target died
    std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
    size_t threads_ GUARDED_BY(mutex_) = 0;
    size_t idle_ GUARDED_BY(mutex_) = 0;     // workers waiting for a job
    size_t running_ GUARDED_BY(mutex_) = 0;  // jobs being run
};

}  // namespace kelvora::platform
