// TimeControl: a timer service. A TimerQueue keeps one-shot and periodic timers ordered by deadline
// on a worker thread of its own (started on demand, ended after an idle time) and hands the work of
// each due timer to a thread pool; timer work never runs on the queue's thread. A TimerQueue must
// be owned by a std::shared_ptr (timers refer to it weakly). All operations are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/Thread.h"

namespace TimeControl {

using Thread = qv::details::Thread;
class TimerQueue;

namespace InnerControl {

// The shared state of one timer. A concrete timer derives from it and implements Execute, which
// runs on the executor each time the timer fires. Always owned by a std::shared_ptr.
class BasicTimerState : public std::enable_shared_from_this<BasicTimerState> {
public:
    BasicTimerState(uint64_t dueTime, uint64_t frequency, qv::KelvoraThreadManager& executor,
                    std::weak_ptr<TimerQueue> queue, bool oneShot);
    BasicTimerState(const BasicTimerState&) = delete;
    BasicTimerState& operator=(const BasicTimerState&) = delete;
    virtual ~BasicTimerState() = default;

    virtual void Execute() = 0;

    // On the queue's thread: moves the deadline one period on and posts Execute to the executor.
    // Never throws: when the executor cannot start a worker the work stays queued there (a line
    // says so) and runs once a worker starts.
    void OnTimeOut();

    void Cancel() noexcept { cancelled.store(true); }
    bool IsCancelled() const noexcept { return cancelled.load(); }
    bool IsOneShot() const noexcept { return oneShot; }
    uint64_t GetDueTime() const noexcept { return dueTime; }
    uint64_t GetFrequency() const noexcept { return frequency; }
    qv::KelvoraThreadManager& GetExecutor() const noexcept { return executor; }
    std::weak_ptr<TimerQueue> GetTimerQueue() const { return queue; }
    // Read and moved only on the queue's thread once the timer is scheduled.
    std::chrono::steady_clock::time_point GetDeadline() const noexcept { return deadline; }

private:
    std::weak_ptr<TimerQueue> queue;
    qv::KelvoraThreadManager& executor;
    std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds> deadline;
    std::atomic<bool> cancelled{false};
    const bool oneShot;
    const uint64_t dueTime;    // milliseconds to the first firing
    const uint64_t frequency;  // milliseconds between later firings
};

}  // namespace InnerControl

// The user's handle of a scheduled timer. Move-only; destroying it, or assigning another timer to
// it, cancels the timer it holds.
class timer {
public:
    timer() noexcept = default;
    explicit timer(std::shared_ptr<InnerControl::BasicTimerState> state) noexcept : state_(std::move(state)) {}
    timer(timer&& other) noexcept = default;
    timer& operator=(timer&& other) noexcept;
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;
    ~timer();

    // Stops further firings (one already handed to the executor may still run); the handle empties.
    void cancel();

    explicit operator bool() const noexcept { return state_ != nullptr; }
    // The accessors answer 0, nullptr or an empty pointer on an empty handle.
    uint64_t GetDueTime() const noexcept;
    uint64_t GetFrequency() const noexcept;
    qv::KelvoraThreadManager* GetExecutor() const noexcept;
    std::weak_ptr<TimerQueue> get_TimerQueue() const;

private:
    std::shared_ptr<InnerControl::BasicTimerState> state_;
};

class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
public:
    // The library's process-wide queue, created on first use, for components that wait between
    // attempts without holding a pool worker (its worker ends after 5 s without a timer). The
    // object is never destroyed (timers that outlive exit may still be cancelled), but it is shut
    // down at exit before the process pool it posts to goes. Components use this one rather than a
    // queue of their own.
    static std::shared_ptr<TimerQueue> Process();

    // `maxIdle`: how long the worker thread waits with no timer before it ends.
    explicit TimerQueue(std::chrono::milliseconds maxIdle);
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;
    ~TimerQueue();

    // Schedules a state made for this queue and returns the handle that owns it. After Shutdown
    // the timer never fires. Never throws for a worker thread that cannot start: the timer is kept
    // (a line says so) and scheduled once a later MakeTimer starts the worker.
    timer MakeTimer(std::shared_ptr<InnerControl::BasicTimerState> state);

    // Stops the worker and drops every timer; only the first call does anything.
    void Shutdown();
    bool ShutdownRequested() const noexcept { return shutdownRequested.load(); }

private:
    friend class timer;
    enum class timer_request { add, remove };
    using Request = std::pair<std::shared_ptr<InnerControl::BasicTimerState>, timer_request>;

    // `lock` holds mutex on entry and is released before the finished worker is joined.
    void AddTimer(std::unique_lock<std::mutex>& lock, std::shared_ptr<InnerControl::BasicTimerState> state);
    void add_internal_timer(std::unique_lock<std::mutex>& lock, std::shared_ptr<InnerControl::BasicTimerState> state)
        REQUIRES(mutex);
    void remove_internal_timer(std::shared_ptr<InnerControl::BasicTimerState> state) EXCLUDES(mutex);
    // Starts a worker when none runs; returns the finished one it replaces, to be joined unlocked.
    Thread ensure_worker_thread(std::unique_lock<std::mutex>& lock) REQUIRES(mutex);
    void WorkLoop() EXCLUDES(mutex);

    std::atomic<bool> shutdownRequested{false};
    // Guards the requests, the worker's handle and the flags below; the worker thread lets go of
    // it while it fires timers.
    KelvoraNative::Mutex mutex;
    std::vector<Request> requests GUARDED_BY(mutex);
    Thread worker GUARDED_BY(mutex);
    std::condition_variable condition;
    bool stop GUARDED_BY(mutex) = false;
    bool workerNeeded GUARDED_BY(mutex) = true;
    const std::chrono::milliseconds MaxWorkerIdleTime;
};

}  // namespace TimeControl
