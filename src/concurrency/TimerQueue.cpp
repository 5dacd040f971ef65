#define LOG_TAG "Kelvora_ThreadPool"

#include "concurrency/TimerQueue.h"

#include <map>
#include <system_error>
#include <unordered_map>

#include "base/Log.h"

namespace TimeControl {

namespace InnerControl {

// The first deadline counts from construction, not from MakeTimer: with a dueTime of 200, a state
// scheduled 50 ms later has about 150 ms left.
BasicTimerState::BasicTimerState(uint64_t dueTime, uint64_t frequency, qv::KelvoraThreadManager& executor,
                                 std::weak_ptr<TimerQueue> queue, bool oneShot)
    : queue(std::move(queue)),
      executor(executor),
      deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(dueTime)),
      oneShot(oneShot),
      dueTime(dueTime),
      frequency(frequency)
{
}

void BasicTimerState::OnTimeOut()
{
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frequency);
    // No exception may leave the queue's thread. A worker that cannot start keeps the work queued
    // and runs it once it starts for a later post.
    if (!executor.TryEnqueue(qv::Task([self = shared_from_this()] { self->Execute(); }))) {
        KLOGE("timer work kept until a worker of %s starts", executor.Name().c_str());
    }
}

}  // namespace InnerControl

std::shared_ptr<TimerQueue> TimerQueue::Process()
{
    // The pool is made first, so its own exit handler runs after the stopper's.
    static qv::KelvoraThreadManager& pool = qv::KelvoraThreadManager::GetInstanceObj();
    static auto* queue = new std::shared_ptr<TimerQueue>(std::make_shared<TimerQueue>(std::chrono::seconds(5)));
    struct Stopper {
        ~Stopper() { (*queue)->Shutdown(); }
    };
    static Stopper stopper;
    (void)pool;
    return *queue;
}

