// The process-wide serial executor: one worker thread that runs the work handed to it one item at a
// time, in the order the Enqueue calls took the lock. Owns its queue and its thread. Enqueue may be
// called from any thread, including from work running on the executor itself; work only ever runs on
// the worker thread. The session's state transitions run here; the thread pool keeps a pointer to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <queue>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace KelvoraNative {

class SerialThread {
public:
    // The single instance, created (with its worker thread) on first call and stopped at exit; it
    // stays in memory, so an Enqueue during exit is logged and dropped.
    static SerialThread* GetInstance();
    // A private instance for tests; the process-wide one is only reached through GetInstance.
    static std::unique_ptr<SerialThread> CreateForTesting();

    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;
    ~SerialThread();

    // Queues f(args...) and returns the future of its result; an exception thrown by the work is
    // stored in that future. The future may be dropped: its destruction never waits for the work.
    // After Stop the work is kept but never run, and its future breaks when the executor goes.
    template <typename F, typename... Args>
    auto Enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>>
    {
        using Result = std::invoke_result_t<F, Args...>;
        auto task = std::make_shared<std::packaged_task<Result()>>(
            [f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable -> Result {
                return std::invoke(std::move(f), std::move(args)...);
            });
        std::future<Result> result = task->get_future();
        {
            MutexLock lock(mutex);
            if (stop) {
                LogEnqueueOnStoppedLocked();
            }
            tasks.emplace([task] { (*task)(); });
        }
        condition.notify_one();
        return result;
    }

    // Runs the shutdown steps of destruction ahead of time: drops the queued work, lets a running
    // batch finish and joins the worker. Only the first call (or the destructor, whichever comes
    // first) does this; later ones only log. Called from work running on this executor (work that
    // ends the process), it drops the queue but does not wait for that work.
    void Stop();

private:
    SerialThread();
    void WorkLoop();
    static void LogEnqueueOnStoppedLocked();

    std::vector<std::thread> workers;
    Mutex mutex;  // guards the queued work and the stop flag; never held while work runs
    std::queue<std::function<void()>> tasks GUARDED_BY(mutex);
    std::condition_variable condition;
    bool stop GUARDED_BY(mutex) = false;  // set once, the worker leaves when it sees it
    std::atomic<bool> destroyed{false};
};

}  // namespace KelvoraNative