timer& timer::operator=(timer&& other) noexcept
{
    // Without this test a self-move would cancel the timer and empty the handle.
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

timer::~timer() { cancel(); }

void timer::cancel()
{
    if (!state_) {
        return;
    }
    state_->Cancel();
    if (auto queue = state_->GetTimerQueue().lock()) {
        queue->remove_internal_timer(state_);
    }
    state_.reset();
}

uint64_t timer::GetDueTime() const noexcept { return state_ ? state_->GetDueTime() : 0; }

uint64_t timer::GetFrequency() const noexcept { return state_ ? state_->GetFrequency() : 0; }

qv::KelvoraThreadManager* timer::GetExecutor() const noexcept { return state_ ? &state_->GetExecutor() : nullptr; }

std::weak_ptr<TimerQueue> timer::get_TimerQueue() const
{
    return state_ ? state_->GetTimerQueue() : std::weak_ptr<TimerQueue>();
}

TimerQueue::TimerQueue(std::chrono::milliseconds maxIdle) : MaxWorkerIdleTime(maxIdle) {}

TimerQueue::~TimerQueue() { Shutdown(); }

timer TimerQueue::MakeTimer(std::shared_ptr<InnerControl::BasicTimerState> state)
{
    KelvoraNative::MutexLock lock(mutex);
    AddTimer(lock.Unique(), state);
    return timer(std::move(state));
}

void TimerQueue::AddTimer(std::unique_lock<std::mutex>& lock, std::shared_ptr<InnerControl::BasicTimerState> state)
{
    mutex.AssertHeld();  // by the caller's `lock`, which the analysis cannot follow into this function
    if (stop) {
        return;
    }
    // Comes before the request is queued: if the thread cannot be created, the exception leaves no
    // request behind and workerNeeded still true.
    Thread finished = ensure_worker_thread(lock);
    add_internal_timer(lock, std::move(state));
    lock.unlock();
    if (finished.joinable()) {
        finished.join();
    }
}

Thread TimerQueue::ensure_worker_thread(std::unique_lock<std::mutex>& /*lock*/)
{
    if (!workerNeeded) {
        return Thread();
    }
    Thread fresh;
    try {
        fresh = Thread([this] { WorkLoop(); });
    } catch (const std::system_error& e) {
        // The request is kept: the next timer made starts the worker that schedules it.
        KLOGE("TimerQueue_worker not started: %s, timers wait for the next start", e.what());
        return Thread();
    }
    Thread finished = std::move(worker);
    worker = std::move(fresh);
    workerNeeded = false;
    return finished;
}

void TimerQueue::add_internal_timer(std::unique_lock<std::mutex>& /*lock*/,
                                    std::shared_ptr<InnerControl::BasicTimerState> state)
{
    requests.emplace_back(std::move(state), timer_request::add);
    condition.notify_one();
}

void TimerQueue::remove_internal_timer(std::shared_ptr<InnerControl::BasicTimerState> state)
{
    KelvoraNative::MutexLock lock(mutex);
    if (stop) {
        return;  // nothing will drain the requests any more
    }
    requests.emplace_back(std::move(state), timer_request::remove);
    condition.notify_one();
}

void TimerQueue::Shutdown()
{
    if (shutdownRequested.exchange(true)) {
        return;
    }
    // Outlives the locked block, so states released here are destroyed without the mutex held.
    std::vector<Request> dropped;
    Thread running;
    {
        KelvoraNative::MutexLock lock(mutex);
        stop = true;
        dropped.swap(requests);
        running = std::move(worker);
    }
    condition.notify_all();
    if (running.joinable()) {
        running.join();
    }
}

void TimerQueue::WorkLoop()
{
    using State = InnerControl::BasicTimerState;
    Thread::SetName("TimerQueue_worker");
    // The schedule lives only on this thread.
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<State>> scheduled;
    // Finds a state's place in the schedule for removal; the raw keys stay valid because the
    // schedule owns the states.
    std::unordered_map<State*, decltype(scheduled)::iterator> entries;
    std::vector<std::shared_ptr<State>> due;

    KelvoraNative::MutexLock lock(mutex);
    for (;;) {
        auto woken = [this] {
            mutex.AssertHeld();  // the wait calls the predicate with the lock held
            return stop || !requests.empty();
        };
        if (!scheduled.empty()) {
            condition.wait_until(lock.Unique(), scheduled.begin()->first, woken);
        } else if (!condition.wait_for(lock.Unique(), MaxWorkerIdleTime, woken)) {
            // Set under the same lock as the last look at requests, so a concurrent AddTimer
            // either has its request seen here or finds the flag and starts a worker.
            workerNeeded = true;  // the next AddTimer starts a new worker
            return;
        }
        if (stop) {
            return;
        }
        std::vector<Request> taken;
        taken.swap(requests);
        lock.Unlock();

        // Applied in posting order, so an add and a remove of one timer in the same batch cancel
        // out. A remove for a one-shot timer that already fired finds no entry and is ignored.
        for (auto& [state, kind] : taken) {
            auto found = entries.find(state.get());
            if (kind == timer_request::add && found == entries.end()) {
                entries.emplace(state.get(), scheduled.emplace(state->GetDeadline(), state));
            } else if (kind == timer_request::remove && found != entries.end()) {
                scheduled.erase(found->second);
                entries.erase(found);
            }
        }
        taken.clear();

        // Read once for the round: with now at 1000 ms, deadlines 990 and 1000 fire and 1020
        // waits.
        const auto now = std::chrono::steady_clock::now();
        while (!scheduled.empty() && scheduled.begin()->first <= now) {
            auto state = std::move(scheduled.begin()->second);
            scheduled.erase(scheduled.begin());
            entries.erase(state.get());
            if (!state->IsCancelled()) {
                state->OnTimeOut();
                if (!state->IsOneShot()) {
                    // Set aside so that even a period of 0 fires at most once per round and cannot
                    // keep this loop from ending.
                    due.push_back(std::move(state));
                }
            }
        }
        // Periodic timers go back under their new deadlines once this round is over.
        for (auto& state : due) {
            entries.emplace(state.get(), scheduled.emplace(state->GetDeadline(), state));
        }
        due.clear();
        lock.Lock();
    }
}

}  // namespace TimeControl
